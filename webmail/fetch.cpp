// Stub body of the list command.
#include "fetch.h"

#include "dispatch.h"

int do_list() { return wm_unavailable(); }
