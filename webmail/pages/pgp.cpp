// The PGP key pages (see pgp.h).
#include "pgp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <cstring>

#include "addr.h"
#include "cgilib.h"
#include "encode.h"
#include "fld.h"
#include "fldcmd.h"
#include "fldops.h"
#include "fsio.h"
#include "lang.h"
#include "msgfile.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "send.h"
#include "session.h"
#include "template.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "var.h"
#include "wpgp.h"

pgp_state g_pgp;

void pgp_reset() { g_pgp = pgp_state{}; }

namespace {

constexpr const char* NO_ENCRYPTION = "(no encryption)";

// A text of the form as one argument for the engine: no line ends or NUL.
std::string one_line(std::string_view text, std::size_t max)
{
    std::string out;
    for (char c : text.substr(0, max))
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    return out;
}

// The message number of the request's `item`; false (with a page error)
// for anything but a number.
bool take_item(int& id)
{
    const std::string& item = form_find("item");
    if (nl_parse_int(item, 0, INT_MAX, id)) return true;
    f_error(lang_get("No such message %s\n"), item.c_str());
    return false;
}

// The number N of the first form field "prefix" + N. 0 when the form has
// no such field; -1 (with a page error) when what follows is no number.
int button_number(std::string_view prefix, int& n)
{
    const std::string* name = form_findn(prefix);
    if (!name) return 0;
    if (nl_parse_int(std::string_view(*name).substr(prefix.size()), 0, INT_MAX, n)) return 1;
    f_error(lang_get("No such key %s\n"), name->c_str());
    return -1;
}

// The key id of the key list's row n.
std::string row_key(int n) { return form_find("cmd_keyuid_" + std::to_string(n)).substr(0, KEY_UID_MAX); }

}  // namespace

std::string pgp_ring_dir() { return user_fname("pgp"); }

void pgp_ring_add(std::string_view uid, std::string_view name)
{
    if (g_pgp.ring.size() >= RING_MAX) return;
    g_pgp.ring.emplace_back(uid, name);
}

void pgp_ring_read()
{
    nl_fd fd(open(user_fname("ring.txt").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return;
    std::string text;
    if (!fd_read_all(fd.get(), text, RING_FILE_MAX)) {
        imsg("ring_read: ring.txt cannot be read (%s)", strerror(errno));
        return;
    }
    std::string_view rest = text;
    auto next_line = [&rest](std::string_view& line) {
        if (rest.empty()) return false;
        const std::size_t nl = rest.find('\n');
        line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        line = line.substr(0, std::min(line.find('\r'), RING_LINE_MAX));
        return true;
    };
    std::string_view uid, name;
    while (next_line(uid) && next_line(name)) pgp_ring_add(uid, name);
}

int pgp_ring_write()
{
    std::string text;
    for (const auto& [uid, name] : g_pgp.ring) {
        text += one_line(uid, RING_LINE_MAX) + "\n";
        text += one_line(name, RING_LINE_MAX) + "\n";
    }
    const std::string path = user_fname("ring.txt");
    std::string tmp = path + ".XXXXXX";
    nl_fd fd = nl_mkstemp(tmp);
    if (!fd) {
        imsg("ring_write: cannot create %s (%s)", tmp.c_str(), strerror(errno));
        return 0;
    }
    nl_scope_exit drop([&] { unlink(tmp.c_str()); });
    if (!nl_write_all(fd.get(), text) || fsync(fd.get()) != 0 || !fd.close() || rename(tmp.c_str(), path.c_str()) != 0) {
        imsg("ring_write: cannot write %s (%s)", path.c_str(), strerror(errno));
        return 0;
    }
    drop.dismiss();
    (void)dir_sync(path);
    return 1;
}

void pgp_picklist(std::string_view chosen)
{
    const std::string none = value_encode(lang_get(NO_ENCRYPTION));
    std::string out = chosen.empty() ? "<option selected value=\"(no encryption)\">" + none + "</option>\n"
                                     : "<option value=\"(no encryption)\">" + none + "</option>\n";
    g_pgp.ring.clear();
    pgp_ring_read();
    for (const auto& [uid, name] : g_pgp.ring) {
        const bool selected = !chosen.empty() && uid.find(chosen) != std::string::npos;
        std::string option = "<option ";
        option += selected ? "selected" : "";
        option += " value=\"" + value_encode(uid) + "\">" + value_encode(name) + "</option>\n";
        if (out.size() + option.size() > PGPTO_MAX) continue;
        out += option;
    }
    var_set("pgpto", out);
}

int f_item_pgp()
{
    if (!user_checkauth()) return 0;
    int id = 0;
    if (!take_item(id) || !fldcmd_from_request()) return 0;
    var_set("item", std::to_string(id));
    var_set("sec", value_encode(form_find("sec")));
    tpl_show("keyread");
    return 1;
}

int f_keymake()
{
    if (!user_checkauth()) return 0;
    tpl_show("keymake");
    return 1;
}

int r_keymake()
{
    if (!user_checkauth()) return 0;
    const std::optional<std::string> addr = addr_fix(form_find("key_email"));
    if (!addr) {
        f_error("%s", lang_get("EMAIL address must be defined\n"));
        return 0;
    }
    const std::string name = one_line(form_find("key_name"), KEY_USER_ID_MAX);
    std::string user_id;
    format_max(user_id, KEY_USER_ID_MAX, "%s <%s>", name.c_str(), addr->c_str());
    if (name.empty()) {
        f_error("%s", lang_get("W3: Your full name must be specified\n"));
        return 0;
    }
    if (!fld_change_allowed()) return 0;
    const std::string ring = pgp_ring_dir();
    if (userdir_mkdir(ring) != 0 && errno != EEXIST) imsg("r_keymake: cannot make %s (%s)", ring.c_str(), strerror(errno));
    std::string err;
    const std::string type = one_line(form_find("key_type"), KEY_TYPE_MAX);
    if (!wpgp_generate(ring, type, nl_atoi(form_find("key_size")), user_id, nl_atoi(form_find("key_life")),
                       form_only("key_pass"), err)) {
        // The format places the line-break markup; the engine's text is escaped.
        f_error_raw(lang_get("W4: PGP key creation failed %s %s\n"), g_req.gbr.c_str(), value_encode(err).c_str());
        return 0;
    }
    user_set_dflt_key(user_id.substr(0, DFLT_KEY_MAX));
    user_changed();
    if (!wpgp_extract(ring, user_id, user_fname("pgp.sig"), err)) {
        f_error(lang_get("W5: Unable to extract new key %s\n"), err.c_str());
    } else {
        var_set("msg", lang_get("Key generated successfully"));
        tpl_show("ok");
    }
    (void)user_write();
    return 1;
}

int f_keylist()
{
    if (!user_checkauth()) return 0;
    if (!wpgp_list(pgp_ring_dir())) {
        f_error("%s", lang_get("Could not get list from pgp\n"));
        return 0;
    }
    g_pgp.ring.clear();
    std::string rows;
    const std::string use = value_encode(lang_get("Use in Sig"));
    const std::string del = value_encode(lang_get("Delete"));
    for (int i = 0; i < wpgp_list_n(); i++) {
        const std::string uid = wpgp_list_data(i, WPGP_COL_KEYID);
        const std::string name = wpgp_list_data(i, WPGP_COL_NAME);
        const std::string n = std::to_string(i);
        std::string row = "<tr><td>" + value_encode(wpgp_list_data(i, 0)) + " " + value_encode(wpgp_list_data(i, 1)) +
                          "</td><td>" + value_encode(wpgp_list_data(i, 2)) + "</td><td>" + value_encode(name) +
                          "</td><td><input type=hidden name=\"cmd_keyuid_" + n + "\" value=\"" + value_encode(uid) +
                          "\"> <input type=submit name=\"cmd_keysig_" + n + "\" value=\"" + use +
                          "\"></td><td><input type=submit name=\"cmd_keydel_" + n + "\" value=\"" + del +
                          "\"></td></tr>\n";
        pgp_ring_add(uid, name);
        if (rows.size() + row.size() <= KEYLIST_MAX) rows += row;
    }
    var_set("keylist", rows);
    tpl_show("keylist");
    if (fld_writable()) (void)pgp_ring_write();
    return 1;
}

int r_keylist() { return 0; }

int pgp_keysig()
{
    int n = 0;
    const int found = button_number("cmd_keysig_", n);
    if (found <= 0) return found < 0;
    if (!user_checkauth()) return 1;
    const std::string uid = row_key(n);
    // The default key changes even when the extraction fails; it is saved
    // when the request saves the settings.
    user_set_dflt_key(uid.substr(0, DFLT_KEY_MAX));
    std::string err;
    if (!wpgp_extract(pgp_ring_dir(), uid, user_fname("pgp.sig"), err)) {
        f_error(lang_get("Unable to extract key %s\n"), err.c_str());
        return 1;
    }
    user_changed();
    f_keylist();
    return 1;
}

int pgp_keydel()
{
    int n = 0;
    const int found = button_number("cmd_keydel_", n);
    if (found <= 0) return found < 0;
    if (!user_checkauth() || !fld_change_allowed()) return 1;
    std::string err;
    if (!wpgp_del(pgp_ring_dir(), row_key(n), err)) {
        f_error(lang_get("Unable to delete key %s\n"), err.c_str());
        return 1;
    }
    f_keylist();
    return 1;
}

int r_keyadd()
{
    imsg("r_keyadd being called\n");
    if (!user_checkauth()) return 0;
    int id = 0;
    if (!fldcmd_from_request() || !take_item(id)) return 0;
    if (!fld_change_allowed() || !fld_readxov(g_user.xfolder)) return 0;
    std::string err;
    if (!wpgp_addkeys(pgp_ring_dir(), fld_item(g_user.xfolder, id), err)) {
        f_error(lang_get("PGP addkeys failed %s\n"), err.c_str());
        return 0;
    }
    return f_keylist();
}
