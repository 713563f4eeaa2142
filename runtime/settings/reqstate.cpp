#include "reqstate.h"

#include <csignal>
#include <limits.h>

req_state g_req;

void req_reset() { g_req = req_state{}; }

namespace {
char lock_path[PATH_MAX];
volatile std::sig_atomic_t lock_held = 0;
}

void req_lock_held(std::string_view path)
{
    lock_held = 0;
    if (path.empty() || path.size() >= sizeof lock_path) return;
    path.copy(lock_path, path.size());
    lock_path[path.size()] = '\0';
    lock_held = 1;
}

const char* req_lock_path() { return lock_held ? lock_path : nullptr; }
