#include "cgilib.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ini.h"
#include "linklist.h"
#include "litem.h"
#include "output.h"
#include "reqstate.h"
#include "reset_all.h"
#include "var.h"

namespace fs = std::filesystem;

namespace {

using entries = std::vector<std::pair<std::string, std::string>>;

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Cgi : public ::testing::Test {
protected:
    fs::path dir;
    std::string body;
    std::FILE* in = nullptr;

    void SetUp() override
    {
        reset_all_state();
        g_req.cmdline = true;  // no HTTP header from error messages
        for (const char* v : {"QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH"}) unsetenv(v);
        char tmpl[] = "/tmp/cgilib_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ini_set(INI_TEMP_AREA, dir.string());
        ini_set(INI_USER_PREFIX, "u_");
    }
    void TearDown() override
    {
        if (in) std::fclose(in);
        g_req.mystdin = stdin;
        fs::remove_all(dir);
    }

    // Feeds a POST body; length < 0 means the body's own length.
    void post(const std::string& type, std::string text, long length = -1)
    {
        body = std::move(text);
        if (in) std::fclose(in);
        in = body.empty() ? std::fopen("/dev/null", "rb") : fmemopen(body.data(), body.size(), "rb");
        ASSERT_NE(in, nullptr);
        g_req.mystdin = in;
        setenv("CONTENT_TYPE", type.c_str(), 1);
        setenv("CONTENT_LENGTH", std::to_string(length < 0 ? long(body.size()) : length).c_str(), 1);
        form_get();
    }

    int query(const std::string& q)
    {
        setenv("QUERY_STRING", q.c_str(), 1);
        return query_get();
    }
};

struct part {
    std::string disposition;  // after "form-data; "
    std::string type;         // Content-Type, "" for none
    std::string content;
};

const std::string kBoundary = "----tvB0undary7";
const std::string kMultipart = "multipart/form-data; boundary=" + kBoundary;

std::string multipart(const std::vector<part>& parts)
{
    std::string b;
    for (auto& p : parts) {
        b += "--" + kBoundary + "\r\n";
        b += "Content-Disposition: form-data; " + p.disposition + "\r\n";
        if (!p.type.empty()) b += "Content-Type: " + p.type + "\r\n";
        b += "\r\n" + p.content + "\r\n";
    }
    b += "--" + kBoundary + "--\r\n";
    return b;
}

TEST_F(Cgi, QueryWords)
{
    struct { std::string q; entries want; } cases[] = {
        {"cmd=list&amp;fld=3", {{"cmd", "list"}, {"fld", "3"}}},
        {"a%3Db=c", {{"a", "b=c"}}},
        {"x?cmd=list", {{"cmd", "list"}}},
        {"a+b=c+d%2B", {{"a b", "c d+"}}},
        {"noeq&=v", {{"noeq", ""}, {"", "v"}}},
        {"a=1&&b=2&", {{"a", "1"}, {"", ""}, {"b", "2"}}},
        {"a=%4&b=%41%", {{"a", "%4"}, {"b", "A%"}}},
        // A decoded NUL ends the word: nothing after it survives.
        {"f%00.gif=1&g=x%00y", {{"f", ""}, {"g", "x"}}},
    };
    for (auto& c : cases) {
        cgi_reset();
        ASSERT_EQ(query(c.q), 1) << c.q;
        EXPECT_EQ(g_cgi.query, c.want) << c.q;
    }
}

TEST_F(Cgi, QueryLimits)
{
    EXPECT_EQ(query("a=" + std::string(2046, 'x')), 1);
    EXPECT_EQ(query_find("a").size(), 1997u);  // word cut at 1999 characters
    cgi_reset();
    EXPECT_EQ(query("a=" + std::string(2047, 'x')), 0);
    EXPECT_TRUE(g_cgi.query.empty());

    cgi_reset();
    EXPECT_EQ(query(std::string(1200, '&')), 1);
    EXPECT_EQ(g_cgi.query.size(), 999u);

    cgi_reset();
    EXPECT_EQ(query(std::string(600, 'n') + "=v"), 1);
    ASSERT_EQ(g_cgi.query.size(), 1u);
    EXPECT_EQ(g_cgi.query[0].first, std::string(511, 'n'));

    cgi_reset();
    EXPECT_EQ(query(""), 1);
    EXPECT_TRUE(g_cgi.query.empty());
    g_req.cmdline_query = "cmd=show";
    EXPECT_EQ(query(""), 1);
    EXPECT_EQ(query_find("cmd"), "show");
}

TEST_F(Cgi, QuerySetFieldsAndNewframe)
{
    ASSERT_EQ(query("set_title=Hello&cmd=show&newframe=1&page=x"), 1);
    EXPECT_EQ(query_find("title"), "Hello");
    EXPECT_EQ(nquery_find("set_title"), nullptr);
    EXPECT_EQ(var_find("title"), "Hello");
    EXPECT_TRUE(var_is_marked("title"));
    EXPECT_EQ(var_find("docmd"), "set_title=Hello&cmd=show&&page=x");
}

TEST_F(Cgi, LookupsAndPut)
{
    ASSERT_EQ(query("a=q&b=qb&a=second&btn3=x"), 1);
    post("application/x-www-form-urlencoded", "a=f&row7=on&c2=ON&c3=button&c4=off&c5=none");
    EXPECT_EQ(form_find("a"), "f");
    EXPECT_EQ(query_find("a"), "q");
    EXPECT_EQ(form_find("b"), "qb");
    EXPECT_EQ(form_find("zz"), "");
    EXPECT_EQ(nform_find("zz"), nullptr);
    EXPECT_EQ(form_findi("c", 2), "ON");
    EXPECT_EQ(nform_findi("btn", 3)->c_str(), std::string("x"));
    EXPECT_EQ(form_find_i("btn", 3), "");  // form store only
    ASSERT_NE(form_findn("row"), nullptr);
    EXPECT_EQ(*form_findn("row"), "row7");
    EXPECT_EQ(form_findn("nope"), nullptr);

    struct { const char* name; bool want; } truth[] = {
        {"c2", true}, {"c3", true}, {"c4", false}, {"c5", true}, {"zz", false}, {"row7", true}};
    for (auto& t : truth) EXPECT_EQ(form_true(t.name), t.want) << t.name;
    EXPECT_FALSE(form_truei("c", 2));  // "ON" counts only for form_true

    form_put("a", "new");
    query_put("cmd", "list");
    EXPECT_EQ(form_find("a"), "new");
    EXPECT_EQ(query_find("cmd"), "list");
    std::string n, v;
    ASSERT_NE(form_get_pair(0, n, v), nullptr);
    EXPECT_EQ(n + "=" + v, "a=new");
    EXPECT_EQ(form_get_pair(form_n(), n, v), nullptr);
    EXPECT_EQ(form_get_pair(-1, n, v), nullptr);

    const std::string& held = form_find("row7");  // stays put while the store grows
    while (form_n() < CGI_STORE_MAX) form_put("k" + std::to_string(form_n()), "");
    EXPECT_EQ(held, "on");
    form_put("one_more", "x");
    EXPECT_EQ(form_n(), CGI_STORE_MAX);
    EXPECT_EQ(nform_find("one_more"), nullptr);
}

TEST_F(Cgi, UrlEncodedBody)
{
    post("application/x-www-form-urlencoded",
         "a%3Db=c&text=l1%0D%0Al2&set_t=v+w&plain&e=%00x");
    entries want = {{"a", "b=c"}, {"text", "l1\nl2"}, {"t", "v w"}, {"plain", ""}, {"e", ""}};
    EXPECT_EQ(g_cgi.form, want);
    EXPECT_EQ(var_find("t"), "v w");
    EXPECT_TRUE(var_is_marked("t"));

    // Only CONTENT_LENGTH bytes are read; a shorter body simply ends.
    cgi_reset();
    post("application/x-www-form-urlencoded", "a=1&b=2&c=3", 5);
    EXPECT_EQ(g_cgi.form, (entries{{"a", "1"}, {"b", ""}}));
    cgi_reset();
    post("application/x-www-form-urlencoded", "a=1", 500);
    EXPECT_EQ(g_cgi.form, (entries{{"a", "1"}}));
    cgi_reset();
    post("application/x-www-form-urlencoded", "", 500);
    EXPECT_TRUE(g_cgi.form.empty());
}

TEST_F(Cgi, UrlEncodedBodyBounds)
{
    std::string many;
    for (int i = 0; i < 1100; ++i) many += "f" + std::to_string(i) + "=x&";
    post("application/x-www-form-urlencoded", many);
    EXPECT_EQ(form_n(), CGI_STORE_MAX);
    EXPECT_EQ(form_find("f998"), "x");
    EXPECT_EQ(nform_find("f999"), nullptr);

    cgi_reset();
    post("application/x-www-form-urlencoded",
         "big=" + std::string(CGI_FORM_WORD_MAX + 100, 'z') + "&after=1");
    EXPECT_EQ(form_find("big").size(), CGI_FORM_WORD_MAX - 4);
    EXPECT_EQ(form_find("after"), "1");
}

TEST_F(Cgi, MultipartFieldsAndUpload)
{
    post(kMultipart, multipart({
        {"name=\"text\"", "", "x\r\n"},  // a textarea line: the value keeps its CR
        {"name=\"subject\"", "", "Hello there"},
        {"name=\"set_greet\"", "", "hi"},
        {"name=\"attach\"; filename=\"C:\\docs\\a b.txt\"", "text/plain; charset=x", "line1\r\nline2\r\n"},
        {"name=\"attach2\"; filename=\"empty.bin\"", "application/octet-stream", ""},
        {"name=\"nofile\"; filename=\"\"", "application/octet-stream", ""},
    }));
    EXPECT_EQ(form_find("text"), "x\r");
    EXPECT_EQ(form_find("subject"), "Hello there");
    EXPECT_EQ(var_find("greet"), "hi");
    EXPECT_EQ(form_find("nofile"), "");

    const std::string& p0 = form_find("attach");
    EXPECT_EQ(p0, attach_fname(0));
    EXPECT_EQ(fs::path(p0).parent_path(), dir);
    EXPECT_EQ(slurp(p0), "line1\r\nline2\r\n");
    EXPECT_EQ(attach_type(0), "text/plain");
    EXPECT_EQ(attach_name(0), "C:\\docs\\a b.txt");
    struct stat st{};
    ASSERT_EQ(stat(p0.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(form_find("attach2"), attach_fname(1));
    EXPECT_EQ(slurp(attach_fname(1)), "");
    EXPECT_EQ(fs::file_size(attach_fname(1)), 0u);
    EXPECT_EQ(attach_name(1), "empty.bin");
    EXPECT_EQ(attach_fname(2), "");
    EXPECT_EQ(attach_name(7), attach_name(0));  // outside 0..3: slot 0
}

// Uploads come out byte for byte whatever falls on the 400-byte read
// boundary: CR, LF, CR LF, NUL, and text that looks like a marker.
TEST_F(Cgi, MultipartBinaryByteForByte)
{
    std::string pattern = std::string("\r\n\r\r\n\0\nx", 8) + "--" + kBoundary + "\r";
    std::vector<std::string> contents;
    for (std::size_t len = 380; len <= 830; ++len) {
        std::string mixed;
        for (std::size_t i = 0; mixed.size() < len; ++i)
            mixed += (i % 97 == 0) ? pattern : std::string(1, char('a' + i % 26));
        mixed.resize(len);
        for (const char* tail : {"", "\r", "\r\n"}) {
            contents.push_back(mixed + tail);
            contents.push_back(std::string(len, 'b') + tail);  // one long line
        }
    }
    // A marker counts only at the start of a line: one that follows a full
    // read of a longer line is content.
    contents.push_back(std::string(400, 'm') + "--" + kBoundary + "--\r\nmore");
    for (auto& c : contents) {
        cgi_reset();
        post(kMultipart, multipart({{"name=\"f\"; filename=\"b.bin\"", "", c},
                                    {"name=\"after\"", "", "ok"}}));
        ASSERT_EQ(slurp(form_find("f")), c) << "length " << c.size();
        ASSERT_EQ(form_find("after"), "ok") << "length " << c.size();
        fs::remove(form_find("f"));
    }
}

TEST_F(Cgi, MultipartFifthFileKeepsTheFirst)
{
    std::vector<part> parts;
    for (int i = 0; i < 5; ++i)
        parts.push_back({"name=\"attach" + std::to_string(i) + "\"; filename=\"f" + std::to_string(i) + "\"",
                         "type/" + std::to_string(i), "content " + std::to_string(i)});
    parts.push_back({"name=\"to\"", "", "a@b"});
    post(kMultipart, multipart(parts));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(form_find("attach" + std::to_string(i)), attach_fname(i));
        EXPECT_EQ(slurp(attach_fname(i)), "content " + std::to_string(i));
        EXPECT_EQ(attach_name(i), "f" + std::to_string(i));
        EXPECT_EQ(attach_type(i), "type/" + std::to_string(i));
    }
    EXPECT_EQ(nform_find("attach4"), nullptr);
    EXPECT_EQ(form_find("to"), "a@b");
    int files = 0;
    for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 4);
}

TEST_F(Cgi, MultipartTempFileFailure)
{
    ini_set(INI_TEMP_AREA, (dir / "missing").string());
    fs::path cwd = fs::current_path();
    fs::current_path(dir);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    post(kMultipart, multipart({{"name=\"attach\"; filename=\"a.txt\"", "text/plain", "data"}}));
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    fs::current_path(cwd);
    EXPECT_NE(out.find("Can't open temp file for attachment"), std::string::npos) << out;
    EXPECT_EQ(attach_fname(0), "");
    EXPECT_EQ(form_find("attach"), "data");  // the content went to the value
    EXPECT_TRUE(fs::is_empty(dir));          // no shared fallback file
}

TEST_F(Cgi, MultipartShapes)
{
    // No boundary: the error, then markers made from "none".
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    post("multipart/form-data",
         "--none\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--none--\r\n");
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("E9: Can't find boundary in mime contents multipart/form-data"),
              std::string::npos) << out;
    EXPECT_EQ(form_find("a"), "v");

    // A quoted boundary; a header line longer than one read; a part that
    // ends without a closing marker stores nothing for an open upload.
    cgi_reset();
    std::string b = "--q1\r\nContent-Disposition: form-data; name=\"long\"; x=\"" +
                    std::string(500, 'y') + "\"\r\n\r\nv\r\n"
                    "--q1\r\nContent-Disposition: form-data; name=\"up\"; filename=\"u\"\r\n\r\npartial";
    post("multipart/form-data; boundary=\"q1\"", b);
    EXPECT_EQ(form_find("long"), "v");
    EXPECT_EQ(nform_find("up"), nullptr);
    EXPECT_EQ(slurp(attach_fname(0)), "partial");

    // A text value is capped.
    cgi_reset();
    std::string big;
    for (int i = 0; i < 2000; ++i) big += std::string(98, 'v') + "\r\n";
    post(kMultipart, multipart({{"name=\"big\"", "", big}}));
    EXPECT_LE(form_find("big").size(), CGI_VALUE_MAX);
    EXPECT_GT(form_find("big").size(), CGI_VALUE_FULL);

    // With text_stdin the body's CR LF line ends arrive as LF.
    cgi_reset();
    ini_set(INI_TEXT_STDIN, "true");
    std::string text = multipart({{"name=\"t\"", "", "one\r\ntwo"},
                                  {"name=\"f\"; filename=\"f\"", "", "a\r\nb\r\n"}});
    post(kMultipart, text);
    EXPECT_EQ(form_find("t"), "one\ntwo");
    EXPECT_EQ(slurp(form_find("f")), "a\nb\n");
}

TEST_F(Cgi, Lists)
{
    post("application/x-www-form-urlencoded", "l=a%0D%0Ab%0A%0Ac&l=last%0Aone&e=");
    litem_list items;
    add_litem(items, "old");
    EXPECT_EQ(form_get_list("l", items), 1);
    std::vector<std::string> got;
    for (const litem* p = items.get(); p; p = p->next.get()) got.push_back(p->text);
    EXPECT_EQ(got, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(form_get_list("missing", items), 0);
    EXPECT_EQ(litem_count(items), 3);
    EXPECT_EQ(form_get_list("e", items), 1);
    EXPECT_EQ(items, nullptr);

    link_list ll;
    list_init(&ll, nullptr);
    list_add(&ll, new std::string("stale"));
    form_find_list("l", &ll);  // the last value of the name
    std::vector<std::string> lines;
    list_start(&ll);
    while (std::string* s = list_get(&ll)) lines.push_back(*s);
    EXPECT_EQ(lines, (std::vector<std::string>{"last", "one"}));
    form_find_list("missing", &ll);
    EXPECT_EQ(list_num(&ll), 0);
    list_clear_dealloc(&ll);
}

TEST_F(Cgi, UserVariables)
{
    ASSERT_EQ(query("u_q=1&x_q=2&u_=3"), 1);
    post("application/x-www-form-urlencoded", "u_f=a&other=b&clear_uvars=u_q,x_q u_gone,,");
    EXPECT_EQ(query_user_prefix(), 2);
    EXPECT_EQ(form_user_prefix(), 1);
    EXPECT_EQ(var_find("u_f"), "a");
    EXPECT_TRUE(var_is_marked("u_f"));
    EXPECT_EQ(var_find("u_q"), "1");
    EXPECT_EQ(var_find("other"), "");
    EXPECT_EQ(clear_vars(), 2);
    EXPECT_EQ(var_find("u_q"), "");
    EXPECT_FALSE(var_is_marked("u_q"));
}

// Passwords never reach the log, whatever the `log` setting asks for.
TEST_F(Cgi, LogMasksSecrets)
{
    ini_set(INI_LOG, "form query");
    g_out.log_file = (dir / "t.log").string();
    ASSERT_EQ(query("pass=SECRET1&cmd=login"), 1);
    query_log();
    post("application/x-www-form-urlencoded",
         "user=u&pass=SECRET2&newpass=SECRET3&keypass=SECRET4&pa%73s=SECRET5");
    post(kMultipart, multipart({{"name=\"pass\"", "", "SECRET6"}, {"name=\"subject\"", "", "Hi"}}));
    setenv("HTTP_COOKIE", "utok=SECRET7; tvlsig=SECRET8", 1);
    testing::internal::CaptureStdout();
    post("multipart/form-data", "");
    testing::internal::GetCapturedStdout();
    unsetenv("HTTP_COOKIE");

    // Lines kept before the settings are read, and those written once the
    // early buffer was full.
    std::string log = slurp(g_out.log_file) + g_out.pbf;
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    for (const char* want : {"query_log: 0 pass =  ****", "query_log: 1 cmd =  login",
                             "Form {user=u}", "Form {pass ****}", "Form {newpass ****}",
                             "Form {keypass ****}", "Form {pa%73s ****}", "pass ****",
                             "Line length 4 Hi", "HTTP_COOKIE=****",
                             "QUERY_STRING=pass=****&cmd=login"})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    EXPECT_EQ(form_find("pass"), "SECRET2");  // the value itself is kept
}

TEST(CgiText, Decoders)
{
    struct { std::string in, want; } url[] = {
        {"a%20b", "a b"}, {"%41%42", "AB"}, {"%4a%4A", "JJ"}, {"%", "%"}, {"x%4", "x%4"},
        {"%zz", std::string(1, char(595 & 0xff))}, {"%00", std::string(1, '\0')},
        {"%%41", std::string(1, char((('%' - '0') * 16 + 4) & 0xff)) + "1"},
    };
    for (auto& c : url) {
        std::string s = c.in;
        unescape_url(s);
        EXPECT_EQ(s, c.want) << c.in;
    }
    std::string s = "a+b+";
    plustospace(s);
    EXPECT_EQ(s, "a b ");
    s = "a\r\nb\r";
    convert_crlf(s);
    EXPECT_EQ(s, "a\nb");

    struct { std::string in, want; } quote[] = {
        {"\"a b;c\" rest", "a b;c"}, {"abc;d", "abc"}, {"abc d", "abc"}, {"a,b", "a"},
        {"a\nb", "a"}, {"\"open", "open"}, {"", ""}, {std::string(600, 'q'), std::string(511, 'q')},
    };
    for (auto& c : quote) EXPECT_EQ(get_quote(c.in), c.want) << c.in;

    std::string line = "abc&def&";
    EXPECT_EQ(getword(3, line, '&'), "ab");
    EXPECT_EQ(line, "def&");
    EXPECT_EQ(makeword(line, '&'), "def");
    EXPECT_EQ(line, "");
    line = "none";
    EXPECT_EQ(makeword(line, '&'), "none");
    EXPECT_EQ(line, "");
}

}  // namespace
