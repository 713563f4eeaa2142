// The request driver: start-up (switches, replay, CGI environment, the two
// settings reads), the four ways a request ends and the signal handler.
// The request itself (wm_request, dispatch.h) is made here and passed down
// to the dispatch and the handlers; what the CGI environment says of the
// site and the client is handed to the runtime (reqstate.h), and the
// modules below learn the command from the dispatch.
#pragma once

#include <string>
#include <string_view>

#include "dispatch.h"

// The whole request; returns the exit status.
int wm_main(int argc, char** argv);

// Second settings read and per-request preparation; 0 when no settings
// file could be read.
[[nodiscard]] int wm_doinit(const std::string& ini_path, std::string& vhost);

// Ends the request as `end` asks, running any second command on the way;
// returns the exit status. Nothing is written after it returns.
int wm_finish(wm_request& rq, wm_end end);

// The signals of REQ_EXIT_SIGNALS (reqstate.h): releases the user's lock,
// removes the request's uploads and exits with status 0. Only
// async-signal-safe calls.
extern "C" void wm_sig_exit(int sig);
