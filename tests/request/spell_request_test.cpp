// The spell check as the built program serves it with the shipped
// templates and a small dictionary: from the compose form through the
// checked-message page, suggestions, replacements and the personal
// dictionary back to the compose page; the state files it keeps between
// those requests, what it does with state files that were tampered with,
// and the requests it refuses.
#include "cgi_run.h"
#include "cgi_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* SETTINGS = "pophost 127.0.0.1\nport 1\nlock_wait 1\n";
const std::string DIR = cgi_user_dir("joe@127_0_0_1");

// The site dictionary; "London" holds a capital and so is never found.
constexpr const char* DICTIONARY =
    "the quick brown fox jumps over lazy dog\n"
    "hello help heel world word words this message has some\r\n"
    "spelling errors and one more line text with see you London\n"
    "tomorrow morning friend\n";

using fields = std::vector<std::pair<std::string, std::string>>;

std::string url_escape(std::string_view s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool has(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

struct spell_site {
    cgi_site site{SETTINGS};
    cgi_session s;
    explicit spell_site(std::string_view dictionary = DICTIONARY)
    {
        site.use_project_templates();
        site.write("templates/words.dat", dictionary);
        site.write(DIR + "/user.dat", cgi_stored_settings("joe@127.0.0.1", "joe", "pw"));
        auto l = cgi_login(site, "joe", "pw");
        if (l) s = *l;
    }
    std::string token() const { return s.utoken().substr(7); }
    // A form posted from one of this site's pages: the token in the body.
    cgi_result post(const fields& f, const cgi_env& extra = {}) const
    {
        std::string body = s.utoken() + "&must_lock=1";
        for (auto& [n, v] : f) body += "&" + n + "=" + url_escape(v);
        cgi_env env = s.cookie();
        for (auto& e : extra) env.push_back(e);
        return site.post("", body, env);
    }
    cgi_result get(std::string_view query) const
    {
        return site.get(std::string(query) + "&" + s.utoken(), s.cookie());
    }
    std::string file(std::string_view name) const { return site.read(DIR + "/" + std::string(name)); }
    void write(std::string_view name, std::string_view text) const
    {
        site.write(DIR + "/" + std::string(name), text);
    }
    bool exists(std::string_view name) const
    {
        return std::filesystem::exists(site.path(DIR + "/" + std::string(name)));
    }
    // The checked-message page of a check of `message`.
    cgi_result check(std::string_view message, const fields& more = {}) const
    {
        fields f{{"spell_check", "Check spelling"}, {"message", std::string(message)}};
        for (auto& m : more) f.push_back(m);
        return post(f);
    }
};

// The text of <pre id="spell_list">, the checked message.
std::string spell_list(const std::string& page)
{
    const std::string open = "<pre id=\"spell_list\">";
    const std::size_t a = page.find(open);
    if (a == std::string::npos) return "(none)";
    const std::size_t b = a + open.size();
    return page.substr(b, page.find("</pre>", b) - b);
}

// The words linked on the checked-message page, in order.
std::vector<std::string> linked(const std::string& page)
{
    std::vector<std::string> out;
    const std::string list = spell_list(page);
    static const std::regex link("wordi=([0-9]+)&amp;fld=0\">([^<]*)</a>");
    for (std::sregex_iterator it(list.begin(), list.end(), link), end; it != end; ++it)
        out.push_back((*it)[1].str() + ":" + (*it)[2].str());
    return out;
}

// The text of the compose page's textarea.
std::string message_text(const std::string& page)
{
    const std::size_t a = page.find("name=\"message\"");
    if (a == std::string::npos) return "(none)";
    const std::size_t b = page.find('>', a) + 1;
    return page.substr(b, page.find("</textarea>", b) - b);
}

std::string field(const std::string& page, const std::string& name)
{
    std::smatch m;
    const std::regex input("name=\"" + name + "\"[^>]*value=\"([^\"]*)\"");
    return std::regex_search(page, m, input) ? m[1].str() : "(none)";
}

std::vector<std::string> lines_of(const std::string& text, std::string_view prefix)
{
    std::vector<std::string> out;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t e = text.find('\n', p);
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(p, e - p);
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
        p = e + 1;
    }
    return out;
}

}  // namespace

TEST(SpellRequest, ACheckListsTheUnknownWordsAndSavesTheForm)
{
    spell_site d;
    const cgi_result r = d.check("Helo wrld, this (mesage) has \"some\" speling errors.\r\nSee you 3pm London.",
                                 {{"to", "Ann <ann@example.org>"}, {"cc", "cc@example.org"},
                                  {"subject", "Plans"}, {"addsig", "on"}, {"copyself", "on"}});
    EXPECT_EQ(r.status, 0) << r.out;
    // Punctuation and digits around a word are not part of it; words of one
    // or two letters are not checked; a look-up is in lower case, so the
    // site word "London" is never found.
    EXPECT_EQ(linked(r.out), (std::vector<std::string>{"0:Helo", "1:wrld", "2:mesage", "3:speling", "4:London"}))
        << r.out;
    EXPECT_TRUE(has(spell_list(r.out), "this (<a ")) << spell_list(r.out);
    EXPECT_TRUE(has(r.out, "Words not found in the dictionary: 5.")) << r.out;

    // (The form's CR LF line ends arrive as LF.)
    EXPECT_EQ(d.file("spell.msg"), "Helo wrld, this (mesage) has \"some\" speling errors.\nSee you 3pm London.\n");
    const std::string dat = d.file("spell.dat");
    EXPECT_EQ(lines_of(dat, "word "), (std::vector<std::string>{"word 0 0 Helo", "word 1 5 wrld", "word 2 17 mesage",
                                                               "word 3 36 speling", "word 4 64 London"}))
        << dat;
    for (const char* line : {"to Ann <ann@example.org>\n", "cc cc@example.org\n", "bcc \n", "subject Plans\n",
                             "attach 0 \n", "attach 3 \n"})
        EXPECT_TRUE(has(dat, line)) << line << dat;
    // The compose options are kept for the way back, and the next step is
    // spared the idle time-out.
    const std::string user = d.file("user.dat");
    for (const char* line : {"\nsw 1\n", "\naddsig 1\n", "\ncopyself 1\n"}) EXPECT_TRUE(has(user, line)) << user;
}

TEST(SpellRequest, AMessageWithoutErrorsShowsNoLink)
{
    spell_site d;
    const cgi_result r = d.check("The quick brown fox jumps over the lazy dog.");
    EXPECT_TRUE(linked(r.out).empty()) << r.out;
    EXPECT_TRUE(has(r.out, "No misspelt words found.")) << r.out;
    EXPECT_EQ(spell_list(r.out), "The quick brown fox jumps over the lazy dog.");
    EXPECT_TRUE(lines_of(d.file("spell.dat"), "word ").empty());
}

TEST(SpellRequest, SuggestionsEscapedWordAndTheIndexRules)
{
    spell_site d;
    (void)d.check("Helo <wrld>");
    const cgi_result fix = d.get("cmd=spell_fix&wordi=0");
    EXPECT_TRUE(has(fix.out, "<span id=\"word\">Helo</span>")) << fix.out;
    // Words of the bucket "he", best first.
    EXPECT_TRUE(has(fix.out, "<option>hello</option>\n<option value=\"help\">help</option>\n"
                             "<option value=\"heel\">heel</option>")) << fix.out;
    EXPECT_EQ(field(fix.out, "wordi"), "0");

    // Above 999 the first word is meant; an index that names no word is
    // refused.
    EXPECT_EQ(field(d.get("cmd=spell_fix&wordi=5000").out, "wordi"), "0");
    for (const char* bad : {"-1", "2", "998", "x", ""}) {
        SCOPED_TRACE(bad);
        const cgi_result r = d.get(std::string("cmd=spell_fix&wordi=") + bad);
        EXPECT_TRUE(has(r.out, "That word is not part of this spell check")) << r.out;
        EXPECT_FALSE(has(r.out, "id=\"fix\"")) << r.out;
    }

    // A word of a tampered state file is shown escaped.
    d.write("spell.msg", "x <b>\"onx=y\n");
    d.write("spell.dat", "to a\nword 0 2 <b>\"onx=y\n");
    const cgi_result hostile = d.get("cmd=spell_fix&wordi=0");
    EXPECT_TRUE(has(hostile.out, "<span id=\"word\">&lt;b&gt;&quot;onx=y</span>")) << hostile.out;
    EXPECT_FALSE(has(hostile.out, "<b>")) << hostile.out;
}

TEST(SpellRequest, CorrectionsByASuggestionAndATypedWordThenBackToCompose)
{
    spell_site d;
    (void)d.check("Helo wrld and mesage", {{"to", "=?utf-8?q?Ann?= <ann@example.org>"}, {"subject", "Plans"},
                                          {"bcc", "b@example.org"}});
    // The suggestion keeps the capital; the longer word moves the later
    // links, which still point at their words.
    cgi_result r = d.post({{"spell_alt", "Use"}, {"wordi", "0"}, {"altword", "hello"}});
    EXPECT_EQ(linked(r.out), (std::vector<std::string>{"0:Hello", "1:wrld", "2:mesage"})) << r.out;
    EXPECT_EQ(lines_of(d.file("spell.dat"), "word "),
              (std::vector<std::string>{"word 0 0 Hello", "word 1 6 wrld", "word 2 15 mesage"}));
    r = d.post({{"spell_set", "Use"}, {"wordi", "1"}, {"spell_value", "world"}});
    EXPECT_EQ(linked(r.out), (std::vector<std::string>{"0:Hello", "1:world", "2:mesage"})) << r.out;
    EXPECT_EQ(d.file("spell.msg"), "Hello world and mesage\n");

    r = d.post({{"spell_done", "Back"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "id=\"send\"")) << r.out;
    EXPECT_EQ(message_text(r.out), "Hello world and mesage\n") << r.out;
    EXPECT_EQ(field(r.out, "to"), "ann@example.org");  // the bare addresses, as the compose page gives them
    EXPECT_EQ(field(r.out, "subject"), "Plans");
    EXPECT_EQ(field(r.out, "bcc"), "b@example.org");
    EXPECT_FALSE(d.exists("spell.dat"));
    EXPECT_FALSE(d.exists("spell.msg"));
}

TEST(SpellRequest, ReplacementsThatAreRefusedChangeNothing)
{
    spell_site d;
    (void)d.check("Helo wrld");
    const std::string dat = d.file("spell.dat"), msg = d.file("spell.msg");
    struct {
        const char* what;
        fields f;
        const char* says;
    } cases[] = {
        {"a negative index", {{"spell_set", "1"}, {"wordi", "-1"}, {"spell_value", "x"}}, "not part of this spell check"},
        {"an index past the words", {{"spell_set", "1"}, {"wordi", "2"}, {"spell_value", "x"}}, "not part of this"},
        {"an index past the limit", {{"spell_alt", "1"}, {"wordi", "1000"}, {"altword", "x"}}, "not part of this"},
        {"no index", {{"spell_set", "1"}, {"spell_value", "x"}}, "not part of this"},
        // A line break would start a line of the state file.
        {"a line break", {{"spell_set", "1"}, {"wordi", "1"}, {"spell_value", "world\nword 0 0 x"}}, "line break"},
        {"a long word", {{"spell_set", "1"}, {"wordi", "1"}, {"spell_value", std::string(600, 'w')}}, "at most"},
        {"no word", {{"spell_alt", "1"}, {"wordi", "1"}}, "No word was given"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const cgi_result r = d.post(c.f);
        EXPECT_TRUE(has(r.out, c.says)) << r.out;
        EXPECT_TRUE(has(r.out, "id=\"spell_list\"")) << r.out;
        EXPECT_EQ(d.file("spell.dat"), dat);
        EXPECT_EQ(d.file("spell.msg"), msg);
    }
}

TEST(SpellRequest, ControlCharactersInTheFieldsForgeNoLine)
{
    spell_site d;
    (void)d.check("Helo the", {{"to", "a@example.org\nword 0 0 xx"}, {"subject", "S\r\nword 1 1 y"}});
    const std::string dat = d.file("spell.dat");
    EXPECT_EQ(lines_of(dat, "word "), (std::vector<std::string>{"word 0 0 Helo"})) << dat;
    EXPECT_EQ(lines_of(dat, "to "), (std::vector<std::string>{"to a@example.orgword 0 0 xx"})) << dat;
    EXPECT_EQ(lines_of(dat, "subject "), (std::vector<std::string>{"subject Sword 1 1 y"})) << dat;
}

TEST(SpellRequest, TamperedStateFilesAreReadSafely)
{
    spell_site d;
    d.write("spell.msg", "Helo wrld mesage\n");
    struct {
        const char* what;
        std::string dat;
        std::vector<std::string> want;
    } cases[] = {
        {"offsets as written", "word 0 0 Helo\nword 1 5 wrld\nword 2 10 mesage\n", {"0:Helo", "1:wrld", "2:mesage"}},
        {"a word not at its offset", "word 0 0 Helo\nword 1 4 wrld\nword 2 10 mesage\n", {"0:Helo", "2:mesage"}},
        {"an offset past the end", "word 0 0 Helo\nword 1 99999999999 wrld\n", {"0:Helo"}},
        {"overlapping words", "word 0 5 wrld\nword 1 0 Helo\n", {"0:wrld"}},
        {"a negative index or offset", "word -1 0 Helo\nword 0 -5 wrld\nword 1 5 wrld\n", {"1:wrld"}},
        // The rest of an overlong line is not taken for a line of its own.
        {"an overlong line", "to " + std::string(600, 'a') + "word 0 0 Helo\nword 1 5 wrld\n", {"1:wrld"}},
        {"no word after the offset", "word 0 0\nword 1 5 wrld\n", {"1:wrld"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        d.write("spell.dat", c.dat);
        const cgi_result r = d.post({{"spell_save", "Save"}, {"spelledit", ""}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(linked(r.out), c.want) << r.out;
        EXPECT_TRUE(has(spell_list(r.out), "mesage")) << r.out;
    }
    // An index past what a check writes ends the reading.
    d.write("spell.dat", "word 0 0 Helo\nword 999 5 wrld\nword 1 5 wrld\n");
    const cgi_result r = d.get("cmd=spell_fix&wordi=1");
    EXPECT_TRUE(has(r.out, "Message too long to spell check: (999 words)")) << r.out;
}

TEST(SpellRequest, ThePersonalDictionary)
{
    spell_site d;
    (void)d.check("Helo wrld mesage");
    // Added words stay listed until the next check, which knows them in
    // any letter case.
    cgi_result r = d.post({{"spell_add", "Add"}, {"spell_value", "Wrld"}});
    EXPECT_EQ(linked(r.out), (std::vector<std::string>{"0:Helo", "1:wrld", "2:mesage"})) << r.out;
    EXPECT_EQ(d.file("words.usr"), "Wrld\n");
    r = d.check("Helo wrld mesage");
    EXPECT_EQ(linked(r.out), (std::vector<std::string>{"0:Helo", "1:mesage"})) << r.out;

    // The edit page shows the words escaped, four a line; the save keeps
    // one a line as typed.
    d.write("words.usr", "one two\nthree,four five\n</textarea><b>\n");
    r = d.post({{"spell_edit", "Edit"}});
    EXPECT_TRUE(has(r.out, ">one two three four\nfive &lt;/textarea&gt;&lt;b&gt; </textarea>")) << r.out;
    r = d.post({{"spell_save", "Save"}, {"spelledit", "Helo; Mesage,\r\nwrld"}});
    EXPECT_EQ(d.file("words.usr"), "Helo\nMesage\nwrld\n");
    r = d.check("Helo wrld mesage");
    EXPECT_TRUE(linked(r.out).empty()) << r.out;
}

TEST(SpellRequest, UploadsChosenBeforeTheCheckAreDropped)
{
    spell_site d;
    std::filesystem::create_directories(d.site.path("tmp"));
    d.site.settings(d.site.read("tarvel.ini") + "temp_area " + d.site.path("tmp") + "\n");
    const std::string b = "----formb";
    std::string body;
    for (auto [n, v] : fields{{"utoken", d.token()}, {"must_lock", "1"}, {"spell_check", "Check"},
                              {"message", "Helo the"}, {"to", "a@example.org"}}) {
        for (std::size_t p; (p = v.find("%40")) != std::string::npos;) v.replace(p, 3, "@");
        body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + n + "\"\r\n\r\n" + v + "\r\n";
    }
    body += "--" + b + "\r\nContent-Disposition: form-data; name=\"attach2\"; filename=\"plan.txt\"\r\n"
            "Content-Type: text/plain\r\n\r\nthe plan\r\n--" + b + "--\r\n";
    cgi_env env = d.s.cookie();
    env.push_back({"CONTENT_TYPE", "multipart/form-data; boundary=" + b});
    const cgi_result r = d.site.post("", body, env);
    EXPECT_TRUE(has(r.out, "You must re-enter attachment fields after doing spell check")) << r.out;
    EXPECT_EQ(linked(r.out), (std::vector<std::string>{"0:Helo"})) << r.out;
    EXPECT_TRUE(has(d.file("spell.dat"), "\nattach 0 plan.txt\n")) << d.file("spell.dat");
    EXPECT_TRUE(std::filesystem::is_empty(d.site.path("tmp")));
    // The compose page names the file to choose again.
    const cgi_result back = d.post({{"spell_done", "Back"}});
    EXPECT_TRUE(has(back.out, "Attach again: plan.txt")) << back.out;
}

TEST(SpellRequest, TheLimitsOfTheListAndOfThePage)
{
    spell_site d;
    std::string message;
    for (int i = 0; i < 1005; i++) message += "zq" + std::to_string(i % 10) + "x ";
    message += "end";
    const cgi_result r = d.check(message);
    // 999 words are listed, and the page says the rest was not checked.
    EXPECT_TRUE(has(r.out, "the words after the first 999 misspelt ones were not checked")) << r.out.substr(0, 3000);
    const std::vector<std::string> dat = lines_of(d.file("spell.dat"), "word ");
    ASSERT_EQ(dat.size(), 999u);
    EXPECT_EQ(dat.back(), "word 998 4990 zq8x");
    // Links stop where the page would grow too large, and the whole message
    // is still shown, with the way back to it.
    EXPECT_TRUE(has(r.out, "Too many spelling errors spell check")) << r.out.substr(0, 3000);
    const std::size_t links = linked(r.out).size();
    EXPECT_GT(links, 400u);
    EXPECT_LT(links, 999u);
    EXPECT_TRUE(has(spell_list(r.out), "zq4x end")) << r.out;
    EXPECT_TRUE(has(r.out, "id=\"spell_done\"")) << r.out;
}

TEST(SpellRequest, StepsThatChangeFilesComeOnlyFromThisSitesForms)
{
    spell_site d;
    (void)d.check("Helo wrld");
    const std::string dat = d.file("spell.dat");
    // The session cookie alone, as another site's form would send it.
    const cgi_env cookies = {{"HTTP_COOKIE", "utok=" + d.s.token + "; utokc=" + d.s.utokc}};
    cgi_result r = d.site.post("", "spell_set=1&wordi=0&spell_value=hello", cookies);
    EXPECT_TRUE(has(r.out, "That command needs the session in the request")) << r.out;
    // The token in the query string only, where links carry it.
    r = d.site.post(d.s.utoken(), "spell_set=1&wordi=0&spell_value=hello", d.s.cookie());
    EXPECT_TRUE(has(r.out, "That command needs the session in the request")) << r.out;
    // The token too, but the browser says another site sent it.
    cgi_env cross = {{"HTTP_SEC_FETCH_SITE", "cross-site"}};
    r = d.post({{"spell_set", "1"}, {"wordi", "0"}, {"spell_value", "hello"}}, cross);
    EXPECT_TRUE(has(r.out, "That command must come from this site's own pages")) << r.out;
    r = d.post({{"spell_add", "1"}, {"spell_value", "helo"}}, {{"HTTP_ORIGIN", "http://evil.example"},
                                                             {"HTTP_HOST", "localhost"}});
    EXPECT_TRUE(has(r.out, "That command must come from this site's own pages")) << r.out;
    r = d.post({{"spell_done", "1"}}, cross);
    EXPECT_TRUE(has(r.out, "That command must come from this site's own pages")) << r.out;
    EXPECT_EQ(d.file("spell.dat"), dat);
    EXPECT_FALSE(d.exists("words.usr"));
    // The suggestions page changes nothing and may be a link.
    r = d.site.get("cmd=spell_fix&wordi=0", cookies);
    EXPECT_TRUE(has(r.out, "id=\"fix\"")) << r.out;
}

TEST(SpellRequest, TheComposePageStartsWithoutTheSavedCheck)
{
    spell_site d;
    (void)d.check("Helo");
    ASSERT_TRUE(d.exists("spell.dat"));
    const cgi_result r = d.get("cmd=send");
    EXPECT_EQ(message_text(r.out), "");
    EXPECT_FALSE(d.exists("spell.dat"));
    EXPECT_FALSE(d.exists("spell.msg"));
}

TEST(SpellRequest, NoDictionaryIsAPageErrorAndWritesNothing)
{
    spell_site d;
    std::filesystem::remove(d.site.path("templates/words.dat"));
    const cgi_result r = d.check("Helo");
    EXPECT_TRUE(has(r.out, "Could not init spell checker (Could not read " + d.site.templates() +
                               "/words.dat No such file or directory")) << r.out;
    EXPECT_FALSE(d.exists("spell.dat"));
}

TEST(SpellRequest, WmlPages)
{
    spell_site d;
    d.site.settings(d.site.read("tarvel.ini") + "wml true\n");
    cgi_result r = d.check("Helo friend $ more\nthe & dog");
    EXPECT_TRUE(has(r.out, "<card id=\"sp_show\"")) << r.out;
    EXPECT_TRUE(has(r.out, "&amp;wordi=0&amp;fld=0\">Helo</a> friend &#36;&#36; more<br/>\nthe &amp; dog")) << r.out;
    r = d.post({{"spell_set", "1"}, {"wordi", "0"}, {"spell_value", "hello"}});
    r = d.post({{"spell_done", "1"}});
    EXPECT_TRUE(has(r.out, "<input name=\"message\" value=\"Hello friend &#36;&#36; more\nthe &amp; dog\n\"/>")) << r.out;
}

TEST(SpellRequest, TheInteractiveTest)
{
    cgi_site site;
    site.write("words.dat", "alpha beta\ngamma");
    const cgi_result r = site.run({}, "alpha\nGamma\r\ndelta\n", {"-spell"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Enter word Right\nEnter word Right\nEnter word Wrong\nEnter word ");
}
