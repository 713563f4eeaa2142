// The folder index (see fld.h).
#include "fld.h"

#include "fsio.h"
#include "head.h"
#include "ini.h"
#include "lang.h"
#include "mylock.h"
#include "nlib.h"
#include "output.h"
#include "parsedate.h"
#include "session.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "userwork.h"
#include "wild.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

const std::array<std::string_view, NHEAD> h_names{
    "_id",      "x-uidl",        "_flags",              "message-id:", "subject:",     "from:",
    "lines:",   "to:",           "date:",               "cc:",         "x-priority:",  "_pophost",
    "_remote",  "_popuser",      "bytes:",              "content-type:", "content-disposition",
    "sender:",  "reply-to:",     "zrflags:",            "resent-from:", "x-child-to",  "pop_port",
    "status:"};

fld_state g_fld;

void fld_reset() { g_fld = fld_state{}; }

namespace {

constexpr int FLD_ID_SKIP_MAX = 100000;  // ids passed over when their file exists

std::string dir_of(const std::string& path)
{
    std::size_t s = path.rfind('/');
    return s == std::string::npos ? std::string(".") : path.substr(0, s);
}

// Field values as the file holds them: no TAB, CR or LF.
void untab(std::string& s, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; i++)
        if (s[i] == '\t' || s[i] == '\r' || s[i] == '\n') s[i] = ' ';
}

bool has_word(std::string_view flags, std::string_view word)
{
    return flags.find(word) != std::string_view::npos;
}

// Lines are looked at sixteen bytes at a time: a lane of a comparison is
// -1 where the byte matches. A block read as two 64-bit words has its
// first byte lowest, which the TAB search below counts on.
static_assert(std::endian::native == std::endian::little, "the TAB search reads blocks as little-endian words");
typedef signed char bytes16 __attribute__((vector_size(16)));
constexpr std::size_t W = sizeof(bytes16);
constexpr std::size_t ROUND = 127;  // blocks a lane may count before it is added up
const bytes16 tabs16 = bytes16{} + '\t', crs16 = bytes16{} + '\r';

bytes16 load16(const char* p)
{
    bytes16 x;
    std::memcpy(&x, p, W);
    return x;
}

// The sum of the sixteen lanes of a count, each at most ROUND.
std::size_t lane_sum(bytes16 v)
{
    std::uint64_t w[2];
    std::memcpy(w, &v, sizeof w);
    constexpr std::uint64_t low = 0x00FF00FF00FF00FFull;
    const std::uint64_t t = (w[0] & low) + ((w[0] >> 8) & low) + (w[1] & low) + ((w[1] >> 8) & low);
    return static_cast<std::size_t>((t * 0x0001000100010001ull) >> 48);
}

// TABs of a text and whether it holds a CR (the pass over every line of a
// loaded index).
struct tab_count {
    std::size_t tabs = 0;
    bool cr = false;
};

tab_count count_tabs(std::string_view s)
{
    tab_count c;
    const char* p = s.data();
    std::size_t n = s.size();
    bytes16 any_cr{};
    while (n >= W) {
        bytes16 in_round{};
        const std::size_t blocks = std::min(n / W, ROUND);
        for (std::size_t b = 0; b < blocks; b++, p += W) {
            const bytes16 x = load16(p);
            in_round -= x == tabs16;
            any_cr |= x == crs16;
        }
        n -= blocks * W;
        c.tabs += lane_sum(in_round);
    }
    if (n > 0 && s.size() >= W) {
        // The rest: the last block read again from its end, the lanes
        // already counted left out.
        const bytes16 lane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        const bytes16 fresh = lane >= bytes16{} + static_cast<signed char>(W - n);
        const bytes16 x = load16(p + n - W);
        c.tabs += lane_sum(bytes16{} - ((x == tabs16) & fresh));
        any_cr |= (x == crs16) & fresh;
    } else if (n > 0) {
        // A short text, padded with NULs to a block.
        bytes16 x{};
        std::memcpy(&x, p, n);
        c.tabs += lane_sum(bytes16{} - (x == tabs16));
        any_cr |= x == crs16;
    }
    std::uint64_t w[2];
    std::memcpy(w, &any_cr, sizeof w);
    c.cr = (w[0] | w[1]) != 0;
    return c;
}

// Where field n of fields "f0<TAB>f1<TAB>..." starts (n TABs passed over);
// null when the text has fewer. The TABs of a block are taken one by one
// from its mask of matches.
const char* field_start(const char* b, const char* e, int n)
{
    std::size_t left = static_cast<std::size_t>(std::max(n, 0));
    if (left == 0) return b;
    for (; static_cast<std::size_t>(e - b) >= W; b += W) {
        for (unsigned m = nl_lane_mask(load16(b) == tabs16); m; m &= m - 1)
            if (--left == 0) return b + std::countr_zero(m) + 1;
    }
    for (; b < e; b++)
        if (*b == '\t' && --left == 0) return b + 1;
    return nullptr;
}

// Piece count and field offsets of a line, without building a record:
// the offsets of the first `want` fields (the rest of the line for the last
// piece). Returns the piece count, at most FLD_SPLIT_MAX - 5.
int scan_fields(std::string_view line, int want, std::array<std::string_view, NHEAD>& f)
{
    constexpr int max_pieces = FLD_SPLIT_MAX - NL_TOKEN_MARGIN;
    int pieces = 0;
    std::size_t start = 0;
    const char* b = line.data();
    for (;;) {
        const void* t = start < line.size() ? memchr(b + start, '\t', line.size() - start) : nullptr;
        std::size_t end = t ? static_cast<std::size_t>(static_cast<const char*>(t) - b) : line.size();
        if (pieces < want) f[pieces] = line.substr(start, end - start);
        pieces++;
        if (!t || pieces >= max_pieces) break;
        if (pieces >= want && want < NHEAD) {
            // Only the count is needed from here on.
            const std::size_t rest = count_tabs(line.substr(end + 1)).tabs;
            pieces = static_cast<int>(std::min<std::size_t>(pieces + rest + 1, max_pieces));
            break;
        }
        start = end + 1;
    }
    return std::min(pieces, max_pieces);
}

void too_few(int pieces, bool with_total)
{
    if (g_fld.too_few_logged) return;
    g_fld.too_few_logged = true;
    if (with_total)
        imsg("Error: Too few headers(%d cf %d) in rec may need rebuid indexes.\n", pieces, NHEAD);
    else
        imsg("Error: Too few headers(%d) in rec may need rebuid indexes.\n", pieces);
}

// Opens an index for reading; `missing` tells the caller it was not there.
int open_index(const std::string& path, bool& missing)
{
    missing = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    missing = true;
    return -1;
}

int create_empty_index(const std::string& path)
{
    if (!fld_writable()) return -1;
    (void)user_create_dir(path);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd;
}

std::string_view line_at(std::string_view text, std::size_t& pos)
{
    const char* b = text.data() + pos;
    const std::size_t left = text.size() - pos;
    const char* nl = static_cast<const char*>(std::memchr(b, '\n', left));
    std::size_t len = nl ? static_cast<std::size_t>(nl - b) : left;
    pos += nl ? len + 1 : left;
    if (len > 0 && b[len - 1] == '\r') len--;
    return {b, std::min(len, FLD_LINE_MAX)};
}

// The line that begins a sorted index: "#sorted", the key and the count
// of records after it, each followed by TAB (four pieces: no record).
constexpr std::string_view SORTED_MARK = "#sorted\t";

// The key and count of a line that is such a line.
bool sorted_line(std::string_view line, std::string_view& key, int& count)
{
    if (!line.starts_with(SORTED_MARK) || line.back() != '\t') return false;
    line.remove_prefix(SORTED_MARK.size());
    const std::size_t t = line.find('\t');
    if (t == 0 || t == std::string_view::npos || t + 1 >= line.size()) return false;
    key = line.substr(0, t);
    const std::string_view n = line.substr(t + 1, line.size() - t - 2);
    count = -1;
    const auto r = std::from_chars(n.data(), n.data() + n.size(), count);
    return r.ec == std::errc() && r.ptr == n.data() + n.size() && count >= 0;
}

// Sort keys, computed once per sort.
enum class key_kind { none, text, number, datetime };

struct sort_key {
    key_kind kind = key_kind::none;
    int field = 0;
    bool asc = false;
};

sort_key parse_key(std::string_view key)
{
    sort_key k;
    if (key.empty()) return k;
    if (key[0] == '-') {
        k.asc = true;
        key.remove_prefix(1);
    }
    if (key == "datetime") {
        k.kind = key_kind::datetime;
        k.field = H_DATE;
        return k;
    }
    for (int i = 0; i < NHEAD; i++)
        if (h_names[i] == key) {
            k.field = i;
            k.kind = i == H_BYTES ? key_kind::number : key_kind::text;
            return k;
        }
    return k;
}

// Text order of the sort: one leading double quote skipped, A-Z folded,
// other bytes compared as signed characters, a prefix first.
int text_cmp(std::string_view a, std::string_view b)
{
    if (!a.empty() && a[0] == '"') a.remove_prefix(1);
    if (!b.empty() && b[0] == '"') b.remove_prefix(1);
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; i++) {
        signed char x = static_cast<signed char>(charmap[static_cast<unsigned char>(a[i])]);
        signed char y = static_cast<signed char>(charmap[static_cast<unsigned char>(b[i])]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

struct keyed {
    std::vector<long long> num;  // number and datetime keys
};

keyed make_keys(const idx& index, const sort_key& k)
{
    keyed out;
    if (k.kind == key_kind::number || k.kind == key_kind::datetime) {
        out.num.resize(index.records.size());
        for (std::size_t i = 0; i < index.records.size(); i++) {
            std::string_view v = index.records[i].get(k.field);
            out.num[i] = k.kind == key_kind::number ? nl_atoi(v) : static_cast<long long>(parsedate(v));
        }
    }
    return out;
}

}  // namespace

idx_rec::idx_rec(const idx_rec& o)
    : text_(o.text_), own_(o.own_ ? std::make_unique<owned>(*o.own_) : nullptr), start_(o.start_), len_(o.len_),
      nf_(o.nf_)
{
}

idx_rec::idx_rec(idx_rec&& o) noexcept
    : text_(std::move(o.text_)), own_(std::move(o.own_)), start_(o.start_), len_(o.len_), nf_(o.nf_),
      in_order_(o.in_order_)
{
    o.clear();
}

idx_rec& idx_rec::operator=(const idx_rec& o)
{
    if (this != &o) *this = idx_rec(o);
    return *this;
}

idx_rec& idx_rec::operator=(idx_rec&& o) noexcept
{
    if (this != &o) {
        text_ = std::move(o.text_);
        own_ = std::move(o.own_);
        start_ = o.start_;
        len_ = o.len_;
        nf_ = o.nf_;
        in_order_ = o.in_order_;
        o.clear();
    }
    return *this;
}

void idx_rec::clear()
{
    text_.reset();
    own_.reset();
    start_ = 0;
    len_ = 0;
    nf_ = 0;
    in_order_ = false;
}

std::string_view idx_rec::line() const
{
    if (own_) return own_->text;
    if (!text_) return {};
    return {text_.get() + start_, len_};
}

std::string_view idx_rec::get(int field) const
{
    if (field < 0 || field >= nf_) return {};
    if (own_) {
        const auto& off = own_->off;
        // The offsets lie within the text: each field ends with its TAB.
        return std::string_view(own_->text.data() + off[field], off[field + 1] - off[field] - 1);
    }
    // A viewed line holds exactly nf_ TABs, one after each field.
    const char* b = text_.get() + start_;
    const char* e = b + len_;
    const char* f = field_start(b, e, field);
    const char* t = static_cast<const char*>(std::memchr(f, '\t', static_cast<std::size_t>(e - f)));
    return {f, static_cast<std::size_t>(t - f)};
}

std::string_view idx_rec::first_fields(int n) const
{
    const std::string_view all = line();
    if (n >= nf_) return all;
    if (n <= 0) return {};
    // Every cut below lies within the line (each field ends with its TAB).
    if (own_) return {all.data(), own_->off[n]};
    if (n == nf_ - 1) {
        // All but the last field (a rewrite without "status:").
        const std::size_t t = std::string_view(all.data(), all.size() - 1).rfind('\t');
        return {all.data(), t + 1};
    }
    const char* f = field_start(all.data(), all.data() + all.size(), n);
    return {all.data(), static_cast<std::size_t>(f - all.data())};
}

void idx_rec::make_own()
{
    if (!own_ || nf_ < NHEAD) own_fields(line(), nf_, NHEAD);
}

void idx_rec::own_fields(std::string_view fields, int nf, int to)
{
    auto o = std::make_unique<owned>();
    o->text.reserve(fields.size() + static_cast<std::size_t>(to - nf) + 16);
    o->text.assign(fields);
    o->text.append(static_cast<std::size_t>(to - nf), '\t');
    std::size_t at = 0;
    for (int i = 0; i < to; i++) {
        o->off[i] = static_cast<std::uint32_t>(at);
        at = o->text.find('\t', at) + 1;
    }
    o->off[to] = static_cast<std::uint32_t>(at);
    own_ = std::move(o);
    text_.reset();
    start_ = 0;
    len_ = 0;
    nf_ = static_cast<std::uint8_t>(to);
    in_order_ = false;
}

void idx_rec::set(int field, std::string_view value)
{
    if (field < 0 || field >= NHEAD) return;
    if (value.empty() && empty(field)) return;
    if (!value.empty() && get(field) == value && value.find_first_of("\t\r\n") == std::string_view::npos) return;
    make_own();
    in_order_ = false;
    auto& off = own_->off;
    std::string& text = own_->text;
    const std::size_t b = off[field];
    const std::size_t old_len = off[field + 1] - b - 1;
    text.replace(b, old_len, value);
    untab(text, b, b + value.size());
    const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(value.size()) - static_cast<std::ptrdiff_t>(old_len);
    for (int i = field + 1; i <= NHEAD; i++) off[i] = static_cast<std::uint32_t>(off[i] + delta);
}

int idx_rec::parse(std::string_view line, const std::shared_ptr<const char[]>& keep)
{
    clear();
    constexpr int max_pieces = FLD_SPLIT_MAX - NL_TOKEN_MARGIN;
    const tab_count c = count_tabs(line);
    const std::size_t tabs = c.tabs;
    const int pieces = static_cast<int>(std::min<std::size_t>(tabs + 1, max_pieces));
    const bool trailing = tabs < NHEAD && !line.empty() && line.back() != '\t';
    if (!trailing && !c.cr) {
        // The line as this system writes it: view (or copy) it as it stands.
        const int nf = static_cast<int>(std::min<std::size_t>(tabs, NHEAD));
        std::size_t end = line.size();
        if (tabs > NHEAD || (tabs == NHEAD && line.back() != '\t')) {
            // Pieces past the 24th field are no part of the record.
            end = static_cast<std::size_t>(field_start(line.data(), line.data() + line.size(), NHEAD) - line.data());
        }
        const std::string_view fields(line.data(), end);  // end lies within line
        nf_ = static_cast<std::uint8_t>(nf);
        if (keep && fields.size() <= UINT16_MAX && fields.data() >= keep.get() &&
            static_cast<std::size_t>(fields.data() - keep.get()) <= UINT32_MAX) {
            text_ = keep;
            start_ = static_cast<std::uint32_t>(fields.data() - keep.get());
            len_ = static_cast<std::uint16_t>(fields.size());
            return pieces;
        }
        // Copied (or too long to view): fields of its own.
        own_fields(fields, nf, nf);
        return pieces;
    }
    std::array<std::string_view, NHEAD> f;
    scan_fields(line, NHEAD, f);
    // Anything else is rebuilt field by field.
    auto o = std::make_unique<owned>();
    o->text.reserve(line.size() + NHEAD + 1);
    const int have = std::min(pieces, static_cast<int>(NHEAD));
    for (int i = 0; i < NHEAD; i++) {
        o->off[i] = static_cast<std::uint32_t>(o->text.size());
        if (i < have) o->text.append(f[i]);
        o->text.push_back('\t');
    }
    o->off[NHEAD] = static_cast<std::uint32_t>(o->text.size());
    // A CR inside a field (a file edited by hand) is no line break either.
    for (char& ch : o->text)
        if (ch == '\r') ch = ' ';
    own_ = std::move(o);
    nf_ = NHEAD;
    return pieces;
}

void rec_copy(idx_rec& dst, const idx_rec& src) { dst = src; }

int fld_parse_line(std::string_view line, idx_rec& rec) { return rec.parse(line, nullptr); }

void fld_format_line(const idx_rec& rec, int nfields, std::string& out)
{
    const int n = std::min(nfields, rec.nfields());
    out.append(rec.first_fields(n));
    out.append(static_cast<std::size_t>(nfields - n), '\t');
    out.push_back('\n');
}

int idx_add(idx& index, const idx_rec& rec)
{
    if (index.capacity == 0) {
        index.capacity = IDX_CAPACITY;
        index.records.reserve(IDX_CAPACITY);
    }
    if (index.count() + IDX_SPARE > index.capacity) {
        emsg(lang_get("E34: Folder size exceeded %d  %d"), index.count() + IDX_SPARE, index.capacity);
        return -1;
    }
    index.records.push_back(rec);
    return index.count() - 1;
}

void idx_free(idx& index)
{
    index.records.clear();
    index.records.shrink_to_fit();
    index.capacity = 0;
    index.sorted_by.clear();
}

void fld_push()
{
    g_fld.top_id.reset();
    g_fld.pstack = std::move(g_fld.mainidx);
    g_fld.pstack_fld = g_fld.curfld;
    g_fld.pushed = true;
    g_fld.mainidx = idx{};
}

void fld_pop()
{
    g_fld.top_id.reset();
    g_fld.mainidx = std::move(g_fld.pstack);
    g_fld.pstack = idx{};
    if (g_fld.pushed) g_fld.curfld = g_fld.pstack_fld;
    g_fld.pushed = false;
}

int rec_id(const idx_rec& rec) { return nl_atoi(rec.get(H_ID)); }

int fld_findid(int id)
{
    const auto& r = g_fld.mainidx.records;
    for (std::size_t i = 0; i < r.size(); i++)
        if (rec_id(r[i]) == id) return static_cast<int>(i);
    return -1;
}

idx_rec* fld_getrec(int pos)
{
    if (pos < 0 || pos >= g_fld.mainidx.count()) return nullptr;
    return &g_fld.mainidx.records[static_cast<std::size_t>(pos)];
}

int fld_get_id(int pos)
{
    const idx_rec* r = fld_getrec(pos);
    return r ? rec_id(*r) : -1;
}

bool fld_get_remote(int pos)
{
    const idx_rec* r = fld_getrec(pos);
    return r && !r->get(H_REMOTE).empty() && r->get(H_REMOTE)[0] == '1';
}

std::string_view fld_get_uidl(int pos)
{
    const idx_rec* r = fld_getrec(pos);
    return r ? r->get(H_XUIDL) : std::string_view();
}


bool fld_num_ok(int n) { return n >= FLD_NUM_MIN && n <= FLD_NUM_MAX; }

bool fld_writable()
{
    if (g_mylock.g_read_only) return false;
    return g_fld.proved || g_session.checked == 1;
}

void fld_proved()
{
    g_fld.proved = true;
    if (g_session_hooks.proved) g_session_hooks.proved();
}

int fld_readxov(int n)
{
    idx_free(g_fld.mainidx);
    g_fld.top_id.reset();
    g_fld.too_few_logged = false;
    g_fld.curfld = n;
    if (!fld_num_ok(n)) {
        f_error(lang_get("Folder %d does not exist"), n);
        return 0;
    }
    const std::string path = user_fld_file(n, "index.dat");
    bool missing = false;
    nl_fd fd(open_index(path, missing));
    if (missing) {
        // The index is replaced by a rename, never removed first: a missing
        // one is new, or was lost and is made again from the messages.
        const std::string dir = dir_of(path);
        if (nl_file_exists(dir) && wild_find_any(dir, "m_*.dat")) {
            imsg("No index but some messages %s so rebuilding", path.c_str());
            fld_idx_rebuild(n);
            if (!nl_file_exists(path) && fld_writable()) imsg("Rebuild index failed for %s", path.c_str());
            return 1;
        }
        fd.reset(create_empty_index(path));
        if (!fd) {
            if (!fld_writable()) return 1;  // an empty folder, seen read-only
            f_error(lang_get("Error %d reading index for folder %s:%s"), errno, path.c_str(),
                    strerror(errno));
            return 0;
        }
    }
    if (!fd) {
        f_error(lang_get("Error %d reading index for folder %s:%s"), errno, path.c_str(),
                strerror(errno));
        return 0;
    }
    std::size_t size = 0;
    const std::shared_ptr<const char[]> file = fd_map_shared(fd.get(), static_cast<std::size_t>(FLD_FILE_MAX), size);
    if (!file) {
        f_error(lang_get("Error %d reading index for folder %s:%s"), errno, path.c_str(),
                strerror(errno));
        return 0;
    }
    std::string_view text(file.get(), size);
    idx& index = g_fld.mainidx;
    index.capacity = IDX_CAPACITY;
    index.records.reserve(IDX_CAPACITY);
    std::size_t pos = 0;
    std::string_view sorted_key;
    int sorted_count = -1;
    {
        std::size_t first = 0;
        if (sorted_line(line_at(text, first), sorted_key, sorted_count)) pos = first;
    }
    while (pos < text.size()) {
        std::string_view line = line_at(text, pos);
        if (line.empty()) continue;
        if (index.count() + IDX_SPARE > index.capacity) {
            emsg(lang_get("E34: Folder size exceeded %d  %d"), index.count() + IDX_SPARE, index.capacity);
            break;
        }
        index.records.emplace_back();
        int pieces = index.records.back().parse(line, file);
        if (pieces < NHEAD) too_few(pieces, true);
        if (pieces < FLD_MIN_PIECES) index.records.pop_back();
    }
    // Nothing was added after the sorted records: they are in order.
    if (sorted_count == index.count() && sorted_count > 0) {
        index.sorted_by = sorted_key;
        for (idx_rec& r : index.records) r.set_in_order();
    }
    if (ini_log("index")) imsg("Read index %d %s, %d lines\n", n, path.c_str(), index.count());
    return 1;
}

// The loops over a whole index (the folder list's counts, the sort check)
// keep their small helpers inline, whatever the size of this file.
[[gnu::flatten]] int fld_read_stats(int n, int stats[4])
{
    stats[0] = stats[1] = stats[2] = stats[3] = 0;
    if (!fld_num_ok(n)) return 0;
    const std::string path = user_fld_file(n, "index.dat");
    bool missing = false;
    nl_fd fd(open_index(path, missing));
    if (missing) {
        fd.reset(create_empty_index(path));
        if (!fd && !fld_writable()) return 1;
    }
    std::size_t size = 0;
    std::shared_ptr<const char[]> file;
    if (fd) file = fd_map_shared(fd.get(), static_cast<std::size_t>(FLD_FILE_MAX), size);
    if (!file) {
        f_error(lang_get("Error %d reading index for folder %s"), errno, path.c_str());
        return 0;
    }
    std::string_view text(file.get(), size);
    long long bytes = 0;
    std::size_t pos = 0;
    std::array<std::string_view, NHEAD> f;
    g_fld.too_few_logged = false;
    {
        std::size_t first = 0;
        std::string_view key;
        int count = 0;
        if (sorted_line(line_at(text, first), key, count)) pos = first;
    }
    while (pos < text.size()) {
        std::string_view line = line_at(text, pos);
        if (line.empty()) continue;
        int pieces = scan_fields(line, H_BYTES + 1, f);
        if (pieces < NHEAD) too_few(pieces, false);
        if (pieces < FLD_MIN_PIECES) continue;
        stats[0]++;
        bytes += nl_atoi(f[H_BYTES]);
        if (has_word(f[H_FLAGS], "unseen,")) stats[3]++;
        if (!has_word(f[H_FLAGS], "read,")) stats[2]++;
    }
    stats[1] = static_cast<int>(std::min<long long>(bytes / 1024, INT32_MAX));
    return 1;
}

bool fld_same_message(const idx_rec& a, const idx_rec& b)
{
    auto same = [](std::string_view x, std::string_view y) { return x.empty() || y.empty() || x == y; };
    return !a.empty(H_MSGID) && a.get(H_MSGID) == b.get(H_MSGID) && same(a.get(H_XUIDL), b.get(H_XUIDL)) &&
           same(a.get(H_POPHOST), b.get(H_POPHOST)) && same(a.get(H_POPUSER), b.get(H_POPUSER));
}

int fld_isdup(const idx_rec& rec)
{
    idx& index = g_fld.mainidx;
    std::string_view mid = rec.get(H_MSGID);
    if (mid.empty()) return 0;
    for (const idx_rec& r : index.records) {
        if (!fld_same_message(r, rec)) continue;
        for (idx_rec& k : index.records)
            if (k.get(H_MSGID) == mid) flag_add(k, "rkeep,");
        return 1;
    }
    return 0;
}

fld_dups::fld_dups()
{
    const auto& r = g_fld.mainidx.records;
    by_msgid_.reserve(r.size());
    for (std::size_t i = 0; i < r.size(); i++)
        if (!r[i].empty(H_MSGID)) by_msgid_[std::string(r[i].get(H_MSGID))].push_back(static_cast<int>(i));
}

int fld_dups::isdup(const idx_rec& rec)
{
    std::string_view mid = rec.get(H_MSGID);
    if (mid.empty()) return 0;
    auto it = by_msgid_.find(std::string(mid));
    if (it == by_msgid_.end()) return 0;
    auto& r = g_fld.mainidx.records;
    for (int pos : it->second) {
        if (!fld_same_message(r[static_cast<std::size_t>(pos)], rec)) continue;
        for (int k : it->second) flag_add(r[static_cast<std::size_t>(k)], "rkeep,");
        return 1;
    }
    return 0;
}

void fld_dups::added()
{
    const auto& r = g_fld.mainidx.records;
    if (!r.empty() && !r.back().empty(H_MSGID))
        by_msgid_[std::string(r.back().get(H_MSGID))].push_back(static_cast<int>(r.size() - 1));
}

int fld_addxov_mem(idx_rec& rec, bool skip_taken)
{
    idx& index = g_fld.mainidx;
    if (!fld_writable() || !g_userio.gotinfo) {
        imsg("Folder append refused for fld=%d: the request may not write", g_fld.curfld);
        return -1;
    }
    if (index.count() + IDX_SPARE > IDX_CAPACITY) {
        emsg(lang_get("E34: Folder size exceeded %d  %d"), index.count() + IDX_SPARE, IDX_CAPACITY);
        return -1;
    }
    // The counter may lag behind the folder (settings put back from a
    // copy, or not saved by a request that died): an id that a record of
    // the folder or a message file has is never handed out again.
    if (!g_fld.top_id) {
        int top = -1;
        for (const idx_rec& r : index.records) top = std::max(top, rec_id(r));
        g_fld.top_id = top;
    }
    int id = std::max({g_user.xnextid, 0, *g_fld.top_id + 1});
    for (int i = 0; skip_taken && i < FLD_ID_SKIP_MAX && nl_file_exists(fld_item(g_fld.curfld, id)); i++) id++;
    g_fld.top_id = id;
    user_note_id(id);
    user_changed();
    rec.set(H_ID, std::to_string(id));
    idx_add(index, rec);
    return id;
}

int fld_append_lines(int n, std::string_view lines, bool durable)
{
    const std::string path = user_fld_file(n, "index.dat");
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    user_work_begin();
    nl_fd fd = userdir_open(path, flags);
    if (!fd) {
        emsg(lang_get("E35: Could not create %s %s\n"), path.c_str(), strerror(errno));
        user_work_keep();
        return 0;
    }
    // Readers map the file, so it is never cut short in place: a line that a
    // failed append left unfinished is ended here before new lines follow.
    std::string text;
    struct stat st{};
    char last = '\n';
    if (fstat(fd.get(), &st) == 0 && st.st_size > 0 && pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
        text.reserve(lines.size() + 1);
        text.push_back('\n');
    }
    text.append(lines);
    if (!nl_write_all(fd.get(), text) || (durable && fsync(fd.get()) != 0) || !fd.close()) {
        emsg(lang_get("E35: Could not create %s %s\n"), path.c_str(), strerror(errno));
        user_work_keep();
        return 0;
    }
    // The directory too: the index's name, and the message files put there
    // before it.
    if (durable) (void)dir_sync(path);
    return 1;
}

int fld_addxov(idx_rec& rec)
{
    if (fld_isdup(rec)) return -1;
    int id = fld_addxov_mem(rec);
    if (id < 0) return -1;
    std::string line;
    fld_format_line(g_fld.mainidx.records.back(), NHEAD, line);
    if (!fld_append_lines(g_fld.curfld, line)) {
        g_fld.mainidx.records.pop_back();
        return -1;
    }
    return id;
}

int fld_write(int n)
{
    const int nfields = ini_true(INI_EXTENDED_INDEX) ? NHEAD : NHEAD - 1;
    imsg("Folder index write fld=%d %d", n, nfields);
    if (!fld_num_ok(n)) return 0;
    if (!fld_writable()) {
        imsg("Folder index write refused for fld=%d: the request may not write", n);
        return 0;
    }
    const std::string path = user_fld_file(n, "index.dat");
    std::string tmpl = path + ".XXXXXX";
    user_work_begin();
    // A rewrite that does not reach the disk may leave what the request
    // changed before it (files gone, files moved) unlisted or listed twice:
    // the next request's repair settles it.
    nl_scope_exit unfinished([] { user_work_keep(); });
    nl_fd fd = userdir_mkstemp(tmpl);
    if (!fd) {
        emsg(lang_get("E35: Could not create %s %s\n"), tmpl.c_str(), strerror(errno));
        return 0;
    }
    std::string text;
    std::size_t total = 0;
    for (const idx_rec& r : g_fld.mainidx.records) total += r.line().size() + 2;
    text.reserve(total + SORTED_MARK.size() + 32);
    // Records in the order of the user's sort key say so, for the next load
    // (a test of only what changed since the index was known in order).
    const idx& index = g_fld.mainidx;
    const std::string_view key = g_user.sort_on;
    const bool sorted = !index.sorted_by.empty() && index.sorted_by == key && idx_sorted(index, key) &&
                        key.find_first_of("\t\r\n") == std::string_view::npos;
    // The count, written once it is known, in a room of five digits (a
    // folder holds at most FLD_MAX_RECORDS).
    constexpr std::size_t COUNT_ROOM = 5;
    static_assert(FLD_MAX_RECORDS < 100000);
    std::size_t count_at = 0;
    if (sorted) {
        text.append(SORTED_MARK);
        text.append(key);
        text += '\t';
        count_at = text.size();
        text.append(COUNT_ROOM, '0');
        text.append("\t\n");
    }
    int written = 0;
    for (const idx_rec& r : index.records)
        if (!has_word(r.get(H_FLAGS), "deleted,")) {
            fld_format_line(r, nfields, text);
            written++;
        }
    if (sorted && written == 0) text.clear();
    if (sorted && written > 0) {
        const std::string digits = std::to_string(written);
        text.replace(count_at + COUNT_ROOM - digits.size(), digits.size(), digits);
    }
    // The new file is on disk before its name replaces the old one, so a
    // crash leaves the old index or the new one, never an empty file.
    if (!nl_write_all(fd.get(), text) || fsync(fd.get()) != 0 || !fd.close()) {
        int e = errno;
        unlink(tmpl.c_str());
        f_error(lang_get("Could not write index %s"), strerror(e));
        return 0;
    }
    for (int attempt = 1;; attempt++) {
        if (rename(tmpl.c_str(), path.c_str()) == 0) break;
        imsg("rename of index file %s failed", tmpl.c_str());
        if (attempt == FLD_RENAME_TRIES) {
            int e = errno;
            unlink(tmpl.c_str());
            f_error(lang_get("Could not write index %s"), strerror(e));
            return 0;
        }
        usleep(FLD_RENAME_WAIT_MS * 1000);
    }
    (void)dir_sync(path);
    unfinished.dismiss();
    return 1;
}

int fld_delrec(int pos)
{
    if (pos < 0) return 0;
    if (pos >= g_fld.mainidx.count()) {
        emsg(lang_get("E38: Delete past end of folder %d\n"), pos);
        return 0;
    }
    g_fld.mainidx.records[static_cast<std::size_t>(pos)].set(H_FLAGS, "deleted,");
    return 1;
}

int fld_killrec(int pos)
{
    if (!fld_delrec(pos)) return 0;
    auto& r = g_fld.mainidx.records;
    r.erase(r.begin() + pos);
    return 1;
}

int fld_purge_deleted()
{
    auto& r = g_fld.mainidx.records;
    auto it = std::remove_if(r.begin(), r.end(), [](const idx_rec& x) { return has_word(x.get(H_FLAGS), "deleted,"); });
    int n = static_cast<int>(r.end() - it);
    r.erase(it, r.end());
    return n;
}

void idx_sort(idx& index, std::string_view key)
{
    if (index.capacity == 0) return;
    const sort_key k = parse_key(key);
    if (k.kind == key_kind::none) return;
    const std::size_t n = index.records.size();
    std::vector<std::size_t> order(n);
    if (k.kind == key_kind::text) {
        std::vector<std::string_view> texts(n);
        for (std::size_t i = 0; i < n; i++) texts[i] = index.records[i].get(k.field);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            int c = text_cmp(texts[a], texts[b]);
            return k.asc ? c < 0 : c > 0;
        });
    } else {
        // Numbers sort as (key, position) pairs: the position keeps equal
        // keys in file order.
        const keyed keys = make_keys(index, k);
        std::vector<std::pair<long long, std::size_t>> pairs(n);
        for (std::size_t i = 0; i < n; i++) pairs[i] = {k.asc ? keys.num[i] : -keys.num[i], i};
        std::sort(pairs.begin(), pairs.end());
        for (std::size_t i = 0; i < n; i++) order[i] = pairs[i].second;
    }
    // The records follow the order in place, cycle by cycle: no second
    // array of records to allocate and fill.
    std::vector<char> done(order.size(), 0);
    for (std::size_t start = 0; start < order.size(); start++) {
        if (done[start] || order[start] == start) continue;
        idx_rec held = std::move(index.records[start]);
        std::size_t at = start;
        for (;;) {
            done[at] = 1;
            const std::size_t from = order[at];
            if (from == start) {
                index.records[at] = std::move(held);
                break;
            }
            index.records[at] = std::move(index.records[from]);
            at = from;
        }
    }
    index.sorted_by = key;
    for (idx_rec& r : index.records) r.set_in_order();
}

[[gnu::flatten]] int idx_sorted(const idx& index, std::string_view key)
{
    if (index.capacity == 0) return 1;
    const sort_key k = parse_key(key);
    if (k.kind == key_kind::none) return 1;
    const auto& r = index.records;
    auto out_of_order = [&k](int c) { return k.asc ? c > 0 : c < 0; };
    // Records that stand in order under this key need no look: only the
    // pairs with one of the others in them (changed or added since).
    const bool known = index.sorted_by == key;
    auto looked_at = [&](std::size_t i) { return !known || !r[i - 1].in_order() || !r[i].in_order(); };
    if (k.kind == key_kind::text) {
        for (std::size_t i = 1; i < r.size(); i++)
            if (looked_at(i) && out_of_order(text_cmp(r[i - 1].get(k.field), r[i].get(k.field)))) return 0;
        return 1;
    }
    // One key per record, each computed once, compared with the one before.
    auto number = [&k](const idx_rec& x) {
        const std::string_view v = x.get(k.field);
        return k.kind == key_kind::number ? static_cast<long long>(nl_atoi(v)) : static_cast<long long>(parsedate(v));
    };
    long long prev = 0;
    std::size_t prev_at = SIZE_MAX;  // the record prev is the key of
    for (std::size_t i = 1; i < r.size(); i++) {
        if (!looked_at(i)) continue;
        if (prev_at != i - 1) prev = number(r[i - 1]);
        const long long cur = number(r[i]);
        if (out_of_order(prev < cur ? -1 : prev > cur ? 1 : 0)) return 0;
        prev = cur;
        prev_at = i;
    }
    return 1;
}

bool idx_mark_sorted(idx& index, std::string_view key)
{
    if (index.capacity == 0 || parse_key(key).kind == key_kind::none) return false;
    if (index.sorted_by == key && std::all_of(index.records.begin(), index.records.end(),
                                              [](const idx_rec& r) { return r.in_order(); }))
        return false;
    index.sorted_by = key;
    for (idx_rec& r : index.records) r.set_in_order();
    return true;
}

// ---------------------------------------------------------------- flags, message files

namespace {

// Flag words a stored message may bring into its record at a rebuild: none
// that deletes it, fetches it again, hides it or sends it elsewhere.
constexpr std::string_view mail_flags[] = {"unseen,", "read,", "file,", "replied,", "forwarded,", "bad,", "xdel,"};

std::string flags_from_mail(std::string_view text)
{
    std::string out;
    while (!text.empty()) {
        std::size_t c = text.find(',');
        std::string_view word = text.substr(0, c == std::string_view::npos ? text.size() : c + 1);
        text.remove_prefix(word.size());
        while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.remove_prefix(1);
        for (std::string_view ok : mail_flags)
            if (word == ok && out.find(ok) == std::string::npos) out.append(ok);
    }
    return out;
}

// A decimal number that is all of text (no sign, no blanks), in int range.
bool whole_number(std::string_view text, int& out)
{
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long long v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    if (v > INT32_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

// The header block of a message file: lines cut at their first CR or LF
// and at MSG_HEAD_LINE_MAX characters, up to the first empty line.
std::vector<std::string> read_head(int fd)
{
    std::vector<std::string> lines;
    std::string line;
    char chunk[8192];
    bool cut = false;  // past the first CR, or past the length limit
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const char* p = chunk;
        const char* const end = chunk + got;
        while (p < end) {
            // The stretch up to the next CR or LF is taken in one piece.
            const char* q = p;
            while (q < end && *q != '\n' && *q != '\r') q++;
            if (!cut) {
                const std::size_t room = MSG_HEAD_LINE_MAX - std::min(line.size(), MSG_HEAD_LINE_MAX);
                const std::size_t run = static_cast<std::size_t>(q - p);
                line.append(p, std::min(run, room));
                if (run > room) cut = true;
            }
            if (q == end) break;
            if (*q == '\r') {
                cut = true;
            } else {
                if (line.empty()) return lines;
                lines.push_back(std::move(line));
                line.clear();
                cut = false;
            }
            p = q + 1;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// The fields a message's own headers may fill at a rebuild: never the
// system's "_" fields or the delivering account's port.
bool header_field(int i) { return i != H_ID && h_names[i][0] != '_' && i != H_POP_PORT; }

long long file_size(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

void flag_add(std::string& flags, std::string_view word)
{
    if (flags.find(word) != std::string::npos) return;
    std::string n(word);
    n.append(flags);
    if (n.size() > FLAGS_MAX) n.resize(FLAGS_MAX);
    flags = std::move(n);
}

int flag_remove(std::string& flags, std::string_view word)
{
    if (word.empty()) return 0;
    std::size_t p = flags.find(word);
    if (p == std::string::npos) return 0;
    flags.erase(p, word.size());
    return 1;
}

void flag_add(idx_rec& rec, std::string_view word)
{
    if (rec.get(H_FLAGS).find(word) != std::string_view::npos) return;
    std::string f = rec.str(H_FLAGS);
    flag_add(f, word);
    rec.set(H_FLAGS, f);
}

int flag_remove(idx_rec& rec, std::string_view word)
{
    std::string f = rec.str(H_FLAGS);
    if (!flag_remove(f, word)) return 0;
    rec.set(H_FLAGS, f);
    return 1;
}

bool flag_has(const idx_rec& rec, std::string_view word)
{
    return rec.get(H_FLAGS).find(word) != std::string_view::npos;
}

std::string fld_item(int folder, int id) { return user_fld_file(folder, "m_" + std::to_string(id) + ".dat"); }

std::string fld_placeholder_text(const idx_rec& rec, std::string_view explanation)
{
    std::string t;
    if (!rec.empty(H_SUBJECT)) t.append("Subject: ").append(rec.get(H_SUBJECT)).append("\n");
    if (!rec.empty(H_DATE)) t.append("Date: ").append(rec.get(H_DATE)).append("\n");
    if (!rec.empty(H_FROM)) t.append("From: ").append(rec.get(H_FROM)).append("\n");
    t.append(PLACEHOLDER_FLAGS).append("\n\n");
    std::string e(explanation);
    for (char& c : e)
        if (c == '\r' || c == '\n') c = ' ';
    t.append(e).append("\n");
    return t;
}

bool fld_is_placeholder(std::string_view text)
{
    if (text.size() > PLACEHOLDER_MAX) return false;
    constexpr std::string_view heads[] = {"Subject: ", "Date: ", "From: "};
    std::size_t next = 0;  // the first of heads that may still come
    for (;;) {
        std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return false;
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        if (line == PLACEHOLDER_FLAGS) break;
        bool ok = false;
        for (std::size_t i = next; i < std::size(heads) && !ok; i++)
            if (line.starts_with(heads[i])) {
                ok = true;
                next = i + 1;
            }
        if (!ok) return false;
    }
    // The empty line, then one explanation line and the end of the file.
    if (!text.starts_with("\n")) return false;
    text.remove_prefix(1);
    std::size_t nl = text.find('\n');
    return nl != std::string_view::npos && nl + 1 == text.size();
}

void rec_header_line(idx_rec& rec, std::string_view line, int& last)
{
    if (line.empty()) return;
    std::string value;
    if (line[0] == ' ' || line[0] == '\t') {
        // A continuation belongs to the line before it, and only when that
        // line filled a field.
        if (last >= 0) {
            value = rec.str(last);
            if (head_catv(value, line)) rec.set(last, value);
        }
        return;
    }
    last = -1;
    // The first header of a name counts; a later one of the same name (and
    // its continuation) is passed over.
    int field = -1;
    for (int i = H_XUIDL; i < NHEAD && field < 0; i++)
        if (header_field(i) && head_getv(h_names[i], value, line)) field = i;
    if (field < 0 && head_getv("priority:", value, line)) field = H_PRIORITY;
    if (field >= 0 && rec.empty(field)) {
        rec.set(field, value);
        last = field;
    }
}

void rec_from_headers(int fd, idx_rec& rec, std::string& mail_flags)
{
    int last = -1;
    for (const std::string& line : read_head(fd)) {
        if (line.starts_with("Tarvel_flags:")) {
            last = -1;
            std::string_view rest = std::string_view(line).substr(std::min<std::size_t>(14, line.size()));
            imsg("rebuild_index: Using tarvel_flags found in msg = %.*s\n", static_cast<int>(rest.size()), rest.data());
            mail_flags = flags_from_mail(rest);
            continue;
        }
        rec_header_line(rec, line, last);
    }
}

fld_file fld_rec_from_file(const std::string& path, int id, idx_rec& rec, long long& size)
{
    rec.clear();
    size = 0;
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st{};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        imsg("Can't open %s\n", path.c_str());
        return fld_file::unreadable;
    }
    imsg("Processing file %s\n", path.c_str());
    size = static_cast<long long>(st.st_size);
    if (st.st_size <= static_cast<off_t>(PLACEHOLDER_MAX)) {
        std::string whole;
        if (fd_read_all(fd.get(), whole, PLACEHOLDER_MAX) && fld_is_placeholder(whole)) return fld_file::placeholder;
        lseek(fd.get(), 0, SEEK_SET);
    }
    std::string flags;
    rec_from_headers(fd.get(), rec, flags);
    rec.set(H_FLAGS, flags);
    rec.set(H_ID, std::to_string(id));
    rec.set(H_BYTES, std::to_string(st.st_size));
    if (rec.empty(H_XUIDL))
        rec.set(H_XUIDL, !rec.empty(H_MSGID) ? rec.get(H_MSGID) : !rec.empty(H_DATE) ? rec.get(H_DATE) : std::string_view(std::to_string(id)));
    if (rec.empty(H_SUBJECT)) rec.set(H_SUBJECT, lang_get("(no subject)"));
    if (rec.empty(H_MSGID)) rec.set(H_MSGID, rec.get(H_XUIDL));
    const int slot = g_user.xpop_cur >= 0 && g_user.xpop_cur < POP_MAX ? g_user.xpop_cur : 0;
    rec.set(H_REMOTE, "0");
    rec.set(H_POPHOST, g_user.xpop_name[slot].value_or(""));
    rec.set(H_POPUSER, g_user.xpop_user[slot]);
    rec.set(H_POP_PORT, user_pop_port(slot));
    return fld_file::message;
}

long fld_idx_rebuild(int n)
{
    idx_free(g_fld.mainidx);
    g_fld.top_id.reset();
    g_fld.curfld = n;
    if (!fld_num_ok(n)) return 0;
    const std::string index_path = user_fld_file(n, "index.dat");
    const std::string dir = index_path.substr(0, index_path.rfind('/'));
    std::vector<std::string> names;
    struct stat dst{};
    if (stat(dir.c_str(), &dst) == 0) wild_find2(dir, "m_*.dat", names, REBUILD_LIST_MAX);
    imsg("Create new index for folder %d %d files\n", n, static_cast<int>(names.size()));

    // Arrival order: by id, so that the rebuilt folder lists as it did.
    std::vector<std::pair<int, std::string>> files;
    for (std::string& name : names) {
        strlwr(name);
        int id = 0;
        if (!name.starts_with("m_") || !name.ends_with(".dat") ||
            !whole_number(std::string_view(name).substr(2, name.size() - 6), id))
            continue;
        files.emplace_back(id, std::move(name));
    }
    std::sort(files.begin(), files.end());
    if (files.size() > static_cast<std::size_t>(FLD_MAX_RECORDS)) files.resize(FLD_MAX_RECORDS);

    const bool writable = fld_writable();
    idx& index = g_fld.mainidx;
    index.capacity = IDX_CAPACITY;
    index.records.reserve(IDX_CAPACITY);
    long total = 0;
    for (const auto& [id, name] : files) {
        const std::string path = dir + "/" + name;
        idx_rec rec;
        long long size = 0;
        switch (fld_rec_from_file(path, id, rec, size)) {
        case fld_file::unreadable:
            continue;
        case fld_file::placeholder:
            // Its body is still on the server: the next fetch lists it
            // again as new mail.
            imsg("rebuild_index: rbody msg delete and skip\n");
            if (writable) fld_remove_file(path);
            continue;
        case fld_file::message:
            break;
        }
        if (id >= g_user.xnextid) {
            user_note_id(id);
            user_changed();
        }
        index.records.push_back(std::move(rec));
        total += static_cast<long>(size);
    }
    fld_write(n);
    return total;
}

int fld_remove_file(const std::string& path)
{
    if (path.empty()) return 0;
    user_work_begin();
    long long size = file_size(path);
    if (size > 0) {
        imsg("Diskuse %d - %d removed %s", g_user.xdiskuse, static_cast<int>(size), path.c_str());
        user_add_diskuse(-size);
        if (g_user.xdiskuse < 0) {
            imsg("Error: Diskuse negative recalculated");
            fld_recalc_diskuse();
        }
    }
    int r = unlink(path.c_str());
    if (r != 0 && size > 0) {
        int e = errno;
        user_add_diskuse(size);
        errno = e;
    }
    return r;
}

void fld_recalc_diskuse()
{
    long long kb = 0;
    for (int i = 0; i < g_user.nxfld && i < FLD_MAX; i++) {
        if (!g_user.xfld_name[i]) continue;
        int stats[4];
        if (fld_read_stats(i, stats)) kb += stats[1];
    }
    user_set_diskuse(kb * 1024);
}
