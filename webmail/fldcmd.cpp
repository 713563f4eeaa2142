// Stub bodies of the folder and list pages.
#include "fldcmd.h"

#include "dispatch.h"
#include "fetch.h"

int f_list() { return do_list(); }
int f_nitem(int) { return f_list(); }
int f_fld_manage() { return wm_unavailable(); }
