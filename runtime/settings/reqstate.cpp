#include "reqstate.h"

#include <algorithm>
#include <cctype>

#include <csignal>
#include <limits.h>

req_state g_req;

void req_reset() { g_req = req_state{}; }

namespace {
char lock_path[PATH_MAX];
char unique_path[PATH_MAX];
volatile std::sig_atomic_t lock_held = 0;
volatile std::sig_atomic_t unique_held = 0;
}

void req_lock_held(std::string_view path, std::string_view unique)
{
    lock_held = 0;
    unique_held = 0;
    if (path.empty() || path.size() >= sizeof lock_path || unique.size() >= sizeof unique_path) return;
    path.copy(lock_path, path.size());
    lock_path[path.size()] = '\0';
    unique.copy(unique_path, unique.size());
    unique_path[unique.size()] = '\0';
    unique_held = !unique.empty();
    lock_held = 1;
}

const char* req_lock_path() { return lock_held ? lock_path : nullptr; }

const char* req_lock_unique() { return lock_held && unique_held ? unique_path : nullptr; }

bool req_vhost_ok(std::string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
}
