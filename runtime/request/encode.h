// Page text encoders: everything written into a page passes one of these.
// Values are escaped for HTML or WML, link parameters for URLs, quoted
// attribute text has its quotes escaped; message body lines are escaped,
// wrapped and given links; quoted-printable lines are decoded.
//
// Each encoder returns its result by value, so results never alias. Every
// encoder reads at most its input limit and never returns more than its
// result limit less one (the sizes of the buffers these texts were built
// in); a result that would not fit is cut where the next output would not.
//
// Output mode and user view flags: g_req.gwml (WML) and g_enc below, which
// the application sets from the user settings before it shows a page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t ENC_INPUT_MAX = 4000;    // value, url, quote, text 3/4
constexpr std::size_t ENC_RESULT_MAX = 5000;
constexpr std::size_t ENC_VALUE_STOP = 4990;   // value_encode stops past this
constexpr std::size_t TEXT2_INPUT_MAX = 11000;
constexpr std::size_t TEXT2_RESULT_MAX = 12000;
constexpr std::size_t WRAP_INPUT_MAX = 2000;
constexpr std::size_t WRAP_RESULT_MAX = 4000;
constexpr std::size_t WRAP_DOT_MAX = 3996;     // line kept before "<p>"
constexpr std::size_t REF_COPY_MAX = 4999;     // ref_encode works in 5000 bytes
constexpr std::size_t REF_HTTP_LINK_MAX = 2998;
constexpr std::size_t REF_MAIL_MAX = 511;      // mail address and its link
constexpr std::size_t QP_INPUT_MAX = 2000;
constexpr std::size_t QP_RESULT_MAX = 2000;
constexpr int READ_WRAP_DEFAULT = 85;

struct enc_state {
    bool g_eight_bit = false;  // the user's 8-bit text flag (u_eight_bit)
    bool v_asis = false;       // show HTML parts as they are
    bool v_font = false;       // the user's font view option
    std::string refto;         // link prefix for mail addresses, set per page
    std::string qeol = "\n";   // line end after the last decoded QP line
};
extern enc_state g_enc;

void enc_reset();

// HTML (or WML) escaping of a value for page text and attributes.
std::string value_encode(std::string_view text);
// The same escaping without the length limits (lists of any length).
std::string value_encode_all(std::string_view text);
// %-escapes the characters that would end or change a link parameter:
// # blank " % ' + & < > CR LF.
std::string url_encode(std::string_view text);
// %-escapes every byte but letters, digits and - . _ ~ (a query value that
// goes into a Location header or to another site: nothing in it can end
// the value, the line or the address). At most ENC_INPUT_MAX bytes.
std::string url_encode_all(std::string_view text);
// An address a redirect or refresh may send the browser to: http or https,
// or a relative one; no other scheme (javascript:, data:, vbscript:...).
// Browsers skip blanks and control characters inside a scheme
// ("java\tscript:"), so they do not hide one here either.
bool url_target_ok(std::string_view url);
// Each double quote as "&quot;".
std::string quote_encode(std::string_view text);
// Escapes < " > & (and ' in WML) of at most max bytes (at most 11000).
std::string text_encode2(std::string_view text, std::size_t max);
// A message body line escaped for display (v_asis: unchanged).
std::string text_encode3(std::string_view line);
// A line escaped, line feeds as "<br>", carriage returns dropped.
std::string text_encode4(std::string_view line);
// A body line as the message page shows it: escaped, wrapped, with links.
std::string text_encode(std::string_view line);
// Inserts line breaks into an escaped body line at the wrap width.
std::string wrap_encode(std::string_view line);
// The `read_wrap` setting as a number; 85 when it is 0 or unset.
int get_read_wrap();
// Web and mail addresses of an escaped text made into links.
std::string ref_encode(std::string_view text);
void ref_encode_http(std::string& text);
void ref_encode_mail(std::string& text);
// The body-line encoders for every line of one body, appending to the
// caller's text, with the view flags (g_enc, g_req.gwml) and the settings
// read once when the encoder is made. The same texts as text_encode and
// text_encode3: a line that needs no wrap and holds no address, the most
// common kind, is escaped straight into the text; any other takes the
// steps of text_encode.
class body_encoder {
public:
    body_encoder();
    // out += text_encode(line)
    void text(std::string& out, std::string_view line) const;
    // out += text_encode3(line)
    void text3(std::string& out, std::string_view line) const;
    // The end (its first CR or LF, or the end of text) of the line that
    // begins at pos when text (text3 false) or text3 would give it back as
    // it stands, with only the font option's line break after it; npos for
    // any other line. verbatim appends such a line as those would.
    std::size_t verbatim_end(std::string_view text, std::size_t pos, bool text3) const;
    void verbatim(std::string& out, std::string_view line) const;

private:
    bool asis_, font_, wml_, no_ref_;
    int wrap_;
};

// One quoted-printable line (without its line end) decoded; sets the
// line end that decode_quote_eol gives afterwards.
std::string decode_quote(std::string_view line);
// "" after a soft line break, else "\n".
const std::string& decode_quote_eol();
// The value of one or two characters read as a hexadecimal number; reading
// stops at the first character that is no hexadecimal digit.
int hexbyte(std::string_view two);
