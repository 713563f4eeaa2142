// Stub bodies of the session module: no session is ever valid.
#include "session.h"

#include "dispatch.h"

int get_token() { return 0; }
int user_checkauth() { return wm_unavailable(); }
