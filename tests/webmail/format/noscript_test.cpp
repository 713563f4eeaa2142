#include "noscript.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "html_check.h"
#include "lang.h"
#include "reset_all.h"

namespace {

constexpr std::string_view PART_LINK = "/cgi-bin/tarvel.cgi?cmd=item&part=";

noscript_opts opts_with_parts(bool remote = false)
{
    noscript_opts o;
    o.remote_images = remote;
    o.cid_link = [](std::string_view cid) -> std::string {
        if (cid == "logo@example.org") return std::string(PART_LINK) + "2";
        if (cid == "a\"b") return std::string(PART_LINK) + "3";
        return "";
    };
    return o;
}

std::string filtered(std::string_view html, bool remote = false)
{
    return noscript(html, opts_with_parts(remote)).html;
}

struct filter_case {
    const char* what;
    std::string in;
    std::string want;
};

const char* LINK_GUARD = " target=\"_blank\" rel=\"noopener noreferrer\"";

struct NoscriptTest : ::testing::Test {
    void SetUp() override
    {
        reset_all_state();
        lang_english();
    }
    void TearDown() override { reset_all_state(); }
};

}  // namespace

TEST_F(NoscriptTest, KeepsTheLayoutOfOrdinaryMail)
{
    const std::vector<filter_case> cases = {
        {"plain text", "hello", "hello"},
        {"paragraphs and emphasis", "<p>Hi <b>there</b></p>", "<p>Hi <b>there</b></p>"},
        {"a whole document: only the body", "<html><head><title>T</title></head><body><p>x</p></body></html>",
         "<p>x</p>"},
        {"unclosed elements closed", "<p>x<div>y", "<p>x</p><div>y</div>"},
        {"table with layout attributes",
         "<table border=1 cellpadding=2><tr><td bgcolor=#fff align=center>x</td></tr></table>",
         "<table border=\"1\" cellpadding=\"2\"><tbody><tr><td bgcolor=\"#fff\" align=\"center\">x</td>"
         "</tr></tbody></table>"},
        {"font attributes", "<font color=red face=\"Arial\" size=2>x</font>",
         "<font color=\"red\" face=\"Arial\" size=\"2\">x</font>"},
        {"web link opens apart without referrer", "<a href=\"http://example.org/?a=1&amp;b=2\">x</a>",
         std::string("<a href=\"http://example.org/?a=1&amp;b=2\"") + LINK_GUARD + ">x</a>"},
        {"mail link", "<a href=\"mailto:joe@example.org\">joe</a>",
         std::string("<a href=\"mailto:joe@example.org\"") + LINK_GUARD + ">joe</a>"},
        {"relative link loses its address", "<a href=\"?cmd=logout\">x</a>", "<a>x</a>"},
        {"anchor name dropped", "<a name=top>x</a>", "<a>x</a>"},
        {"class and id dropped", "<div id=submit class=error>x</div>", "<div>x</div>"},
        {"unknown elements unwrapped", "<o:p>x</o:p><custom-tag>y</custom-tag>", "xy"},
        {"escaped markup stays text", "&lt;script&gt;alert(1)&lt;/script&gt;",
         "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"numeric references of markup stay text", "&#x3C;b&#62;", "&lt;b&gt;"},
        {"named references become numeric", "caf&eacute;&nbsp;&euro;", "caf&#233;&#160;&#8364;"},
        {"bytes of an 8-bit charset kept", "caf\xe9 \xa0", "caf\xe9 \xa0"},
        {"bytes of UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"a NUL is dropped", std::string("a\0b", 3), "ab"},
        {"control bytes kept", "a\x0e\x0f\x7f\x01" "b", "a\x0e\x0f\x7f\x01" "b"},
        {"first line end of pre kept", "<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
        {"quotes in text and attributes", "<img alt='say \"hi\"'>\"", "<img alt=\"say &quot;hi&quot;\">\""},
        {"an ISO-2022 text switches back to ASCII", "a\x1b$B0l\x1b(Bb<b>c</b>\x1b$Bxx",
         "a\x1b$B0l\x1b(Bb\x1b(B<b>c</b>\x1b$Bxx\x1b(B"},
    };
    for (auto& c : cases) {
        const std::string got = filtered(c.in);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(html_check::problem(got, PART_LINK, false), "") << c.what;
    }
}

TEST_F(NoscriptTest, RemovesActiveContentWhereverItHides)
{
    // The classic filter-evasion vectors, SVG and MathML, CSS, data: and
    // javascript: addresses, comment escapes, split and nested tags.
    const std::vector<filter_case> cases = {
        {"script element", "<p>a</p><script>alert(1)</script><p>b</p>", "<p>a</p>script tag removed\n<p>b</p>"},
        {"script in capitals over lines", "<SCRIPT>\nalert(1)\n-->\n</SCRIPT>x", "script tag removed\nx"},
        {"event handler", "<img src=x onerror=alert(1)>", "<img alt=\"\">"},
        {"event handler on body", "<body onload=alert(1)>x</body>", "x"},
        {"handler after a slash", "<img/src=x/onerror=alert(1)>", "<img alt=\"\">"},
        {"javascript: link", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"javascript: with a tab", "<a href=\"jav\tascript:alert(1)\">x</a>", "<a>x</a>"},
        {"javascript: in mixed case with blanks", "<a href=\" JaVaScRiPt:alert(1)\">x</a>", "<a>x</a>"},
        {"javascript: through references", "<a href=\"&#106;&#97;vascript&colon;alert(1)\">x</a>", "<a>x</a>"},
        {"vbscript: link", "<a href=\"vbscript:msgbox(1)\">x</a>", "<a>x</a>"},
        {"data: link", "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a>", "<a>x</a>"},
        {"data: image", "<img src=\"data:image/png;base64,AAAA\">", "<img alt=\"\">"},
        {"comment hiding a script", "<!--<script>alert(1)</script>-->x", "x"},
        {"comment closed by --!>", "<!-- a --!><img src=x onerror=alert(1)>", "<img alt=\"\">"},
        {"comment that looks closed early", "<!-- --><script>alert(1)</script>", "script tag removed\n"},
        {"conditional comment", "<!--[if gte IE 4]><script>alert(1)</script><![endif]-->x", "x"},
        {"split tag", "<scr<script>ipt>alert(1)</script>", "ipt&gt;alert(1)"},
        {"nested brackets", "<<script>alert(1);//<</script>", "&lt;script tag removed\n"},
        {"unclosed script swallows the rest", "<script>alert(1)", "script tag removed\n"},
        {"style element", "<style>body{background:url(http://evil.example/x)}</style>x", "x"},
        {"style attribute", "<p style=\"background:url(http://evil.example/x)\">x</p>", "<p>x</p>"},
        {"link to a stylesheet", "<link rel=stylesheet href=http://evil.example/x.css>x", "x"},
        {"svg with a script", "<svg><script>alert(1)</script></svg>x", "x"},
        {"svg onload", "<svg onload=alert(1)>", ""},
        {"svg image with xlink", "<svg><image xlink:href=\"http://evil.example/x\"/></svg>", ""},
        {"mathml confusion", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>", ""},
        {"mathml link", "<math href=\"javascript:alert(1)\"><mi>x</mi></math>", ""},
        {"iframe", "<iframe src=\"http://evil.example/\"></iframe>x", "x"},
        {"iframe srcdoc", "<iframe srcdoc=\"&lt;script&gt;alert(1)&lt;/script&gt;\"></iframe>", ""},
        {"object", "<object data=\"http://evil.example/x.swf\"></object>", "app tag removed\n"},
        {"embed", "<embed src=\"http://evil.example/x.swf\">", "app tag removed\n"},
        {"applet", "<applet code=x.class>y</applet>", "app tag removed\n"},
        {"base", "<base href=\"http://evil.example/\"><a href=x>y</a>", "<a>y</a>"},
        {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0;url=http://evil.example/\">x", "x"},
        {"form and its controls", "<form action=\"http://evil.example/\"><input name=p><button>Go</button>t</form>",
         "form tag removed\nt"},
        {"controls outside a form", "<input type=image src=x onerror=alert(1)><select><option>a</select>"
                                    "<textarea>b</textarea>c", "c"},
        {"template", "<template><script>alert(1)</script></template>x", "x"},
        {"noscript content shown as it is read", "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
         "<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>"},
        {"xmp text stays text", "<xmp><script>alert(1)</script></xmp>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"isindex", "<isindex action=javascript:alert(1) type=image>",
         "form tag removed\n<hr>This is a searchable index. Enter search keywords: <hr>"},
        {"srcset", "<img srcset=\"http://evil.example/x 1x\">", "<img alt=\"\">"},
        {"frameset", "<frameset><frame src=\"http://evil.example/\"></frameset>", ""},
        {"video poster", "<video poster=\"http://evil.example/x\"></video>x", "x"},
        {"bgsound", "<bgsound src=\"http://evil.example/x.wav\">x", "x"},
        {"title over the page", "<title>x</title>y", "y"},
        {"attribute value breaking out", "<img alt=\"\"><script>alert(1)</script>\">",
         "<img alt=\"\">script tag removed\n\"&gt;"},
    };
    for (auto& c : cases) {
        const std::string got = filtered(c.in);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(html_check::problem(got, PART_LINK, false), "") << c.what << ": " << got;
    }
}

TEST_F(NoscriptTest, ImagesLoadOnlyFromTheMessageUnlessRemoteImagesAreAllowed)
{
    struct img_case {
        const char* what;
        std::string in;
        std::string want;
        bool remote;
        int blocked;
    };
    const std::vector<img_case> cases = {
        {"cid reference becomes the part link", "<img src=\"cid:logo@example.org\" alt=logo>",
         "<img src=\"/cgi-bin/tarvel.cgi?cmd=item&amp;part=2\" alt=\"logo\">", false, 0},
        {"cid in capitals", "<IMG SRC=\"CID:logo@example.org\">",
         "<img src=\"/cgi-bin/tarvel.cgi?cmd=item&amp;part=2\" alt=\"\">", false, 0},
        {"cid the message does not hold", "<img src=\"cid:other@example.org\">", "<img alt=\"\">", false, 0},
        {"cid link of a part with a quote in its id", "<img src='cid:a\"b'>",
         "<img src=\"/cgi-bin/tarvel.cgi?cmd=item&amp;part=3\" alt=\"\">", false, 0},
        {"remote image left out", "<img src=\"http://tracker.example/p.gif\" width=1>", "<img width=\"1\" alt=\"\">", false, 1},
        {"remote background left out", "<table background=\"https://tracker.example/bg\"><tr><td>x",
         "<table><tbody><tr><td>x</td></tr></tbody></table>", false, 1},
        {"remote image allowed", "<img src=\"https://example.org/a.png\">",
         "<img src=\"https://example.org/a.png\" alt=\"\">", true, 0},
        {"other schemes never load", "<img src=\"ftp://example.org/a.png\"><img src=\"file:///etc/passwd\">",
         "<img alt=\"\"><img alt=\"\">", true, 0},
        {"cid link in a web link", "<a href=\"cid:logo@example.org\">logo</a>",
         std::string("<a href=\"/cgi-bin/tarvel.cgi?cmd=item&amp;part=2\"") + LINK_GUARD + ">logo</a>", false, 0},
    };
    for (auto& c : cases) {
        const noscript_result r = noscript(c.in, opts_with_parts(c.remote));
        EXPECT_EQ(r.html, c.want) << c.what;
        EXPECT_EQ(r.remote_blocked, c.blocked) << c.what;
        EXPECT_EQ(html_check::problem(r.html, PART_LINK, c.remote), "") << c.what;
    }
    // Without a part look-up every cid: reference is left out.
    EXPECT_EQ(noscript("<img src=\"cid:logo@example.org\">", noscript_opts{}).html, "<img alt=\"\">");
}

TEST_F(NoscriptTest, NotesAreTranslated)
{
    char path[] = "/tmp/noscript_lang_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string pairs = "script tag removed\\n\nSkript entfernt\\n\n";
    ASSERT_EQ(write(fd, pairs.data(), pairs.size()), static_cast<ssize_t>(pairs.size()));
    close(fd);
    lang_reset();
    ASSERT_EQ(lang_read(path), 1);
    EXPECT_EQ(filtered("<script>x</script>"), "Skript entfernt\n");
    unlink(path);
}

TEST_F(NoscriptTest, HostileNestingIsFlattenedNotLost)
{
    std::string deep;
    for (int i = 0; i < 100000; i++) deep += "<div>x";
    const std::string got = filtered(deep);
    std::size_t divs = 0, xs = 0;
    for (std::size_t p = got.find("<div>"); p != std::string::npos; p = got.find("<div>", p + 1)) divs++;
    for (char c : got) xs += c == 'x';
    EXPECT_LE(divs, static_cast<std::size_t>(NOSCRIPT_DEPTH_MAX));
    EXPECT_EQ(xs, 100000u) << "every text stays";

    // Misnested formatting elements deepen the tree too.
    std::string bad;
    for (int i = 0; i < 50000; i++) bad += "<i>y</b>";
    EXPECT_LE(filtered(bad).size(), bad.size());

    // Attributes past the limit are left out, those before it kept.
    std::string many = "<p title=t";
    for (int i = 0; i < 5000; i++) many += " a" + std::to_string(i) + "=1";
    many += " align=left>z</p>";
    EXPECT_EQ(filtered(many), "<p title=\"t\">z</p>");

    // Closing a dropped element does not close the ones kept.
    std::string nested;
    for (int i = 0; i < NOSCRIPT_DEPTH_MAX + 10; i++) nested += "<span>";
    nested += "<b>in</b>";
    for (int i = 0; i < NOSCRIPT_DEPTH_MAX + 10; i++) nested += "</span>";
    nested += "<u>out</u>";
    const std::string n = filtered(nested);
    EXPECT_NE(n.find("<u>out</u>"), std::string::npos);
    EXPECT_EQ(n.substr(n.size() - 10), "<u>out</u>");
}

TEST_F(NoscriptTest, RawTextAndCommentsDoNotConfuseTheNestingGuard)
{
    // Tags inside a script, a style or a comment are no tags: they neither
    // count toward the depth nor get dropped from there.
    std::string s = "<script>";
    for (int i = 0; i < 1000; i++) s += "<div>";
    s += "</script><!--";
    for (int i = 0; i < 1000; i++) s += "<div>";
    s += "--><p>kept</p>";
    EXPECT_EQ(filtered(s), "script tag removed\n<p>kept</p>");
    EXPECT_EQ(filtered("<p title=\"<div><div>\">a</p>"), "<p title=\"&lt;div&gt;&lt;div&gt;\">a</p>");
    EXPECT_EQ(filtered("<p>a<"), "<p>a&lt;</p>");
    EXPECT_EQ(filtered("<p title=\"open"), "");
}

namespace {

std::string as_written(std::string_view html, bool remote = false)
{
    noscript_opts o = opts_with_parts(remote);
    o.as_written = true;
    return noscript(html, o).html;
}

}  // namespace

// The parser is handed runs of text as single stand-ins and start tags
// without the attributes the filter drops; the page is the one the text as
// written gives, in the places where text or attributes steer the parse.
TEST_F(NoscriptTest, ShortcutsForTheParserGiveThePageTheTextAsWrittenGives)
{
    using namespace std::string_literals;
    const std::vector<std::string> cases = {
        "plain text long enough to stand in, and more of it",
        "<table>text in a table before a cell<tr><td class=c style='x'>cell text here</td></tr> trailing</table>",
        "<table><colgroup>   col text after blanks<col span=2 id=x></colgroup></table>",
        "<pre>\nfirst line after pre stays\n\nsecond</pre><textarea>\nraw area text</textarea>",
        "<p class=a><b class=1><b class=2><b class=3><b class=4>formatting text here</p>after the paragraph",
        "<div class=1><div class=2><div class=3><div class=4>divs are no formatting</div></div></div></div>",
        "<isindex prompt=\"Search this place\" action=\"/x\" class=y>",
        "<svg><desc class=z>foreign text here</desc></svg><p class=q>after svg text</p>",
        "<math><annotation-xml encoding=\"text/html\"><div class=k>inside math</div></annotation-xml></math>",
        "<p s\0tyle=x ti\0tle=kept>nul in names</p><fo\0nt class=1><fo\0nt class=2>nul tag names here"s,
        "<scr\0ipt>x</script><p class=y>text after a script the parser ends elsewhere</p>"s,
        "<noscript><p title=\"</noscript><b class=x>long text in a title</b>\">after</p>",
        "<select><style><p title=\"</style><b class=x>long text in a title</b>\"></select>",
        "<svg><style><p title=\"</style><i>long text here</i>\"></svg><p class=k>visible text</p>",
        "<script><!--<script>a</script>b=\"</script><p class=x>visible text here\">more text</p>",
        "&ampfollowed by text &amp;then more text &#65;and numbers &#x41;hex text &notit; and &#983040; high",
        "&#xF0000; &#1114109; &#99999999999999999999; text after references",
        "{&#Xfffffffffffffffffffffffffffff;<table b\x9f=x><tr><td>>form> a number past every code point",
        "<td class=\"x\"title=\"kept\">adjacent attributes</td><br/class=x><td class=\"x\"/>self closing",
        "<p =x title=y class>odd names and values</p><p title='a\"b' class=\"c'd\">quotes</p>",
        "<p class=1 class=2 title=x>a repeated name joins the next</p><p a a lang=x id=y>again</p>",
        "<p title=a<b class=c/lang>unquoted value before one left out</p><br title=x class=\"y\"/>",
        "<script>if (a < b) { x = '<p class=x>'; }</script><style>p { color: red }</style>after raw text",
        "<script><!--<script>inner</script>-->still script</script>visible text after scripts",
        "<!-- comment <p class=x>not a tag --> text after the comment <!---> and <!--> short ones",
        "<xmp>xmp text <b class=x>is raw</b></xmp><plaintext>everything <p> after is text",
        "<a href=\"http://x.example/\" class=l>link text here</a><img src=\"cid:logo@example.org\" class=i alt=\"alt text\">",
        "<p>\r\ncarriage returns\rin text lines\r\n</p>\f\x01 controls \x7f and \xe9\xa0 bytes in text",
        "<select><option>option text here</option></select> text <frameset>frameset text</frameset>",
        "text before <html class=x><body class=y>body text after the second html tag",
        "<table><tr><td>one cell<td>two cells</table><p>para text <table>inner table text</table> done</p>",
    };
    for (const std::string& c : cases) {
        EXPECT_EQ(filtered(c), as_written(c)) << c;
        EXPECT_EQ(filtered(c, true), as_written(c, true)) << c;
    }
    // And mixtures of their pieces.
    const char* const pieces[] = {"<table>", "<tr>", "<td class=c>", "</td>", "<colgroup>", "<b class=x>", "</b>",
                                  "<p>", "</p>", "<pre>", "\n", "  ", "some text here ", "&amp", "&#65;",
                                  "<svg>", "</svg>", "<a href=\"http://x/\" style=s>", "</a>", "<td title=t style=s>",
                                  "<select>", "<option>", "<script>", "</script>", "<!--", "-->", "<i id=1>",
                                  "<textarea>", "</textarea>", "<div style=a><span class=b>", "<br/class=z>",
                                  "<noscript>", "</noscript>", "<title>", "</title>", "\"", "<p title=\"",
                                  "<!--<script>", "<math>", "<style>", "</style>", "&amp=", "long text run"};
    unsigned seed = 11;
    for (int i = 0; i < 3000; i++) {
        std::string html;
        const int n = static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16) % 24;
        for (int k = 0; k < n; k++)
            html += pieces[((seed = seed * 1103515245u + 12345u) >> 16) % (sizeof pieces / sizeof *pieces)];
        ASSERT_EQ(filtered(html), as_written(html)) << html;
    }
}

// Foreign content that is never closed does not swallow the message: as in
// a browser, an HTML element breaks out of it, and the rest is shown.
TEST_F(NoscriptTest, UnclosedSvgOrMathKeepsTheRestOfTheMessage)
{
    const filter_case cases[] = {
        {"svg, then a paragraph", "<svg><circle r=5><p>The rest of the message</p>", "<p>The rest of the message</p>"},
        {"svg text, then a paragraph", "<svg>drawn<p>shown</p><p>and this</p>", "<p>shown</p><p>and this</p>"},
        {"math, then bold text", "<math><mi>x</mi><b>bold</b> and text", "<b>bold</b> and text"},
        {"svg, then a table", "<svg><g><table><tr><td>cell</td></tr></table>", "<table><tbody><tr><td>cell</td></tr></tbody></table>"},
        {"svg, then a font with a colour", "<svg><font color=\"red\">red</font> after", "<font color=\"red\">red</font> after"},
        {"math, then a line break and text", "<math><br>after", "<br>after"},
        {"script inside svg stays out", "<svg><script>alert(1)</script><p>ok</p>", "<p>ok</p>"},
        {"HTML inside an integration point stays inside",
         "<svg><desc><p>in the drawing</p></desc><p>after</p>", "<p>after</p>"},
        {"out again after the integration point",
         "<svg><foreignObject><div>in the drawing</div></foreignObject><p>after</p>", "<p>after</p>"},
        {"a closed drawing, then text", "<svg><rect/></svg>text after", "text after"},
        {"a self-closed drawing, then text", "<math/><i>after</i>", "<i>after</i>"},
    };
    for (const auto& c : cases) {
        for (bool as_written : {false, true}) {
            noscript_opts o = opts_with_parts();
            o.as_written = as_written;
            EXPECT_EQ(noscript(c.in, o).html, c.want) << c.what << (as_written ? " (as written)" : "");
        }
    }
}
