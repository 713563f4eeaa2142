// The Varrow settings page (see vconf.h).
#include "vconf.h"

#include <ctime>
#include <string>
#include <vector>

#include "cgilib.h"
#include "encode.h"
#include "fetch.h"
#include "fldcmd.h"
#include "fld.h"
#include "fldops.h"
#include "lang.h"
#include "linklist.h"
#include "nlib.h"
#include "output.h"
#include "pop.h"
#include "reqstate.h"
#include "send.h"
#include "session.h"
#include "template.h"
#include "user.h"
#include "var.h"
#include "version.h"
#include "vuser.h"

namespace {

constexpr std::size_t LAST_CHECK_TEXT = 16;  // "Www Mmm dd hh:mm"

std::string writer() { return std::string(tarvel_product) + " " + tarvel_version; }

// The lists the page edits: template variable and form field, and the list.
struct page_list {
    const char* name;
    std::vector<std::string> vuser_rec::*field;
};
constexpr page_list page_lists[] = {
    {"v_offer", &vuser_rec::offer},         {"v_friends", &vuser_rec::friends},
    {"v_wild_friends", &vuser_rec::gen_friend}, {"v_hostile", &vuser_rec::hostile},
    {"v_wild_hostile", &vuser_rec::gen_hostile},
};

struct page_number {
    const char* name;
    const char* label;  // for the page error
    int vuser_rec::*field;
};
constexpr page_number page_numbers[] = {
    {"v_report_days", "Days between reports", &vuser_rec::report_days},
    {"v_hold_days", "Days on hold", &vuser_rec::hold_days},
    {"v_check_mins", "Minutes between checks", &vuser_rec::check_mins},
};

// The site defaults as the user's record: "vdefault.dat" (the built-in
// defaults without it) with this system's SMTP relay.
void site_defaults(vuser_rec& rec)
{
    if (vuser_read(rec, vuser_default()) == 0) imsg("vconf: the site defaults cannot be read, built-in ones taken");
    rec.smtp_address = pop_smtp_host();
    rec.dirty = 1;
}

void set_page_vars(const vuser_rec& rec)
{
    if (rec.last_check != 0) {
        const time_t t = rec.last_check;
        char buf[64] = "";
        if (ctime_r(&t, buf)) var_set("v_last_check", value_encode(std::string_view(buf).substr(0, LAST_CHECK_TEXT)));
    }
    var_set("v_current_held", std::to_string(rec.current_held));
    var_set("v_hostiles_removed", std::to_string(rec.hostiles_removed));
    var_set("v_intros_sent", std::to_string(rec.intros_sent));
    for (const page_number& n : page_numbers) var_set(n.name, std::to_string(rec.*n.field));
    var_set("refresh", std::to_string(g_user.xrefresh));
    for (const page_list& l : page_lists) {
        std::string text;
        for (const std::string& item : rec.*l.field) {
            text += item;
            text += '\n';
        }
        var_set(l.name, value_encode_all(text));
    }
}

// The non-empty lines of a form field.
std::vector<std::string> form_lines(const char* name)
{
    link_list l;
    list_init(&l, nullptr);
    form_find_list(name, &l);
    std::vector<std::string> out;
    list_start(&l);
    while (list_item* item = list_get(&l)) out.push_back(*item);
    list_clear_dealloc(&l);
    return out;
}

// A number field of the form: absent keeps `out`; present it must be a
// number from 0 to VCONF_NUMBER_MAX (else a page error and false).
bool form_number(const char* name, const char* label, int& out)
{
    const std::string* v = nform_find(name);
    if (!v) return true;
    if (nl_parse_int(*v, 0, VCONF_NUMBER_MAX, out)) return true;
    f_error(lang_get("%s must be a number from 0 to %d\n"), lang_get(label), VCONF_NUMBER_MAX);
    return false;
}

int save_failed()
{
    var_set("msg", lang_get("Error saving Varrow settings"));
    tpl_show("ok");
    return 1;
}

void file_unreadable()
{
    f_error("%s", lang_get("The Varrow data file cannot be read; it has been left as it is\n"));
}

}  // namespace

int f_vconf(int dflt)
{
    if (!user_checkauth()) return 0;
    var_set("dflt_reply", value_encode(send_reply()));
    var_set("real_name", value_encode(g_user.xreal_name));

    vuser_rec& v = g_vuser;
    const std::string path = vuser_file(g_user.xuser);
    const int got = dflt ? -1 : vuser_read(v, path);
    if (got == 0) {
        file_unreadable();
        return 0;
    }
    if (got < 0) {
        site_defaults(v);
        if (dflt) {
            if (!fld_change_allowed()) return 0;
            if (!vuser_write(v, path, writer())) return 0;
        } else if (fld_writable()) {
            (void)vuser_write(v, path, writer());
        }
    }
    set_page_vars(v);
    tpl_show("vconfig");
    return 1;
}

int r_vconf()
{
    if (!user_checkauth()) return 0;
    if (!fld_change_allowed()) return save_failed();
    vuser_rec& v = g_vuser;
    const std::string path = vuser_file(g_user.xuser);
    const int got = vuser_read(v, path);
    if (got == 0) {
        file_unreadable();
        return save_failed();
    }
    // Without a file yet the page showed the site defaults: they are what
    // the save starts from.
    if (got < 0) site_defaults(v);

    // Every number is checked before anything is written.
    int refresh = g_user.xrefresh;
    for (const page_number& n : page_numbers)
        if (!form_number(n.name, n.label, v.*n.field)) return save_failed();
    if (!form_number("refresh", "Refresh", refresh)) return save_failed();
    // A list the form does not carry stays as it is.
    for (const page_list& l : page_lists)
        if (nform_find(l.name)) v.*l.field = form_lines(l.name);

    if (refresh != g_user.xrefresh) {
        user_set_refresh(refresh);
        user_changed();
    }
    v.dirty = 1;
    if (!vuser_write(v, path, writer())) return save_failed();
    var_set("msg", lang_get("Varrow settings saved"));
    // The list page shows the information message, not `msg`.
    g_out.xinfomsg = lang_get("Varrow settings saved");
    if (!form_find("newframe").empty() && g_req.xisframes)
        tpl_show("frame");
    else
        fldcmd_do_list();
    return 1;
}
