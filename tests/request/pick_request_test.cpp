// The address-book page as the built program serves it with the shipped
// templates: books made, edited, renamed by saving under a new name and
// deleted; what the page shows escaped (the book, the recent addresses,
// a refused name); group books of another user; and the changes that a
// request without the session token, from another site or without a
// proved session cannot make.
#include "cgi_run.h"
#include "cgi_session.h"
#include "lock_holder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "encode.h"

namespace {

constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nlock_wait 1\ndomain example.net\n";
const std::string DIR = cgi_user_dir("joe@127_0_0_1");
const std::string ANN = cgi_user_dir("ann@127_0_0_1");

bool has(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

// A form value as a browser sends it.
std::string enc(std::string_view v) { return url_encode(v); }

std::string textarea(const std::string& page, const std::string& name)
{
    const std::size_t a = page.find("name=\"" + name + "\"");
    if (a == std::string::npos) return "(none)";
    const std::size_t b = page.find('>', a) + 1;
    return page.substr(b, page.find("</textarea>", b) - b);
}

struct pick_site {
    cgi_site site{SETTINGS};
    cgi_session s;
    explicit pick_site(std::string_view extra = "")
    {
        site.use_project_templates();
        site.write(DIR + "/user.dat", cgi_stored_settings("joe@127.0.0.1", "joe", "pw") + std::string(extra));
        auto l = cgi_login(site, "joe", "pw");
        if (l) s = *l;
    }
    std::string file(std::string_view name) const { return site.read(DIR + "/" + std::string(name)); }
    bool exists(std::string_view name) const { return std::filesystem::exists(site.path(DIR + "/" + std::string(name))); }
    cgi_result get(std::string_view query) const { return site.get(std::string(query) + "&" + s.utoken(), s.cookie()); }
    // The page's form as a browser posts it: the token in the body.
    cgi_result post(std::string_view fields, const cgi_env& extra = {}) const
    {
        cgi_env env = s.cookie();
        env.insert(env.end(), extra.begin(), extra.end());
        return site.post("", std::string(fields) + "&" + s.utoken(), env);
    }
    // The save of the book form with these values.
    cgi_result save(std::string_view name, std::string_view text, std::string_view more = "") const
    {
        return post("cmd=pick_set&page=pick&must_lock=1&abook_edit=" + enc(name) + "&abook=" + enc(text) +
                    std::string(more));
    }
};

TEST(PickRequest, BooksAreMadeEditedRenamedAndDeleted)
{
    pick_site p;
    cgi_result r = p.get("cmd=pick_edit");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "id=\"no_books\"")) << r.out;

    // A new book: its lines sorted without letter case, empty lines and
    // the browser's CRs gone; it becomes the first of the list.
    r = p.save("home", "zoe = zoe@example.org\r\n\r\nAnn = ann@example.org, al@example.org\r\nbob@example.org\r\n");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "Address book home saved")) << r.out;
    EXPECT_EQ(p.file("home.abk"), "Ann = ann@example.org, al@example.org\nbob@example.org\nzoe = zoe@example.org\n");
    EXPECT_TRUE(has(p.file("user.dat"), "\naddr_books home\n")) << p.file("user.dat");
    EXPECT_EQ(textarea(r.out, "abook"), p.file("home.abk"));
    EXPECT_TRUE(has(r.out, "<option selected value=\"home\">home</option>")) << r.out;

    // A second book goes in front; opening the first shows it again.
    r = p.save("work", "boss = chief@example.org\n");
    EXPECT_TRUE(has(p.file("user.dat"), "\naddr_books work,home\n")) << p.file("user.dat");
    r = p.post("edit_abook=Open&abook_edit=home");
    EXPECT_EQ(textarea(r.out, "abook"), p.file("home.abk"));
    EXPECT_TRUE(has(r.out, "value=\"home\" aria-describedby=\"name_hint\"")) << r.out;

    // Saved under a new name: a copy under that name, the old one stays.
    r = p.save("family", p.file("home.abk"));
    EXPECT_EQ(p.file("family.abk"), p.file("home.abk"));
    EXPECT_TRUE(has(p.file("user.dat"), "\naddr_books family,work,home\n")) << p.file("user.dat");

    // Deleted: the file and the list entry go, the next book is shown.
    r = p.post("del_abook=Delete&abook_edit=home");
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(p.exists("home.abk"));
    EXPECT_TRUE(has(r.out, "Address book home deleted")) << r.out;
    EXPECT_TRUE(has(p.file("user.dat"), "\naddr_books family,work,\n")) << p.file("user.dat");
    EXPECT_TRUE(has(r.out, "value=\"family\" aria-describedby=\"name_hint\"")) << r.out;

    // No name with a text: the book "main".
    r = p.save("", "x = x@example.org\n");
    EXPECT_EQ(p.file("main.abk"), "x = x@example.org\n");
    EXPECT_TRUE(has(r.log, "No address book name specified using main")) << r.log;
}

TEST(PickRequest, WhatThePageShowsIsEscaped)
{
    pick_site p("addr_books home\nfrom \"<b>Eve</b>\" <eve@example.org>\n"
                "from =?utf-8?Q?J=C3=B6rg_</textarea><i>?= <j@example.org>\n");
    p.site.write(DIR + "/home.abk", "evil = </textarea><script>alert(1)</script>@x.org\n");
    const cgi_result r = p.get("cmd=pick_edit");
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(has(r.out, "<script>")) << r.out;
    EXPECT_FALSE(has(r.out, "<b>Eve")) << r.out;
    EXPECT_FALSE(has(r.out, "<i>")) << r.out;
    EXPECT_EQ(textarea(r.out, "abook"), "evil = &lt;/textarea&gt;&lt;script&gt;alert(1)&lt;/script&gt;@x.org\n");
    // The recent addresses decoded, then escaped.
    EXPECT_EQ(textarea(r.out, "toedit"),
              "&quot;&lt;b&gt;Eve&lt;/b&gt;&quot; &lt;eve@example.org&gt;\n"
              "J\xc3\xb6rg &lt;/textarea&gt;&lt;i&gt; &lt;j@example.org&gt;\n");

    // A refused name is told escaped, and nothing is written.
    const cgi_result bad = p.save("<img src=x onerror=alert(1)>.x", "a = a@example.org\n");
    EXPECT_TRUE(has(bad.out, "Invalid address book name &lt;img src=x onerror=alert(1)&gt;.x")) << bad.out;
    EXPECT_FALSE(has(bad.out, "<img src=x")) << bad.out;
    EXPECT_FALSE(p.exists("main.abk"));
    EXPECT_EQ(p.file("home.abk"), "evil = </textarea><script>alert(1)</script>@x.org\n");
}

TEST(PickRequest, TheRecentAddressesAndTheAutomaticBookAreSaved)
{
    pick_site p("addr_books home\nfrom old@example.org\n");
    const cgi_result r = p.post("cmd=pick_set&page=pick&toedit=" +
                                enc("Ann <ann@example.org>\r\n\"Smith, J\" <j@example.org>, k@example.org\r\nnot one\r\n") +
                                "&autoadd=on&autoadda=on&add_book=home&abook_only=home");
    ASSERT_EQ(r.status, 0);
    const std::string dat = p.file("user.dat");
    // The list is rebuilt from the page; the next slot was after "old".
    EXPECT_TRUE(has(dat, "from Ann <ann@example.org>\nfrom \"Smith, J\" <j@example.org>\nfrom k@example.org\n")) << dat;
    EXPECT_FALSE(has(dat, "old@example.org")) << dat;
    EXPECT_FALSE(has(dat, "not one")) << dat;
    EXPECT_TRUE(has(dat, "\nautoadd 1\nautoadda 1\nabo home\nadd_book home\n")) << dat;
    // The form had no book text: the book was not touched.
    EXPECT_FALSE(p.exists("home.abk"));

    // "(none)" as the book turns the automatic book off again.
    (void)p.post("cmd=pick_set&page=pick&autoadda=on&add_book=%28none%29");
    EXPECT_TRUE(has(p.file("user.dat"), "\nautoadd 0\nautoadda 0\n")) << p.file("user.dat");
}

TEST(PickRequest, GroupBooksOfAnotherUserAreReadAndNothingIsMadeForNone)
{
    pick_site p;
    p.site.write(ANN + "/public_team.abk", "dev = d1@example.org, d2@example.org\nqa = qa@example.org\n");
    p.site.write(ANN + "/private.abk", "secret = s@example.org\n");
    cgi_result r = p.post("cmd=pick_set&page=pick&gaddr_books=" + enc("ann@127.0.0.1/team"));
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(p.file("user.dat"), "\ngaddr_books ann@127.0.0.1/team\n")) << p.file("user.dat");
    // The compose page offers its lines after the separator; a nickname
    // of several addresses goes as the nickname.
    r = p.get("cmd=send");
    EXPECT_TRUE(has(r.out, "<option value=\"\">--public--</option>\n<option value=\"dev\">dev</option>\n"
                           "<option value=\"qa@example.org\">qa</option></select>"))
        << r.out;

    // References that name no group book: refused, the list kept, and no
    // directory made for a user that does not exist.
    for (const char* ref : {"nobody@127.0.0.1/team", "ann@127.0.0.1/../../joe", "ann@127.0.0.1/private",
                            "ann@127.0.0.1", "../ann@127.0.0.1/team"}) {
        r = p.post("cmd=pick_set&page=pick&gaddr_books=" + enc(std::string("ann@127.0.0.1/team,") + ref));
        EXPECT_TRUE(has(r.out, "Can&#39;t open global address book") || has(r.out, "Can't open global address book"))
            << ref << r.out;
        EXPECT_TRUE(has(p.file("user.dat"), "\ngaddr_books ann@127.0.0.1/team\n")) << ref;
    }
    EXPECT_FALSE(std::filesystem::exists(p.site.path(cgi_user_dir("nobody@127_0_0_1"))));
}

TEST(PickRequest, ChangesNeedTheTokenInAFormOfThisSite)
{
    pick_site p("addr_books home\n");
    p.site.write(DIR + "/home.abk", "a = a@example.org\n");
    const std::string before = p.file("user.dat");
    const std::string save = "cmd=pick_set&page=pick&abook_edit=home&abook=x%20%3D%20evil%40example.org&autoadd=on";
    const std::string del = "del_abook=Delete&abook_edit=home";
    struct attempt {
        const char* what;
        cgi_result r;
    };
    const attempt attempts[] = {
        {"save from another site", p.post(save, {{"HTTP_ORIGIN", "https://evil.example"}})},
        {"save marked cross-site", p.post(save, {{"HTTP_SEC_FETCH_SITE", "cross-site"}})},
        {"delete from another site", p.post(del, {{"HTTP_ORIGIN", "https://evil.example"}})},
        // The session cookie alone, as another site's form would send it.
        {"save without the token",
         p.site.post("", save, {{"HTTP_COOKIE", "utok=" + p.s.token + "; utokc=" + p.s.utokc}})},
        {"delete without the token",
         p.site.post("", del, {{"HTTP_COOKIE", "utok=" + p.s.token + "; utokc=" + p.s.utokc}})},
        // No session at all: nothing may change before it is proved.
        {"save without a session", p.site.post("", save)},
    };
    for (const attempt& a : attempts) {
        EXPECT_EQ(a.r.status, 0) << a.what;
        EXPECT_FALSE(has(a.r.out, "saved")) << a.what << a.r.out;
        EXPECT_EQ(p.file("home.abk"), "a = a@example.org\n") << a.what;
        EXPECT_EQ(p.file("user.dat"), before) << a.what;
    }
}

TEST(PickRequest, TheComposePageOffersTheRecentAddressesAndTheBooks)
{
    pick_site p("addr_books home\nfrom Zed <zed@example.org>\nfrom amy@example.org\n");
    p.site.write(DIR + "/home.abk", "friends = a@example.org, b@example.org\nsolo = s@example.org\n");
    const cgi_result r = p.get("cmd=send");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "<select id=\"tolist\" name=\"tolist\"><option>(none)</option>\n"
                           "<option value=\"Zed &lt;zed@example.org&gt;\">Zed </option>\n"
                           "<option value=\"amy@example.org\">amy@example.org</option>\n"
                           "<option value=\"friends\">friends</option>\n"
                           "<option value=\"s@example.org\">solo</option></select>"))
        << r.out;
    // The recipients' field takes nicknames and local names.
    EXPECT_TRUE(has(r.out, "<input type=\"text\" inputmode=\"email\" id=\"to\" name=\"to\"")) << r.out;
}

TEST(PickRequest, ASaveWaitsForTheLockAndWritesNothingWithoutIt)
{
    pick_site p("addr_books home\n");
    p.site.write(DIR + "/home.abk", "a = a@example.org\n");
    const std::string before = p.file("user.dat");
    {
        // The page's form asks to wait; a form that forgets still waits.
        lock_holder other(p.site.path(DIR + "/user"), 0);
        ASSERT_TRUE(other.holds());
        for (const char* lock : {"&must_lock=1", ""}) {
            const cgi_result r = p.post(std::string("cmd=pick_set&page=pick&abook_edit=home&abook=b%3Db%40example.org") + lock);
            EXPECT_TRUE(has(r.out, "Server busy, please try again.")) << r.out;
            const cgi_result d = p.post(std::string("del_abook=Delete&abook_edit=home") + lock);
            EXPECT_TRUE(has(d.out, "Server busy, please try again.")) << d.out;
        }
    }
    EXPECT_EQ(p.file("home.abk"), "a = a@example.org\n");
    EXPECT_EQ(p.file("user.dat"), before);
}

TEST(PickRequest, TheSenderOfAMessageIsAddedFromTheMessagePage)
{
    pick_site p("addr_books home\nautoadda 1\nadd_book home\n");
    p.site.write(DIR + "/0/m_1.dat", "From: Carol Example <carol@example.org>\nSubject: Hi\nMessage-ID: <h@x>\n\nHello\n");
    p.site.write(DIR + "/0/index.dat", "");
    const std::string from = "h_from=" + enc("Carol Example <carol@example.org>");
    // From another site: refused, nothing added.
    cgi_result r = p.post("addfroma=Add&" + from, {{"HTTP_ORIGIN", "https://evil.example"}});
    EXPECT_FALSE(p.exists("home.abk"));
    r = p.post("addfrom=Remember&" + from, {{"HTTP_SEC_FETCH_SITE", "cross-site"}});
    EXPECT_FALSE(has(p.file("user.dat"), "carol@example.org")) << p.file("user.dat");

    // From the page: the book gets the line, the recent addresses the
    // sender, and without a message named the address-book page follows.
    r = p.post("addfroma=Add&" + from);
    EXPECT_EQ(p.file("home.abk"), "Carol Example <carol@example.org>");
    EXPECT_TRUE(has(r.out, "Added Carol Example &lt;carol@example.org&gt; to your home address book")) << r.out;
    EXPECT_TRUE(has(r.out, "<h1>Address books</h1>")) << r.out;
    // A link cannot add one: the command takes a posted form.
    r = p.get("cmd=addfrom&" + from);
    EXPECT_TRUE(has(r.out, "use the page&#39;s button") || has(r.out, "use the page's button")) << r.out;
    EXPECT_FALSE(has(p.file("user.dat"), "carol@example.org")) << p.file("user.dat");
    r = p.post("addfrom=Remember&" + from);
    EXPECT_TRUE(has(p.file("user.dat"), "\nfrom Carol Example <carol@example.org>\n")) << p.file("user.dat");
    EXPECT_TRUE(has(r.out, "Added Carol Example &lt;carol@example.org&gt; to your pick list")) << r.out;
}

TEST(PickRequest, TheComposePageAfterASpellCheckOffersThePickList)
{
    pick_site p("from Zed <zed@example.org>\n");
    p.site.write("templates/words.dat", "hello world\n");
    (void)p.post("spell_check=Check&must_lock=1&message=helo&to=ann%40example.org");
    const cgi_result r = p.post("spell_done=Back&must_lock=1");
    EXPECT_TRUE(has(r.out, "<select id=\"tolist\" name=\"tolist\"><option>(none)</option>\n"
                           "<option value=\"Zed &lt;zed@example.org&gt;\">Zed </option></select>"))
        << r.out;
}

TEST(PickRequest, TheFirstPageOfALoginMayBeThePickPage)
{
    pick_site p;
    const cgi_result r = p.site.post("", "cmd=login&user=joe&pass=pw&page=pick");
    EXPECT_TRUE(has(r.out, "<h1>Address books</h1>")) << r.out;
}

}  // namespace
