// The compose page (see compose.h).
#include "compose.h"

#include "cgilib.h"
#include "decode.h"
#include "encode.h"
#include "pop.h"
#include "send.h"
#include "session.h"
#include "template.h"
#include "user.h"
#include "userio.h"
#include "var.h"

namespace {

constexpr std::size_t TO_ADDR_MAX = 511;  // "to" as given to addr_only

void set_slot_vars(int n)
{
    const std::string k = std::to_string(n);
    const std::string& host = *g_user.xpop_name[n];
    var_set("pop_name" + k, value_encode(host));
    var_set("pop_user" + k, value_encode(g_user.xpop_user[n]));
    var_set("pop_port" + k, value_encode(pop_sport(n)));
    const std::string reply =
        g_user.xpop_reply[n].empty() ? g_user.xpop_user[n] + "@" + host : g_user.xpop_reply[n];
    var_set("pop_reply" + k, value_encode(reply));
}

}  // namespace

int f_send()
{
    get_token();
    if (!user_getinfo(0, 0)) return 0;
    const std::string& to = form_find("to");
    if (!to.empty()) {
        var_set("h_from", value_encode(rfc1522s(to)));
        if (std::optional<std::string> a = addr_only(to.substr(0, TO_ADDR_MAX))) var_set("a_from", value_encode(*a));
    }
    for (int n = 0; n < POP_MAX; n++)
        if (g_user.xpop_name[n] && !g_user.xpop_name[n]->empty()) set_slot_vars(n);
    tpl_show("send");
    return 1;
}
