// The folder store as requests see it: a login empties an old trash and
// clears the inbox's unseen marks, a logout empties the trash and recounts
// the disk use, the rebuild command makes every index again, and a request
// that cannot write (no session, or the lock held elsewhere) changes no
// folder. The login takes the stored-password shortcut, so no POP3 server
// is asked.
#include "cgi_run.h"
#include "hide.h"
#include "lock_holder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

// No mail server is needed at port 1, because the password stored in user.dat settles the login.
constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nlock_wait 1\n";
// The dots of the host are written as underscores in the directory name.
const std::string DIR = "work/u_jo/joe@127_0_0_1";

// An index line: id, flags, subject and bytes in their fields, the rest
// empty (24 fields, each followed by TAB).
std::string index_line(int id, std::string_view flags, std::string_view subject, int bytes)
{
    std::string f[24];
    // Message 1 of the inbox thus begins with the fields 1, uidl1, "new,unseen,", <1@x> and one.
    // Each flag keeps its comma, the last one too.
    f[0] = std::to_string(id);
    f[1] = "uidl" + f[0];
    f[2] = flags;
    f[3] = "<" + f[0] + "@x>";
    f[4] = subject;
    // Field 14 is the size that the recount at logout adds up; it need not match the message file.
    f[14] = std::to_string(bytes);
    std::string line;
    for (const std::string& x : f) line += x + "\t";
    return line + "\n";
}

// A user with two inbox messages and one in the trash, written straight into the store. The
// log_time given is the time of the user's last request, which decides whether a login empties the
// trash.
struct mailbox {
    cgi_site site{SETTINGS};
    mailbox(long log_time, std::string_view extra = "")
    {
        site.write("templates/error.tpl", "ERROR %%error%%\n");
        // The values make later changes visible: nextid 20 is the id the next moved message gets,
        // and diskuse 999999 is far from any true sum, so a recount shows.
        site.write(DIR + "/user.dat",
                   "folder 0 New Mail\nfolder 1 Trash Can\nfolder 2 Copies to self\nfolder 3 Work\n"
                   "pophost 0 127.0.0.1\tjoe\t" + x_hide("joe@127.0.0.1", "pw", HIDE_PASSWORD_SEED) +
                   "\t0\t\t1\nnextid 20\nlog_time " + std::to_string(log_time) + "\ndiskuse 999999\n" +
                   std::string(extra));
        // The sizes 3000 and 2000 are much larger than the files below. This tells a sum taken
        // from the index from one taken from the files.
        site.write(DIR + "/0/index.dat", index_line(1, "new,unseen,", "one", 3000) + index_line(2, "unseen,read,", "two", 2000));
        site.write(DIR + "/0/m_1.dat", "Subject: one\n\nbody\n");
        site.write(DIR + "/0/m_2.dat", "Subject: two\n\nbody\n");
        site.write(DIR + "/1/index.dat", index_line(5, "", "trashed", 100));
        site.write(DIR + "/1/m_5.dat", "Subject: trashed\n\nbody\n");
    }
    std::string read(std::string_view name) const { return site.read(DIR + "/" + std::string(name)); }
    bool has(std::string_view name) const { return fs::exists(site.path(DIR + "/" + std::string(name))); }
};

struct session {
    std::string token, utokc;
    std::string query(std::string_view cmd) const
    {
        std::string t = token;
        for (std::size_t p; (p = t.find('@')) != std::string::npos;) t.replace(p, 1, "%40");
        return "cmd=" + std::string(cmd) + "&utoken=" + t;
    }
    // A state change: the command posted with the token in the body.
    cgi_result post(const cgi_site& site, std::string_view cmd) const
    {
        const std::string q = query(cmd);
        return site.post(q.substr(0, q.find('&')), q.substr(q.find('&') + 1), cookie());
    }
    cgi_env cookie() const { return {{"HTTP_COOKIE", "utokc=" + utokc}}; }
};

std::optional<session> login(const cgi_site& site)
{
    cgi_result r = site.post("", "cmd=login&user=joe&pass=pw");
    // The matches point into r.out, so r must live until the strings are copied out of them in the
    // return.
    std::smatch t, c;
    // The '=' right after "utok" keeps the first pattern from matching the utokc cookie.
    static const std::regex tok("Set-cookie: utok=([^;]+);"), chk("Set-cookie: utokc=([0-9]+);");
    if (!std::regex_search(r.out, t, tok) || !std::regex_search(r.out, c, chk)) {
        ADD_FAILURE() << "no session:\n" << r.out << r.log;
        return std::nullopt;
    }
    return session{t[1].str(), c[1].str()};
}

TEST(FldRequest, LoginEmptiesAnOldTrashAndClearsUnseen)
{
    const long now = static_cast<long>(time(nullptr));
    // Three hours of absence empty the trash and one hour does not, so the limit lies in between.
    // Without the setting, even the long absence changes nothing.
    struct { const char* what; long log_time; const char* setting; bool emptied; } cases[] = {
        {"three hours ago", now - 3 * 3600, "empty_trash_on_exit true\n", true},
        {"an hour ago", now - 3600, "empty_trash_on_exit true\n", false},
        {"without the setting", now - 3 * 3600, "", false},
    };
    for (auto& c : cases) {
        // Each case gets a fresh mailbox, since a login changes both the folders and the stored
        // time.
        mailbox mb(c.log_time);
        // The settings are written out in full, with the paths of this site, so that the line of
        // the case can be added.
        mb.site.settings(std::string("templates ") + mb.site.templates() + "\nworkarea " + mb.site.path("work") +
                         "\nlog_file " + mb.site.log_path() + "\n" + SETTINGS + c.setting);
        ASSERT_TRUE(login(mb.site)) << c.what;
        EXPECT_EQ(mb.has("1/m_5.dat"), !c.emptied) << c.what;
        // The index has to be emptied together with the message files, or it would list messages
        // that are gone.
        EXPECT_EQ(mb.read("1/index.dat").empty(), c.emptied) << c.what;
        const std::string inbox = mb.read("0/index.dat");
        // Only the unseen mark goes: "new,unseen," becomes "new," and "unseen,read," becomes
        // "read,", whatever happens to the trash.
        EXPECT_EQ(inbox.find("unseen,"), std::string::npos) << c.what << "\n" << inbox;
        EXPECT_NE(inbox.find("\tnew,\t"), std::string::npos) << c.what;
        EXPECT_NE(inbox.find("\tread,\t"), std::string::npos) << c.what;
    }
}

TEST(FldRequest, LogoutEmptiesTheTrashAndRecountsTheDiskUse)
{
    mailbox mb(static_cast<long>(time(nullptr)), "");
    mb.site.settings(std::string("templates ") + mb.site.templates() + "\nworkarea " + mb.site.path("work") +
                     "\nlog_file " + mb.site.log_path() + "\n" + SETTINGS +
                     "empty_trash_on_exit true\ndiskuse_on_logout true\n");
    std::optional<session> s = login(mb.site);
    ASSERT_TRUE(s);
    EXPECT_TRUE(mb.has("1/m_5.dat")) << "a login right after the last request keeps the trash";
    cgi_result r = s->post(mb.site, "logout");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(mb.has("1/m_5.dat"));
    // 3000 + 2000 bytes in the inbox: 4 kilobytes.
    EXPECT_NE(mb.read("user.dat").find("\ndiskuse 4096\n"), std::string::npos) << mb.read("user.dat");
}

TEST(FldRequest, RebuildMakesEveryIndexAgain)
{
    mailbox mb(static_cast<long>(time(nullptr)));
    std::optional<session> s = login(mb.site);
    ASSERT_TRUE(s);
    fs::remove(mb.site.path(DIR + "/0/index.dat"));
    // Folders are probed from 1 up while their index is there.
    mb.site.write(DIR + "/2/index.dat", "");
    mb.site.write(DIR + "/3/index.dat", "");
    mb.site.write(DIR + "/3/m_30.dat", "Subject: found\nFrom: a@b\n\nbody\n");
    mb.site.write(DIR + "/4/index.dat", "");
    cgi_result r = s->post(mb.site, "rebuild_indexes");
    EXPECT_EQ(r.status, 0);
    const std::string inbox = mb.read("0/index.dat");
    EXPECT_NE(inbox.find("\tone\t"), std::string::npos) << inbox << r.out;
    EXPECT_NE(inbox.find("\ttwo\t"), std::string::npos) << inbox;
    EXPECT_NE(mb.read("3/index.dat").find("\tfound\t"), std::string::npos);
    const std::string dat = mb.read("user.dat");
    EXPECT_NE(dat.find("\nfolder 4 folder 5\n"), std::string::npos) << dat;
    EXPECT_NE(dat.find("\nnextid 31\n"), std::string::npos) << dat;
    const long sum = static_cast<long>(fs::file_size(mb.site.path(DIR + "/0/m_1.dat")) +
                                       fs::file_size(mb.site.path(DIR + "/0/m_2.dat")) +
                                       fs::file_size(mb.site.path(DIR + "/1/m_5.dat")) +
                                       fs::file_size(mb.site.path(DIR + "/3/m_30.dat")));
    EXPECT_NE(dat.find("\ndiskuse " + std::to_string(sum) + "\n"), std::string::npos) << dat;
}

TEST(FldRequest, ARequestThatCannotWriteMovesNothing)
{
    mailbox mb(static_cast<long>(time(nullptr)));
    std::optional<session> s = login(mb.site);
    ASSERT_TRUE(s);
    // Taken after the login, which itself rewrites the flags, so that any later difference comes
    // from a move.
    const std::string inbox = mb.read("0/index.dat");
    // The body ends in "utoken=" so that each request below can add its own token, right or wrong.
    const std::string body = "movesel=Move&fld=0&dstfld=3&sel_1=on&sel_2=on&utoken=";
    std::string tok = s->token;
    for (std::size_t p; (p = tok.find('@')) != std::string::npos;) tok.replace(p, 1, "%40");
    {
        // Another request holds the lock: the move waits for it, then gives up.
        lock_holder other(mb.site.path(DIR + "/user"), 0);
        ASSERT_TRUE(other.holds());
        cgi_result r = mb.site.post("", body + tok, s->cookie());
        EXPECT_NE(r.out.find("Server busy, please try again."), std::string::npos) << r.out;
    }
    // The user is right but the number in the token is not, so the request has no session although
    // it brings the right cookie.
    cgi_result bad = mb.site.post("", body + "joe%40127.0.0.1_1234", s->cookie());
    // One check serves both refused requests: the inbox is unchanged and folder 3 was not even
    // created.
    EXPECT_EQ(mb.read("0/index.dat"), inbox);
    EXPECT_FALSE(mb.has("3"));

    // With the session and the lock the same request moves both.
    cgi_result r = mb.site.post("", body + tok, s->cookie());
    EXPECT_EQ(mb.read("0/index.dat"), "") << r.out;
    const std::string work = mb.read("3/index.dat");
    EXPECT_NE(work.find("\tone\t"), std::string::npos) << work;
    EXPECT_NE(work.find("\ttwo\t"), std::string::npos) << work;
    // The moved messages get new ids from nextid, 20 and 21, instead of keeping 1 and 2.
    EXPECT_TRUE(mb.has("3/m_20.dat"));
    EXPECT_TRUE(mb.has("3/m_21.dat"));
    EXPECT_FALSE(mb.has("0/m_1.dat"));
}

}  // namespace
