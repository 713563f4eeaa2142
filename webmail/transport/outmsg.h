// The text of an outgoing message: header lines and their encoded words,
// the date and message id, the MIME structure chosen from the compose form
// (plain text, text with an HTML alternative, text with attachments), the
// wrapped text part in 7 bits or quoted-printable, the signature, the
// site's added text, the uploaded attachments in base64, the attachments a
// forward-as-edit carries along, and the line count of the sent copy.
//
// A message is prepared whole from the form before the relay is contacted
// (out_prepare: every check that can refuse it runs there), then streamed
// through a msg_out writer in the DATA phase (out_write). The writer owns
// the transparency rule of the dialogue: every line end it is given leaves
// as CR LF, and a line that begins with "." leaves with one more; nothing
// that comes from outside can end the message early or smuggle a second one.
//
// Attachments are read from the request's own upload files and encoded on
// the way out, so memory stays flat whatever their size. Functions return
// fresh values; the only process-wide state is the message-id counter and
// the work file name, in g_outmsg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t OM_HEADER_MAX = 1999;     // an encoded header value
inline constexpr std::size_t OM_WORD_MAX = 75;         // one encoded word, delimiters included
inline constexpr std::size_t OM_DATE_MAX = 69;         // out_email_date
inline constexpr std::size_t OM_MID_MAX = 511;         // out_email_mid
inline constexpr std::size_t OM_REFS_MAX = 20;         // message ids of a References line
inline constexpr std::size_t OM_FOLD_AT = 76;          // a References line is folded before this
inline constexpr std::size_t OM_BOUNDARY_MAX = 511;
inline constexpr std::size_t OM_CTYPE_MAX = 99;        // the form's content_type
inline constexpr std::size_t OM_CHARSET_MAX = 99;      // charset="..." of it
inline constexpr std::size_t OM_GBR_MAX = 4;           // the line-break text as a suffix
inline constexpr std::size_t OM_SIG_MAX = 4999;        // signature with CR LF line ends
inline constexpr std::size_t OM_QP_LINE = 76;          // a quoted-printable line, its "=" included
inline constexpr std::size_t OM_7BIT_LINE = 998;       // a longer line is sent quoted-printable
inline constexpr std::size_t OM_ADD_FILE_LINE = 502;   // body_add "@" file: one read
inline constexpr std::size_t OM_ADD_SPAWN_LINE = 511;  // body_add "~" command: one line
inline constexpr int OM_ADD_FIRST_WAIT = 10;           // seconds for the command's first line
inline constexpr int OM_ADD_LINE_WAIT = 1;             // seconds for each further line
inline constexpr std::size_t OM_ADD_MAX = 65536;       // added text kept, in bytes
inline constexpr std::size_t OM_PGP_LINE = 510;        // a line of "pgp.sig"
inline constexpr std::size_t OM_B64_BLOCK = 45 * 1024; // upload bytes encoded at once (whole lines)
inline constexpr std::size_t OM_FLUSH_AT = 64 * 1024;  // the writer sends in blocks of this size
inline constexpr int OM_UPLOADS = 4;                   // fields "attach", "attach2".."attach4"
inline constexpr long long OM_UPLOAD_MIN = 4;          // a smaller file counts as no upload

// The plain-text type of a message whose form names none.
inline constexpr std::string_view OM_DEFAULT_TYPE = "text/plain; charset=\"iso-8859-1\"";
inline constexpr std::string_view OM_DEFAULT_CHARSET = "ISO-8859-1";

struct outmsg_state {
    int mid_count = 0;      // message ids made by this process
    std::string work_file;  // out_temp_fname, once made
};
extern outmsg_state g_outmsg;

// Removes the work file when one was made and forgets the state.
void outmsg_reset();

// The DATA phase of one message. Text is collected and handed to the sink
// in blocks; the sink returns false when the connection failed, after
// which nothing more is sent. A sent copy, when one is given, receives the
// same lines with LF line ends and without the extra dots.
class msg_out {
public:
    using sink_fn = std::function<bool(std::string_view)>;
    explicit msg_out(sink_fn sink);
    msg_out(const msg_out&) = delete;
    msg_out& operator=(const msg_out&) = delete;

    // The copy file (nullptr: none). Not owned.
    void copy_to(std::FILE* copy) { copy_ = copy; }
    // Writes text: CR LF, a lone CR and a lone LF each end a line with CR
    // LF; a line that begins with "." gets one more. copy: also into the
    // sent copy. log: each call logged as a sent text (send log on).
    void text(std::string_view s, bool copy = true, bool log = true);
    // text(s) and a line end.
    void line(std::string_view s, bool copy = true, bool log = true);
    // Base64 lines of an attachment (no line starts with "."): sent as they
    // stand, never copied or logged.
    void raw(std::string_view s);
    // Ends the message: closes an open line, then "." CR LF; flushes. false
    // when anything could not be sent.
    [[nodiscard]] bool finish();
    [[nodiscard]] bool flush();
    bool ok() const { return ok_; }
    std::uint64_t sent() const { return sent_; }

private:
    void put(std::string_view s, bool copy);
    sink_fn sink_;
    std::string buf_;
    std::FILE* copy_ = nullptr;
    bool at_start_ = true;   // the next byte begins a line
    bool cr_ = false;        // the last byte given was a CR (its LF may follow)
    bool ok_ = true;
    std::uint64_t sent_ = 0;
};

// A sink that writes to a connected socket (MSG_NOSIGNAL; a peer that stops
// reading fails the write after `seconds`).
msg_out::sink_fn msg_out_socket(int sock, int seconds);

// ---- Texts of header lines ------------------------------------------------

// The charset of encoded words and of the parts: charset=... of the form's
// content type (quoted or not, at most OM_CHARSET_MAX), else ISO-8859-1.
std::string out_charset(std::string_view content_type);
// 1 when content_type is "text/plain" or "text/html", optionally followed
// by "; charset=" and a token or a quoted token (any letter case).
int out_type_ok(std::string_view content_type);
// 1 when a header value holds no control character (TAB and ESC pass),
// also once its encoded words are decoded.
int out_header_ok(std::string_view value);
// The header-word encoding of text with charset, folded before a word that
// would pass column `fold` (no folding below 1). Each run of words holding
// 8-bit bytes becomes encoded words of at most OM_WORD_MAX characters
// that begin and end at word boundaries (blanks, quotes, and the "<", ">",
// ",", "(" and ")" of address lists; UTF-8 characters are never cut);
// an ISO-2022-JP escape sequence becomes one word of that charset. Plain
// ASCII comes back unchanged. At most OM_HEADER_MAX characters: input
// that does not fit is left out at a word.
std::string out_rfc1522(std::string_view text, std::string_view charset, int fold);
// out_rfc1522 with the form's charset and the send_wrap column.
std::string out_rfc1522s(std::string_view text);
// A display name for "From:": encoded whole when it holds 8-bit bytes,
// else in double quotes with '"' and '\' escaped.
std::string out_display_name(std::string_view name);
// The Date value: the form's send_date as it stands, else the local time
// (zone from the `timezone` setting, "GMT", or the offset as +hhmm).
std::string out_email_date();
// The date text of a given time (the computed form of out_email_date).
std::string out_email_date_of(time_t when);
// "<time.pid.count@domain>", at most OM_MID_MAX characters.
std::string out_email_mid();
// The message ids of a text (each "<" id ">", the id of printable ASCII
// without blanks, quotes, parentheses, angle brackets, ",", ":", ";" or
// "\\"), the last max_ids of them, joined by
// blanks and folded before an id that would pass column OM_FOLD_AT; ""
// when there is none. Anything else in the text is left out.
std::string out_msgid_list(std::string_view text, std::size_t max_ids);

// The boundary of a message: "-=_" host name and time in hexadecimal.
std::string out_boundary();

// ---- Text of the body -----------------------------------------------------

// The send_wrap column: its number, 75 when unset or 0.
int out_send_wrap();
// Wraps text in place: past the wrap column the next white space becomes
// LF; an ESC ends the wrapping.
void out_wrap(std::string& text);
// 1 when every byte is 0x20..0x7F, CR, LF, TAB or ESC.
int out_printable(std::string_view text);
// The quoted-printable form of one line (its line end not included):
// soft line breaks ("=" CR LF) keep every output line at OM_QP_LINE
// characters or fewer; '=', TAB, control and 8-bit bytes, and a blank at
// the end, are written as "=" and two hexadecimal digits.
std::string out_qprint(std::string_view line);
// A copy with every LF that is not after a CR turned into CR LF.
std::string out_tocrlf(std::string_view text);
// Cuts text into lines at CR LF, CR or LF; a line end at the very end
// gives no further line, and the empty text gives one empty line.
std::vector<std::string> out_lines(std::string_view text);

// Added text of the `body_add` setting: lines of a template-directory file,
// or of what a command writes.
std::vector<std::string> out_body_add_file(std::string_view name);
std::vector<std::string> out_body_add_spawn(std::string_view command);

// ---- Attachments ----------------------------------------------------------

// One accepted upload of the request.
struct out_upload {
    int field = 0;        // form field index, 0 for "attach"
    int slot = 0;         // the request's upload slot that holds it
    long long size = 0;
};
// The uploads of the form fields "attach", "attach2".."attach4" that name
// an upload file of this request (a value naming any other path is not an
// upload), at least OM_UPLOAD_MIN bytes and within umax_attach in total.
std::vector<out_upload> out_check_attachments();
// The work file of this process (mkstemp, mode 0600), made at the first
// call; "" when it cannot be made.
const std::string& out_temp_fname();
// The Content-Type value of an upload part: its type when that is a
// well-formed type/subtype, else application/octet-stream, text/plain when
// the browser gave none; with the client's file name, path left out.
std::string out_upload_type(int slot);

// ---- The whole message ----------------------------------------------------

// Everything the send writes, gathered from the form and settings.
struct out_msg {
    std::vector<std::pair<std::string, std::string>> headers;  // name, value (written in order)
    std::string text_type;   // Content-Type value of the text part
    std::string charset;     // of the encoded words
    std::string html_charset;
    bool qp = false;         // text part quoted-printable
    bool qp_html = false;    // HTML part quoted-printable
    bool eight_bit = false;  // no quoted-printable, but 8-bit text
    std::string suffix;      // after each text and HTML line
    bool has_html = false;
    bool mixed = false;      // uploads or forwarded attachments
    bool type_html = false;  // the text part's type is text/html
    std::vector<std::string> text_lines, html_lines, sig_lines, add_lines;
    std::string boundary, alt_boundary;
    std::vector<out_upload> uploads;
    bool fwd_attachments = false;
    std::string fwd_folder, fwd_item;
    bool add_pgp = false;    // append "pgp.sig"
    bool encrypt = false;
    std::string date;        // the Date value (the sentok page shows it)
    int lines = 0;           // line count of the sent copy
};

// Inputs of out_prepare that the send command decides.
struct out_request {
    std::string to;          // completed To list, not encoded
    std::string cc;          // completed Cc list
    std::string reply;       // the sender's reply address (send_reply)
    std::string content_type;
    std::string suffix;      // the line suffix (add_br with an HTML type)
    bool encrypt = false;
    bool copy_to_self = false;   // the X-CC-Sender line
    std::vector<out_upload> uploads;
};

// Prepares the message; 0 (with a page error) when it must not be sent.
[[nodiscard]] int out_prepare(const out_request& rq, out_msg& m);
// Writes it through w; 1 when every part was written, 0 when the send must
// be abandoned (an attachment could not be read: a page error says why).
[[nodiscard]] int out_write(msg_out& w, const out_msg& m);

// The attachments of a stored message that a forward-as-edit carries:
// each part of message `item` of folder `folder` whose header names a
// file, with the outgoing boundary. 0 when the message could not be loaded.
int out_forward_attachments(msg_out& w, std::string_view boundary, std::string_view folder,
                        std::string_view item);
// The text encrypted for the recipients through the PGP interface; nothing
// (and a page error) when that fails.
std::optional<std::string> out_encrypt(std::string_view text, std::string_view recipients,
                                      std::string_view sign);
