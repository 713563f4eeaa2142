// The outgoing message from outside text: whatever pieces the writer is
// given, every line end on the wire is CR LF and no line before the end is
// a lone "."; header words stay within their bound, fold only as CR LF and
// a blank, decode back to the text and keep quotes paired; quoted-printable
// lines stay within 76 characters of printable ASCII and decode back; the
// address tokenizer and the recipient completion end within their bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "abook.h"
#include "addr.h"
#include "mime64.h"
#include "nlib.h"
#include "outmsg.h"
#include "send.h"

namespace {

void check(bool ok, const char* what, int line)
{
    if (ok) return;
    fprintf(stderr, "%s:%d: %s\n", __FILE__, line, what);
    abort();
}
#define require(x) check((x), #x, __LINE__)

// Every CR is followed by LF and every LF follows a CR.
bool crlf_only(std::string_view t)
{
    for (std::size_t i = 0; i < t.size(); i++) {
        if (t[i] == '\r' && (i + 1 >= t.size() || t[i + 1] != '\n')) return false;
        if (t[i] == '\n' && (i == 0 || t[i - 1] != '\r')) return false;
    }
    return true;
}

std::string qp_decode(std::string_view t)
{
    std::string out;
    for (std::size_t i = 0; i < t.size(); i++) {
        if (t.substr(i, 3) == "=\r\n") {
            i += 2;
        } else if (t[i] == '=' && i + 2 < t.size()) {
            out += static_cast<char>(hex_digit(t[i + 1]) * 16 + hex_digit(t[i + 2]));
            i += 2;
        } else {
            out += t[i];
        }
    }
    return out;
}

// Unfolded and decoded, the words of enc give in back: all of it when
// there was room for one more word (an ISO-2022-JP stretch is one word of
// any length), else a start of it cut at a word.
void check_words_decode(const std::string& in, const std::string& enc)
{
    std::string t = enc, back;
    for (std::size_t p; (p = t.find("\r\n")) != std::string::npos;) t.erase(p, 2);
    std::size_t i = 0;
    bool word = false;
    std::string gap;
    while (i < t.size()) {
        const std::size_t q = t.find("?B?", i);
        if (t.compare(i, 2, "=?") == 0 && q != std::string::npos) {
            const std::size_t e = t.find("?=", q + 3);
            require(e != std::string::npos);
            if (!word) back += gap;
            gap.clear();
            std::string bytes;
            require(decode_base64(std::string_view(t).substr(q + 3, e - q - 3), bytes) >= 0);
            back += bytes;
            i = e + 2;
            word = true;
        } else if (t[i] == ' ' && word) {
            gap += t[i++];
        } else {
            back += gap;
            gap.clear();
            back += t[i++];
            word = false;
        }
    }
    back += gap;
    require(in.starts_with(back));
    if (in.find('\x1b') == std::string::npos && enc.size() + OM_WORD_MAX + 4 <= OM_HEADER_MAX) require(back == in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);

    // The writer: pieces at each NUL, as texts, lines and base64 lines.
    std::string wire;
    msg_out w([&wire](std::string_view s) {
        wire += s;
        return true;
    });
    std::size_t start = 0;
    int k = 0;
    for (;;) {
        const std::size_t nul = in.find('\0', start);
        const std::string_view piece = std::string_view(in).substr(start, nul == std::string::npos ? nul : nul - start);
        if (k++ % 2) w.line(piece);
        else w.text(piece);
        if (nul == std::string::npos) break;
        start = nul + 1;
    }
    require(w.finish());
    require(crlf_only(wire));
    require(wire.ends_with("\r\n.\r\n") || wire == ".\r\n");
    require(wire.find("\r\n.\r\n") == wire.size() - 5 || wire == ".\r\n");
    require(!wire.starts_with(".\r\n") || wire == ".\r\n");

    // Header words (of a value without line ends: the send refuses others),
    // as an address list and as a text. In an address list a quoted name
    // is encoded whole in place of its quotes, so only a list without
    // quotes decodes back to itself.
    const bool one_line = in.find_first_of("\r\n") == std::string::npos;
    for (const om_words kind : {om_words::address, om_words::text}) {
        const std::string enc = out_rfc1522(in, "utf-8", 75, kind);
        require(enc.size() <= OM_HEADER_MAX);
        if (one_line)
            for (std::size_t p = enc.find('\n'); p != std::string::npos; p = enc.find('\n', p + 1))
                require(p > 0 && enc[p - 1] == '\r' && p + 1 < enc.size() && enc[p + 1] == ' ');
        if (one_line && in.find("=?") == std::string::npos &&
            (kind == om_words::text || in.find('"') == std::string::npos))
            check_words_decode(in, enc);
        // Quotes stay paired: a name is encoded with both or neither (the
        // bytes of an ISO-2022-JP stretch may hold any, and travel in it).
        if (kind == om_words::address && one_line && std::count(in.begin(), in.end(), '"') % 2 == 0 &&
            in.find_first_of("\\\x1b") == std::string::npos)
            require(std::count(enc.begin(), enc.end(), '"') % 2 == 0);
    }

    // Quoted-printable.
    const std::string q = out_qprint(in);
    std::size_t col = 0;
    for (std::size_t i = 0; i < q.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(q[i]);
        if (c == '\r') {
            require(i >= 1 && q[i - 1] == '=' && i + 1 < q.size() && q[i + 1] == '\n');
            col = 0;
            i++;
            continue;
        }
        require(c >= 0x20 && c < 0x7f);
        require(++col <= OM_QP_LINE);
    }
    require(qp_decode(q) == in);

    // Addresses.
    addr_next tok(in, ", <>");
    std::size_t tokens = 0;
    while (auto t = tok()) {
        require(!t->empty() && ++tokens <= in.size());
        (void)addr_fix(*t);
    }
    (void)addr_only(in);
    require(abook_fix_local(in, 512).size() < 512);
    require(addr_strnqcpy(in, 2048).size() < 2048);
    return 0;
}
