// The key-ring list file "ring.txt" and the compose page's pick list of its
// keys: pairs of lines, their limits, the key marked as chosen, escaping.
#include <gtest/gtest.h>

#include <string>

#include "pgp.h"
#include "tmpdir.h"
#include "user_site.h"
#include "userdir.h"
#include "var.h"

namespace {

TEST(Pgp, RingFileIsReadInPairs)
{
    user_site site;
    userdir_create(user_fname("x"));
    pgp_ring_read();
    EXPECT_TRUE(g_pgp.ring.empty());  // no file

    const std::string long_name(600, 'n');
    ASSERT_TRUE(write_text(user_fname("ring.txt"), "K1\r\nAnn <ann@example.org>\r\nK2\n" + long_name +
                                                       "\nodd line\n"));
    pgp_ring_read();
    ASSERT_EQ(g_pgp.ring.size(), 2u);  // the odd last line is ignored
    EXPECT_EQ(g_pgp.ring[0], (std::pair<std::string, std::string>{"K1", "Ann <ann@example.org>"}));
    EXPECT_EQ(g_pgp.ring[1].second, std::string(RING_LINE_MAX, 'n'));

    g_pgp.ring.clear();
    std::string many;
    for (std::size_t i = 0; i < RING_MAX + 5; i++) many += "K" + std::to_string(i) + "\nname\n";
    ASSERT_TRUE(write_text(user_fname("ring.txt"), many));
    pgp_ring_read();
    EXPECT_EQ(g_pgp.ring.size(), RING_MAX);

    // Written back, the list reads the same.
    g_pgp.ring = {{"K1", "Ann"}, {"K2", "Bob"}};
    ASSERT_EQ(pgp_ring_write(), 1);
    EXPECT_EQ(read_text(user_fname("ring.txt")), "K1\nAnn\nK2\nBob\n");
}

TEST(Pgp, PickListMarksTheChosenKeyAndEscapes)
{
    user_site site;
    userdir_create(user_fname("x"));
    ASSERT_TRUE(write_text(user_fname("ring.txt"), "0xAB12\nAnn <ann@example.org>\n0xCD34\n\"><b>Eve\n"
                                                   "0xAB99\nAnna\n"));
    struct {
        const char* chosen;
        std::string want;
    } cases[] = {
        {"", "<option selected value=\"(no encryption)\">(no encryption)</option>\n"
             "<option  value=\"0xAB12\">Ann &lt;ann@example.org&gt;</option>\n"
             "<option  value=\"0xCD34\">&quot;&gt;&lt;b&gt;Eve</option>\n"
             "<option  value=\"0xAB99\">Anna</option>\n"},
        {"0xAB", "<option value=\"(no encryption)\">(no encryption)</option>\n"
                 "<option selected value=\"0xAB12\">Ann &lt;ann@example.org&gt;</option>\n"
                 "<option  value=\"0xCD34\">&quot;&gt;&lt;b&gt;Eve</option>\n"
                 "<option selected value=\"0xAB99\">Anna</option>\n"},
    };
    for (auto& c : cases) {
        pgp_picklist(c.chosen);
        EXPECT_EQ(var_find("pgpto"), c.want) << c.chosen;
    }

    // Without "ring.txt": "(no encryption)" alone, chosen.
    std::remove(user_fname("ring.txt").c_str());
    pgp_picklist("");
    EXPECT_EQ(var_find("pgpto"), "<option selected value=\"(no encryption)\">(no encryption)</option>\n");

    // The list stays within its bound: entries that do not fit are left out.
    std::string many;
    for (int i = 0; i < 400; i++) many += "K" + std::to_string(i) + "\n" + std::string(40, 'x') + "\n";
    ASSERT_TRUE(write_text(user_fname("ring.txt"), many));
    pgp_picklist("");
    EXPECT_LE(var_find("pgpto").size(), PGPTO_MAX);
    EXPECT_GT(var_find("pgpto").size(), PGPTO_MAX - 100);
}

}  // namespace
