// Folder and list commands (see fldcmd.h).
#include "fldcmd.h"

#include <algorithm>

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
#include "dispatch.h"
#include "fetch.h"
#include "fld.h"
#include "fldops.h"
#include "msgfile.h"
#include "pick.h"
#include "pickpage.h"
#include "rows.h"
#include "session.h"
#include "tplinit.h"
#include "user.h"
#include "userio.h"
#include "wm_main.h"

// Switches that an entry point sets before it hands over to a shared routine: f_raw sets
// `raw_item` for f_item, f_stub sets `stub` for the template choice in fld_show. They stay set
// until fldcmd_reset replaces the whole state.
fldcmd_state g_fldcmd;

void fldcmd_reset() { g_fldcmd = fldcmd_state{}; }

namespace {

std::string tr(const char* text) { return lang_get(text); }

// A text of the user's data put into a page message, escaped.
std::string arg(std::string_view text) { return value_encode(text); }

// The frame set is shown only when both hold: the request carries a non-empty `newframe` and the
// user has the frames layout.
bool frame_wanted() { return !form_find("newframe").empty() && g_req.xisframes; }

// A number of the form, kept within lo..hi.
int form_number(const std::string& text, int lo, int hi) { return std::clamp(nl_atoi(text), lo, hi); }

// The inbox, the trash and the copies folder keep their place.
bool fixed_slot(int n) { return n == 0 || n == g_user.xwaste || n == g_user.xcopyfld; }

bool fixed_by_setting(std::string_view name)
{
    // The setting is a pattern list that the folder name is matched against; when it is empty, no
    // folder is fixed by it.
    const std::string& fixed = wm_ini_get(INI_FIXED_FOLDERS);
    return !fixed.empty() && list_match(fixed, name);
}

// Settings are saved at once by the folder commands, so that a later
// failure of the request cannot lose the change.
void save_settings()
{
    g_user.ui_changed = 1;
    user_write();
}

// The neighbours of the message at pos for the next and previous links.
void set_neighbours(int pos)
{
    // Next means one position lower in the index, previous one higher. With 3 records, pos 0 has
    // no next and record 1 as previous; pos 2 has record 1 as next and no previous. For pos -1 (id
    // not found) both come out empty, so no ids of an earlier message remain in the links.
    const int n = mainidx.count();
    const idx_rec* next = pos > 0 && n > 0 ? fld_getrec(pos - 1) : nullptr;
    const idx_rec* prev = pos >= 0 && pos < n - 1 ? fld_getrec(pos + 1) : nullptr;
    g_user.next_item = next ? next->str(H_ID) : std::string();
    g_user.prev_item = prev ? prev->str(H_ID) : std::string();
}

// Fetches the body of record pos when it was left on the server.
void fetch_body_if_remote(int pos, const char* failed)
{
    const idx_rec* rec = fld_getrec(pos);
    // A pos outside the index gives a null record and ends here, so callers may pass an fld_findid
    // result of -1 unchecked.
    if (!rec || !flag_has(*rec, "rbody,")) return;
    // Success rewrites the index file from `mainidx`, so `mainidx` must hold the folder `xfolder`
    // names. A failure only puts an error on the page; the callers still go on to get_item.
    if (pop_read_rbody(pos))
        fld_write(g_user.xfolder);
    else
        f_error("%s", lang_get(failed));
}

// Writes the message in msg_buf as plain text: the browser is told not to
// guess another type from it.
void write_raw()
{
    // This output brings its own header, ended by the blank line below, and `contdone` is set
    // before the first byte goes out.
    g_out.contdone = true;
    gputs("Content-type: text/plain\nX-Content-Type-Options: nosniff\n\n");
    // Reading starts again at the top of the message, wherever an earlier reader stopped.
    get_line_rewind();
    while (auto line = get_line()) {
        gputs(*line);
        gputs("\n");
    }
}

// After r_addfrom and r_addfroma: the message again, or the address page.
int after_addfrom()
{
    if (!form_find("item").empty()) return f_item();
    return f_pick();
}

// Builds scheme plus host in the shape of a browser's Origin header, so the two can be compared as
// text. The Host header already carries an unusual port; the configured server name gets one
// added, as in host:8080, but not 80, 443 or 0, since browsers leave default ports out of an
// Origin.
std::string origin_of_this_server()
{
    std::string host = mygetenv("HTTP_HOST");
    if (host.empty()) {
        host = g_wm.g_server;
        if (g_wm.g_server_port != 80 && g_wm.g_server_port != 443 && g_wm.g_server_port != 0)
            host += ":" + std::to_string(g_wm.g_server_port);
    }
    return g_wm.g_http + host;
}

}  // namespace

bool fld_from_request()
{
    if (!nform_find("fld")) return true;
    int f = 0;
    if (!req_folder("fld", g_user.xfolder, true, f)) return false;
    g_user.xfolder = f;
    return true;
}

int fld_query_guard()
{
    const std::string site = mygetenv("HTTP_SEC_FETCH_SITE");
    const std::string origin = mygetenv("HTTP_ORIGIN");
    bool foreign = site == "cross-site";
    // Pages carry no-referrer, under which a browser names the origin of a
    // form of this site "null": for a POST that tells nothing (the token in
    // the request proves the form), for a link only the browser's word that
    // it is same-origin (a header no page can set) lets it pass.
    const bool null_of_own_form = origin == "null" && (g_req.is_post || site == "same-origin");
    if (!origin.empty() && !null_of_own_form && !lc_equal(origin, origin_of_this_server())) foreign = true;
    if (foreign) {
        emsg("Refused %s from another site (%s)", g_wm.gcmd.c_str(), origin.empty() ? site.c_str() : origin.c_str());
        f_error("%s", lang_get("That command must come from this site's own pages\n"));
        return 0;
    }
    // Under require_cookies pages carry no token: a form's POST is then
    // proved by the session cookie, which another site's form never sends
    // (SameSite); a link's GET is not.
    const bool cookie_proves = g_req.is_post && ini_true(INI_REQUIRE_COOKIES);
    if (!cookie_proves && form_find("utoken").empty()) {
        imsg("Refused %s without the token in the request", g_wm.gcmd.c_str());
        f_error("%s", lang_get("That command needs the session in the request; use the page's button\n"));
        return 0;
    }
    return 1;
}

std::string get_xfld_name(int n)
{
    // -1 is the held folder and has no slot in the name array, so it is answered before the range
    // test. Numbers out of range and unused slots give an empty name.
    if (n == -1) return tr("held");
    if (n >= 0 && n < FLD_MAX && g_user.xfld_name[n]) return *g_user.xfld_name[n];
    return "";
}

void fld_picklist(std::string_view var, int selected)
{
    // This opens the option of folder 0, which is why the loop adds only the bare name for it.
    // Folder 0 is never marked as selected; a browser picks the first option when none is marked.
    std::string out = wm_ini_get(INI_SEPARATOR).empty() ? "<option value=\"0\">" : "";
    for (int i = 0; i < g_user.nxfld && i < FLD_MAX; i++) {
        if (!g_user.xfld_name[i]) continue;
        std::string num = value_encode(std::to_string(i)).substr(0, PICKLIST_NAME_MAX);
        std::string name = value_encode(*g_user.xfld_name[i]).substr(0, PICKLIST_NAME_MAX);
        if (i == 0)
            out += name;
        else if (i == selected)
            out += "<option selected value=\"" + num + "\">" + name;
        else
            out += "<option value=\"" + num + "\">" + name;
        // The last slot's closing tag is left out, which HTML allows for an option.
        if (i + 1 != g_user.nxfld) out += "</option>\n";
        // The size is tested after a whole entry, so the list may pass the limit by one entry but
        // never stops inside a tag.
        if (out.size() > PICKLIST_MAX) break;
    }
    var_set(var, out);
}

int fld_show(int n)
{
    // Folder 0 is not read again while it is the current folder. `curfld` is also 0 at process
    // start, so a caller showing the inbox must have loaded it before.
    if (n != 0 || g_fld.curfld != 0) {
        if (!fld_readxov(n)) return 0;
    }
    const int count = mainidx.count();
    int s = list_page_size();
    if (const std::string* v = nform_find("page_size")) {
        // The lower bound of 1 matters beyond the setting: `s` divides the record count below. If
        // both size fields are given, the `wml_page_size` one decides this page.
        s = form_number(*v, 1, PAGE_SIZE_MAX);
        if (g_user.xpage_size != s) g_user.ui_changed = 1;
        g_user.xpage_size = s;
    }
    if (const std::string* v = nform_find("wml_page_size")) {
        s = form_number(*v, 1, PAGE_SIZE_MAX);
        if (g_user.wml_xpage_size != s) g_user.ui_changed = 1;
        g_user.wml_xpage_size = s;
    }
    // The top position lies inside the index (-1 for an empty one).
    int upto = count - 1;
    // The inner max keeps the upper bound at 0 for an empty index; std::clamp is undefined when
    // the upper bound lies below the lower.
    if (const std::string* v = nform_find("upto")) upto = std::clamp(nl_atoi(*v), 0, std::max(count - 1, 0));
    if (count == 0) upto = -1;
    g_rows.upto = upto;

    // Both divisions round up, and pages count down from the highest position. With 45 records and
    // a page size of 20 there are 3 pages: upto 44 is page 1 (1 record counted), 24 is page 2
    // (21), 4 is page 3 (41). An empty index gives 0 pages and page number 1.
    const int pages = count / s + (count % s ? 1 : 0);
    const int page_num = (count - upto) / s + ((count - upto) % s ? 1 : 0);
    const std::string base = value_encode(g_ini.path_script) + "?cmd=list&amp;upto=";
    const std::string tail = "&amp;utoken=" + page_token() + "&amp;fld=" + std::to_string(n);
    // In the same example upto 24 links back to 44 and on to 4, while upto 4 has no next link
    // because 4 - 20 is negative. Ampersands are written as entities because the links go into
    // HTML.
    if (upto + s < count) var_set("b_list_prev", (base + std::to_string(upto + s) + tail).substr(0, LIST_LINK_MAX));
    if (upto - s >= 0) var_set("b_list_next", (base + std::to_string(upto - s) + tail).substr(0, LIST_LINK_MAX));
    var_set("pages", std::to_string(pages));
    var_set("page_num", std::to_string(page_num));

    // Sorting may wait until here because the paging above depends on the count alone, but it must
    // precede the template. The new order is written back so that the next load finds it sorted;
    // if that write fails, the list is still shown from memory.
    if (!idx_sorted(mainidx, g_user.sort_on)) {
        idx_sort(mainidx, g_user.sort_on);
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

int f_list()
{
    if (!fld_from_request()) return 0;
    if (frame_wanted()) {
        tpl_show("frame");
        return 1;
    }
    return do_list();
}

int f_list_new()
{
    g_user.xfolder = 0;
    g_fldcmd.forceupdate = 1;
    return do_list();
}

int f_list_held()
{
    g_user.xfolder = -1;
    return do_list();
}

namespace {

int list_special(int folder, int name_key)
{
    // A missing folder is only logged, under its configured name, and the user gets the inbox
    // instead of an error page.
    if (fld_named(folder, false)) {
        g_user.xfolder = folder;
    } else {
        g_user.xfolder = 0;
        emsg("Folder %s does not exist\n", wm_ini_get(name_key).c_str());
    }
    return do_list();
}

}  // namespace

int f_list_copy() { return list_special(g_user.xcopyfld, INI_COPY_NAME); }
int f_list_waste() { return list_special(g_user.xwaste, INI_WASTE_NAME); }

int f_stub()
{
    g_fldcmd.stub = 1;
    g_user.xfolder = 0;
    g_fldcmd.forceupdate = 1;
    // In the frames layout the frame set is the page; its panes ask for
    // the list themselves.
    if (frame_wanted()) {
        tpl_show("frame");
        return 1;
    }
    return do_list();
}

int f_switch()
{
    int f = 0;
    if (!req_folder("dstfld", g_user.xfolder, true, f)) return 0;
    g_user.xfolder = f;
    return do_list();
}

int f_item()
{
    const int part = nl_atoi(form_find("part"));
    // The request's view option: remote images of HTML mail load (the
    // HTML filter itself is never off).
    if (nform_find("v_exec")) g_user.v_exec = form_true("v_exec");
    if (!fld_from_request()) return 0;
    get_token();
    imsg("f_item part = %d %d", part, g_user.ui_changed);
    const std::string& item = form_find("item");
    const int id = item.empty() ? -1 : nl_atoi(item);

    if (part > 0) {
        if (!get_item(g_user.xfolder, id)) return 0;
        show_article_part(part);
        return 1;
    }
    if (!fld_readxov(g_user.xfolder)) return 0;
    const int pos = fld_findid(id);
    fetch_body_if_remote(pos, "pop read of remote msg failed\n");
    if (!get_item(g_user.xfolder, id)) return 0;
    if (g_fldcmd.raw_item) {
        write_raw();
        return 1;
    }
    set_neighbours(pos);
    flags_add(g_user.xfolder, id, "read,");
    tpl_init_item();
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
    // Each of the five options is overwritten, including those the form does not send, so a form
    // for this command must carry the whole set.
    g_user.v_font = form_true("v_font");
    g_user.v_inline = form_true("v_inline");
    g_user.v_asis = form_true("v_asis");
    g_user.v_headers = form_true("v_headers");
    g_user.v_exec = form_true("v_exec");
    save_settings();
    return f_item();
}

int r_keyread()
{
    // r_keyread and r_keysave differ in this switch alone; f_item does the rest.
    g_fldcmd.pgpbinary = 0;
    return f_item();
}

int r_keysave()
{
    g_fldcmd.pgpbinary = 1;
    return f_item();
}

int cmd_item_del()
{
    // The id sits in the name of the pressed button: "item_del_57" minus its 9-character prefix
    // gives 57. Without such a button the result is 0; with one it is 1, whatever the delete
    // returned.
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
    empty_trash(0);
    var_set("msg", tr("Your trash has been emptied"));
    tpl_show("ok");
    return 1;
}

int r_addfrom()
{
    if (!fld_change_allowed()) return 0;
    const std::string& from = form_find("h_from");
    user_addfrom(1, from);
    std::string msg;
    // The translated text is the format string, so a translation must keep the same %s places in
    // the same order.
    format_max(msg, OUT_MSG_MAX, lang_get("Added %s to your pick list"), arg(from).c_str());
    var_set("msg", msg);
    save_settings();
    return after_addfrom();
}

int r_addfroma()
{
    if (!fld_change_allowed()) return 0;
    const std::string& from = form_find("h_from");
    // The confirmation is set only when the entry was added; the page that follows is the same
    // either way.
    if (user_addfroma(1, from)) {
        std::string msg;
        format_max(msg, OUT_MSG_MAX, lang_get("Added %s to your %s address book"), arg(from).c_str(),
                   arg(g_user.xadd_book).c_str());
        var_set("msg", msg);
    }
    return after_addfrom();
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
    // The range is tested before the number indexes the name array.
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
    // Loading the folder is what proves it empty: a missing index is rebuilt from the message
    // files, so messages without an index still count. A folder that cannot be loaded is not
    // deleted.
    if (!fld_readxov(n)) return 0;
    // When the delete is refused for its contents, the user is left in the folder that holds them.
    g_user.xfolder = n;
    if (mainidx.count() > 0) {
        f_error(lang_get("Cannot delete folder %s as it contains %d items\n"), name.c_str(), mainidx.count());
        return 0;
    }
    // The directory and its files stay on disk.
    g_user.xfld_name[n].reset();
    // Neither the current folder nor the remembered destination may go on naming the emptied slot.
    // The other folders keep their numbers.
    g_user.xfolder = 0;
    if (g_user.xdstfld == n) g_user.xdstfld = 0;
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
    // The folder number follows the 10-character prefix, so "fld_rename3" renames folder 3, and
    // the new name is read from the `f_name` field for that same number.
    const std::string number(std::string_view(*field).substr(10));
    const int n = nl_atoi(number);
    if (!fld_named(n, false)) {
        f_error(lang_get("Folder %s does not exist\n"), number.c_str());
        return 0;
    }
    g_user.xfolder = n;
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
    // The search covers this folder too, so its present name is refused as already existing.
    if (fld_find(name) != -1) {
        f_error("%s", lang_get("Sorry, that folder already exists"));
        return 0;
    }
    // Only the name in the slot changes; the number stays, so links that carry `fld` still lead to
    // the same folder.
    g_user.xfld_name[n] = name;
    save_settings();
    return f_fld_manage();
}

// Shows the message after the one at pos, that is record pos - 1, from the index already in
// `mainidx`; nothing here loads it. A `page` in the request takes precedence. For pos 0 there is
// no such record and the list is shown.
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
    // The record is looked up again because the fetch may have changed `mainidx`, which ends the
    // life of the earlier pointer.
    rec = fld_getrec(pos - 1);
    if (!rec) return f_list();
    const int id = rec_id(*rec);
    // The request still names the earlier message, so the form and the query both get the new id
    // before anything reads `item` from them.
    form_put("item", std::to_string(id));
    query_put("item", std::to_string(id));
    if (!get_item(g_user.xfolder, id)) return 0;
    set_neighbours(pos - 1);
    flags_add(g_user.xfolder, id, "read,");
    tpl_init_item();
    tpl_show("item");
    return 1;
}
