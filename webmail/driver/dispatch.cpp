// Command dispatch (see dispatch.h). The order of the tables and of the
// steps of both dispatches is part of the interface: pages post fields and
// buttons together and rely on which one wins.
#include "dispatch.h"

#include <array>
#include <csignal>
#include <cstdio>

#include "cgilib.h"
#include "encode.h"
#include "ini.h"
#include "lang.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "template.h"
#include "tplfile.h"

#include "autologin.h"
#include "child.h"
#include "chpass.h"
#include "compose.h"
#include "config.h"
#include "diagpages.h"
#include "fetch.h"
#include "fldcmd.h"
#include "login.h"
#include "manager.h"
#include "mylock.h"
#include "userwork.h"
#include "pgp.h"
#include "pickpage.h"
#include "session.h"
#include "spellcmd.h"
#include "tplinit.h"
#include "user.h"
#include "userio.h"
#include "vconf.h"

namespace {

using handler_fn = int (*)(wm_request& rq);

// A handler of the table that needs nothing of the request.
template <int (*F)()>
int page(wm_request&)
{
    return F();
}

// How the request ends after a handler of the table.
enum cmd_kind : int {
    K_NORMAL,      // the normal end
    K_LOGOUT,      // query logout: ends the request itself, error end on failure
    K_FAIL_ERROR,  // the normal end, or the error end when the handler fails
};

struct cmd_entry {
    std::string_view name;     // command, field or button name
    std::string_view handler;  // the handler and its argument, for the log and tests
    handler_fn run;
    wm_intent intent = WM_READS;  // what the request must prove first
    cmd_kind kind = K_NORMAL;
};

int wm_check(wm_request& rq);

// Query commands that need no session.
const std::array q1_table{
    cmd_entry{"", "f_login(0)", [](wm_request&) { return f_login(0); }},
    cmd_entry{"show_tpl", "tpl_show_tpl(page)",
              [](wm_request&) {
                  tpl_show_tpl(form_find("page"));
                  return 1;
              }},
    cmd_entry{"flogin", "f_login(1)", [](wm_request&) { return f_login(1); }},
    cmd_entry{"logout", "r_logout(0)", [](wm_request&) { return r_logout(0); }, WM_CHANGES, K_LOGOUT},
    cmd_entry{"lg", "r_logout(1)", [](wm_request&) { return r_logout(1); }, WM_CHANGES, K_LOGOUT},
    cmd_entry{"login", "r_login(0)", [](wm_request&) { return r_login(0); }},
    cmd_entry{"auto_login", "r_login(1)", [](wm_request&) { return r_login(1); }},
    cmd_entry{"manager", "f_manager(0)", [](wm_request&) { return f_manager(0); }},
    cmd_entry{"domanage", "r_manager", page<r_manager>, WM_MANAGER},
    cmd_entry{"showini", "f_showini", page<f_showini>},
    cmd_entry{"check", "user_checkauth", wm_check},
    cmd_entry{"test", "f_test", [](wm_request& rq) { return f_test(rq.program); }},
};

// Query commands after a successful session check.
const std::array q2_table{
    cmd_entry{"list", "f_list", page<f_list>},
    cmd_entry{"fld_delete", "r_fld_delete", page<r_fld_delete>, WM_CHANGES},
    cmd_entry{"addfrom", "r_addfrom", page<r_addfrom>, WM_CHANGES},
    cmd_entry{"send_auto_login", "r_send_auto_login", page<r_send_auto_login>, WM_CHANGES},
    cmd_entry{"addfroma", "r_addfroma", page<r_addfroma>, WM_CHANGES},
    cmd_entry{"show", "f_show", f_show},
    cmd_entry{"list_copy", "f_list_copy", page<f_list_copy>},
    cmd_entry{"list_waste", "f_list_waste", page<f_list_waste>},
    cmd_entry{"delitem", "r_delitem(0)", [](wm_request&) { return r_delitem(0); }, WM_CHANGES},
    cmd_entry{"delitemn", "r_delitem(1)", [](wm_request&) { return r_delitem(1); }, WM_CHANGES},
    cmd_entry{"item", "f_item", page<f_item>},
    cmd_entry{"raw", "f_raw", page<f_raw>},
    cmd_entry{"list_new", "f_list_new", page<f_list_new>},
    cmd_entry{"checknew", "f_list_new", page<f_list_new>},
    cmd_entry{"stub", "f_stub", page<f_stub>},
    cmd_entry{"send", "f_send", page<f_send>},
    cmd_entry{"dosend", "r_send", page<r_send>, WM_CHANGES},
    cmd_entry{"pick_edit", "f_pick", page<f_pick>},
    cmd_entry{"keylist", "f_keylist", page<f_keylist>},
    cmd_entry{"menubar", "f_menubar", f_menubar},
    cmd_entry{"item_pgp", "f_item_pgp", page<f_item_pgp>},
    cmd_entry{"spell_fix", "f_spell_fix", page<f_spell_fix>},
    cmd_entry{"reply", "f_reply", page<f_reply>},
    cmd_entry{"forward_edit", "f_forward_edit", page<f_forward_edit>},
    cmd_entry{"replyall", "f_replyall", page<f_replyall>},
    cmd_entry{"config", "f_config", page<f_config>},
    cmd_entry{"rebuild_indexes", "r_rebuild_indexes", page<r_rebuild_indexes>, WM_CHANGES},
    cmd_entry{"saveconfig", "r_config", page<r_config>, WM_CHANGES},
    cmd_entry{"child_show", "f_child_show", page<f_child_show>},
    cmd_entry{"child_save", "r_child(1)", [](wm_request&) { return r_child(1); }, WM_CHANGES},
    cmd_entry{"child_release", "r_childx(1, 1)", [](wm_request&) { return r_childx(1, 1); }, WM_CHANGES},
    cmd_entry{"child_load", "r_child(0)", [](wm_request&) { return r_child(0); }, WM_CHANGES},
    cmd_entry{"child_accept", "r_child_ar(1)", [](wm_request&) { return r_child_ar(1); }, WM_CHANGES},
    cmd_entry{"child_reject", "r_child_ar(0)", [](wm_request&) { return r_child_ar(0); }, WM_CHANGES},
    cmd_entry{"delsel", "r_delsel(0)", [](wm_request&) { return r_delsel(0); }, WM_CHANGES},
    cmd_entry{"reject", "r_reject", page<r_reject>, WM_CHANGES},
    cmd_entry{"vconf", "f_vconf(0)", [](wm_request&) { return f_vconf(0); }},
    cmd_entry{"dfltvconf", "f_vconf(1)", [](wm_request&) { return f_vconf(1); }, WM_CHANGES},
    cmd_entry{"empty", "r_empty", page<r_empty>, WM_CHANGES},
    cmd_entry{"new", "f_send", page<f_send>},
    cmd_entry{"help", "r_help", r_help},
    cmd_entry{"vhelp", "r_vhelp", r_vhelp},
    cmd_entry{"edit_abook", "f_edit_abook", page<f_edit_abook>},
    cmd_entry{"fld_create", "r_fld_create", page<r_fld_create>, WM_CHANGES},
    cmd_entry{"fld_manage", "f_fld_manage", page<f_fld_manage>},
    cmd_entry{"forward", "r_forward", page<r_forward>},
};

// Any other query command shows the login page.
const cmd_entry q_fallback{"", "f_login(0)", [](wm_request&) { return f_login(0); }};

// Form commands that need no session.
const std::array p_nosession{
    cmd_entry{"manager", "f_manager(0)", [](wm_request&) { return f_manager(0); }},
    cmd_entry{"domanager", "r_manager", page<r_manager>, WM_MANAGER},
};
// Login commands of a form; they take the login end.
const std::array p_login{
    cmd_entry{"nflogin", "r_login(0)", [](wm_request&) { return r_login(0); }},
    cmd_entry{"login", "r_login(0)", [](wm_request&) { return r_login(0); }},
    cmd_entry{"auto_login", "r_login(1)", [](wm_request&) { return r_login(1); }},
    cmd_entry{"loginframe", "r_login(0)", [](wm_request&) { return r_login(0); }},
};

// Numbered buttons (a row of them, told apart by a number after the
// prefix they are named by here); the first whose field is in the form
// acts and ends the dispatch.
const std::array p_numbered{
    cmd_entry{"cmd_keysig_", "cmd_keysig", page<pgp_keysig>, WM_CHANGES},
    cmd_entry{"cmd_keydel_", "cmd_keydel", page<pgp_keydel>, WM_CHANGES},
    cmd_entry{"item_del_", "cmd_item_del", page<fldcmd_item_del>, WM_CHANGES},
};

// Form fields tested before the buttons; `logout` is tested as a button.
const std::array p_fields{
    cmd_entry{"new", "f_send", page<f_send>},
    cmd_entry{"new.x", "f_send", page<f_send>},
    cmd_entry{"forward", "r_forward", page<r_forward>},
    cmd_entry{"logout", "r_logout(0)", [](wm_request&) { return r_logout(0); }, WM_CHANGES, K_FAIL_ERROR},
    // The template the field `page` names; without a name the error page
    // says so (the query's `show` shows nothing then).
    cmd_entry{"show", "tpl_show(page)",
              [](wm_request& rq) {
                  rq.xpage = form_find("page");
                  tpl_show(rq.xpage);
                  return 1;
              }},
    cmd_entry{"list", "f_list", page<f_list>},
    cmd_entry{"list_new", "f_list_new", page<f_list_new>},
    cmd_entry{"list_waste", "f_list_waste", page<f_list_waste>},
    cmd_entry{"list_copy", "f_list_copy", page<f_list_copy>},
    cmd_entry{"list_held", "f_list_held", page<f_list_held>},
    cmd_entry{"list_new.x", "f_list_new", page<f_list_new>},
    cmd_entry{"forward.x", "r_forward", page<r_forward>},
    cmd_entry{"list.x", "f_list", page<f_list>},
};

// Buttons of a POST request, in test order.
const std::array p1_table{
    cmd_entry{"set_pass0", "f_ch_pass(0)", [](wm_request&) { return f_ch_pass(0); }},
    cmd_entry{"set_pass1", "f_ch_pass(1)", [](wm_request&) { return f_ch_pass(1); }},
    cmd_entry{"set_pass2", "f_ch_pass(2)", [](wm_request&) { return f_ch_pass(2); }},
    cmd_entry{"set_pass3", "f_ch_pass(3)", [](wm_request&) { return f_ch_pass(3); }},
    cmd_entry{"pass0", "f_ch_pass(0)", [](wm_request&) { return f_ch_pass(0); }},
    cmd_entry{"pass1", "f_ch_pass(1)", [](wm_request&) { return f_ch_pass(1); }},
    cmd_entry{"pass2", "f_ch_pass(2)", [](wm_request&) { return f_ch_pass(2); }},
    cmd_entry{"pass3", "f_ch_pass(3)", [](wm_request&) { return f_ch_pass(3); }},
    cmd_entry{"spell_fix", "f_spell_fix", page<f_spell_fix>},
    cmd_entry{"spell_set", "r_spell_set", page<r_spell_set>, WM_CHANGES},
    cmd_entry{"spell_add", "r_spell_add", page<r_spell_add>, WM_CHANGES},
    cmd_entry{"spell_alt", "r_spell_alt", page<r_spell_alt>, WM_CHANGES},
    cmd_entry{"spell_done", "r_spell_done", page<r_spell_done>, WM_CHANGES},
    cmd_entry{"spell_save", "r_spell_save", page<r_spell_save>, WM_CHANGES},
    cmd_entry{"spell_edit", "r_spell_edit", page<r_spell_edit>},
    cmd_entry{"addfrom", "r_addfrom", page<r_addfrom>, WM_CHANGES},
    cmd_entry{"addfroma", "r_addfroma", page<r_addfroma>, WM_CHANGES},
    cmd_entry{"help", "r_help", r_help},
    cmd_entry{"vhelp", "r_vhelp", r_vhelp},
    cmd_entry{"setview", "r_setview", page<r_setview>, WM_CHANGES},
    cmd_entry{"movesel", "r_movesel", page<r_movesel>, WM_CHANGES},
    cmd_entry{"moveto", "r_moveto(0)", [](wm_request&) { return r_moveto(0); }, WM_CHANGES},
    cmd_entry{"moveton", "r_moveto(1)", [](wm_request&) { return r_moveto(1); }, WM_CHANGES},
    cmd_entry{"copysel", "r_copysel", page<r_copysel>, WM_CHANGES},
    cmd_entry{"delsel", "r_delsel(0)", [](wm_request&) { return r_delsel(0); }, WM_CHANGES},
    cmd_entry{"rejsel", "r_delsel(1)", [](wm_request&) { return r_delsel(1); }, WM_CHANGES},
    cmd_entry{"delitem", "r_delitem(0)", [](wm_request&) { return r_delitem(0); }, WM_CHANGES},
    cmd_entry{"delitemn", "r_delitem(1)", [](wm_request&) { return r_delitem(1); }, WM_CHANGES},
    cmd_entry{"empty", "r_empty", page<r_empty>, WM_CHANGES},
    cmd_entry{"config", "f_config", page<f_config>},
    cmd_entry{"vconf", "f_vconf(0)", [](wm_request&) { return f_vconf(0); }},
    cmd_entry{"saveconfig", "r_config", page<r_config>, WM_CHANGES},
    cmd_entry{"child_show", "f_child_show", page<f_child_show>},
    cmd_entry{"child_release", "r_childx(1, 1)", [](wm_request&) { return r_childx(1, 1); }, WM_CHANGES},
    cmd_entry{"child_save", "r_child(1)", [](wm_request&) { return r_child(1); }, WM_CHANGES},
    cmd_entry{"child_load", "r_child(0)", [](wm_request&) { return r_child(0); }, WM_CHANGES},
    cmd_entry{"child_accept", "r_child_ar(1)", [](wm_request&) { return r_child_ar(1); }, WM_CHANGES},
    cmd_entry{"child_reject", "r_child_ar(0)", [](wm_request&) { return r_child_ar(0); }, WM_CHANGES},
    cmd_entry{"reject", "r_reject", page<r_reject>, WM_CHANGES},
    cmd_entry{"do_ch_pass", "r_ch_pass", page<r_ch_pass>, WM_CHANGES},
    cmd_entry{"savevconf", "r_vconf", page<r_vconf>, WM_CHANGES},
    cmd_entry{"dfltvconf", "f_vconf(1)", [](wm_request&) { return f_vconf(1); }, WM_CHANGES},
    cmd_entry{"rebuild_indexes", "r_rebuild_indexes", page<r_rebuild_indexes>, WM_CHANGES},
    cmd_entry{"keyadd", "r_keyadd", page<r_keyadd>, WM_CHANGES},
    cmd_entry{"f_keymake", "f_keymake", page<f_keymake>},
    cmd_entry{"r_keymake", "r_keymake", page<r_keymake>, WM_CHANGES},
    cmd_entry{"r_keyread", "r_keyread", page<r_keyread>},
    cmd_entry{"r_keysave", "r_keysave", page<r_keysave>},
    cmd_entry{"f_keylist", "f_keylist", page<f_keylist>},
    cmd_entry{"r_keylist", "r_keylist", page<r_keylist>},
    cmd_entry{"edit_abook", "f_edit_abook", page<f_edit_abook>},
    cmd_entry{"del_abook", "f_del_abook", page<f_del_abook>, WM_CHANGES},
    cmd_entry{"switch", "f_switch", page<f_switch>},
    cmd_entry{"fswitch", "f_switch", page<f_switch>},
    cmd_entry{"spell_check", "r_spell_check", page<r_spell_check>, WM_CHANGES},
    cmd_entry{"fld_manage", "f_fld_manage", page<f_fld_manage>},
    cmd_entry{"fld_create", "r_fld_create", page<r_fld_create>, WM_CHANGES},
    cmd_entry{"fld_delete", "r_fld_delete", page<r_fld_delete>, WM_CHANGES},
};

// Form command values, after the buttons.
const std::array p2_table{
    cmd_entry{"send_auto_login", "r_send_auto_login", page<r_send_auto_login>, WM_CHANGES},
    cmd_entry{"pick_edit", "f_pick", page<f_pick>},
    cmd_entry{"addfrom", "r_addfrom", page<r_addfrom>, WM_CHANGES},
    cmd_entry{"addfroma", "r_addfroma", page<r_addfroma>, WM_CHANGES},
    cmd_entry{"edit_abook", "f_edit_abook", page<f_edit_abook>},
    cmd_entry{"list", "f_list", page<f_list>},
    cmd_entry{"list_held", "f_list_held", page<f_list_held>},
    cmd_entry{"send", "r_send", page<r_send>, WM_CHANGES},
    cmd_entry{"dosend", "r_send", page<r_send>, WM_CHANGES},
    cmd_entry{"help", "r_help", r_help},
    cmd_entry{"vhelp", "r_vhelp", r_vhelp},
    cmd_entry{"empty_trash", "f_empty", page<f_empty>},
    cmd_entry{"empty", "r_empty", page<r_empty>, WM_CHANGES},
    cmd_entry{"pick_set", "r_pick", page<r_pick>, WM_CHANGES},
    cmd_entry{"child_load", "r_child(0)", [](wm_request&) { return r_child(0); }, WM_CHANGES},
    cmd_entry{"doforward", "r_doforward", page<r_doforward>, WM_CHANGES},
    cmd_entry{"checknew", "f_list_new", page<f_list_new>},
    cmd_entry{"new", "f_send", page<f_send>},
    cmd_entry{"delsel", "r_delsel(0)", [](wm_request&) { return r_delsel(0); }, WM_CHANGES},
    cmd_entry{"logout", "r_logout(0)", [](wm_request&) { return r_logout(0); }, WM_CHANGES, K_FAIL_ERROR},
};

// Single handlers of the POST dispatch outside the tables.
const cmd_entry p_xcmd_switch{"fswitch", "f_switch", page<f_switch>};
const cmd_entry p_fld_rename{"fld_rename", "r_fld_rename", page<r_fld_rename>, WM_CHANGES};
const cmd_entry p_pick_edit{"pick_edit", "f_pick", page<f_pick>};
const cmd_entry p_checknew{"checknew", "f_list_new", page<f_list_new>};
const cmd_entry p_stub{"stub", "f_stub", page<f_stub>};

// Query commands whose handlers write their own header. A query without a
// command may log in by the remember-me cookies, whose check cookie must
// still go into the header.
constexpr std::array q_own_header{"", "lg", "item", "logout", "send_auto_login", "raw", "login",
                                  "auto_login"};
// Form commands dispatched before the header is written (the hand-off's
// header is its redirect, also when its form is posted).
constexpr std::array p_own_header{"nflogin", "login", "auto_login", "raw", "loginframe",
                                  "saveconfig", "send_auto_login"};

template <typename Table>
const cmd_entry* find_cmd(const Table& table, std::string_view name)
{
    for (const cmd_entry& e : table)
        if (e.name == name) return &e;
    return nullptr;
}

template <typename List>
bool listed(const List& list, std::string_view name)
{
    for (std::string_view n : list)
        if (n == name) return true;
    return false;
}

int run(wm_request& rq, const cmd_entry& e)
{
    rq.handler = std::string(e.handler);
    return rq.handler_hook ? rq.handler_hook(e.handler) : e.run(rq);
}

// Runs a handler and turns its kind into the end of the request.
// The one place where a command's intent is decided: every handler of the
// tables runs through here.
wm_end run_end(wm_request& rq, const cmd_entry& e)
{
    if (!dispatch_intent(e.intent, e.name)) return WM_END_NORMAL;
    int ok = run(rq, e);
    switch (e.kind) {
    case K_LOGOUT:
        if (!ok) return WM_END_ERROR;
        // A logout has saved the settings itself; its page goes out
        // before the lock's release waits.
        wm_page_sent();
        wm_release_user();
        imsg("Finished cmd=%s\n\n", rq.gcmd.c_str());
        return WM_EXIT0;
    case K_FAIL_ERROR:
        return ok ? WM_END_NORMAL : WM_END_ERROR;
    case K_NORMAL:
        break;
    }
    return WM_END_NORMAL;
}

int session_ok(const wm_request& rq)
{
    return rq.checkauth ? rq.checkauth() : user_checkauth();
}

// The command `check`: the result of the session check as a status line,
// written straight to standard output.
int wm_check(wm_request& rq)
{
    int ok = session_ok(rq);
    std::fprintf(stdout, ok ? "+OK %s\n" : "-ERR %s\n", f_error_text().c_str());
    return ok;
}

std::string cut(std::string_view text, std::size_t max)
{
    return std::string(text.substr(0, max));
}

// 1 when the request is one that the "sw" mark of a compose view spares the
// idle time-out: a send or a step of the spell check.
bool compose_continues(std::string_view cmd)
{
    if (cmd == "send" || cmd == "dosend") return true;
    static constexpr std::array<std::string_view, 8> spell = {"spell_check", "spell_fix", "spell_set",
                                                              "spell_add",   "spell_alt", "spell_done",
                                                              "spell_save",  "spell_edit"};
    for (std::string_view b : spell)
        if (!form_find(b).empty() || !form_find(std::string(b) + ".x").empty()) return true;
    return false;
}



// The user variables that any POST request may change, when it proves the
// user sent them.
void set_user_vars()
{
    if (!g_session.intent) return;
    for (int i = 1; i <= 4; i++)
        if (const std::string* v = nform_find("uvar" + std::to_string(i))) user_set_uvar(i, *v);
    std::string addr = cut(form_find("uaddress"), WM_UADDRESS_MAX);
    if (addr.empty()) return;
    user_set_uaddress(addr == "-" ? std::string() : addr, true);
}

// What keeps a request from proving the intent `need` asks for.
enum class unproved { none, foreign, no_token, no_form_code };

unproved intent_gap(wm_intent need)
{
    if (need == WM_READS) return unproved::none;
    if (!session_from_this_site()) return unproved::foreign;
    if (need == WM_MANAGER)
        return g_req.is_post && !form_only("tcode").empty() ? unproved::none : unproved::no_form_code;
    if (g_req.is_post && !form_only("utoken").empty()) return unproved::none;
    // Under require_cookies pages carry no token, and the cookie alone goes
    // with any site's form: the browser must say the form is this site's.
    if (g_req.is_post && ini_true(INI_REQUIRE_COOKIES))
        return session_said_this_site() ? unproved::none : unproved::foreign;
    return unproved::no_token;
}

// A command that changes state reads its proof from the body: a POST whose
// query names the command has its body read for it (once per request).
void read_body_for(wm_request& rq, const cmd_entry* e)
{
    if (!e || e->intent == WM_READS || !g_req.is_post || rq.body_read) return;
    form_get();
    rq.body_read = true;
}

}  // namespace

void wm_release_user()
{
    user_work_end(!g_user.ui_changed);
    user_release();
}

void wm_page_sent()
{
    // Held first: the web server's signal may follow the end of the page
    // at once.
    if (!g_req.cmdline) {
        sigset_t hold;
        sigemptyset(&hold);
        for (int sig : REQ_EXIT_SIGNALS) sigaddset(&hold, sig);
        sigprocmask(SIG_BLOCK, &hold, nullptr);
    }
    out_page_done();
}

int dispatch_intent(wm_intent need, std::string_view cmd)
{
    const std::string name(cmd);
    switch (intent_gap(need)) {
    case unproved::none:
        return 1;
    case unproved::foreign:
        imsg("Refused %s from another site (fetch site %s, origin %s)", name.c_str(),
             mygetenv("HTTP_SEC_FETCH_SITE").substr(0, WM_ENV_MAX).c_str(),
             mygetenv("HTTP_ORIGIN").substr(0, WM_ENV_MAX).c_str());
        f_error("%s", lang_get("That command must come from this site's own pages\n"));
        return 0;
    case unproved::no_form_code:
        imsg("Refused %s: not the manager's form with its code in it", name.c_str());
        f_error("%s", lang_get("The manager's form must be sent by its page's button\n"));
        return 0;
    case unproved::no_token:
        imsg("Refused %s: not a form of this site with the session in it", name.c_str());
        f_error("%s", lang_get("That command needs the session in the request; use the page's button\n"));
        return 0;
    }
    return 0;
}

void dispatch_set_command(wm_request& rq, std::string_view cmd)
{
    rq.gcmd = cut(cmd, WM_CMD_MAX);
    mylock_command(rq.gcmd);
    g_session.compose_continues = [&rq] { return compose_continues(rq.gcmd); };
}

int r_url(wm_request&)
{
    const std::string& url = form_find("url");
    if (!url_target_ok(url)) {
        imsg("url refused");
        f_error("%s", lang_get("Invalid URL"));
        return 0;
    }
    // This page's header counts as the one header of the process.
    g_out.contdone = true;
    gprintf("Content-type: text/html\n%s\n", page_guard_lines().c_str());
    gprintf("<html><head><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=%s\"></head>"
            "<body></body></html>\n",
            value_encode(url).c_str());
    return 1;
}

int f_show(wm_request& rq)
{
    rq.xpage = form_find("page");
    if (!rq.xpage.empty()) tpl_show(rq.xpage);
    return 1;
}

int f_menubar(wm_request&)
{
    tpl_show("menubar");
    return 1;
}

int r_help(wm_request&)
{
    tpl_show("help");
    return 1;
}

int r_vhelp(wm_request&)
{
    tpl_show("vhelp");
    return 1;
}

wm_end dispatch_query(wm_request& rq, bool first)
{
    dispatch_set_command(rq, query_find("cmd"));
    const cmd_entry* q1 = find_cmd(q1_table, rq.gcmd);
    const cmd_entry* q2 = q1 ? nullptr : find_cmd(q2_table, rq.gcmd);
    read_body_for(rq, q1 ? q1 : q2);
    session_note_request();
    g_session.intent = intent_gap(WM_CHANGES) == unproved::none;
    if (first && !query_find("newframe").empty()) {
        imsg("fcmd=newframe");
        session_get_token();
        if (!user_getinfo(0, 0)) return WM_END_ERROR;
        if (!session_ok(rq)) return WM_END_NORMAL;
        if (g_req.xisframes)
            tpl_show("frame");
        else
            fldcmd_do_list();
        return WM_END_NORMAL;
    }

    if (rq.gcmd.empty()) {
        std::string info = mygetenv("PATH_INFO");
        if ((info.find(".gif") != std::string::npos || info.find(".jpg") != std::string::npos) &&
            do_gif(info))
            return WM_EXIT0;
    }
    imsg("Query cmd = %s", rq.gcmd.c_str());

    if (rq.gcmd == "url") {
        rq.handler = "r_url";
        r_url(rq);
        return WM_END_NORMAL;
    }
    if (!listed(q_own_header, rq.gcmd)) do_content();

    if (q1) return run_end(rq, *q1);
    if (!session_ok(rq)) return WM_END_NORMAL;
    return run_end(rq, q2 ? *q2 : q_fallback);
}

wm_end dispatch_post(wm_request& rq)
{
    form_get();
    rq.body_read = true;
    session_note_request();
    g_session.intent = intent_gap(WM_CHANGES) == unproved::none;
    if (!ispressed("r_keyread") && !ispressed("r_keysave")) {
        dispatch_set_command(rq, form_find("cmd"));
        if (!listed(p_own_header, rq.gcmd) && !ispressed("saveconfig")) do_content();
    }
    imsg("Method is post, cmd=(%s) \n", rq.gcmd.c_str());

    if (const cmd_entry* e = find_cmd(p_nosession, rq.gcmd)) return run_end(rq, *e);
    if (const cmd_entry* e = find_cmd(p_login, rq.gcmd)) {
        if (rq.gcmd == "loginframe") {
            g_login.isframe = 1;
            g_req.xisframes = true;
        }
        run(rq, *e);
        return WM_END_LOGIN;
    }

    if (!session_ok(rq)) return WM_END_NORMAL;
    set_user_vars();

    for (const cmd_entry& e : p_numbered)
        if (form_findn(e.name)) return run_end(rq, e);

    const std::string& xcmd = form_find("xcmd");
    if (!xcmd.empty()) {
        imsg("Method post, xcmd=(%s) \n", xcmd.c_str());
        if (xcmd == "fswitch") run(rq, p_xcmd_switch);
        return WM_END_NORMAL;
    }

    for (const cmd_entry& e : p_fields) {
        bool found = e.name == "logout" ? ispressed(e.name) : !form_find(e.name).empty();
        if (!found) continue;
        imsg("fcmd=%s", std::string(e.name).c_str());
        return run_end(rq, e);
    }

    for (const cmd_entry& e : p1_table)
        if (ispressed(e.name)) return run_end(rq, e);

    if (form_findn("fld_rename")) {
        imsg("fcmd=fld_rename");
        return run_end(rq, p_fld_rename);
    }
    if (ispressed("pick_edit")) return run_end(rq, p_pick_edit);

    if (const cmd_entry* e = find_cmd(p2_table, rq.gcmd)) return run_end(rq, *e);

    if (!form_find("checknew").empty()) {
        imsg("fcmd=checknew");
        run(rq, p_checknew);
    } else if (!form_find("stub").empty()) {
        imsg("fcmd=stub");
        run(rq, p_stub);
    } else {
        f_error("%s", std::string(lang_get("W2: No action specified\n")).c_str());
    }
    return WM_END_NORMAL;
}

std::vector<wm_command> dispatch_commands()
{
    std::vector<wm_command> all;
    auto add = [&all](std::string_view table, const auto& entries) {
        for (const cmd_entry& e : entries) all.push_back({table, e.name, e.handler, e.intent});
    };
    add("Q1", q1_table);
    add("Q2", q2_table);
    add("P0", p_nosession);
    add("P0", p_login);
    add("PN", p_numbered);
    add("PX", std::array{p_xcmd_switch});
    add("PF", p_fields);
    add("P1", p1_table);
    add("PR", std::array{p_fld_rename});
    add("P1", std::array{p_pick_edit});
    add("P2", p2_table);
    add("PF", std::array{p_checknew, p_stub});
    return all;
}

std::string_view dispatch_lookup(std::string_view table, std::string_view cmd)
{
    const cmd_entry* e = nullptr;
    if (table == "Q1")
        e = find_cmd(q1_table, cmd);
    else if (table == "Q2")
        e = find_cmd(q2_table, cmd);
    else if (table == "P1")
        e = find_cmd(p1_table, cmd);
    else if (table == "P2")
        e = find_cmd(p2_table, cmd);
    return e ? e->handler : std::string_view();
}
