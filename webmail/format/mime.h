// MIME structure of a stored message: the boundary table every MIME reader
// shares, header blocks and their parameters, the part tree with the part
// numbers that pages and download links use, uuencoded sections of a plain
// body, decoding of a part's body, and the file-name helpers for links.
//
// Part numbers: in a multipart message every delimiter line that is not a
// closing one starts the next part, counted from 1 over all nesting levels
// in one sequence (a message/rfc822 part's own parts included); 0 is the
// text before the first delimiter. In a single-part message 99 is the whole
// body and 100 upward are its uuencoded sections.
//
// Boundaries come from Content-Type fields only (a body line that merely
// holds "boundary=" adds none) and a delimiter matches exactly: "--b" or
// "--b--", then nothing but blanks and tabs. Trees hold views into the
// message text and stay valid while that text is unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t BOUNDARY_MAX = 200;        // boundaries in the table
inline constexpr std::size_t BOUNDARY_VALUE_MAX = 502;  // characters of one value
inline constexpr std::size_t MIME_NAME_MAX = 511;       // part and file names
inline constexpr std::size_t MIME_FIELD_MAX = 8192;     // one unfolded header field
inline constexpr std::size_t MIME_PARTS_MAX = 2000;     // parts of one message
inline constexpr std::size_t MIME_DEPTH_MAX = 40;       // multiparts within multiparts
inline constexpr int MIME_PART_BODY = 99;               // the body of a single-part message
inline constexpr int MIME_UU_FIRST = 100;               // the first uuencoded section

// The boundary table: "--" and each boundary value met by any reader.
struct mime_boundary_state {
    std::array<std::string, BOUNDARY_MAX> bound;
    int nbound = 0;
    int endbound = 0;       // the last mime_boundary_check matched a closing line
    std::string field;      // the Content-Type field being read line by line
};
extern mime_boundary_state mime_boundary_table;

void mime_boundary_reset();

// Offers one header line (or a whole unfolded field). A Content-Type field,
// with any continuation lines offered after it, adds its boundary
// parameter: cut to BOUNDARY_VALUE_MAX characters, "--" put in front, not
// added again when the table holds it, nor when the table is full.
void mime_boundary_add(std::string_view line);
// Adds one boundary value itself.
void mime_boundary_add_value(std::string_view value);
// 1 when the line is a delimiter of a boundary in the table ("--b" or
// "--b--", then only blanks and tabs); endbound tells a closing one.
int mime_boundary_check(std::string_view line);
// Empties the table.
void mime_boundary_clear();
// Entry i ("" outside the table).
const std::string& mime_get_boundary(int i);

// One header field: the name as written, the value unfolded (each line
// break with the blanks after it made one blank), at most MIME_FIELD_MAX.
struct mime_field {
    std::string_view name;
    std::string value;
};

// Reads the header block that begins at pos (up to and including the empty
// line that ends it, or the end of text, or up to a line for which stop
// holds) into fields; returns where the body begins.
std::size_t mime_header(std::string_view text, std::size_t pos, std::vector<mime_field>& fields,
                        const std::function<bool(std::string_view)>& stop = nullptr);
// The value of the first field of that name (without letter case), "" when
// there is none.
const std::string& mime_field_value(const std::vector<mime_field>& fields, std::string_view name);
// A parameter of a structured value (Content-Type, Content-Disposition):
// quoted strings unquoted, RFC 2231 continuations joined and %-escapes
// decoded (their charset not used); "" when absent.
std::string mime_param(std::string_view value, std::string_view name);

// One part of the tree.
struct mime_part {
    int number = 0;            // as described above
    int parent = -1;           // index in mime_tree::parts, -1 for the message
    int depth = 0;
    std::string type;          // "type/subtype", lower case ("text/plain" when unsaid)
    std::string content_type;  // the Content-Type value as written
    std::string charset;
    std::string encoding;      // Content-Transfer-Encoding, lower case
    std::string disposition;   // "attachment", "inline" or ""
    std::string name;          // file name (filename=, else name=), words decoded, one line
    std::string description;   // Content-Description, words decoded, one line
    std::string content_id;    // without its angle brackets
    std::string boundary;      // of a multipart
    std::size_t header_at = 0; // where its header block begins
    std::size_t body_at = 0;   // where its body begins
    std::size_t body_end = 0;  // where its body ends (the line break before a delimiter excluded)
    // A message/rfc822 part: the header block of the message it holds
    // begins at body_at, and inner_body_at is where that message's body is.
    bool is_message = false;
    std::size_t inner_body_at = 0;
    std::string inner_type;    // that message's own type
    std::string inner_encoding;
    std::string inner_charset;

    bool multipart() const { return type.compare(0, 10, "multipart/") == 0; }
    bool textual() const;      // text/ or message/
    bool base64() const { return encoding == "base64"; }
    bool quoted_printable() const { return encoding == "quoted-printable"; }
};

// A uuencoded section of a plain body.
struct mime_uu_section {
    int number = 0;            // MIME_UU_FIRST upward
    std::string name;          // the file name of its "begin" line
    std::size_t begin_at = 0;  // its "begin" line
    std::size_t data_at = 0;   // the first encoded line
    std::size_t end = 0;       // after its "end" line (or the end of the body)
};

struct mime_tree {
    std::vector<mime_part> parts;   // parts[0] is the message itself
    std::vector<mime_uu_section> uu;     // of a single-part textual message only
    bool multi() const { return parts[0].multipart(); }
    // The part of that number (not the message itself), or nullptr.
    const mime_part* find(int number) const;
};

// Told, as a long text is read from its start to its end, how far the
// reading has come: what lies some way before that position is not read
// again in that pass (a text mapped from a file can let it go).
using mime_progress = std::function<void(std::size_t pos)>;
inline constexpr std::size_t MIME_PROGRESS_STEP = 1 << 20;  // bytes read between two reports

// The structure of a whole message text (header and body); every boundary
// met is also offered to the boundary table. Without with_uu the body of a
// single-part message is not searched for uuencoded sections (the tree's
// uu stays empty): readers of the parts alone need not read the body.
mime_tree mime_parse(std::string_view text, bool with_uu = true, const mime_progress* progress = nullptr);

// A strict uuencode start: "begin", a blank, a mode above 99 in digits, a
// blank and a file name; the name (the rest of the line) into name.
bool mime_uu_begin_line(std::string_view line, std::string& name);

// Receives the decoded bytes of a body piece by piece.
using mime_sink = std::function<void(std::string_view bytes)>;
// Decodes text[from, to) by the transfer encoding: base64 as one stream
// (lines that hold anything outside the alphabet are left out, traced
// through bad_line when given), quoted-printable joined over its soft line
// breaks, anything else line by line. Lines come out with LF line ends.
void mime_decode(std::string_view text, std::size_t from, std::size_t to, std::string_view encoding,
                 const mime_sink& sink, const std::function<void(std::string_view)>& bad_line = nullptr,
                 const mime_progress* progress = nullptr);
// How many bytes mime_decode would give, without making them.
std::size_t mime_decoded_size(std::string_view text, std::size_t from, std::size_t to, std::string_view encoding,
                              const mime_progress* progress = nullptr);
// The decoded bytes of a part's body.
std::string mime_part_text(std::string_view text, const mime_part& part);
// The bytes of a uuencoded section.
void mime_uu_decode_section(std::string_view text, const mime_uu_section& s, const mime_sink& sink,
                            const mime_progress* progress = nullptr);

// Case-insensitive search; npos for an empty text or no match.
std::size_t strstrnc(std::string_view text, std::string_view pattern);
// A text that begins with "<" gives what follows it up to the next ">";
// anything else comes back as it is; at most MIME_NAME_MAX characters.
std::string mime_strip_brackets(std::string_view text);

// A name safe in a URL path: only ASCII letters, digits, '_', '-' and '.'
// remain; "attach" when nothing remains, or only "." or "..".
std::string mime_nice_fname(std::string_view name);
// The text after the last '/', '\' or ':'.
std::string_view mime_nopath(std::string_view name);
// "view.jpg" (is_jpg) or "view.gif" for an empty name, else the name.
std::string mime_jpg_filename(std::string_view name, bool is_jpg);
