// Folder and list commands (see fldcmd.h).
#include "fldcmd.h"

#include <algorithm>
#include <ctime>

#include <sys/stat.h>

#include "cgilib.h"
#include "encode.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "template.h"
#include "var.h"
#include "wild.h"

#include "artpart.h"
#include "fetch.h"
#include "mylock.h"
#include "newmail.h"
#include "fld.h"
#include "fldops.h"
#include "msgfile.h"
#include "pop.h"
#include "rows.h"
#include "session.h"
#include "tplinit.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"

fldcmd_state g_fldcmd;

void fldcmd_reset() { g_fldcmd = fldcmd_state{}; }

namespace {

std::string tr(const char* text) { return lang_get(text); }

bool frame_wanted() { return !form_find("newframe").empty() && g_req.xisframes; }

// A number of the form, kept within lo..hi.
int form_number(const std::string& text, int lo, int hi) { return std::clamp(nl_atoi(text), lo, hi); }

// The inbox, the trash and the copies folder keep their place.
bool fixed_slot(int n) { return n == 0 || n == g_user.xwaste || n == g_user.xcopyfld; }

bool fixed_by_setting(std::string_view name)
{
    const std::string& fixed = wm_ini_get(INI_FIXED_FOLDERS);
    return !fixed.empty() && list_match(fixed, name);
}

// Settings are saved at once by the folder commands, so that a later
// failure of the request cannot lose the change.
void save_settings()
{
    user_changed();
    user_write();
}

// The neighbours of the message at pos for the next and previous links.
void set_neighbours(int pos)
{
    const int n = mainidx.count();
    const idx_rec* next = pos > 0 && n > 0 ? fld_getrec(pos - 1) : nullptr;
    const idx_rec* prev = pos >= 0 && pos < n - 1 ? fld_getrec(pos + 1) : nullptr;
    user_set_neighbours(next ? next->str(H_ID) : std::string(), prev ? prev->str(H_ID) : std::string());
}

// Fetches the body of record pos when it was left on the server.
void fetch_body_if_remote(int pos, const char* failed)
{
    const idx_rec* rec = fld_getrec(pos);
    if (!rec || !flag_has(*rec, "rbody,")) return;
    if (fetch_rbody(pos))
        fld_write(g_user.xfolder);
    else
        f_error("%s", lang_get(failed));
}

// Writes the message in msg_buf as plain text: the browser is told not to
// guess another type from it.
void write_raw()
{
    g_out.contdone = true;
    gputs("Content-type: text/plain\nX-Content-Type-Options: nosniff\n\n");
    msg_get_line_rewind();
    while (auto line = msg_get_line()) {
        gputs(*line);
        gputs("\n");
    }
}

bool common_checks()
{
    if (!user_checkauth()) return false;
    return fld_change_allowed() != 0;
}

constexpr std::size_t LAST_LOGIN_CHARS = 19;   // "Mon Jan  2 15:04:05"

int slot_ok(int n) { return n >= 0 && n < POP_MAX ? n : 0; }

bool slot_has_host(int n)
{
    return n >= 0 && n < POP_MAX && g_user.xpop_name[n] && !g_user.xpop_name[n]->empty();
}

// A new password for the current account, from a request that proves the
// user sent it (a form of this site with the session token in its body):
// stored only when the server accepts it.
void try_new_password(int slot)
{
    // Only the POST body: a query string reaches logs and other sites.
    const std::string& np = form_only("newpass");
    if (np.empty()) return;
    if (!g_session.intent) {
        imsg("newpass ignored: not a form post carrying the session token");
        return;
    }
    const std::string old = g_user.xpop_pass[slot];
    user_set_pop_pass(slot, np);
    if (g_pop.sk >= 0 && g_pop.curpop == slot) pop_close();
    if (pop_open(slot)) {
        imsg("New password for account %d accepted by its server", slot);
        user_changed();
    } else {
        user_set_pop_pass(slot, old);
    }
}

// The local time of t as the pages show a time of today: "15:04".
std::string clock_text(time_t t)
{
    tm lt{};
    localtime_r(&t, &lt);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M", &lt);
    return buf;
}

// The information message of a check for new mail that came too soon
// after the last one.
void too_soon_note(long last, int fetch_min)
{
    info_msg(lang_get("Mail was last checked at %s; the next check can run at %s."),
             clock_text(static_cast<time_t>(last)).c_str(), clock_text(static_cast<time_t>(last + fetch_min)).c_str());
}

// Tells the page how many messages a delete put into the trash, with the
// trash's name and a link to it (`trash_moved`, `trash_name`, `b_trash`).
void note_trash(int n)
{
    if (n == 0) return;
    const int t = g_user.xwaste;
    var_set("trash_moved", std::to_string(n));
    var_set("trash_name", value_encode(*g_user.xfld_name[t]));
    var_set("b_trash", value_encode(g_ini.path_script) + "?cmd=list&amp;utoken=" + tpl_page_token() +
                           "&amp;fld=" + std::to_string(t));
}

// The page after a move or delete: the list, or the message that was
// listed after the one at its former position.
int after_move(int next, int first_pos)
{
    pop_close();
    if (next) return f_nitem(first_pos);
    return f_list();
}

}  // namespace

bool fldcmd_from_request()
{
    if (!nform_find("fld")) return true;
    int f = 0;
    if (!fld_req_folder("fld", g_user.xfolder, true, f)) return false;
    user_set_folder(f);
    return true;
}

int fldcmd_show(int n)
{
    if (n != 0 || g_fld.curfld != 0) {
        if (!fld_readxov(n)) return 0;
    }
    const int count = mainidx.count();
    int s = rows_page_size();
    if (const std::string* v = nform_find("page_size")) {
        s = form_number(*v, 1, PAGE_SIZE_MAX);
        user_set_page_size(s, false);
    }
    if (const std::string* v = nform_find("wml_page_size")) {
        s = form_number(*v, 1, PAGE_SIZE_MAX);
        user_set_page_size(s, true);
    }
    // The top position lies inside the index (-1 for an empty one).
    int upto = count - 1;
    if (const std::string* v = nform_find("upto")) upto = std::clamp(nl_atoi(*v), 0, std::max(count - 1, 0));
    if (count == 0) upto = -1;
    g_rows.upto = upto;

    const int pages = count / s + (count % s ? 1 : 0);
    const int page_num = (count - upto) / s + ((count - upto) % s ? 1 : 0);
    const std::string base = value_encode(g_ini.path_script) + "?cmd=list&amp;upto=";
    const std::string tail = "&amp;utoken=" + tpl_page_token() + "&amp;fld=" + std::to_string(n);
    if (upto + s < count) var_set("b_list_prev", (base + std::to_string(upto + s) + tail).substr(0, LIST_LINK_MAX));
    if (upto - s >= 0) var_set("b_list_next", (base + std::to_string(upto - s) + tail).substr(0, LIST_LINK_MAX));
    var_set("pages", std::to_string(pages));
    var_set("page_num", std::to_string(page_num));

    if (!idx_sorted(mainidx, g_user.sort_on)) {
        idx_sort(mainidx, g_user.sort_on);
        fld_write(n);
    } else if (idx_mark_sorted(mainidx, g_user.sort_on)) {
        // In order, but the file did not say so: from now on it does, and
        // the next page need not read every key.
        fld_write(n);
    }
    int unread = 0;
    for (const idx_rec& r : mainidx.records)
        if (!flag_has(r, "read,")) unread++;
    var_set("nitems", std::to_string(count));
    // The list command sets the fetch counters; a page of another folder
    // shows none.
    for (const char* v : {"nnew", "nrej"})
        if (var_find(v).empty()) var_set(v, "0");
    var_set("nnew_sl", std::to_string(g_user.gnnew_sl));
    var_set("upto", std::to_string(upto));
    var_set("tunread", std::to_string(unread));
    tpl_show(g_fldcmd.stub ? "stub" : "list");
    return 1;
}

int fldcmd_do_list()
{
    if (!session_get_user() || !user_getinfo(0, 0)) return 0;
    if (g_session.checked != 1 && !g_fld.proved) {
        f_error("%s", lang_get("User or Password failed, login again"));
        return 0;
    }
    const std::string& checknew = form_find("checknew");
    if (!checknew.empty() && checknew[0] != 'f') g_fldcmd.forceupdate = 1;
    if (const std::string* pc = nform_find("pop_cur")) {
        int n = nl_atoi(*pc);
        if (!slot_has_host(n)) n = 0;
        if (n != g_user.xpop_cur) user_changed();
        user_set_pop_cur(n);
    }
    if (const std::string* wbl = nform_find("wbl")) {
        user_set_body_limit(nl_atoi(*wbl));
        if (ini_log("body_limit")) imsg("+ body_limit set from do_list to %d", g_user.body_limit);
    }
    const int cur = slot_ok(g_user.xpop_cur);
    const long now = static_cast<long>(time(nullptr));
    bool fetch = !g_mylock.g_read_only && fld_writable();
    if (g_user.xfolder == 0) {
        if (fetch) try_new_password(cur);
        const long elapsed = now - g_user.xfetch_last;
        const int fetch_min = ini_number(INI_FETCH_MIN);
        if (cur == 0 && elapsed < fetch_min) {
            imsg("Not connecting again as it's too soon %ld<%d\n", elapsed, fetch_min);
            // A check the user asked for says why nothing came, and when
            // it can come.
            if (fetch && g_fldcmd.forceupdate) too_soon_note(g_user.xfetch_last, fetch_min);
            fetch = false;
        }
        var_set("newmail", "true");
        if (g_user.xrefresh > 0) var_set("refresh", std::to_string(g_user.xrefresh));
    }
    if (g_user.xll && g_user.xll != g_user.xlast_login) {
        time_t t = g_user.xll;
        char buf[64];
        if (ctime_r(&t, buf)) var_set("last_login", std::string_view(buf).substr(0, LAST_LOGIN_CHARS));
        user_seen_last_login();
    }

    if (g_user.xfolder == 0) {
        // Without a session the inbox is shown as it is.
        if (!fetch || !newmail_fetch(cur, now) || g_fld.curfld != 0) fld_readxov(0);
    }

    var_set("nnew", std::to_string(g_fetch.gnnew));
    var_set("nnew_sl", std::to_string(g_user.gnnew_sl));
    var_set("nrej", std::to_string(g_fetch.gnrej));
    var_setl("reject_from", g_user.reject_from.get());
    return fldcmd_show(g_user.xfolder);
}

int f_list()
{
    if (!fldcmd_from_request()) return 0;
    if (frame_wanted()) {
        tpl_show("frame");
        return 1;
    }
    return fldcmd_do_list();
}

int f_list_new()
{
    user_set_folder(0);
    g_fldcmd.forceupdate = 1;
    return fldcmd_do_list();
}

int f_list_held()
{
    user_set_folder(-1);
    return fldcmd_do_list();
}

namespace {

int list_special(int folder, int name_key)
{
    if (fld_named(folder, false)) {
        user_set_folder(folder);
    } else {
        user_set_folder(0);
        emsg("Folder %s does not exist\n", wm_ini_get(name_key).c_str());
    }
    return fldcmd_do_list();
}

}  // namespace

int f_list_copy() { return list_special(g_user.xcopyfld, INI_COPY_NAME); }
int f_list_waste() { return list_special(g_user.xwaste, INI_WASTE_NAME); }

int f_stub()
{
    g_fldcmd.stub = 1;
    user_set_folder(0);
    g_fldcmd.forceupdate = 1;
    // In the frames layout the frame set is the page; its panes ask for
    // the list themselves.
    if (frame_wanted()) {
        tpl_show("frame");
        return 1;
    }
    return fldcmd_do_list();
}

int f_switch()
{
    int f = 0;
    if (!fld_req_folder("dstfld", g_user.xfolder, true, f)) return 0;
    user_set_folder(f);
    return fldcmd_do_list();
}

int f_item()
{
    const int part = nl_atoi(form_find("part"));
    // The request's view option: remote images of HTML mail load (the
    // HTML filter itself is never off).
    if (nform_find("v_exec")) user_set_v_exec(form_true("v_exec"));
    if (!fldcmd_from_request()) return 0;
    session_get_token();
    imsg("f_item part = %d %d", part, g_user.ui_changed);
    const std::string& item = form_find("item");
    const int id = item.empty() ? -1 : nl_atoi(item);

    if (part > 0) {
        artpart_show_message(g_user.xfolder, id, part);
        return 1;
    }
    if (!fld_readxov(g_user.xfolder)) return 0;
    const int pos = fld_findid(id);
    fetch_body_if_remote(pos, "pop read of remote msg failed\n");
    if (!msg_get_item(g_user.xfolder, id)) return 0;
    if (g_fldcmd.raw_item) {
        write_raw();
        return 1;
    }
    set_neighbours(pos);
    msg_flags_add(g_user.xfolder, id, "read,");
    rows_init_item();
    tpl_show("item");
    return 1;
}

int f_raw()
{
    g_fldcmd.raw_item = 1;
    return f_item();
}

int r_setview()
{
    if (!user_checkauth()) return 0;
    user_set_view(form_true("v_font"), form_true("v_inline"), form_true("v_asis"), form_true("v_headers"),
                  form_true("v_exec"));
    save_settings();
    return f_item();
}

int r_keyread()
{
    g_fldcmd.pgpbinary = 0;
    return f_item();
}

int r_keysave()
{
    g_fldcmd.pgpbinary = 1;
    return f_item();
}

int fldcmd_item_del()
{
    const std::string* name = form_findn("item_del_");
    if (!name) return 0;
    const int id = nl_atoi(std::string_view(*name).substr(9));
    imsg("del item %d\n", id);
    // The delete of one message, with its trash copy and the list after it.
    form_put("item", std::to_string(id));
    r_delitem(0);
    return 1;
}

int f_empty()
{
    tpl_show("trash");
    return 1;
}

int r_empty()
{
    if (!fld_change_allowed()) return 0;
    fld_empty_trash(0);
    var_set("msg", tr("Your trash has been emptied"));
    tpl_show("ok");
    return 1;
}

int f_fld_manage()
{
    if (!user_checkauth()) return 0;
    tpl_show(frame_wanted() ? "frame" : "folders");
    return 1;
}

int r_fld_delete()
{
    if (!fld_change_allowed()) return 0;
    const int n = nl_atoi(form_find("dstfld"));
    if (n < 0 || n >= FLD_MAX) {
        f_error(lang_get("Folder %s does not exist\n"), form_find("dstfld").c_str());
        return 0;
    }
    // An empty slot: nothing to delete, nothing to say.
    if (!g_user.xfld_name[n]) return 0;
    const std::string name = *g_user.xfld_name[n];
    if (fixed_slot(n)) {
        f_error(lang_get("Cannot delete that folder %s"), name.c_str());
        return 0;
    }
    if (fixed_by_setting(name)) {
        f_error(lang_get("That folder %s cannot be deleted"), name.c_str());
        return 0;
    }
    if (!fld_readxov(n)) return 0;
    user_set_folder(n);
    if (mainidx.count() > 0) {
        f_error(lang_get("Cannot delete folder %s as it contains %d items\n"), name.c_str(), mainidx.count());
        return 0;
    }
    // The directory and its files stay on disk.
    user_fld_forget(n);
    save_settings();
    return f_fld_manage();
}

int r_fld_rename()
{
    const std::string* field = form_findn("fld_rename");
    if (!field) {
        emsg("No fld_renamexxx variable found");
        return 0;
    }
    if (!fld_change_allowed()) return 0;
    const std::string number(std::string_view(*field).substr(10));
    const int n = nl_atoi(number);
    if (!fld_named(n, false)) {
        f_error(lang_get("Folder %s does not exist\n"), number.c_str());
        return 0;
    }
    user_set_folder(n);
    const std::string old = *g_user.xfld_name[n];
    if (fixed_slot(n)) {
        f_error(lang_get("Cant rename that folder %s"), old.c_str());
        return 0;
    }
    // A fixed folder keeps its name, or it could be renamed and deleted.
    if (fixed_by_setting(old)) {
        f_error(lang_get("That folder %s cannot be renamed"), old.c_str());
        return 0;
    }
    std::string name = form_findi("f_name", n).substr(0, FLD_NAME_MAX);
    for (char& c : name)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (name.empty()) {
        f_error("%s", lang_get("Cant rename to blank folder name"));
        return 0;
    }
    if (user_fld_find(name) != -1) {
        f_error("%s", lang_get("Sorry, that folder already exists"));
        return 0;
    }
    user_fld_rename(n, name);
    save_settings();
    return f_fld_manage();
}

int f_nitem(int pos)
{
    if (const std::string* page = nform_find("page")) {
        if (*page == "list") return f_list();
        tpl_show(*page);
        return 1;
    }
    const idx_rec* rec = fld_getrec(pos - 1);
    if (!rec) {
        dmsg("show list as no next item %d", pos);
        return f_list();
    }
    fetch_body_if_remote(pos - 1, "pop_read_rbody failed\n");
    rec = fld_getrec(pos - 1);
    if (!rec) return f_list();
    const int id = rec_id(*rec);
    form_put("item", std::to_string(id));
    query_put("item", std::to_string(id));
    if (!msg_get_item(g_user.xfolder, id)) return 0;
    set_neighbours(pos - 1);
    msg_flags_add(g_user.xfolder, id, "read,");
    rows_init_item();
    tpl_show("item");
    return 1;
}

int r_rebuild_indexes()
{
    if (!user_checkauth()) return 0;
    if (!fld_change_allowed()) return 0;
    fld_empty_remote(1, 0);
    for (int i = 1; i < FLD_MAX; i++) {
        struct stat st{};
        if (stat(user_fld_file(i, "index.dat").c_str(), &st) != 0) break;
        if (i == g_user.nxfld && !user_add_folder(std::to_string(i) + " folder " + std::to_string(i + 1))) break;
    }
    long total = 0;
    for (int i = 0; i < g_user.nxfld; i++)
        if (g_user.xfld_name[i]) total += fld_idx_rebuild(i);
    user_set_diskuse(total);
    user_write();
    if (frame_wanted()) tpl_show("frame");
    else fldcmd_do_list();
    return 1;
}

int r_fld_create()
{
    if (!common_checks()) return 0;
    const int folder = g_user.xfolder;
    const int slot = fld_create(form_find("newname"));
    // Saved at once: a folder that the settings could not keep (a full
    // disk) is not shown as made.
    if (slot >= 0 && !user_write()) {
        user_fld_forget(slot);
        user_set_folder(folder);
    }
    return f_fld_manage();
}


int r_movesel()
{
    if (!common_checks()) return 0;
    int src = 0, dst = 0;
    if (!fld_load_source(src) || !fld_req_folder("dstfld", g_user.xdstfld, false, dst)) return 0;
    user_set_dstfld(dst);
    user_changed();
    if (src == dst) {
        f_error("%s", lang_get("Source=Destination  Select a different destination folder"));
        return 0;
    }
    if (fld_get_sel() == 0) {
        f_error("%s", lang_get("No items selected\n"));
        return f_list();
    }
    fld_move_ids(g_fldops.sel, src, dst, "move");
    return after_move(0, 0);
}


int r_moveto(int next)
{
    if (!common_checks()) return 0;
    int src = 0, dst = 0;
    if (!fld_load_source(src) || !fld_req_folder("dstfld", g_user.xdstfld, false, dst)) return 0;
    user_set_dstfld(dst);
    if (src == dst) {
        f_error("%s", lang_get("Source=Destination  Select a different destination folder"));
        return 0;
    }
    const int id = nl_atoi(form_find("item"));
    const int pos = fld_findid(id);
    fld_move_ids({id}, src, dst, "move");
    return after_move(next, pos);
}


int r_delitem(int next)
{
    if (!common_checks()) return 0;
    int src = 0;
    if (!fld_load_source(src)) {
        f_error("%s", lang_get("Folder read failed"));
        return 0;
    }
    const int id = nl_atoi(form_find("item"));
    const int pos = fld_findid(id);
    imsg("del selection %d/%d %d\n", 1, 1, id);
    note_trash(fld_delete_ids(src, {id}, false));
    return after_move(next, pos);
}


int r_delsel(int reject)
{
    if (!common_checks()) return 0;
    int src = 0;
    if (!fld_load_source(src)) {
        f_error("%s", lang_get("Folder read failed"));
        return 0;
    }
    if (fld_get_sel() == 0) {
        f_error("%s", lang_get("No items selected\n"));
        return f_list();
    }
    const int n = static_cast<int>(g_fldops.sel.size());
    for (int i = 0; i < n; i++) imsg("del selection %d/%d %d\n", i + 1, n, g_fldops.sel[static_cast<std::size_t>(i)]);
    note_trash(fld_delete_ids(src, g_fldops.sel, reject != 0));
    return after_move(0, 0);
}


int r_copysel()
{
    if (!common_checks()) return 0;
    int src = 0, dst = 0;
    if (!fld_req_folder("dstfld", g_user.xdstfld, false, dst)) return 0;
    user_set_dstfld(dst);
    if (!fld_load_source(src)) return 0;
    const int n = fld_get_sel();
    for (int i = 0; i < n; i++) imsg("copy selection %d/%d %d\n", i + 1, n, g_fldops.sel[static_cast<std::size_t>(i)]);
    fld_copy_ids(src, g_fldops.sel, dst);
    user_changed();
    return f_list();
}
