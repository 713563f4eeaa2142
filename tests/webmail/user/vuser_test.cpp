// The Varrow data file: what a read takes from each kind of line, that a
// write changes only the lines of what changed (the service's own lines,
// comments and long lines stay byte for byte), the whole file of a new
// record, and the replacement of the file on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "nlib.h"
#include "reqstate.h"
#include "reset_all.h"
#include "tmpdir.h"
#include "vuser.h"

namespace {

// A file as the service leaves it: CR LF and LF line ends, a comment of its
// own, keys this system does not know, a line without a blank, an
// intro_header line the reader cannot take, a line of 2000 characters, a
// scalar given twice, and a last line without its end.
const std::string SERVICE_FILE =
    "# ini file written by Varrow daemon 3.1\r\n"
    "# library: VCOM2 v1.2c\r\n"
    "\r\n"
    "smtp_address relay.example.org\r\n"
    "check_mins 30\r\n"
    "check_mins 45\r\n"
    "report_days 7\n"
    "hold_days 3\r\n"
    "current_held 2\r\n"
    "# service note: keep\r\n"
    "future_key some value the service knows\r\n"
    "lonelyline\r\n"
    "\r\n"
    "# List of Friends\r\n"
    "friend ann@example.org\r\n"
    "friend bob@example.org\r\n"
    "hostile x" + std::string(2000, 'h') + "@example.org\r\n"
    "\r\n"
    "# Introduction Offers\r\n"
    "intro_header token1 1 2 3\r\n"
    "intro_header short 1 2\r\n"
    "mpoh held-1\r\n"
    "report_id 77\r\n"
    "offer_id 88";

class Vuser : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_all_state();
        g_req.cmdline = true;  // messages without a header
    }
    temp_dir dir;
    std::string path = dir / "vuser.dat";
};

TEST_F(Vuser, ReadTakesEachKindOfLine)
{
    ASSERT_TRUE(write_text(path, SERVICE_FILE));
    vuser_rec r;
    ASSERT_EQ(vuser_read(r, path), 1);
    EXPECT_EQ(r.smtp_address, "relay.example.org");
    EXPECT_EQ(r.check_mins, 45);  // the last line of a key counts
    EXPECT_EQ(r.report_days, 7);
    EXPECT_EQ(r.hold_days, 3);
    EXPECT_EQ(r.current_held, 2);
    EXPECT_EQ(r.friends, (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
    ASSERT_EQ(r.hostile.size(), 1u);
    EXPECT_EQ(r.hostile[0].size(), 2013u);  // a long line is one item
    EXPECT_EQ(r.mpoh, std::vector<std::string>{"held-1"});
    ASSERT_EQ(r.intro_header.size(), 1u);  // the line with two numbers is passed over
    EXPECT_EQ(r.intro_header[0], (vuser_intro_hdr{"token1", 1, 2, 3}));
    EXPECT_EQ(r.report_id, 77);
    EXPECT_EQ(r.offer_id, 88);
    EXPECT_EQ(r.dirty, 0);

    struct {
        const char* file;
        int check_mins;
    } cases[] = {
        {"check_mins\r\n", VUSER_CHECK_MINS},  // no blank: passed over
        {"check_mins abc\r\n", 0},            // not a number: 0
        {"Check_mins 9\r\n", VUSER_CHECK_MINS},  // keys are exact
        {"check_mins 12minutes\r\n", 12},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(write_text(path + "2", c.file));
        ASSERT_EQ(vuser_read(r, path + "2"), 1) << c.file;
        EXPECT_EQ(r.check_mins, c.check_mins) << c.file;
        std::remove((path + "2").c_str());
    }
}

TEST_F(Vuser, UnchangedRecordIsWrittenBackByteForByte)
{
    ASSERT_TRUE(write_text(path, SERVICE_FILE));
    vuser_rec r;
    ASSERT_EQ(vuser_read(r, path), 1);
    r.dirty = 1;
    ASSERT_EQ(vuser_write(r, path, "Tarvel 2.8a"), 1);
    EXPECT_EQ(read_text(path), SERVICE_FILE);
}

TEST_F(Vuser, WriteChangesOnlyTheEditedLines)
{
    ASSERT_TRUE(write_text(path, SERVICE_FILE));
    vuser_rec r;
    ASSERT_EQ(vuser_read(r, path), 1);
    r.check_mins = 15;
    r.hold_days = 3;  // as it was: its line stays
    r.last_check = 1700000000;  // not in the file: a line at the end
    r.friends = {"carol@example.org"};
    r.gen_hostile = {"*@spam.example"};  // no lines and no title in the file
    r.dirty = 1;
    ASSERT_EQ(vuser_write(r, path, "Tarvel 2.8a"), 1);

    std::string want = SERVICE_FILE;
    auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t p = want.find(from);
        ASSERT_NE(p, std::string::npos) << from;
        want.replace(p, from.size(), to);
    };
    replace("check_mins 45\r\n", "check_mins 15\r\n");
    replace("friend ann@example.org\r\nfriend bob@example.org\r\n", "friend carol@example.org\r\n");
    want += "\r\n\r\n# List of Generic Hostiles\r\ngen_hostile *@spam.example\r\nlast_check 1700000000\r\n";
    EXPECT_EQ(read_text(path), want);

    // Read again, the record is what was written; a second write of it
    // changes nothing more.
    vuser_rec again;
    ASSERT_EQ(vuser_read(again, path), 1);
    EXPECT_EQ(again.friends, r.friends);
    EXPECT_EQ(again.gen_hostile, r.gen_hostile);
    EXPECT_EQ(again.last_check, 1700000000);
    again.dirty = 1;
    ASSERT_EQ(vuser_write(again, path, "Tarvel 2.8a"), 1);
    EXPECT_EQ(read_text(path), want);
}

TEST_F(Vuser, ListsLandInTheirPlace)
{
    const std::vector<std::string> two{"n1", "n2"};
    struct {
        const char* what;
        std::string file;
        std::vector<std::string> friends;
        std::string want;
    } cases[] = {
        {"emptied: its lines go, the rest stays", "friend a\r\nx 1\r\nfriend b\r\n", {}, "x 1\r\n"},
        {"items where the first was", "k 1\r\nfriend a\r\nx 1\r\nfriend b\r\n", two,
         "k 1\r\nfriend n1\r\nfriend n2\r\nx 1\r\n"},
        {"a new list after its title", "# List of Friends\r\n\r\n# List of Hostiles\r\n", two,
         "# List of Friends\r\nfriend n1\r\nfriend n2\r\n\r\n# List of Hostiles\r\n"},
    };
    for (auto& c : cases) {
        const std::string ids = "report_id 1\r\noffer_id 2\r\n";
        ASSERT_TRUE(write_text(path, c.file + ids));
        vuser_rec r;
        ASSERT_EQ(vuser_read(r, path), 1);
        r.friends = c.friends;
        r.dirty = 1;
        ASSERT_EQ(vuser_write(r, path, "w"), 1);
        EXPECT_EQ(read_text(path), c.want + ids) << c.what;
    }
}

// A list put after the file's last line when that line lacks its LF (no
// line end, or a bare CR): the line gets one, and every item reads back.
TEST_F(Vuser, ListAfterALastLineWithoutItsEnd)
{
    for (const char* last : {"# List of Friends", "# List of Friends\r"}) {
        vuser_rec r;
        vuser_parse(r, std::string("smtp_address relay\r\n") + last);
        ASSERT_TRUE(r.from_file);
        r.friends = {"n1@example.org", "n2@example.org"};
        vuser_rec back;
        vuser_parse(back, vuser_text(r, "w"));
        EXPECT_EQ(back.friends, r.friends) << last;
        EXPECT_EQ(back.smtp_address, "relay") << last;
    }
}

TEST_F(Vuser, ValuesCannotSplitALine)
{
    vuser_rec r;
    vuser_init(&r);
    r.friends = {"a@example.org\r\nhostile me@example.org", std::string("b@x\0y", 5)};
    r.smtp_address = "relay\nreport_id 5";
    const std::string t = vuser_text(r, "w");
    EXPECT_NE(t.find("\r\nfriend a@example.orghostile me@example.org\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\r\nfriend b@xy\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\r\nsmtp_address relayreport_id 5\r\n"), std::string::npos) << t;
}

TEST_F(Vuser, NewRecordIsWrittenWhole)
{
    vuser_rec r;
    ASSERT_EQ(vuser_read(r, path), -1);  // no file: the defaults
    EXPECT_EQ(r.check_mins, VUSER_CHECK_MINS);
    EXPECT_EQ(r.report_days, VUSER_REPORT_DAYS);
    EXPECT_EQ(r.hold_days, VUSER_HOLD_DAYS);
    r.smtp_address = "smtp.example.org";
    r.report_id = 5;
    r.offer_id = 6;
    r.friends = {"ann@example.org"};
    r.intro_header = {{"w", 1, 2, 3}};
    r.dirty = 1;
    ASSERT_EQ(vuser_write(r, path, "Tarvel 2.8a"), 1);
    EXPECT_EQ(read_text(path),
              "# ini file written by Tarvel 2.8a\r\n"
              "# library: VCOM2 v1.2c\r\n"
              "\r\n"
              "# Lines starting with # are comments\r\n"
              "\r\n"
              "smtp_address smtp.example.org\r\n"
              "last_check 0\r\ncheck_mins 60\r\nlast_report 0\r\nreport_days 5\r\nhold_days 5\r\n"
              "hostiles_removed 0\r\ncurrent_held 0\r\nintros_sent 0\r\n"
              "\r\n# Introduction Offer\r\n"
              "\r\n# Message Placed on Hold\r\n"
              "\r\n# Varrow Report\r\n"
              "\r\n# Notification of Introduction Received\r\n"
              "\r\n# Notification of Introduction Received (no Messages)\r\n"
              "\r\n# Inform Friend of Acceptance\r\n"
              "\r\n# List of Friends\r\nfriend ann@example.org\r\n"
              "\r\n# List of Generic Friends\r\n"
              "\r\n# List of Hostiles\r\n"
              "\r\n# List of Generic Hostiles\r\n"
              "\r\n# Introduction Offers\r\nintro_header w 1 2 3\r\n"
              "report_id 5\r\noffer_id 6\r\n");
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Vuser, MissingIdsAreDrawnAndStored)
{
    ASSERT_TRUE(write_text(path, "friend a\r\n"));
    vuser_rec r;
    ASSERT_EQ(vuser_read(r, path), 1);
    EXPECT_EQ(r.dirty, 1);
    EXPECT_GE(r.report_id, 1);
    EXPECT_LE(r.report_id, VUSER_ID_MAX);
    EXPECT_GE(r.offer_id, 1);
    EXPECT_LE(r.offer_id, VUSER_ID_MAX);
    ASSERT_EQ(vuser_write(r, path, "w"), 1);
    EXPECT_EQ(read_text(path), "friend a\r\nreport_id " + std::to_string(r.report_id) + "\r\noffer_id " +
                                   std::to_string(r.offer_id) + "\r\n");
    vuser_rec again;
    ASSERT_EQ(vuser_read(again, path), 1);
    EXPECT_EQ(again.dirty, 0);
    EXPECT_EQ(again.report_id, r.report_id);
}

TEST_F(Vuser, WritesReplaceTheFileOrLeaveIt)
{
    // Not dirty: nothing is made.
    vuser_rec r;
    vuser_init(&r);
    EXPECT_EQ(vuser_write(r, path, "w"), 1);
    EXPECT_FALSE(nl_file_exists(path));

    // The old file's mode stays, and no temporary is left.
    ASSERT_TRUE(write_text(path, "friend a\r\nreport_id 1\r\noffer_id 2\r\n"));
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(vuser_read(r, path), 1);
    r.friends.clear();
    r.dirty = 1;
    ASSERT_EQ(vuser_write(r, path, "w"), 1);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(read_text(path), "report_id 1\r\noffer_id 2\r\n");

    // A directory that is not there: nothing written, the failure told.
    r.dirty = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(vuser_write(r, dir / "gone/vuser.dat", "w"), 0);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Cannot write vuser data"), std::string::npos);
}

TEST_F(Vuser, FileThatCannotBeReadIsToldApartFromNone)
{
    EXPECT_EQ(vuser_read(g_vuser, path), -1);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // there, but no file to read
    EXPECT_EQ(vuser_read(g_vuser, path), 0);
    EXPECT_EQ(g_vuser.check_mins, VUSER_CHECK_MINS);
    EXPECT_FALSE(g_vuser.from_file);
}

}  // namespace
