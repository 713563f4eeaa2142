// Common page variables (see tplinit.h).
#include "tplinit.h"

#include "cgilib.h"
#include "rules.h"
#include "encode.h"
#include "ini.h"
#include "lang.h"
#include "output.h"
#include "reqstate.h"
#include "send.h"
#include "session.h"
#include "template.h"
#include "user.h"
#include "userdir.h"
#include "var.h"
#include "version.h"

#include <ctime>
#include <unistd.h>

tplinit_state g_tplinit;

void tplinit_reset() { g_tplinit = tplinit_state{}; }

namespace {

const char* checked(bool on) { return on ? "checked" : ""; }

void set_int(const char* name, long v) { var_set(name, std::to_string(v)); }

std::string slot_host(int n)
{
    return g_user.xpop_name[n] ? *g_user.xpop_name[n] : std::string();
}

std::string poplist(int width)
{
    std::string out;
    auto label = [&](int n) {
        std::string user = value_encode(g_user.xpop_user[n]);
        std::string l = g_user.xpop_user[n].find('@') == std::string::npos
                            ? user + "@" + value_encode(slot_host(n))
                            : user;
        if (width >= 1 && width <= 511 && l.size() > static_cast<std::size_t>(width)) l.resize(width);
        return l;
    };
    auto add = [&](const std::string& piece) {
        if (out.size() + piece.size() <= POPLIST_MAX) out += piece;
        else out += piece.substr(0, POPLIST_MAX - out.size());
    };
    if (!slot_host(0).empty()) {
        if (wm_ini_get(INI_SEPARATOR).empty()) add("<option value=\"0\"> " + label(0));
        else add(label(0));
    }
    for (int n = 1; n < POP_MAX; n++) {
        if (slot_host(n).empty()) continue;
        add("</option>\n<option value=\"" + std::to_string(n) + "\" " +
            (n == g_user.xpop_cur ? "selected" : "") + ">" + label(n));
    }
    return out;
}

// The sort order of the list.
void sort_vars()
{
    if (!g_user.sort_on.empty()) {
        var_set("sort_on", value_encode(g_user.sort_on));
        if (g_user.sort_on[0] == '-') {
            var_set("sort_field", value_encode(lang_get(g_user.sort_on.substr(1).c_str())));
            var_set("sort_direction", lang_get("ascending"));
        } else {
            var_set("sort_field", value_encode(lang_get(g_user.sort_on.c_str())));
            var_set("sort_direction", lang_get("descending"));
        }
    } else {
        var_set("sort_on", "arrival");
        var_set("sort_field", lang_get("arrival"));
        var_set("sort_direction", lang_get("ascending"));
    }
}

// Texts of the user's settings and of the request, shown encoded under
// their own names.
void text_vars()
{
    const struct {
        const char* name;
        const std::string& value;
    } texts[] = {
        {"real_name", g_user.xreal_name},   {"nm_sound", g_user.nm_sound},
        {"user_agent", g_req.guser_agent},   {"usex", g_user.usex},
        {"uaddress", g_user.uaddress},      {"parent", g_user.parent},
        {"remote_addr", g_user.xremote_addr}, {"uvar1", g_user.uvar1},
        {"uvar2", g_user.uvar2},            {"uvar3", g_user.uvar3},
        {"uvar4", g_user.uvar4},            {"vhost", g_req.g_vhost},
    };
    for (const auto& t : texts) var_set(t.name, value_encode(t.value));
    var_set("v_myfrom", checked(g_user.v_myfrom));
    var_set("frames", checked(g_req.xisframes));
    if (!wm_ini_get(INI_NETAUTH).empty()) var_set("netauth", wm_ini_get(INI_NETAUTH));
}

// This site: its server, scheme and the script's address.
void site_vars(const std::string& script)
{
    if (g_req.g_server_port != 80) {
        var_set("server", value_encode(g_req.g_server + ":" + std::to_string(g_req.g_server_port)));
        var_set("vhost_port", ":" + std::to_string(g_req.g_server_port));
    } else {
        var_set("server", value_encode(g_req.g_server));
    }
    var_set("http", g_req.g_http);
    var_set("b_action", value_encode(script));
    var_set("zrimg", value_encode(ini_is_set(INI_ZRIMG) ? wm_ini_get(INI_ZRIMG) : script));
    var_set("action", value_encode(script));
}

// The session token of the page (none once the session failed).
void token_vars()
{
    const std::string tok = url_encode(g_session.rutoken);
    if (g_user.gbad) {
        var_set("utoken", "");
        var_set("logged_out", "true");
    } else if (!ini_true(INI_REQUIRE_COOKIES)) {
        var_set("utoken", tok);
    }
}

// The send and view options, the first account, the rule log.
void option_vars()
{
    var_set("copyself", checked(g_user.xcopyself));
    var_set("addsig", checked(g_user.xaddsig));
    var_set("rmove", checked(g_user.xrmove));
    var_set("send_autocc", checked(g_user.xautocc));
    var_set("autoadd", checked(g_user.xautoadd));
    var_set("autoadda", checked(g_user.xautoadda));
    if (!g_tplinit.xisfwdedit) var_set("fwdedit_attachments", checked(form_true("fwdedit_attachments")));
    if (g_req.xisframes) var_set("isframes", "true");
    var_set("pop_name0", value_encode(slot_host(0)));
    var_set("pop_user0", value_encode(g_user.xpop_user[0]));
    rule_set();
}

// The folder shown, counters, quotas, the user's names.
void counter_vars()
{
    const long now = static_cast<long>(time(nullptr));
    set_int("fld", g_user.xfolder);
    if (g_user.rejected != 0) set_int("rejected", g_user.rejected);
    set_int("time", now);
    set_int("t", now % 99);
    var_set("info_msg", g_out.xinfomsg ? *g_out.xinfomsg : "");
    var_set("folder", value_encode(tpl_fld_name(g_user.xfolder)));
    set_int("page_size", g_user.xpage_size);
    set_int("wml_page_size", g_user.wml_xpage_size);
    set_int("disk_use_kbytes", g_user.xdiskuse / 1024);
    set_int("pid", getpid());
    set_int("disk_quota_kbytes", g_user.xdiskquota);
    set_int("max_download_kbytes", g_user.xmax_download_kbytes);
    set_int("max_download_msgs", g_user.xmax_download_msgs);

    var_set("user", value_encode(user_only_ns(g_user.xuser)));
    var_set("fuser", value_encode(user_only(g_user.xuser)));
}

// The links to the messages before and after the one shown, and the link
// prefix of the mail addresses in a message.
void link_vars(const std::string& script, const std::string& ptok)
{
    if (!g_user.next_item.empty()) {
        var_set("b_next", value_encode(script) + "?cmd=item&amp;utoken=" + ptok + "&amp;item=" +
                              url_encode(g_user.next_item));
        var_set("bn", value_encode(g_user.next_item));
    }
    g_enc.refto = (value_encode(script) + "?cmd=send&amp;utoken=" + ptok + "&amp;to=").substr(0, REFTO_MAX);
    if (!g_user.prev_item.empty()) {
        var_set("b_prev", value_encode(script) + "?cmd=item&amp;utoken=" + ptok + "&amp;item=" +
                              url_encode(g_user.prev_item));
        var_set("bp", value_encode(g_user.prev_item));
    }
}

// The flags of the options page and the site's own variables.
void flag_vars()
{
    if (g_user.xnosortpick) var_set("nosortpick", "checked");
    if (g_user.xnosortaddr) var_set("nosortaddr", "checked");
    if (g_user.xpopall) var_set("popall", "checked");
    if (g_user.xwysiwyg) var_set("wysiwyg", "checked");
    if (g_user.xcookie) {
        var_set("cookie_set", "checked");
        var_set("cookie_selected", "selected");
    }
    static constexpr int vars[] = {INI_VAR1, INI_VAR2, INI_VAR3, INI_VAR4, INI_VAR5, INI_VAR6, INI_VAR7};
    for (int i = 0; i < 7; i++) var_set("var" + std::to_string(i + 1), wm_ini_get(vars[i]));
}

// The accounts and the list and send links.
void account_vars(const std::string& script, const std::string& ptok, int width)
{
    var_set("poplist", poplist(width));
    set_int("pop_cur", g_user.xpop_cur);
    var_set("b_list", value_encode(script) + "?cmd=list&amp;utoken=" + ptok);
    var_set("b_send", value_encode(script) + "?cmd=send&amp;utoken=" + ptok);
    set_int("uage", g_user.uage);
}

// The product texts, the folder pick lists and the frame target.
void product_vars(const std::string& script)
{
    const std::string top = wm_ini_get(INI_TOP).empty() ? "_top" : wm_ini_get(INI_TOP);
    const std::string product = std::string(tarvel_product) + " " + tarvel_version;
    const std::string notice = "web mail gateway";
    std::string target = g_req.gwml ? "" : " target=\"" + value_encode(top) + "\"";
    var_set("copyright", "<FONT SIZE=-2><a href=\"" + value_encode(script) + "?cmd=flogin\"" + target +
                             ">" + product + "</a> " + notice + "</FONT>");
    var_set("copyright2", product + " " + notice);
    var_set("product", product);
    tpl_fld_picklist("fldlist", g_user.xfolder);
    tpl_fld_picklist("dfldlist", g_user.xdstfld);
    var_set("top", value_encode(top));
}

}  // namespace

std::string tpl_page_token()
{
    if (g_user.gbad || ini_true(INI_REQUIRE_COOKIES)) return "";
    return url_encode(g_session.rutoken);
}

void tpl_init()
{
    const int width = ini_number(INI_POPLIST_WIDTH);
    tpl_reset_engine();
    const std::string& script = g_ini.path_script;

    if (!g_user.xuser.empty()) var_set("user_dir", value_encode(user_dir(g_user.xuser)));
    if (const std::string* d = nform_find("docmd"); d && f_error_text().empty())
        var_set("docmd", value_encode(*d));
    sort_vars();
    text_vars();
    site_vars(script);
    token_vars();
    const std::string ptok = tpl_page_token();
    option_vars();
    counter_vars();
    link_vars(script, ptok);
    flag_vars();
    account_vars(script, ptok, width);
    const std::string reply = value_encode(send_reply().substr(0, REPLY_MAX));
    var_set("from", reply);
    if (var_find("reply").empty()) var_set("reply", reply);
    product_vars(script);
    if (var_find("attachment_names").empty())
        var_set("attachment_names", value_encode(form_find("attachment_names")));
    if (var_find("fwdedit").empty()) var_set("fwdedit", value_encode(form_find("fwdedit")));
}

void tpl_init_install() { g_tpl_hooks.tpl_init = tpl_init; }

int tpl_unavailable()
{
    f_error("%s", std::string(lang_get("Command not available")).c_str());
    return 0;
}

std::string tpl_fld_name(int n)
{
    if (n == -1) return lang_get("held");
    if (n >= 0 && n < FLD_MAX && g_user.xfld_name[n]) return *g_user.xfld_name[n];
    return "";
}

void tpl_fld_picklist(std::string_view var, int selected)
{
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
        if (i + 1 != g_user.nxfld) out += "</option>\n";
        if (out.size() > PICKLIST_MAX) break;
    }
    var_set(var, out);
}
