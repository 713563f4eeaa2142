// Every process-wide state of the runtime and the application back to
// where a process starts, for the fixtures of tests that drive modules
// in-process. A module with state of its own adds its reset here.
#pragma once

enum class reset_keep {
    nothing,
    settings,  // the settings table stays: the next request of one installation
};

// Releases a user's lock still held, then resets every module: settings
// (unless kept), output (with the leaves' message sink installed),
// translation (neither English nor a file, as at start), request, variables,
// template engine and the hooks of every layer, encoders, locks, child processes,
// TCP client, statistics, and the user, session, login, POP3, fetch, folder store,
// MIME, filter rule, sender list, manager and driver state of the application; HTTP_COOKIE leaves the
// environment.
void reset_all_state(reset_keep keep = reset_keep::nothing);
