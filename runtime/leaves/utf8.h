// Text in the right characters: the bytes of a message part, an encoded
// header word or a file name, in the charset the message declares for
// them, converted to UTF-8, the one charset of every page and of every
// outgoing message. Conversion comes before any escaping, so that no byte
// of a multi-byte character is ever escaped on its own.
//
// How a label is read:
// - none (and us-ascii, unknown-8bit and the like, which mailers write for
//   "nothing said"): text that is valid UTF-8 stays as it is; 7-bit text
//   with ISO-2022-JP escapes is read as ISO-2022-JP; anything else as
//   windows-1252.
// - utf-8: kept, every invalid byte replaced.
// - iso-8859-1 (as browsers read it: windows-1252), windows-1252 and
//   iso-8859-15: tables of this module, which need nothing at run time.
// - utf-7 is never read as text (browsers dropped it: text in it hides
//   markup from filters that look at the bytes).
// - any other: glibc's iconv, one conversion per text, through the gconv
//   modules of the system (README, "Static link"). A few labels are read
//   as the superset that mail in them really uses (gb2312 as GBK,
//   shift_jis as CP932, ks_c_5601-1987 as CP949, big5 as Big5-HKSCS,
//   iso-2022-jp as ISO-2022-JP-2).
// A label that iconv does not know, or one refused as utf-7 is, reads the
// text as UTF-8 with every invalid byte replaced; the caller may tell the
// reader so (fell_back). Invalid bytes of every charset become U+FFFD.
//
// Output is bounded: a conversion never gives more than UTF8_GROWTH times
// its input and a little more.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t UTF8_LABEL_MAX = 40;     // a longer charset name is no charset
inline constexpr std::size_t UTF8_SNIFF_MAX = 1024;   // bytes of an HTML text searched for its charset
inline constexpr std::size_t UTF8_GROWTH = 4;         // output bytes per input byte at most
inline constexpr std::string_view UTF8_REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// Whether s is valid UTF-8 (RFC 3629: no overlong form, no surrogate,
// nothing above U+10FFFF).
bool utf8_valid(std::string_view s);
// Appends s with each byte that begins no valid sequence, and each cut
// sequence, replaced by U+FFFD.
void utf8_fix(std::string_view s, std::string& out);
std::string utf8_fixed(std::string_view s);
// The largest length up to max at which s can be cut without cutting a
// character in two (a valid sequence is kept whole or left out whole).
std::size_t utf8_cut(std::string_view s, std::size_t max);
// Whether the byte continues a UTF-8 sequence (10xxxxxx).
inline bool utf8_continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The character at the start of s: its code point and its length in
// bytes; a byte that begins no valid sequence gives -1 and length 1.
struct utf8_char {
    long cp;
    std::size_t len;
};
utf8_char utf8_next(std::string_view s);

// The reader of one charset label. Holds the converter open for the texts
// given to it; not copyable.
class utf8_decoder {
public:
    explicit utf8_decoder(std::string_view label = {});
    ~utf8_decoder();
    utf8_decoder(const utf8_decoder&) = delete;
    utf8_decoder& operator=(const utf8_decoder&) = delete;

    // The UTF-8 text of bytes: bytes themselves when they are that
    // already (the common case, which costs one scan), else the converted
    // text, which holder then holds.
    std::string_view text(std::string_view bytes, std::string& holder);
    // Appends the UTF-8 text of bytes to out.
    void append(std::string_view bytes, std::string& out);
    // Whether a text given so far held bytes that the label's charset
    // could not be used for (unknown, or refused), so that they were read
    // as UTF-8 instead.
    bool fell_back() const { return fell_back_; }
    // Whether texts are read in the label's charset (its converter opened
    // now when it has one): false for a label this module cannot use.
    bool readable();
    // The label as given, trimmed, at most UTF8_LABEL_MAX characters.
    const std::string& label() const { return label_; }

private:
    enum class kind : unsigned char { undeclared, utf8, cp1252, latin9, iconv, refused, unknown };
    bool unchanged(std::string_view bytes) const;
    void convert(std::string_view bytes, std::string& out);
    bool open();

    std::string label_;
    std::string iconv_name_;
    kind kind_ = kind::undeclared;
    bool seven_bit_ok_ = false;  // 7-bit text without escapes is ASCII in this charset
    bool fell_back_ = false;
    void* cd_ = nullptr;         // iconv_t, opened at the first text that needs it
    bool open_failed_ = false;
};

// The UTF-8 text of bytes in the charset a label names (one-off use).
std::string utf8_from(std::string_view bytes, std::string_view label);

// The charset an HTML text names in a <meta> element within its first
// UTF8_SNIFF_MAX bytes ("" when none): what a part that declares none in
// its header is read in. A UTF-16 or UTF-32 name there is read as utf-8
// (text that holds it is no UTF-16).
std::string utf8_html_charset(std::string_view html);
