#include "reset_all.h"

#include "cgilib.h"
#include "encode.h"
#include "filelock.h"
#include "ini.h"
#include "lang.h"
#include "lib_spawn.h"
#include "output.h"
#include "reqstate.h"
#include "stats.h"
#include "tcplib.h"
#include "template.h"
#include "var.h"

#include "abook.h"
#include "tplinit.h"
#include "diag.h"
#include "fetch.h"
#include "fld.h"
#include "fldcmd.h"
#include "fldops.h"
#include "head.h"
#include "login.h"
#include "mime.h"
#include "msgfile.h"
#include "outmsg.h"
#include "pgp.h"
#include "mylock.h"
#include "pop.h"
#include "purge.h"
#include "repair.h"
#include "rows.h"
#include "rules.h"
#include "senders.h"
#include "session.h"
#include "showitem.h"
#include "spell.h"
#include "spellcmd.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "userwork.h"
#include "vuser.h"
#include "wm_main.h"

#include <cstdlib>

void reset_all_state(reset_keep keep)
{
    // A lock left by the test before goes first, while its paths still
    // resolve; so does the mark of its work, as at the end of a request
    // (a test that plays a request that died forgets it first).
    user_work_end(!g_user.ui_changed);
    user_release();
    mylock_clear();

    if (keep != reset_keep::settings) ini_reset();
    output_reset();
    lang_reset();
    req_reset();
    cgi_reset();
    var_reset();
    tpl_reset();
    g_tpl_hooks = tpl_hooks{};
    g_session_hooks = session_hooks{};
    g_fldops_hooks = fldops_hooks{};
    g_msg_hooks = msg_hooks{};
    enc_reset();
    filelock_reset();
    sp_reset();
    tcp_reset();
    stats_reset();
    user_reset();
    userdir_reset();
    userio_reset();
    mylock_reset();
    session_reset();
    login_reset();
    pop_reset();
    fetch_reset();
    fld_reset();
    fldops_reset();
    purge_reset();
    rules_reset();
    tplinit_reset();
    abook_reset();
    senders_reset();
    fldcmd_reset();
    rows_reset();
    head_reset();
    msg_get_line_reset();
    mime_boundary_reset();
    outmsg_reset();
    showitem_reset();
    spell_reset();
    spellcmd_reset();
    diag_reset();
    pgp_reset();
    vuser_reset();
    userwork_reset();
    repair_reset();
    unsetenv("HTTP_COOKIE");
}
