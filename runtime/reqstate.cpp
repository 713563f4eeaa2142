#include "reqstate.h"

req_state g_req;

void req_reset() { g_req = req_state{}; }
