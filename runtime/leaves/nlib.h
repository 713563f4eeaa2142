// String helpers: bounded copy and append, a formatter that always
// terminates within its bound, case-insensitive comparisons through a
// fixed folding table, splitting, trimming and case changes; the resource
// kit every module uses (one owner of a file descriptor, one scope-exit
// helper, one stdio stream owner); and the message sink of the leaf modules.
//
// The leaf modules (this one, lists, locks, child processes, wildcards,
// hiding, name encodings, TCP client and the others of runtime/leaves)
// include no other header of the runtime but each other's, and are built as a library of their own. Where one reports a
// message it hands it to the sink, which the output module installs.
//
// Texts are std::string / std::string_view; a NUL byte inside a view ends
// the text for the helpers that copy (as a terminator would). Functions
// that return a std::string return a fresh value; nothing is kept between
// calls. Bounds keep their meaning from the byte-buffer convention: a
// bound n allows at most n characters.
#pragma once

#include <array>
#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <utility>

// The one printf-attribute macro: argument f is the format, a the first
// argument it formats.
#define NL_PRINTF(f, a) __attribute__((format(printf, f, a)))

// The message sink. Without one installed, messages go to standard error.
enum nl_level : int {
    NL_ERROR = 0,  // an error: shown on the page and logged
    NL_INFO = 1,   // information: logged while information is kept
    NL_PAGE = 2,   // text written into the response as it stands
};
constexpr std::size_t NL_MSG_MAX = 4999;  // one formatted message
// Receives one finished message; `translate` marks a fixed text of the
// program that a translation may replace.
using nl_sink_fn = void (*)(nl_level level, std::string_view text, bool translate);
// Installs the sink (null: standard error again).
void nl_set_sink(nl_sink_fn sink);
// Formats (at most NL_MSG_MAX characters) and reports one message.
void nl_msg(nl_level level, const char* format, ...) NL_PRINTF(2, 3);
// Reports a fixed text of the program, which the sink translates.
void nl_msg_text(nl_level level, std::string_view text);

// Static-buffer sizes of the helpers that return a built text.
constexpr std::size_t NL_BUF = 512;              // remove_quote, attach_path
// token_split2 stops when the count plus this margin reaches its max.
constexpr int NL_TOKEN_MARGIN = 5;

// Folding table: 'A'..'Z' map to 'a'..'z', every other byte to itself;
// independent of the locale.
extern const std::array<unsigned char, 256> charmap;

// Copies at most n characters of src (stopping at a NUL) into dst;
// returns the number copied.
std::size_t ncpy(std::string& dst, std::string_view src, std::size_t n);
// Appends src while the total length stays at most n; a dst already longer
// than n is cut to n characters.
std::string& ncat(std::string& dst, std::string_view src, std::size_t n);

// Formats at most max_chars characters into out; returns the length the
// full text would have had (negative on a format error, out then empty).
int vformat_max(std::string& out, std::size_t max_chars, const char* format, va_list ap);
int format_max(std::string& out, std::size_t max_chars, const char* format, ...) NL_PRINTF(3, 4);
// As a formatter into a buffer of `size` bytes with the limit size-1: at
// most size-2 characters are kept. Returns the full length.
int ssnprintf(std::string& buf, std::size_t size, const char* format, ...) NL_PRINTF(3, 4);
int vssnprintf(std::string& buf, std::size_t size, const char* format, va_list ap);

// 1 for a null or empty text.
int null_or_empty(const char* text);
inline int null_or_empty(std::string_view text) { return text.empty(); }

// Compares through charmap: 0 when equal, else the difference of the
// folded bytes at the first position where they differ (the end counts
// as a 0 byte).
int strcmpnc(std::string_view a, std::string_view b);
// As strcmpnc over at most n characters; 0 when n is 0.
int strncmpnc(std::string_view a, std::string_view b, std::size_t n);
// 1 when equal after each byte 0x41..0x7F is OR'ed with 0x20 (so '_'
// and 0x7F compare equal, as do '[' and '{'); folder-name look-up.
int lc_equal(std::string_view a, std::string_view b);
// Case-insensitive through toupper: 0 when n is 0 or the first n
// characters of both exist and are equal; when the first difference is
// at the n-th character, the difference of the upper-cased bytes; 1 in
// every other case (earlier difference, or a text shorter than n).
int s_strnicmp(std::string_view a, std::string_view b, std::size_t n);
// 1 when either is null, else strcmp.
int s_strcmp(const char* a, const char* b);

// Lower-case in place through charmap (what the C library's tolower does
// in the "C" locale, which the program never leaves); return text.
std::string& strlwr(std::string& text);
// The one case folder: a lower-cased copy (as strlwr) of at most max
// characters of text.
std::string nl_lower(std::string_view text, std::size_t max = std::string_view::npos);
// Removes trailing blanks, tabs, CR and LF in place.
std::string& trim(std::string& text);
// Removes trailing blanks in place; 1.
int s_strtrm(std::string& text);

// The characters nl_trim takes off by default.
inline constexpr std::string_view NL_BLANKS = " \t\r\n";
// The one trimmer: text without the characters of `blanks` at either end.
std::string_view nl_trim(std::string_view text, std::string_view blanks = NL_BLANKS);

// The one case-insensitive search: the position of the first occurrence of
// what in text at or after from, letters folded through charmap; npos when
// there is none (from for an empty what, when from is within text).
std::size_t nl_find_nc(std::string_view text, std::string_view what, std::size_t from = 0);
// Whether text begins with prefix, letters folded through charmap.
inline bool nl_starts_nc(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && strncmpnc(text, prefix, prefix.size()) == 0;
}

// Whether text holds a control character (below 0x20, or DEL) other than
// those listed in allowed: the test a stored value passes before it may be
// written into a line-based file.
bool nl_has_control(std::string_view text, std::string_view allowed = {});

// How nl_percent_decode reads its text.
enum nl_pct : unsigned {
    NL_PCT_STRICT = 0,  // "%" and two hexadecimal digits; any other "%" stays
    NL_PCT_PLUS = 1,    // a "+" is a blank (a form value; "%2B" is the plus)
    // "%" and any two characters, read as hexadecimal digits without a check
    // (a character below 'A' counts as its value less '0', any other as its
    // upper-case value less 'A' plus 10): the request parser's reading.
    NL_PCT_LOOSE = 2,
};
// The one percent-decoder: text with every escape decoded; a "%" followed
// by fewer than two characters stays as it is.
std::string nl_percent_decode(std::string_view text, unsigned how = NL_PCT_STRICT);

// Splits text at the first character of delims into pieces (views into
// text); empty pieces between two delimiters are kept, a delimiter at the
// very end adds none. When the count plus NL_TOKEN_MARGIN reaches max it
// reports the error "E40: Too many tokens in this header line\n"
// (translated) and stops.
// Returns the count.
int token_split2(std::string_view text, std::vector<std::string_view>& array,
                 std::string_view delims, int max);

// The value of one hexadecimal digit of either letter case, -1 for any
// other character.
constexpr int hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// The number at the start of text, as atoi reads it: blanks and tabs
// skipped, an optional '+', an optional '-', then digits up to the first
// other character. 0 when no digit follows, or when the number does not
// fit an int.
constexpr int nl_atoi(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
    if (i < text.size() && text[i] == '+') i++;
    const bool neg = i < text.size() && text[i] == '-';
    if (neg) i++;
    long long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        n = n * 10 + (text[i] - '0');
        if (n > 2147483648LL) return 0;
    }
    if (neg) n = -n;
    return n < -2147483648LL || n > 2147483647LL ? 0 : static_cast<int>(n);
}

// A number from outside taken strictly: true when the whole of text is a
// decimal number (an optional '-', then digits) from lo to hi, which goes
// into out; false for anything else (out unchanged).
bool nl_parse_int(std::string_view text, int lo, int hi, int& out);

// The position of the first CR or LF in text from `from` on, or npos
// (what find_first_of("\r\n") gives, through memchr: that one calls memchr
// once for every character).
std::size_t nl_find_eol(std::string_view text, std::size_t from = 0);

// The start of the first line at or after pos that begins with prefix
// (which must fit before end), or end when there is none; pos must be a
// line start. A line starts after a CR or an LF (LF, CR LF and a lone CR
// end a line, as nl_find_eol reads them). The lines between are passed
// over sixteen bytes at a time.
std::size_t nl_line_starting(std::string_view text, std::size_t pos, std::size_t end, std::string_view prefix);

// Sixteen bytes at a time, for the scans that look at every byte of a long
// text (GCC vector extensions): a comparison gives -1 in each lane where
// it holds. Lanes count from the block's first byte, which a block read
// as two 64-bit words has lowest (the build checks the machine for it).
typedef signed char nl_bytes16 __attribute__((vector_size(16)));
inline constexpr std::size_t NL_BLOCK = sizeof(nl_bytes16);
inline nl_bytes16 nl_load16(const char* p)
{
    nl_bytes16 x;
    __builtin_memcpy(&x, p, NL_BLOCK);
    return x;
}
// The lanes of a comparison that hold as the bits of a number, lane k as
// bit k.
inline unsigned nl_lane_mask(nl_bytes16 hits)
{
    std::uint64_t w[2];
    __builtin_memcpy(w, &hits, sizeof w);
    // One bit of each byte, gathered into the top byte by the multiply.
    constexpr std::uint64_t high = 0x8080808080808080ull, gather = 0x0002040810204081ull;
    const unsigned lo = static_cast<unsigned>(((w[0] & high) * gather) >> 56);
    const unsigned hi = static_cast<unsigned>(((w[1] & high) * gather) >> 56);
    return lo | hi << 8;
}

// The first lane of a comparison that holds, or NL_BLOCK for none.
inline std::size_t nl_first_lane(nl_bytes16 hits)
{
    static_assert(std::endian::native == std::endian::little, "nl_first_lane reads blocks as little-endian words");
    std::uint64_t w[2];
    __builtin_memcpy(w, &hits, sizeof w);
    if (w[0]) return static_cast<std::size_t>(std::countr_zero(w[0])) / 8;
    if (w[1]) return 8 + static_cast<std::size_t>(std::countr_zero(w[1])) / 8;
    return NL_BLOCK;
}

// Appends text at p; returns the number of characters appended.
std::size_t pcat(std::string& p, std::string_view text);
// Turns every '\' into '/' in place.
std::string& ifix_slash(std::string& text);

// Returns text unchanged.
inline const char* nlang_get(const char* text) { return text; }
// The text between the first pair of double quotes (to the end when the
// closing one is missing), at most NL_BUF-1 characters; "" without one.
std::string remove_quote(std::string_view text);
// dir, a '/' when dir is non-empty and does not end with one, and name;
// at most NL_BUF-1 characters.
std::string attach_path(std::string_view name, std::string_view dir);

// 1 when something (file, directory, ...) exists at path.
bool nl_file_exists(const std::string& path);

// The single owner of a file descriptor: closes it when it goes out of
// scope or is reset; ownership moves, it is never copied. -1 is "none".
class nl_fd {
public:
    nl_fd() = default;
    explicit nl_fd(int fd) noexcept : fd_(fd) {}
    nl_fd(nl_fd&& other) noexcept : fd_(other.release()) {}
    nl_fd& operator=(nl_fd&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    nl_fd(const nl_fd&) = delete;
    nl_fd& operator=(const nl_fd&) = delete;
    ~nl_fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and takes fd.
    void reset(int fd = -1) noexcept;
    // Closes now and reports it: false when close failed (errno set).
    // The descriptor is gone either way.
    bool close() noexcept;

private:
    int fd_ = -1;
};

// Makes a new private file (mode 0600, close-on-exec) from path, whose
// last six characters before a suffix of suffix_len characters are
// "XXXXXX": path becomes the name made. The descriptor, or none (errno set;
// path unchanged) when no file could be made.
nl_fd nl_mkstemp(std::string& path, int suffix_len = 0);

// Writes all of text to fd, going on after short writes and EINTR; false
// when a write fails (errno set; ENOSPC for a write that wrote nothing).
bool nl_write_all(int fd, std::string_view text);

// Runs a clean-up when the scope ends, unless dismissed first:
//   nl_scope_exit drop([&] { unlink(tmp.c_str()); });
//   ... on success: drop.dismiss();
template <class F>
class nl_scope_exit {
public:
    explicit nl_scope_exit(F f) : f_(std::move(f)) {}
    nl_scope_exit(const nl_scope_exit&) = delete;
    nl_scope_exit& operator=(const nl_scope_exit&) = delete;
    ~nl_scope_exit()
    {
        if (armed_) f_();
    }
    void dismiss() noexcept { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

// A fixed table of N values whose storage is made at the first write: a
// large table that a request never fills costs nothing at start-up and at
// exit (a CGI process pays for every page it touches). A slot of a table
// never written reads as a default T through a const access. Indexing is
// unchecked, as with std::array.
template <class T, std::size_t N>
class nl_lazy_array {
public:
    nl_lazy_array() = default;
    nl_lazy_array(nl_lazy_array&&) noexcept = default;
    nl_lazy_array& operator=(nl_lazy_array&&) noexcept = default;

    T& operator[](std::size_t i) { return slots()[i]; }
    const T& operator[](std::size_t i) const { return p_ ? (*p_)[i] : none(); }
    static constexpr std::size_t size() noexcept { return N; }
    // Back to all default values, without storage.
    void reset() noexcept { p_.reset(); }

private:
    std::array<T, N>& slots()
    {
        if (!p_) p_ = std::make_unique<std::array<T, N>>();
        return *p_;
    }
    static const T& none()
    {
        static const T value{};
        return value;
    }
    std::unique_ptr<std::array<T, N>> p_;
};

// A stdio stream closed when it goes out of scope.
struct file_closer {
    void operator()(FILE* f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Reads one line as fgets into a buffer of max+1 bytes would: up to and
// including LF, at most max characters. False at the end of input with
// nothing read.
bool nl_getline(FILE* f, std::string& line, std::size_t max);
