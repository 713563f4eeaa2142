// Mail that no one here wrote (the Python test suite's email corpus): every
// message renders in every mode, in UTF-8 whatever its charsets, and every
// text part it means to show has its text on the page.
#include "showitem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cgilib.h"
#include "fld_site.h"
#include "html_check.h"
#include "ini.h"
#include "mime.h"
#include "msgfile.h"
#include "nlib.h"
#include "reqstate.h"
#include "user.h"
#include "utf8.h"

namespace fs = std::filesystem;

namespace {

const char* const CORPUS = "/usr/lib/python3.11/test/test_email/data";

std::string read_file(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string render(int quote)
{
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    g_show.done = false;
    showitem_show(quote, "\n");
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// A piece of a part's text as the page must show it, found in no other
// part of the message: the first stretch of 16 to 40 plain characters
// (letters, digits, blanks, ",.") outside markup, cut at a word's end.
std::string probe(std::string_view raw, bool html, const std::string& others)
{
    // What a page never shows of an HTML text goes first.
    std::string text(raw);
    if (html)
        for (std::string tag : {"title", "style", "script"}) {
            std::string lower = nl_lower(text);
            for (std::size_t a; (a = lower.find("<" + tag)) != std::string::npos;) {
                std::size_t b = lower.find("</" + tag, a);
                b = b == std::string::npos ? lower.size() : b;
                text.erase(a, b - a);
                lower.erase(a, b - a);
            }
        }
    std::string run;
    bool in_tag = false;
    auto usable = [&](std::string r) -> std::string {
        while (!r.empty() && r.back() == ' ') r.pop_back();
        while (!r.empty() && r.front() == ' ') r.erase(0, 1);
        if (r.size() > 40) r = r.substr(0, r.rfind(' ', 40));
        if (r.size() < 16 || others.find(r) != std::string::npos) return "";
        return r;
    };
    for (char c : text) {
        if (html && c == '<') in_tag = true;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                           c == ',' || c == '.';
        if (!in_tag && plain) {
            run += c;
            continue;
        }
        if (html && c == '>') in_tag = false;
        if (std::string r = usable(run); !r.empty()) return r;
        run.clear();
    }
    return usable(run);
}

// The text parts a page shows: outside an alternative every one that is
// not an attachment, inside one the last HTML form (else the last plain).
std::vector<int> shown_text_parts(const mime_tree& t, bool page)
{
    std::vector<int> out;
    for (std::size_t i = 0; i < t.parts.size(); i++) {
        const mime_part& p = t.parts[i];
        if (p.multipart() || p.is_message || !p.textual() || p.disposition == "attachment") continue;
        if (i == 0 && t.multi()) continue;
        const mime_part* parent = p.parent >= 0 ? &t.parts[p.parent] : nullptr;
        const std::string ptype = parent ? (parent->is_message ? parent->inner_type : parent->type) : "";
        if (ptype == "multipart/alternative") {
            int chosen = -1;
            for (std::size_t k = 1; k < t.parts.size(); k++) {
                if (t.parts[k].parent != p.parent) continue;
                const std::string& ty = t.parts[k].type;
                if (page && ty == "text/html") chosen = static_cast<int>(k);
            }
            if (chosen < 0)
                for (std::size_t k = 1; k < t.parts.size(); k++)
                    if (t.parts[k].parent == p.parent && t.parts[k].type == "text/plain") {
                        chosen = static_cast<int>(k);
                        if (!page) break;
                    }
            if (chosen != static_cast<int>(i)) continue;
        }
        if (!page && p.type == "text/html") continue;
        out.push_back(static_cast<int>(i));
    }
    return out;
}

}  // namespace

TEST(ShowItemCorpus, EveryMessageShowsItsText)
{
    if (!fs::exists(CORPUS)) GTEST_SKIP() << "the corpus package is not installed";
    fld_site site;
    g_ini.path_script = "/cgi-bin/tarvel.cgi";
    ini_set(INI_REPLY_PREFIX, ">");
    user_record.xfolder = 3;
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(CORPUS))
        if (e.path().filename().string().starts_with("msg_")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 40u);
    int id = 1, checked = 0;
    for (auto& f : files) {
        const std::string text = read_file(f);
        site.put_message(3, id, text);
        ASSERT_EQ(msg_get_item(3, id), 1) << f;
        form_put("item", std::to_string(id));
        id++;
        const mime_tree tree = mime_parse(msg_buf.text);
        std::vector<std::string> texts;
        for (auto& p : tree.parts) texts.push_back(p.multipart() ? "" : mime_part_text(msg_buf.text, p));
        auto probe_of = [&](int idx) {
            std::string others;
            for (std::size_t k = 0; k < texts.size(); k++)
                if (static_cast<int>(k) != idx) others += texts[k] + "\n";
            return probe(texts[idx], tree.parts[idx].type == "text/html", others);
        };
        int probes = 0;
        for (int inline_parts : {0, 1}) {
            user_record.v_inline = inline_parts;
            const std::string page = render(0);
            // The page's own links (parts, the link redirect) start with the
            // script path.
            EXPECT_EQ(html_check::problem(page, "/cgi-bin/tarvel.cgi", false), "") << f;
            // Whatever charset the message is in, or says it is in.
            EXPECT_TRUE(utf8_valid(page)) << f;
            for (int idx : shown_text_parts(tree, true)) {
                const mime_part& p = tree.parts[idx];
                const std::string word = probe_of(idx);
                probes += !word.empty();
                if (!word.empty()) {
                    EXPECT_NE(page.find(word), std::string::npos) << f << " part " << p.number << ": " << word;
                }
            }
        }
        const std::string quoted = render(1);
        EXPECT_TRUE(utf8_valid(quoted)) << f;
        for (int idx : shown_text_parts(tree, false)) {
            const mime_part& p = tree.parts[idx];
            const std::string word = probe_of(idx);
            if (!word.empty() && tree.parts[0].type != "text/html") {
                EXPECT_NE(quoted.find(word), std::string::npos) << f << " quoted, part " << p.number << ": " << word;
            }
        }
        g_req.gwml = true;
        EXPECT_TRUE(utf8_valid(render(0))) << f;
        g_req.gwml = false;
        checked += probes > 0;
    }
    // The probes found something to look for in most messages.
    EXPECT_GE(checked, 20) << checked;
}
