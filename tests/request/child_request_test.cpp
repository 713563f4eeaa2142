// Child accounts as the built program serves them: the parent proves the
// child's password against a real POP3 server (Dovecot), within the site's
// hosts and the hourly tries; the child's file is edited line by line
// under the child's lock and replaced whole; only the user the child's
// file names (by the login's own address) and who registered the child
// may edit it; a forwarded message's sender is accepted (the message goes
// on through a scripted relay) or rejected for the child; and a sender is
// put on the user's own reject list.
#include "cgi_run.h"
#include "cgi_session.h"
#include "encode.h"
#include "lock_holder.h"
#include "pop3_server.h"
#include "scripted_peer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string ALICE = cgi_user_dir("alice@127_0_0_1");
const std::string BOB = cgi_user_dir("bob@127_0_0_1");
const std::string CAROL = cgi_user_dir("carol@127_0_0_1");

bool has(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

std::string textarea(const std::string& page, const std::string& id)
{
    const std::size_t a = page.find("id=\"" + id + "\"");
    if (a == std::string::npos) return "(none)";
    const std::size_t b = page.find('>', a) + 1;
    return page.substr(b, page.find("</textarea>", b) - b);
}

// An index line with the given fields (by their position), the rest empty.
std::string index_line(const std::map<int, std::string>& f)
{
    std::string line;
    for (int i = 0; i < 24; i++) {
        auto it = f.find(i);
        line += (it == f.end() ? std::string() : it->second) + "\t";
    }
    return line + "\n";
}

// A message the child's fetch sent to the parent: its record in the
// parent's inbox (X-Child-To and Zrflags as the forward writes them).
std::string forwarded_record(int id, std::string_view from, std::string_view child_to)
{
    return index_line({{0, std::to_string(id)}, {1, "u" + std::to_string(id)}, {2, "new,"},
                       {4, "about " + std::to_string(id)}, {5, std::string(from)}, {7, "bob@example.net"},
                       {19, "1"}, {21, std::string(child_to)}});
}

// A scripted SMTP relay that takes every message and keeps its commands.
struct relay {
    std::mutex mu;
    std::vector<std::string> commands, texts;
    scripted_peer peer{[this](const scripted_peer::conn& c) {
        c.send("220 relay\r\n");
        for (std::string l; !(l = c.read_line()).empty();) {
            {
                std::lock_guard<std::mutex> g(mu);
                commands.push_back(l);
            }
            if (l == "data") {
                c.send("354 go\r\n");
                std::string t = c.read_until("\r\n.\r\n");
                std::lock_guard<std::mutex> g(mu);
                texts.push_back(t);
                c.send("250 queued\r\n");
            } else if (l == "quit") {
                c.send("221 bye\r\n");
                return;
            } else {
                c.send("250 ok\r\n");
            }
        }
    }};
};

// Three users of one site: alice, bob and carol, each logged in once (so
// each has a settings file). With a POP3 server their passwords are its;
// without one the stored passwords log them in.
struct family {
    relay smtp;
    cgi_site site;
    cgi_session alice, bob, carol;
    family(int pop_port, std::string_view extra = "")
        : site("pophost 127.0.0.1\nport " + std::to_string(pop_port) + "\nlock_wait 1\ndomain example.net\n"
               "smtphost 127.0.0.1\nsmtp_port " + std::to_string(smtp.peer.port()) + "\n" + std::string(extra))
    {
        site.use_project_templates();
        for (auto [who, dir] : {std::pair{"alice", ALICE}, {"bob", BOB}, {"carol", CAROL}})
            site.write(dir + "/user.dat", cgi_stored_settings(std::string(who) + "@127.0.0.1", who,
                                                              std::string(who) + "-pw") +
                                              "folder 1 Trash Can\nreal_name " + who + "\n");
        for (auto [s, who] : {std::pair{&alice, "alice"}, {&bob, "bob"}, {&carol, "carol"}})
            if (auto l = cgi_login(site, who, std::string(who) + "-pw")) *s = *l;
    }
    // A form of the child page posted by one of them.
    cgi_result post(const cgi_session& s, const std::string& fields, const cgi_env& extra = {}) const
    {
        cgi_env env = s.cookie();
        env.insert(env.end(), extra.begin(), extra.end());
        return site.post("", s.utoken() + "&" + fields, env);
    }
    std::string file(const std::string& dir) const { return site.read(dir + "/user.dat"); }
    // Alice as bob's parent, as a proved load leaves the two files.
    void alice_is_parent()
    {
        site.write(ALICE + "/user.dat", file(ALICE) + "ch: bob@127.0.0.1\nchild_edit bob@127.0.0.1\nhas_checksum 0\n");
        site.write(BOB + "/user.dat", file(BOB) + "parent alice@example.net\nhas_checksum 0\n");
    }
    // What bob's directory holds besides its own files: no temporary file
    // of an edit, nor its mark of unfinished work, may be left.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(site.path(BOB))) {
            const std::string n = e.path().filename().string();
            if (n.starts_with("parent_") || (n.starts_with("user_") && n != "user_lock") || n == "unfinished.dat")
                out.push_back(n);
        }
        return out;
    }
};

}  // namespace

TEST(ChildRequest, TheParentProvesTheChildsPassword)
{
    pop3_server pop({{"alice", "alice-pw"}, {"bob", "bob-pw"}, {"carol", "carol-pw"}});
    if (!pop.running()) GTEST_SKIP() << pop.why();
    family f(pop.port());
    const std::string before = f.file(BOB);
    // A name alone is a user of the site's POP3 host.
    const cgi_result r = f.post(f.alice, "child_load=1&child_edit=bob&child_pass=bob-pw");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "Senders of bob@127.0.0.1")) << r.out;
    EXPECT_EQ(f.file(BOB), before + "parent alice@example.net\nhas_checksum 0\n");
    EXPECT_TRUE(has(f.file(ALICE), "\nch: bob@127.0.0.1\n")) << f.file(ALICE);
    EXPECT_TRUE(has(f.file(ALICE), "\nchild_edit bob@127.0.0.1\n")) << f.file(ALICE);
    EXPECT_TRUE(f.leftovers().empty());
    // The child's own reader takes the edited file (its line count is off).
    auto again = cgi_login(f.site, "bob", "bob-pw");
    ASSERT_TRUE(again);
    EXPECT_TRUE(has(f.file(BOB), "\nparent alice@example.net\n")) << f.file(BOB);
    // Loading the same child twice writes its parent line twice.
    f.post(f.alice, "child_load=1&child_edit=bob@127.0.0.1&child_pass=bob-pw");
    EXPECT_EQ(count_of(f.file(BOB), "parent alice@example.net\n"), 2) << f.file(BOB);
}

TEST(ChildRequest, APasswordIsTriedOnlyAtTheSitesHostAndOnlySoOften)
{
    pop3_server pop({{"alice", "alice-pw"}, {"bob", "bob-pw"}, {"carol", "carol-pw"}});
    if (!pop.running()) GTEST_SKIP() << pop.why();
    family f(pop.port());
    const std::string before = f.file(BOB);
    const struct {
        const char* what;
        std::string fields;
        const char* said;
    } refused[] = {
        {"a wrong password", "child_edit=bob&child_pass=guess", "The POP3 server refused the password of bob@127.0.0.1"},
        {"another host", "child_edit=bob%40evil.example&child_pass=bob-pw", "Invalid POP host evil.example"},
        {"a user who never logged in", "child_edit=dave&child_pass=dave-pw",
         "Can't open user.dat for child - they should login first"},
        {"the user herself", "child_edit=alice&child_pass=alice-pw", "Invalid child"},
        {"a line break in the name", "child_edit=bob%0Aparent+x&child_pass=bob-pw", "Invalid child"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const cgi_result r = f.post(f.alice, "child_load=1&" + c.fields);
        EXPECT_TRUE(has(r.out, c.said)) << r.out;
        EXPECT_EQ(f.file(BOB), before);
        EXPECT_FALSE(has(f.file(ALICE), "ch: ")) << f.file(ALICE);
    }
    // One wrong password was tried; four more, then even the right one
    // is not tried within the hour.
    for (int i = 0; i < 4; i++) f.post(f.alice, "child_load=1&child_edit=bob&child_pass=guess" + std::to_string(i));
    const cgi_result r = f.post(f.alice, "child_load=1&child_edit=bob&child_pass=bob-pw");
    EXPECT_TRUE(has(r.out, "Too many tries of a child's password: at most 5 an hour")) << r.out;
    EXPECT_EQ(f.file(BOB), before);
}

TEST(ChildRequest, ListsAreSavedAndTheChildIsReleased)
{
    family f(1);
    f.alice_is_parent();
    f.site.write(BOB + "/user.dat", f.file(BOB) + "af: old@example.org\nrf: older@example.org\nuvar1 kept\n");
    const std::string before = f.file(BOB);
    cgi_result r = f.post(f.alice, "child_save=1&child_edit=bob%40127.0.0.1"
                                   "&ch_accept_from=ann%40example.org%0D%0A%22Pal%22+%3Cpal%40example.org%3E"
                                   "&ch_reject_from=spam%40bulk.example");
    ASSERT_EQ(r.status, 0);
    std::string want = before;
    for (const char* gone : {"parent alice@example.net\n", "af: old@example.org\n", "rf: older@example.org\n"})
        want.erase(want.find(gone), std::string(gone).size());
    want += "af: \"Pal\" <pal@example.org>\naf: ann@example.org\nrf: spam@bulk.example\n"
            "parent alice@example.net\nhas_checksum 0\n";
    EXPECT_EQ(f.file(BOB), want);
    EXPECT_TRUE(f.leftovers().empty());
    // The page shows the lists as they were typed, escaped.
    EXPECT_EQ(textarea(r.out, "ch_accept_from"), "ann@example.org\n&quot;Pal&quot; &lt;pal@example.org&gt;\n");
    EXPECT_EQ(textarea(r.out, "ch_reject_from"), "spam@bulk.example\n");
    // A save without the fields empties both lists.
    f.post(f.alice, "child_save=1");
    EXPECT_FALSE(has(f.file(BOB), "af: ")) << f.file(BOB);
    EXPECT_FALSE(has(f.file(BOB), "rf: ")) << f.file(BOB);
    // Releasing takes the parent's lines out and the child off the list.
    r = f.post(f.alice, "child_release=1");
    EXPECT_FALSE(has(f.file(BOB), "parent ")) << f.file(BOB);
    EXPECT_TRUE(f.file(BOB).ends_with("has_checksum 0\n")) << f.file(BOB);
    EXPECT_TRUE(has(f.file(BOB), "uvar1 kept\n"));
    EXPECT_FALSE(has(f.file(ALICE), "ch: bob")) << f.file(ALICE);
    EXPECT_FALSE(has(r.out, "id=\"ch_accept_from\"")) << r.out;
}

TEST(ChildRequest, OnlyTheRegisteredParentNamedByTheChildsFileEditsIt)
{
    family f(1);
    f.alice_is_parent();
    const std::string before = f.file(BOB);
    const struct {
        const char* what;
        std::string carol_has;
    } cases[] = {
        {"a stranger", ""},
        // The reply address is the user's to choose; it proves nothing.
        {"a stranger with the parent's reply address", "dflt_reply alice@example.net\n"},
        // The child's file names another parent.
        {"a stranger who lists the child", "ch: bob@127.0.0.1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.site.write(CAROL + "/user.dat", f.file(CAROL) + c.carol_has + "has_checksum 0\n");
        for (const char* cmd : {"child_save=1&ch_accept_from=evil%40x.org", "child_release=1"}) {
            const cgi_result r = f.post(f.carol, std::string(cmd) + "&child_edit=bob");
            EXPECT_TRUE(has(r.out, "Not registered as parent of bob@127.0.0.1")) << r.out;
            EXPECT_EQ(f.file(BOB), before);
        }
        // Nor does the child page show the lists.
        const cgi_result page = f.post(f.carol, "child_load=1&child_edit=bob");
        EXPECT_TRUE(has(page.out, "You are not registered as parent of bob@127.0.0.1")) << page.out;
    }
    // A child watches no one.
    const cgi_result r = f.post(f.bob, "child_load=1&child_edit=carol&child_pass=carol-pw");
    EXPECT_TRUE(has(r.out, "Sorry children cant be parents")) << r.out;
    EXPECT_FALSE(has(f.file(CAROL), "parent ")) << f.file(CAROL);
}

TEST(ChildRequest, ABusyChildIsLeftAsItIs)
{
    family f(1);
    f.alice_is_parent();
    const std::string before = f.file(BOB);
    lock_holder bobs_request(f.site.path(BOB + "/user"), 0);
    ASSERT_TRUE(bobs_request.holds());
    const cgi_result r = f.post(f.alice, "child_save=1&ch_accept_from=ann%40example.org");
    EXPECT_TRUE(has(r.out, "The settings of bob@127.0.0.1 are busy, please try again.")) << r.out;
    EXPECT_EQ(f.file(BOB), before);
    EXPECT_TRUE(f.leftovers().empty());
}

TEST(ChildRequest, AForwardedMessagesSenderIsAcceptedOrRejectedForTheChild)
{
    family f(1);
    f.alice_is_parent();
    f.site.write(ALICE + "/0/index.dat",
                 forwarded_record(1, "Pal <pal@example.org>", "bob@127.0.0.1") +
                     forwarded_record(2, "Spam <spam@bulk.example>", "bob@127.0.0.1") +
                     forwarded_record(3, "Other <who@example.org>", "carol@127.0.0.1") +
                     index_line({{0, "4"}, {1, "u4"}, {2, "new,"}, {4, "plain"}, {5, "nobody <x@y.org>"}, {7, "a@b.c"}}));
    for (int i = 1; i <= 4; i++)
        f.site.write(ALICE + "/0/m_" + std::to_string(i) + ".dat",
                     "From: sender" + std::to_string(i) + "@example.org\r\nTo: bob@example.net\r\nSubject: about " +
                         std::to_string(i) + "\r\nX-Child-To: bob@127.0.0.1\r\nZrflags: 1\r\n\r\nHello\r\n");
    // The message page offers the child's choice only for a forwarded one.
    const cgi_result page = f.site.get("cmd=item&fld=0&item=1&" + f.alice.utoken(), f.alice.cookie());
    EXPECT_TRUE(has(page.out, "id=\"child_accept\"")) << page.out;

    cgi_result r = f.post(f.alice, "child_accept=1&fld=0&item=1");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(f.file(BOB), "\naf: pal@example.org\nhas_checksum 0\n")) << f.file(BOB) << r.out;
    {
        std::lock_guard<std::mutex> g(f.smtp.mu);
        EXPECT_TRUE(std::find(f.smtp.commands.begin(), f.smtp.commands.end(), "rcpt to:<bob@example.net>") !=
                    f.smtp.commands.end())
            << testing::PrintToString(f.smtp.commands);
        ASSERT_EQ(f.smtp.texts.size(), 1u);
        EXPECT_TRUE(has(f.smtp.texts[0], "\r\nZrflags: 0\r\n")) << f.smtp.texts[0];
        EXPECT_FALSE(has(f.smtp.texts[0], "X-Child-To:")) << f.smtp.texts[0];
    }
    EXPECT_FALSE(has(f.site.read(ALICE + "/0/index.dat"), "about 1")) << f.site.read(ALICE + "/0/index.dat");

    r = f.post(f.alice, "child_reject=1&fld=0&item=2");
    EXPECT_TRUE(has(f.file(BOB), "\nrf: spam@bulk.example\nhas_checksum 0\n")) << f.file(BOB) << r.out;
    EXPECT_FALSE(has(f.site.read(ALICE + "/0/index.dat"), "about 2"));
    EXPECT_EQ(f.smtp.texts.size(), 1u);

    // A message that names someone who is not alice's child, or no child
    // at all, edits nobody's lists and stays.
    const std::string bob_now = f.file(BOB), carol_now = f.file(CAROL);
    r = f.post(f.alice, "child_accept=1&fld=0&item=3");
    EXPECT_TRUE(has(r.out, "You are not recorded as parent of carol@127.0.0.1")) << r.out;
    r = f.post(f.alice, "child_reject=1&fld=0&item=4");
    EXPECT_TRUE(has(r.out, "Invalid format for forwarded child's message")) << r.out;
    r = f.post(f.alice, "child_reject=1&fld=0&item=99");
    EXPECT_TRUE(has(r.out, "Cant find child accept/reject item")) << r.out;
    EXPECT_EQ(f.file(BOB), bob_now);
    EXPECT_EQ(f.file(CAROL), carol_now);
    const std::string index = f.site.read(ALICE + "/0/index.dat");
    EXPECT_TRUE(has(index, "about 3") && has(index, "plain")) << index;
    // A link, without the form, changes nothing.
    r = f.site.get("cmd=child_reject&fld=0&item=3&" + f.alice.utoken(), f.alice.cookie());
    EXPECT_TRUE(has(r.out, "That command needs the session in the request")) << r.out;
    EXPECT_TRUE(has(f.site.read(ALICE + "/0/index.dat"), "about 3"));
}

TEST(ChildRequest, ASenderIsPutOnTheUsersOwnRejectList)
{
    family f(1);
    // The list shows the last record first: the one after "offer" is "next".
    f.site.write(CAROL + "/0/index.dat",
                 index_line({{0, "2"}, {1, "u2"}, {4, "next"}, {5, "a@b.org"}}) +
                     index_line({{0, "1"}, {1, "u1"}, {4, "offer"}, {5, "Spam <spam@bulk.example>"},
                                 {18, "Replies <back@bulk.example>"}}));
    f.site.write(CAROL + "/0/m_1.dat", "Subject: offer\r\n\r\nbuy\r\n");
    f.site.write(CAROL + "/0/m_2.dat", "Subject: next\r\n\r\nhi\r\n");
    const cgi_result r = f.post(f.carol, "reject=1&fld=0&item=1");
    // The Reply-To before the From; the next message is shown.
    EXPECT_TRUE(has(f.file(CAROL), "\nrf: back@bulk.example\n")) << f.file(CAROL);
    EXPECT_FALSE(has(f.site.read(CAROL + "/0/index.dat"), "offer"));
    EXPECT_FALSE(fs::exists(f.site.path(CAROL + "/0/m_1.dat")));
    EXPECT_TRUE(has(r.out, "<h1 id=\"subject\">next</h1>")) << r.out;

    // A sender that would be a pattern for every sender is no sender.
    f.site.write(CAROL + "/0/index.dat", f.site.read(CAROL + "/0/index.dat") +
                                            index_line({{0, "3"}, {1, "u3"}, {4, "all"}, {5, "Anyone <*@*>"}}));
    f.site.write(CAROL + "/0/m_3.dat", "Subject: all\r\n\r\nhi\r\n");
    const cgi_result all = f.post(f.carol, "reject=1&fld=0&item=3");
    EXPECT_TRUE(has(all.out, "The message names no sender to reject")) << all.out;
    EXPECT_FALSE(has(f.file(CAROL), "rf: *")) << f.file(CAROL);
    EXPECT_TRUE(has(f.site.read(CAROL + "/0/index.dat"), "\tall\t"));
}
