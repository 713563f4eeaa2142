// Common page variables: tpl_init runs before every page (through the
// template engine's hook) and sets what every template may use: the user's
// identity and settings, the session token, command links, request data,
// counters, the POP3 account list, the folder pick lists and the product
// texts. Values from the request or the user's files are HTML-escaped.
#pragma once

#include <cstddef>

inline constexpr std::size_t POPLIST_MAX = 511;   // `poplist`
inline constexpr std::size_t REFTO_MAX = 511;     // `refto`
inline constexpr std::size_t REPLY_MAX = 511;     // `from`
inline constexpr std::size_t PICKLIST_MAX = 3900;       // a pick list stops past this
inline constexpr std::size_t PICKLIST_NAME_MAX = 90;   // number and name of one entry

#include <string>
#include <string_view>

struct tplinit_state {
    // The forward-as-edit page set "fwdedit_attachments" itself: the
    // common variables leave it as that page set it.
    bool xisfwdedit = false;
};
extern tplinit_state g_tplinit;

void tplinit_reset();

void tpl_init();
// The session token as links carry it (URL-encoded): "" when the request
// holds no valid session or the token travels in the cookie alone.
std::string tpl_page_token();
// Installs tpl_init as the template engine's hook.
void tpl_init_install();
// The shared placeholder of every page and command not built yet: records
// the page error "Command not available"; returns 0.
int tpl_unavailable();
// The name of folder n; the translated "held" for -1, "" for none.
std::string tpl_fld_name(int n);
// The option list of the user's folders into template variable `var`,
// with folder `selected` marked (the inbox never is); the first option's
// opening tag is the template's when the `separator` setting is set.
void tpl_fld_picklist(std::string_view var, int selected);
