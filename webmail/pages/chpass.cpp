// Password change (see chpass.h).
#include "chpass.h"

#include "cgilib.h"
#include "encode.h"
#include "fetch.h"
#include "fldcmd.h"
#include "ini.h"
#include "lang.h"
#include "mylock.h"
#include "network.h"
#include "nlib.h"
#include "output.h"
#include "reqstate.h"
#include "template.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "var.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

// Where the failure hint sends the site's administrator.
constexpr const char* POPPASSD_SOURCE = "the operating system's package archive";

bool slot_ok(int n) { return n >= 0 && n < POP_MAX && g_user.xpop_name[n] && !g_user.xpop_name[n]->empty(); }

std::string slot_host(int n) { return n >= 0 && n < POP_MAX && g_user.xpop_name[n] ? *g_user.xpop_name[n] : ""; }

// The connection's messages: errors on the page, the rest in the log.
void on_error(std::string_view text) { emsg_do(MSG_ERROR, text); }
void on_info(std::string_view text) { emsg_do(MSG_INFO, text); }

int show_form(int n)
{
    var_set("pop_name", value_encode(slot_host(n)));
    var_set("pop_user", value_encode(n >= 0 && n < POP_MAX ? g_user.xpop_user[n] : ""));
    var_set("pass_n", std::to_string(n));
    tpl_show("ch_pass");
    return 1;
}

void failed(std::string_view why)
{
    info_msg(lang_get("Change password failed. Error %s"), std::string(why.substr(0, CHPASS_ERROR_MAX)).c_str());
}

void next_page()
{
    if (!form_find("newframe").empty() && g_req.xisframes)
        tpl_show("frame");
    else
        fldcmd_do_list();
}

}  // namespace

int f_ch_pass(int n)
{
    return show_form(n);
}

int r_ch_pass()
{
    int n = nl_atoi(form_find("n"));
    if (n < 0 || n >= POP_MAX) n = 0;
    if (!slot_ok(n)) {
        failed(lang_get("That account has no POP3 host"));
        return show_form(n);
    }
    const std::string& new1 = form_only("new_pass1");
    if (new1 != form_only("new_pass2")) {
        info_msg("%s", lang_get("The two new password entries dont match, please re enter"));
        return show_form(n);
    }
    // The new password must be kept once the server has it.
    if (g_mylock.g_read_only) {
        failed(lang_get("Server busy, please try again."));
        return show_form(n);
    }
    if (!user_take_try(CHPASS_TRIES_FILE, CHPASS_TRIES_PER_HOUR)) {
        info_msg("%s", lang_get("Too many password changes tried, please wait an hour"));
        return show_form(n);
    }
    const std::string host = slot_host(n);
    const std::string user = g_user.xpop_user[n];

    net_conn conn;
    if (!net_init(&conn, on_error, on_info)) {
        emsg("net_init failed\n");
        failed(net_texterror(&conn));
        return show_form(n);
    }
    net_set_timeout(&conn, ini_number(INI_POP_TIMEOUT), 0);
    if (!net_set_user(&conn, user, form_only("old_pass"))) {
        emsg("net_set_user failed\n");
        failed(net_texterror(&conn));
        return show_form(n);
    }
    if (!net_set(&conn, host, ini_number(INI_POPPASS_PORT), NET_POPPASS)) {
        emsg("net_set failed\n");
        failed(net_texterror(&conn));
        return show_form(n);
    }
    if (!net_change_pass(&conn, new1)) {
        std::string format = std::string(lang_get(
            "Change password failed. Error %s<br> Sysadmin may need to install a poppassd server from ")) +
                             POPPASSD_SOURCE;
        // The page's own line break (WML wants "<br/>").
        for (std::size_t p = 0; (p = format.find("<br>", p)) != std::string::npos; p += g_req.gbr.size())
            format.replace(p, 4, g_req.gbr);
        info_msg(format.c_str(), net_texterror(&conn).substr(0, CHPASS_ERROR_MAX).c_str());
        net_send_quit(&conn);
        net_clear(&conn);
        return show_form(n);
    }
    net_send_quit(&conn);
    net_clear(&conn);
    imsg("ch_pass: password of %s at %s changed", user.c_str(), host.c_str());

    for (int i = 0; i < POP_MAX; i++)
        if (g_user.xpop_name[i] && *g_user.xpop_name[i] == host && g_user.xpop_user[i] == user)
            user_set_pop_pass(i, new1);
    user_changed();
    if (user_write())
        info_msg("%s", lang_get("Password change succeeded"));
    else
        info_msg("%s", lang_get("The password was changed at the server, but it could not be saved here"));
    next_page();
    return 1;
}
