// The Varrow data file: "vuser.dat" in the user's directory, which the
// outside Varrow service (introductions for unknown senders, held messages,
// friend and hostile lists, periodic reports) shares with this system, and
// the site's defaults "vdefault.dat" in the work area. The file's format is
// the whole interface between the two.
//
// The file is text, one "key value" line each (CR LF line ends), in any
// order; a line's key is the text before its first blank. Scalars take the
// last line of their key; list items are every line of their key, in file
// order; lines without a blank, comments and keys this system does not know
// are passed over. A record read from a file keeps every line of it whole
// (with its line end), and a write changes only the lines of the fields that
// differ from what the file held: the service's own lines, comments, lines
// of any length and entries this reader cannot take all stay as they were,
// so an unchanged record is written back byte for byte. A record that came
// from no file is written whole in the order of vuser_text.
//
// A write replaces the file through a temporary file in its directory
// (fsync, then rename), keeping the old file's mode. Callers hold the
// user's lock; the outside service takes no lock of this system, so a write
// of the service between this system's read and write is lost.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t VUSER_TEXT_MAX = 511;    // smtp_address, an intro_header word
constexpr std::size_t VUSER_PATH_MAX = 511;    // vuser_file, vuser_default
constexpr std::size_t VUSER_FILE_MAX = 8u << 20;  // a larger file is not read
constexpr int VUSER_ID_MAX = 32000;            // report_id, offer_id: 1..VUSER_ID_MAX
inline constexpr const char* VUSER_LIBRARY = "VCOM2 v1.2c";

// Defaults of a new record.
constexpr int VUSER_CHECK_MINS = 60;
constexpr int VUSER_REPORT_DAYS = 5;
constexpr int VUSER_HOLD_DAYS = 5;

// An introduction offer sent: a word and three numbers of the service.
struct vuser_intro_hdr {
    std::string word;
    int n1 = 0, n2 = 0, n3 = 0;
    bool operator==(const vuser_intro_hdr&) const = default;
};

struct vuser_rec {
    std::string smtp_address;  // the relay the service sends through
    int last_check = 0;        // seconds since 1970
    int check_mins = 0;
    int last_report = 0;       // seconds since 1970
    int report_days = 0;
    int hold_days = 0;
    int intros_sent = 0;
    int report_id = 0;
    int offer_id = 0;
    std::vector<std::string> offer;  // introduction offers
    std::vector<std::string> mpoh;   // messages placed on hold
    std::vector<std::string> report;
    std::vector<std::string> nir;    // notifications of introduction received
    std::vector<std::string> nirm;   // the same, without messages
    std::vector<std::string> ifoa;   // friends to inform of acceptance
    int hostiles_removed = 0;
    int current_held = 0;
    std::vector<std::string> friends;  // key "friend"
    std::vector<std::string> gen_friend;
    std::vector<std::string> hostile;
    std::vector<std::string> gen_hostile;
    std::vector<vuser_intro_hdr> intro_header;
    int dirty = 0;  // the record differs from the file
    // The file as read: every line whole, with its line end.
    std::vector<std::string> lines;
    bool from_file = false;
};

// The record of this request.
extern vuser_rec g_vuser;
void vuser_reset();

// Empties rec and sets the defaults (check_mins 60, report_days 5,
// hold_days 5, no lists, no file); 0 when rec is null, else 1.
int vuser_init(vuser_rec* rec);
// Reads the file at path into rec (initialised first). 1 when read; -1 when
// there is no file; 0 when a file is there but cannot be read (logged), rec
// then holds the defaults. A record without report_id or offer_id gets a
// number from 1 to VUSER_ID_MAX for it and is marked dirty.
[[nodiscard]] int vuser_read(vuser_rec& rec, const std::string& path);
// Parses the text of a file into rec (initialised first), keeping its
// lines; no ids are drawn. vuser_read is this on the file's bytes.
void vuser_parse(vuser_rec& rec, std::string_view text);
// What a write of rec puts into the file; writer names the program in the
// first line of a file written whole.
std::string vuser_text(const vuser_rec& rec, std::string_view writer);
// Writes rec to path when it is dirty (1 without touching anything when
// not). 1 on success, 0 on failure (logged; the old file stays). The dirty
// flag stays as it was; rec then holds the lines written.
[[nodiscard]] int vuser_write(vuser_rec& rec, const std::string& path, std::string_view writer);
// Empties every list of rec.
void vuser_clear(vuser_rec& rec);

// "vuser.dat" in the directory of user id `user`.
std::string vuser_file(std::string_view user);
// "vdefault.dat" in the work area.
std::string vuser_default();
