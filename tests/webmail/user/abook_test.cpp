// Address books: the nickname look-up over personal and group books, the
// completion of recipient lists, loading once per request (and creating
// nothing), the group book references that are refused, the sorted write
// through a temporary file and its failures, appending and deleting.
#include "abook.h"

#include "fld_site.h"
#include "ini.h"
#include "mylock.h"
#include "output.h"
#include "pop.h"
#include "stdout_capture.h"
#include "tmpdir.h"
#include "user.h"
#include "userdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

class Abook : public ::testing::Test {
protected:
    Abook() { userdir_create(user_fname("x")); }
    fld_site s;
    // A file of the current user's directory.
    std::string book(std::string_view name) const { return user_fname(std::string(name) + ".abk"); }
    void put(std::string_view name, std::string_view text) const
    {
        userdir_create(book(name));
        ASSERT_TRUE(write_text(book(name), text)) << name;
    }
    // A group book of another user.
    std::string put_group(std::string_view owner, std::string_view part, std::string_view text) const
    {
        const std::string p = user_dir(owner) + "/public_" + std::string(part) + ".abk";
        userdir_create(p);
        EXPECT_TRUE(write_text(p, text)) << p;
        return p;
    }
    bool error_has(std::string_view text) const { return g_out.etext.find(text) != std::string::npos; }
};

TEST_F(Abook, NicknamesAreFoundAtTheStartOfALine)
{
    put("home", "bob = bob@home.example\n"
                "bobby=bobby@home.example\n"
                "  carl = indented@home.example\n"
                "dan\t=\t  dan@home.example, dan2@home.example  \n"
                "eve = first@home.example\n"
                "eve = second@home.example\n"
                "note = ask bob for it\n"
                "crlf = crlf@home.example\r\n"
                "a=b = odd@home.example\n"
                "carl");
    put("work", "bob = bob@work.example\ncarl = carl@work.example\nfrank = frank@work.example\n");
    put_group("bob@mail", "team", "frank = frank@team.example\ngina = gina@team.example\n");
    user_record.addr_books = "home,work";
    user_record.gaddr_books = "bob@mail/team";
    struct tc {
        const char* nick;
        std::optional<std::string> want;
    };
    const std::vector<tc> cases = {
        {"bob", "bob@home.example"},         // an earlier book wins
        {"  bob\t", "bob@home.example"},     // the nickname without its blanks
        {"bobby", "bobby@home.example"},     // no blanks around "="
        {"bo", std::nullopt},                // only the start of a longer one
        {"ask", std::nullopt},               // inside a value
        {"dan", "dan@home.example, dan2@home.example  "},  // trailing blanks kept
        {"eve", "first@home.example"},       // the first line of a nickname
        {"crlf", "crlf@home.example"},       // a CR LF book
        {"a=b", "odd@home.example"},         // a nickname holding "="
        // An indented line is no nickname line, and a book that ends with
        // the nickname alone does not end the search: the next book has it.
        {"carl", "carl@work.example"},
        {"frank", "frank@work.example"},     // personal books before group books
        {"gina", "gina@team.example"},
        {"nobody", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const tc& c : cases) EXPECT_EQ(abook_find(c.nick), c.want) << "[" << c.nick << "]";
}

TEST_F(Abook, RecipientListsAreCompleted)
{
    user_set_domain("mail.example");
    put("home", "friends = a@x.org, b@x.org\nboss = chief@x.org\nlocal = carl\n");
    user_record.addr_books = "home";
    struct tc {
        const char* in;
        const char* want;
    };
    for (const tc& c : std::vector<tc>{
             {"friends", "a@x.org, b@x.org"},
             {"boss, Bob <bob>, ann@y.org", "chief@x.org, Bob <bob@mail.example>, ann@y.org"},
             {" friends , dan", "a@x.org, b@x.org, dan@mail.example"},
             // A quoted display name with a comma is one piece, and a
             // comment is left alone.
             {"\"Smith, J\" <j@y.org>, (friends) k@y.org", "\"Smith, J\" <j@y.org>, (friends) k@y.org"},
             // A value goes in as it stands: not completed again.
             {"local", "carl"},
             // Only a whole piece is a nickname.
             {"Boss <boss>", "Boss <boss@mail.example>"},
         })
        EXPECT_EQ(abook_fix_local(c.in, FIX_LOCAL_WORK), c.want) << c.in;
    // The work buffer bounds a long value.
    put("long", "many = " + std::string(600, 'm') + "@x.org\n");
    user_record.addr_books = "long";
    abook_reset();
    std::string list;
    for (int i = 0; i < 10; i++) list += "many,";
    EXPECT_EQ(abook_fix_local(list, 512).size(), 511u);
    EXPECT_LE(abook_fix_local(list, FIX_LOCAL_WORK).size(), FIX_LOCAL_WORK - 1);
}

TEST_F(Abook, ABookIsLoadedOnceAndALoadCreatesNothing)
{
    // A book that is not there reads as empty and is not made; once it is
    // there, the same request reads it.
    EXPECT_EQ(abook_addr_book("new"), "");
    EXPECT_FALSE(std::filesystem::exists(book("new")));
    put("new", "x = x@y.org\n");
    EXPECT_EQ(abook_addr_book("new"), "x = x@y.org\n");
    // Loaded once: a change on disk is not seen again in this request.
    put("new", "changed\n");
    EXPECT_EQ(abook_addr_book("new"), "x = x@y.org\n");
    EXPECT_TRUE(g_out.etext.empty()) << g_out.etext;

    for (const char* bad : {"a/b", "a\\b", "c:d"}) {
        g_out.etext.clear();
        EXPECT_EQ(abook_addr_book(bad), "") << bad;
        EXPECT_TRUE(error_has("Invalid address book name")) << bad;
    }

    // Twenty books of each kind per request.
    g_out.etext.clear();
    for (int i = 0; i < 19; i++) put("b" + std::to_string(i), "l\n");
    for (int i = 0; i < 19; i++) EXPECT_EQ(abook_addr_book("b" + std::to_string(i)), "l\n") << i;
    put("b19", "l\n");
    const std::string out = stdout_of([] { EXPECT_EQ(abook_addr_book("b19"), ""); });
    EXPECT_NE(out.find("Too many address books"), std::string::npos) << out;
    put_group("bob@mail", "g", "group\n");
    EXPECT_EQ(abook_gaddr_book("bob@mail/g"), "group\n");
}

TEST_F(Abook, GroupBooksAreReadThroughTheirOwner)
{
    const std::string file = put_group("bob@mail", "team", "t = t@x.org\n");
    EXPECT_EQ(abook_gaddr_book("bob@mail/team"), "t = t@x.org\n");
    EXPECT_EQ(abook_gaddr_book("bob@mail/public_team"), "t = t@x.org\n");
    // Read once per request.
    ASSERT_TRUE(write_text(file, "later\n"));
    EXPECT_EQ(abook_gaddr_book("bob@mail/team"), "t = t@x.org\n");
    for (const char* none : {"", "bob@mail", "bob@mail/"}) EXPECT_EQ(abook_gaddr_book(none), "") << none;
    EXPECT_TRUE(g_out.etext.empty()) << g_out.etext;

    // References that would leave the owner's own book files: refused
    // before any file is opened.
    put("private", "secret = s@x.org\n");
    const std::string own = g_user.xuser;
    for (const std::string& bad : std::vector<std::string>{"bob@mail/../x", "bob@mail/a\\b", "bob@mail/a/b",
                                                           "../" + own + "/team", "a..b@mail/team",
                                                           "bob\\x@mail/team", "bob@mail/t\neam"}) {
        g_out.etext.clear();
        EXPECT_EQ(abook_gaddr_book(bad), "") << bad;
        EXPECT_TRUE(error_has("Invalid group address book name")) << bad;
    }
    // A user that does not exist: an empty book, and no directory made.
    const std::string out = stdout_of([] { EXPECT_EQ(abook_gaddr_book("nobody@mail/team"), ""); });
    EXPECT_NE(out.find("Can't open group address book"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(user_dir("nobody@mail")));
}

TEST_F(Abook, AWorkAreaWithAFullStopInItsPathStillFindsGroupBooks)
{
    const std::string dotted = s.site.work() + "/area.d";
    std::filesystem::create_directories(dotted);
    ini_set(INI_WORKAREA, dotted);
    userdir_reset();
    put_group("bob@mail", "team", "t = t@x.org\n");
    EXPECT_EQ(abook_gaddr_book("bob@mail/team"), "t = t@x.org\n");
}

TEST_F(Abook, GroupListsAreCheckedBeforeTheyAreKept)
{
    const std::string file = put_group("bob@mail", "team", "t\n");
    EXPECT_EQ(abook_gaddr_book_check(""), std::nullopt);
    EXPECT_EQ(abook_gaddr_book_check("bob@mail/team, bob@mail/public_team"), std::nullopt);
    EXPECT_EQ(abook_gaddr_book_check("bob@mail/team,bobmail"), "No / in bobmail");
    EXPECT_EQ(abook_gaddr_book_check("bob@mail/"), "Invalid group address book name: bob@mail");
    EXPECT_EQ(abook_gaddr_book_check("bob@mail/../x"), "Invalid group address book name: bob@mail/../x");
    EXPECT_EQ(abook_gaddr_book_check("bob@mail/other"), user_dir("bob@mail") + "/public_other.abk");
    EXPECT_FALSE(std::filesystem::exists(user_dir("nobody@mail")));
    EXPECT_NE(abook_gaddr_book_check("nobody@mail/team"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(user_dir("nobody@mail")));
}

TEST_F(Abook, LinesAreReadInTurn)
{
    struct tc {
        std::string text;
        std::vector<std::string> want;
    };
    for (const tc& c : std::vector<tc>{{"", {}},
                                       {"a\nb\n", {"a", "b"}},
                                       {"a\n\nlast", {"a", "", "last"}},
                                       {std::string(600, 'x') + "\ny", {std::string(511, 'x'), "y"}}}) {
        abook_nline next(c.text);
        std::vector<std::string> got;
        while (auto l = next()) got.emplace_back(*l);
        EXPECT_EQ(got, c.want) << c.text.substr(0, 20);
    }
}

TEST_F(Abook, BooksAreWrittenSortedThroughATemporaryFile)
{
    EXPECT_EQ(abook_addr_book_sort("b\r\n\r\nA\nc\n\n"), "A\nb\nc\n");
    EXPECT_EQ(abook_addr_book_sort(""), "");
    user_record.xnosortaddr = 1;
    EXPECT_EQ(abook_addr_book_sort("b\n\nA\nc"), "b\nA\nc\n");
    user_record.xnosortaddr = 0;

    ASSERT_EQ(abook_addr_book_write("home", "zed = z@x.org\nAmy = a@x.org\n"), 1);
    EXPECT_EQ(read_text(book("home")), "Amy = a@x.org\nzed = z@x.org\n");
    // The request sees what it wrote, and the same text writes nothing.
    EXPECT_EQ(abook_addr_book("home"), "Amy = a@x.org\nzed = z@x.org\n");
    struct stat before{}, after{};
    ASSERT_EQ(stat(book("home").c_str(), &before), 0);
    ASSERT_EQ(abook_addr_book_write("home", "zed = z@x.org\nAmy = a@x.org\n"), 1);
    ASSERT_EQ(stat(book("home").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    // A change replaces the file by a rename: a new file, no leftovers.
    ASSERT_EQ(abook_addr_book_write("home", "new = n@x.org\n"), 1);
    ASSERT_EQ(stat(book("home").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    user_record.addr_books = "home";
    EXPECT_EQ(abook_find("new"), "n@x.org");
    for (const auto& e : std::filesystem::directory_iterator(user_dir(g_user.xuser)))
        EXPECT_EQ(e.path().string().find(".abk."), std::string::npos) << e.path();

    // More lines than a book keeps: the first ones, and the page says so.
    std::string many;
    for (int i = 0; i < 10005; i++) many += "n" + std::to_string(100000 + i) + "\n";
    ASSERT_EQ(abook_addr_book_write("big", many), 1);
    const std::string kept = read_text(book("big"));
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 10000);
    EXPECT_EQ(kept.find("n110000"), std::string::npos);
    EXPECT_TRUE(error_has("Address book big holds more than 10000 lines: only the first 10000 are kept")) << g_out.etext;
}

TEST_F(Abook, AWriteThatFailsKeepsTheOldBook)
{
    put("home", "old = o@x.org\n");
    // A request that may not write (another holds the lock) writes nothing.
    g_mylock.g_read_only = 1;
    EXPECT_EQ(abook_addr_book_write("home", "new = n@x.org\n"), 0);
    EXPECT_EQ(abook_append("home", "n@x.org"), 0);
    EXPECT_TRUE(error_has("Server busy, please try again.")) << g_out.etext;
    EXPECT_EQ(read_text(book("home")), "old = o@x.org\n");
    g_mylock.g_read_only = 0;

    // A name that is a directory: the rename fails, the page says so and
    // no temporary file is left.
    std::filesystem::create_directories(book("dir") + "/x");
    const std::string out = stdout_of([] {
        EXPECT_EQ(abook_addr_book_write("dir", "a\n"), 0);
        EXPECT_EQ(abook_append("dir", "a@x.org"), 0);
    });
    EXPECT_NE(out.find("Write failed on address book"), std::string::npos) << out;
    EXPECT_NE(out.find("for append"), std::string::npos) << out;
    for (const auto& e : std::filesystem::directory_iterator(user_dir(g_user.xuser)))
        EXPECT_EQ(e.path().string().find(".abk."), std::string::npos) << e.path();
}

TEST_F(Abook, AppendingAndDeleting)
{
    put("auto", "first@x.org");
    (void)abook_addr_book("auto");
    ASSERT_EQ(abook_append("auto", "second@x.org"), 1);
    EXPECT_EQ(read_text(book("auto")), "first@x.org\nsecond@x.org");
    EXPECT_EQ(abook_addr_book("auto"), "first@x.org\nsecond@x.org");
    ASSERT_EQ(abook_append("fresh", "a@x.org"), 1);
    EXPECT_EQ(read_text(book("fresh")), "a@x.org");
    // After a book as the page writes it, no empty line between.
    ASSERT_EQ(abook_addr_book_write("paged", "x = x@x.org\n"), 1);
    ASSERT_EQ(abook_append("paged", "b@x.org"), 1);
    EXPECT_EQ(read_text(book("paged")), "x = x@x.org\nb@x.org");

    EXPECT_EQ(abook_del("auto"), 1);
    EXPECT_FALSE(std::filesystem::exists(book("auto")));
    EXPECT_EQ(abook_del("never"), 1);
    // A book that cannot be removed says so.
    std::filesystem::create_directories(book("stuck") + "/x");
    const std::string out = stdout_of([] { EXPECT_EQ(abook_del("stuck"), 0); });
    EXPECT_NE(out.find("Cant delete"), std::string::npos) << out;
}

TEST_F(Abook, NamesAndLists)
{
    EXPECT_EQ(abook_list(" a, b\n,c ,\r\n,,"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(abook_list(std::string(600, 'x')).front().size(), ABOOK_LIST_MAX);
    for (const char* ok : {"home", "x@y-z%1", "public_team"}) EXPECT_TRUE(abook_name_ok(ok)) << ok;
    for (const std::string& bad : std::vector<std::string>{"a/b", "a\\b", "a:b", "a,b", "a.b", "a'b", "a\"b",
                                                           std::string("a\0b", 3), std::string(101, 'x')})
        EXPECT_FALSE(abook_name_ok(bad)) << bad;
    EXPECT_TRUE(abook_loadable("a.b,c'd"));
    EXPECT_FALSE(abook_loadable(""));
}

}  // namespace
