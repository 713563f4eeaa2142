// The callers of the message writers keep the one escaping rule: emsg,
// filemsg, imsg and f_error escape their text arguments themselves, so an
// argument list that calls an HTML escaper would show "&amp;lt;" to users.
// The check reads the program's sources with comments and the contents of
// string and character literals blanked out; the raw forms (emsg_raw,
// f_error_raw), which take markup built from escaped parts, are not checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The text with every comment and the inside of every literal replaced by
// spaces; line ends stay, so offsets keep their line numbers.
std::string code_only(std::string_view src)
{
    std::string out(src);
    enum { code, line_comment, block_comment, literal } state = code;
    char quote = 0;
    for (std::size_t i = 0; i < src.size(); i++) {
        const char c = src[i];
        const char next = i + 1 < src.size() ? src[i + 1] : '\0';
        switch (state) {
        case code:
            if (c == '/' && next == '/') state = line_comment;
            else if (c == '/' && next == '*') state = block_comment;
            else if (c == '"' || c == '\'') {
                state = literal;
                quote = c;
                continue;
            } else continue;
            out[i] = ' ';
            break;
        case line_comment:
            if (c == '\n') state = code;
            else out[i] = ' ';
            break;
        case block_comment:
            if (c == '*' && next == '/') {
                out[i] = out[i + 1] = ' ';
                i++;
                state = code;
            } else if (c != '\n') out[i] = ' ';
            break;
        case literal:
            if (c == '\\' && i + 1 < src.size()) {
                out[i] = ' ';
                if (next != '\n') out[i + 1] = ' ';
                i++;
            } else if (c == quote) state = code;
            else if (c != '\n') out[i] = ' ';
            break;
        }
    }
    return out;
}

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The line numbers of the writer calls in src whose arguments call an HTML
// escaper.
std::vector<int> pre_escaped_calls(std::string_view src)
{
    static const std::regex writer(R"(\b(f_error|emsg|filemsg|imsg)\s*\()");
    static const std::regex escaper(R"(\b(value_encode\w*|text_encode\w*|quote_encode)\s*\()");
    const std::string code = code_only(src);
    std::vector<int> lines;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), writer); it != std::sregex_iterator(); ++it) {
        const std::size_t at = static_cast<std::size_t>(it->position());
        // A member or a longer name that ends the same way is another function.
        if (at > 0 && (ident_char(code[at - 1]) || code[at - 1] == '.' || code[at - 1] == '>')) continue;
        std::size_t i = at + static_cast<std::size_t>(it->length());
        int depth = 1;
        const std::size_t open = i;
        while (i < code.size() && depth > 0) {
            if (code[i] == '(') depth++;
            else if (code[i] == ')') depth--;
            i++;
        }
        const std::string args = code.substr(open, i - open);
        if (std::regex_search(args, escaper))
            lines.push_back(1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<long>(at), '\n')));
    }
    return lines;
}

TEST(OutputCallers, TheCheckFindsPreEscapedArgumentsAndNothingElse)
{
    struct {
        const char* src;
        std::vector<int> want;
    } cases[] = {
        {"f_error(\"x %s\", value_encode(a).c_str());", {1}},
        {"emsg(lang_get(\"E1 %s\"),\n     value_encode_all(a).c_str());", {1}},
        {"x();\n  filemsg(\"%s %s\", a, text_encode3(b).c_str());", {2}},
        {"imsg(\"%s\", quote_encode(q).c_str());", {1}},
        {"f_error(\"%s\", f(g(value_encode(a))).c_str()); f_error(\"%s\", b);", {1}},
        // The raw forms, other functions, comments and texts are not calls.
        {"emsg_raw(\"{%s} %s\", value_encode(p).c_str(), gbr);", {}},
        {"f_error_raw(\"%s\", value_encode(p).c_str());", {}},
        {"list_emsg(l, \"%s\", value_encode(p).c_str());", {}},
        {"log.emsg(value_encode(p));", {}},
        {"// f_error(\"%s\", value_encode(p).c_str());\nf_error(\"%s\", p);", {}},
        {"/* emsg(value_encode(p)) */ emsg(\"%s\", p);", {}},
        {"f_error(\"value_encode(x) ( %s\", p); var_set(\"a\", value_encode(b));", {}},
        {"f_error(\"%c\", ')'); var_set(\"a\", value_encode(b));", {}},
        {"f_error(\"\\\" )\", p); g(value_encode(b));", {}},
    };
    for (auto& c : cases) EXPECT_EQ(pre_escaped_calls(c.src), c.want) << c.src;
}

TEST(OutputCallers, NoMessageArgumentIsEscapedByItsCaller)
{
    namespace fs = std::filesystem;
    int files = 0;
    for (const char* dir : {"runtime", "webmail"}) {
        for (const auto& e : fs::recursive_directory_iterator(fs::path(TARVEL_SOURCE_DIR) / dir)) {
            if (e.path().extension() != ".cpp") continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            files++;
            for (int line : pre_escaped_calls(text.str()))
                ADD_FAILURE() << dir << "/" << e.path().filename().string() << ":" << line
                              << ": a message argument escaped by its caller is escaped twice";
        }
    }
    EXPECT_GT(files, 0);
}

}  // namespace
