// Stub bodies of the list command and the server-side message operations.
#include "fetch.h"

#include "dispatch.h"
#include "output.h"
#include "fld.h"
#include "fldcmd.h"
#include "session.h"
#include "user.h"
#include "userio.h"

// Until the fetch is built the list command shows the folder as it is.
int do_list()
{
    get_user();
    if (!user_getinfo(0, 0)) return 0;
    if (g_user.xfolder == 0 && !fld_readxov(0)) return 0;
    return fld_show(g_user.xfolder);
}

// Nothing can be fetched yet: the caller keeps the placeholder and stops
// what needed the body.
int pop_read_rbody(int pos)
{
    imsg("pop_read_rbody %d: no POP3 body fetch in this build", pos);
    return 0;
}

// Nothing is deleted on the server: the message is listed again by the
// next fetch, never lost.
void r_delpop(int pos)
{
    if (pos != -1) imsg("r_delpop %d: no POP3 deletion in this build", pos);
}
