// The fetch against a scripted POP3 peer, for what a real server will not do
// on demand: no UIDL, a refused STAT, a connection dropped in the middle of
// RETR (with the mailbox changed by another client before the reconnect),
// one UIDL for two messages, header lines that need dot-stuffing, lines
// longer than any buffer. The fetch against Dovecot is in the end-to-end
// tests.
#include "fetch.h"
#include "newmail.h"

#include "fld.h"
#include "fld_site.h"
#include "ini.h"
#include "msgfile.h"
#include "output.h"
#include "pop.h"
#include "scripted_peer.h"
#include "tmpdir.h"
#include "user.h"
#include "userdir.h"
#include "var.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

namespace {

using conn = scripted_peer::conn;

// A mailbox served by a scripted POP3 peer. Deletions take effect at QUIT,
// as on a real server; what the peer does on each connection is set by the
// test between fetches.
struct scripted_box {
    struct msg {
        std::string uidl, text;  // text with LF line ends
    };
    std::mutex mu;
    std::vector<msg> msgs;
    bool no_uidl = false;
    bool stat_refused = false;
    int drop_in_retr = 0;       // on the first connection, RETR of this number breaks off
    bool refuse_dele = false;
    bool drop_at_quit = false;  // the connection breaks off instead of the QUIT reply
    std::vector<msg> after_drop;  // the mailbox another client left for the next connection
    std::function<void()> at_dele;  // runs as each DELE arrives (the client's files as they are then)

    static std::vector<std::string> lines_of(const std::string& text)
    {
        std::vector<std::string> out;
        std::size_t from = 0;
        while (from < text.size()) {
            std::size_t nl = text.find('\n', from);
            if (nl == std::string::npos) nl = text.size();
            out.push_back(text.substr(from, nl - from));
            from = nl + 1;
        }
        return out;
    }
    static std::string stuffed(const std::string& line) { return (line.starts_with(".") ? "." : "") + line + "\r\n"; }

    void serve(const conn& c)
    {
        std::set<int> deleted;
        c.send("+OK scripted POP3 peer\r\n");
        for (;;) {
            std::string l = c.read_line();
            if (l.empty()) return;
            std::lock_guard<std::mutex> g(mu);
            std::string verb = l.substr(0, l.find(' '));
            int n = l.find(' ') == std::string::npos ? 0 : std::atoi(l.c_str() + l.find(' ') + 1);
            bool valid = n >= 1 && n <= static_cast<int>(msgs.size()) && !deleted.count(n);
            if (verb == "user" || verb == "pass") {
                c.send("+OK\r\n");
            } else if (verb == "stat") {
                c.send(stat_refused ? "-ERR mailbox busy\r\n" : "+OK " + std::to_string(msgs.size()) + " 0\r\n");
            } else if (verb == "uidl") {
                if (no_uidl) {
                    c.send("-ERR unknown command\r\n");
                    continue;
                }
                std::string r = "+OK\r\n";
                for (std::size_t i = 0; i < msgs.size(); i++)
                    r += std::to_string(i + 1) + " " + msgs[i].uidl + "\r\n";
                c.send(r + ".\r\n");
            } else if (verb == "list" && n == 0) {
                std::string r = "+OK\r\n";
                for (std::size_t i = 0; i < msgs.size(); i++)
                    r += std::to_string(i + 1) + " " + std::to_string(msgs[i].text.size()) + "\r\n";
                c.send(r + ".\r\n");
            } else if (verb == "rset") {
                deleted.clear();
                c.send("+OK\r\n");
            } else if (verb == "quit") {
                if (drop_at_quit) return;
                std::vector<msg> keep;
                for (std::size_t i = 0; i < msgs.size(); i++)
                    if (!deleted.count(static_cast<int>(i) + 1)) keep.push_back(msgs[i]);
                msgs = keep;
                c.send("+OK bye\r\n");
                return;
            } else if (!valid) {
                c.send("-ERR no such message\r\n");
            } else if (verb == "list") {
                c.send("+OK " + std::to_string(n) + " " + std::to_string(msgs[n - 1].text.size()) + "\r\n");
            } else if (verb == "top") {
                std::string r = "+OK\r\n";
                for (const std::string& line : lines_of(msgs[n - 1].text)) {
                    if (line.empty()) break;
                    r += stuffed(line);
                }
                c.send(r + "\r\n.\r\n");
            } else if (verb == "retr") {
                std::string r = "+OK\r\n";
                for (const std::string& line : lines_of(msgs[n - 1].text)) r += stuffed(line);
                if (c.index == 0 && n == drop_in_retr) {
                    c.send(r.substr(0, r.size() / 2));
                    if (!after_drop.empty()) msgs = after_drop;
                    return;  // the connection breaks off
                }
                c.send(r + ".\r\n");
            } else if (verb == "dele") {
                if (at_dele) at_dele();
                if (refuse_dele) {
                    c.send("-ERR permission denied\r\n");
                    continue;
                }
                deleted.insert(n);
                c.send("+OK deleted\r\n");
            } else {
                c.send("-ERR unknown\r\n");
            }
        }
    }
};

std::string mail(std::string_view subject, std::string_view msgid, std::string_view body = "Hello\n")
{
    return "From: Bob <bob@example.org>\nTo: ann@pop.example\nSubject: " + std::string(subject) +
           "\nMessage-ID: " + std::string(msgid) + "\n\n" + std::string(body);
}

class Fetch : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer = std::make_unique<scripted_peer>([this](const conn& c) { box.serve(c); });
        user_record.xpop_name[0] = "127.0.0.1";
        user_record.xpop_user[0] = "ann";
        user_record.xpop_pass[0] = "pw";
        user_record.xpop_del[0] = 0;
        user_record.xmax_download_msgs = 100;
        user_record.xmax_download_kbytes = 4000;
        user_record.xdiskquota = 0;
        ini_set(INI_PORT, std::to_string(peer->port()));
        ini_set(INI_MCACHE_KBYTES, "-1");
        g_pop.retry_wait = 0;
    }
    void TearDown() override
    {
        pop_reset();
        peer.reset();
    }
    // One fetch of account 0 in a fresh request, as the list command runs it.
    void fetch(bool delete_after = false)
    {
        site.next_request();
        user_record.xpop_name[0] = "127.0.0.1";
        user_record.xpop_user[0] = "ann";
        user_record.xpop_pass[0] = "pw";
        user_record.xpop_del[0] = delete_after ? 1 : 0;
        g_pop.retry_wait = 0;
        ASSERT_EQ(pop_open(0), 1) << g_out.etext;
        newmail_read();
    }
    // Record subjects of the inbox file, in file order.
    std::vector<std::string> subjects()
    {
        EXPECT_TRUE(fld_readxov(0));
        std::vector<std::string> out;
        for (const idx_rec& r : mainidx.records) out.push_back(r.str(H_SUBJECT));
        return out;
    }
    const idx_rec* by_subject(std::string_view s)
    {
        for (const idx_rec& r : mainidx.records)
            if (r.get(H_SUBJECT) == s) return &r;
        return nullptr;
    }
    std::string file_of(std::string_view subject)
    {
        const idx_rec* r = by_subject(subject);
        return r ? read_text(fld_item(0, rec_id(*r))) : std::string("(no record)");
    }
    // Names in the inbox directory other than message files and the index.
    std::vector<std::string> strays()
    {
        std::vector<std::string> out;
        std::string dir = fld_item(0, 0);
        dir = dir.substr(0, dir.rfind('/'));
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == ".." || n == "index.dat" || (n.starts_with("m_") && n.ends_with(".dat"))) continue;
                out.push_back(n);
            }
            closedir(d);
        }
        return out;
    }
    std::vector<std::string> sent_since(std::size_t from)
    {
        auto all = peer->lines();
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    }
    static bool has(const std::vector<std::string>& v, std::string_view s)
    {
        return std::find(v.begin(), v.end(), s) != v.end();
    }

    fld_site site;
    scripted_box box;
    std::unique_ptr<scripted_peer> peer;
};

TEST_F(Fetch, DotStuffedHeaderLinesKeepPipelinedRepliesInStep)
{
    ini_set(INI_STREAM_MAX, "3");
    const std::string long_line(200000, 'x');
    box.msgs = {
        {"u1", "From: a@example.org\n.X-Dotted: a header line that begins with a dot\nSubject: first\n"
               "Message-ID: <1@x>\n\nbody\n.leading dot\n..two dots\n.\n"},
        {"u2", mail("second", "<2@x>", long_line + "\nafter the long line\n")},
        {"u3", "Subject: third\nMessage-ID: <3@x>\n.\n..\n\nthe header ended at an empty line\n"},
        {"u4", mail("fourth", "<4@x>")},
    };
    fetch();
    EXPECT_EQ(subjects(), (std::vector<std::string>{"first", "second", "third", "fourth"})) << g_out.etext;
    // What the server stuffed is unstuffed, lines of any length stay whole.
    EXPECT_EQ(file_of("first"), box.msgs[0].text);
    EXPECT_EQ(file_of("second"), box.msgs[1].text);
    EXPECT_EQ(file_of("third"), box.msgs[2].text);
    EXPECT_EQ(by_subject("second")->get(H_BYTES), std::to_string(box.msgs[1].text.size()));
    EXPECT_EQ(by_subject("first")->get(H_FLAGS), "unseen,");
    EXPECT_EQ(g_fetch.gnnew, 4);
}

TEST_F(Fetch, ServerWithoutUidlIsListedByMessageId)
{
    box.no_uidl = true;
    box.msgs = {{"", mail("one", "<a.b@host.example>")}, {"", mail("two", "<c-d@host.example>")}};
    fetch();
    EXPECT_EQ(var_find("nouidl"), "WARNING: you should use a pop server that supports UIDL");
    ASSERT_EQ(subjects(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(mainidx.records[0].get(H_XUIDL), "_a_b@host_example_");
    EXPECT_EQ(mainidx.records[1].get(H_XUIDL), "_c_d@host_example_");
    const std::string before = site.index_text(0);
    fetch();
    EXPECT_EQ(site.index_text(0), before) << "a second fetch changes nothing";
}

TEST_F(Fetch, RefusedStatKeepsTheCopiesKeptOnTheServer)
{
    box.msgs = {{"u1", mail("one", "<1@x>")}, {"u2", mail("two", "<2@x>")}};
    fetch();
    ASSERT_EQ(subjects().size(), 2u);
    const std::string index = site.index_text(0);
    const std::string file = file_of("one");

    box.stat_refused = true;
    fetch();
    EXPECT_EQ(site.index_text(0), index);
    EXPECT_EQ(subjects().size(), 2u);
    EXPECT_EQ(file_of("one"), file);

    // An empty mailbox that lists completely is another matter: its
    // messages are gone.
    box.stat_refused = false;
    box.msgs.clear();
    fetch();
    EXPECT_TRUE(subjects().empty());
}

TEST_F(Fetch, DroppedRetrLeavesNoCopyAndTheReconnectListsAgain)
{
    const std::vector<scripted_box::msg> start = {
        {"uA", mail("A", "<A@x>")}, {"uB", mail("B", "<B@x>", std::string(3000, 'b') + "\n")}, {"uC", mail("C", "<C@x>")}};
    box.msgs = start;
    box.drop_in_retr = 2;
    // Meanwhile another client removes A: the new connection numbers B 1, C 2.
    box.after_drop = {start[1], start[2]};
    const std::size_t mark = peer->lines().size();
    fetch(/*delete_after=*/true);

    EXPECT_EQ(g_out.xinfomsg.value_or(""), "I11: There was an error retrieving message 1 from POP host.");
    EXPECT_EQ(subjects(), (std::vector<std::string>{"A", "C"})) << g_out.etext;
    EXPECT_EQ(file_of("A"), start[0].text);
    EXPECT_EQ(file_of("C"), start[2].text);
    EXPECT_TRUE(strays().empty()) << strays()[0];
    EXPECT_NE(g_out.etext.find("Error fetching message"), std::string::npos) << g_out.etext;
    // The second connection listed again and used its own numbers: C is 2
    // there; A, gone already, is not deleted again, and B not at all.
    std::vector<std::string> lines = sent_since(mark);
    auto second = std::find(lines.begin() + 1, lines.end(), "user ann");
    ASSERT_NE(second, lines.end());
    std::vector<std::string> after(second, lines.end());
    EXPECT_EQ(after, (std::vector<std::string>{"user ann", "pass pw", "stat", "uidl", "list 2", "retr 2", "dele 2", "quit"}));
    EXPECT_EQ(peer->connections(), 2);

    // B is still on the server and comes with the next fetch.
    box.drop_in_retr = 0;
    fetch(true);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(file_of("B"), start[1].text);
    EXPECT_TRUE(box.msgs.empty());
}

TEST_F(Fetch, OneUidlForTwoMessagesFetchesAndDeletesEachOnce)
{
    box.msgs = {{"same", mail("first", "<1@x>", "one\n")}, {"same", mail("second", "<2@x>", "two\n")},
                {"other", mail("third", "<3@x>", "three\n")}};
    const std::size_t mark = peer->lines().size();
    fetch(/*delete_after=*/true);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(file_of("first"), mail("first", "<1@x>", "one\n"));
    EXPECT_EQ(file_of("second"), mail("second", "<2@x>", "two\n"));
    std::vector<std::string> lines = sent_since(mark);
    for (const char* d : {"dele 1", "dele 2", "dele 3"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), d), 1) << d;
    EXPECT_TRUE(box.msgs.empty());
}

TEST_F(Fetch, OneUidlForTwoMessagesDeletesTheRightOneOnTheServer)
{
    box.msgs = {{"same", mail("first", "<1@x>")}, {"same", mail("second", "<2@x>")}};
    fetch();
    ASSERT_EQ(subjects().size(), 2u);
    // The user deletes the second message; its copy on the server goes,
    // the first one's stays.
    site.next_request();
    user_record.xpop_name[0] = "127.0.0.1";
    user_record.xpop_pass[0] = "pw";
    ASSERT_TRUE(fld_readxov(0));
    int pos = -1;
    for (int i = 0; i < mainidx.count(); i++)
        if (mainidx.records[i].get(H_SUBJECT) == "second") pos = i;
    ASSERT_GE(pos, 0);
    EXPECT_EQ(r_delpop(pos), 1) << g_out.etext;
    pop_close();
    ASSERT_EQ(box.msgs.size(), 1u);
    EXPECT_EQ(box.msgs[0].text, mail("first", "<1@x>"));
}

TEST_F(Fetch, MessagesTheServerDidNotDeleteStayMarkedAsKeptThere)
{
    struct {
        const char* name;
        bool refuse_dele, drop_at_quit;
    } cases[] = {{"DELE refused", true, false}, {"no answer to QUIT", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site.next_request();
        ASSERT_TRUE(fld_readxov(0));
        idx_free(mainidx);
        ASSERT_TRUE(fld_write(0));
        const std::string attached = mail("attached", "<at@x>", "--b\nContent-Transfer-Encoding: base64\n\nAAEC\n--b--\n");
        box.msgs = {{"u1", mail("plain", "<p@x>")}, {"u2", attached}};
        box.refuse_dele = c.refuse_dele;
        box.drop_at_quit = c.drop_at_quit;
        fetch(/*delete_after=*/true);
        ASSERT_EQ(subjects(), (std::vector<std::string>{"plain", "attached"}));
        for (const idx_rec& r : mainidx.records) {
            EXPECT_EQ(r.get(H_REMOTE), "1") << r.get(H_SUBJECT);
            EXPECT_FALSE(flag_has(r, "xdel,")) << r.get(H_SUBJECT);
        }
        // The rest of the download went on: the attachment is marked.
        EXPECT_TRUE(flag_has(*by_subject("attached"), "file,"));
        EXPECT_EQ(file_of("attached"), attached);
        EXPECT_EQ(box.msgs.size(), 2u);

        // A later fetch finds them known and keeps them.
        box.refuse_dele = box.drop_at_quit = false;
        fetch(true);
        EXPECT_EQ(subjects(), (std::vector<std::string>{"plain", "attached"}));
    }
}

TEST_F(Fetch, NoDeleBeforeTheIndexOnDiskListsTheCopies)
{
    // A request killed after its DELE and QUIT must find the messages
    // listed, not flagged new (which the next fetch would drop).
    box.msgs = {{"u1", mail("one", "<1@x>")}, {"u2", mail("two", "<2@x>")}};
    std::vector<std::string> seen;
    const std::string index = user_fld_file(0, "index.dat");
    box.at_dele = [&] { seen.push_back(read_text(index)); };
    fetch(/*delete_after=*/true);
    ASSERT_EQ(seen.size(), 2u);
    for (const std::string& text : seen) {
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
        EXPECT_EQ(text.find("new,"), std::string::npos) << text;
    }
    EXPECT_TRUE(box.msgs.empty());
}

TEST_F(Fetch, ACopyThatADeadRequestWroteIsTakenAsFetched)
{
    // What a fetch killed after writing the files and before rewriting its
    // index leaves: records flagged new, whose files are complete; with the
    // server's copies still there, or gone (its DELE and QUIT went out).
    for (bool server_kept : {true, false}) {
        SCOPED_TRACE(server_kept ? "still on the server" : "deleted on the server");
        std::filesystem::remove_all(user_fld_file(0, ""));
        box.msgs = {{"u1", mail("one", "<1@x>")}, {"u2", mail("two", "<2@x>")}, {"u3", mail("three", "<3@x>")}};
        const std::vector<scripted_box::msg> served = box.msgs;
        fetch();
        ASSERT_EQ(subjects().size(), 3u);
        for (idx_rec& r : mainidx.records) r.set(H_FLAGS, "new,unseen,rkeep,");
        // The third one's placeholder, written before a crash: made again.
        idx_rec p = mainidx.records[2];
        ASSERT_TRUE(write_text(fld_item(0, rec_id(p)), fld_placeholder_text(p, "Headers only.")));
        ASSERT_EQ(fld_write(0), 1);
        if (!server_kept) box.msgs.clear();
        const std::size_t mark = peer->lines().size();
        fetch(/*delete_after=*/true);
        EXPECT_EQ(subjects(), server_kept ? (std::vector<std::string>{"one", "two", "three"})
                                          : (std::vector<std::string>{"one", "two"}));
        EXPECT_EQ(file_of("one"), served[0].text);
        EXPECT_EQ(file_of("two"), served[1].text);
        for (const idx_rec& r : mainidx.records) EXPECT_FALSE(flag_has(r, "new,")) << r.str(H_SUBJECT);
        const std::vector<std::string> lines = sent_since(mark);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("retr"); }),
                  server_kept ? 1 : 0)
            << "only the placeholder's message is downloaded";
        if (server_kept) {
            EXPECT_EQ(file_of("three"), served[2].text);
            EXPECT_TRUE(box.msgs.empty()) << "the copies taken are deleted on the server";
        }
        EXPECT_TRUE(strays().empty()) << strays()[0];
    }
}

TEST_F(Fetch, ADownloadNeverTakesTheNameOfAnotherFile)
{
    // A record waiting for its body whose name is taken by something that
    // is no copy of it (here a directory), and every id the download tries
    // instead taken by other files: the download gives up, and no file is
    // replaced.
    box.msgs = {{"u1", mail("one", "<1@x>")}};
    fetch();
    ASSERT_EQ(subjects().size(), 1u);
    idx_rec& r = mainidx.records[0];
    r.set(H_FLAGS, "new,unseen,rkeep,");
    const std::string path = fld_item(0, rec_id(r));
    ASSERT_EQ(fld_write(0), 1);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    const int first = std::max(user_record.xnextid, rec_id(r)) + 1;
    constexpr int TAKEN = 2500;  // more than the download tries
    for (int id = first; id < first + TAKEN; id++)
        ASSERT_TRUE(write_text(fld_item(0, id), "other " + std::to_string(id) + "\n"));
    fetch();
    for (int id = first; id < first + TAKEN; id++)
        ASSERT_EQ(read_text(fld_item(0, id)), "other " + std::to_string(id) + "\n") << id;
    EXPECT_EQ(box.msgs.size(), 1u);
    EXPECT_TRUE(strays().empty()) << strays()[0];
}

TEST(Makenice, EveryCharacterButLettersDigitsAndAtBecomesUnderscore)
{
    struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"<a.b@host.example>", "_a_b@host_example_"},
        {"Tue,15Dec2026", "Tue_15Dec2026"},
        {"", ""},
        {"\xc3\xa9t\xc3\xa9", "__t__"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        fetch_makenice(s);
        EXPECT_EQ(s, c.want) << c.in;
    }
}

}  // namespace
