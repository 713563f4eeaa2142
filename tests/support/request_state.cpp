/*
 * Calls the reset functions of the modules a request handler works with, a smaller set than
 * reset_all_state() covers.
 */
#include "request_state.h"

#include "cgilib.h"
#include "ini.h"
#include "login.h"
#include "output.h"
#include "pop.h"
#include "reqstate.h"
#include "session.h"
#include "tcplib.h"
#include "user.h"
#include "userio.h"
#include "var.h"
#include "wm_main.h"

#include <cstdlib>

void reset_request_state()
{
    ini_reset();
    user_reset();
    userio_reset();
    session_reset();
    login_reset();
    output_reset();
    var_reset();
    req_reset();
    cgi_reset();
    wm_reset();
    pop_reset();
    tcp_reset();
    // The environment outlasts a test, so its cookie would reach the next one.
    unsetenv("HTTP_COOKIE");
}
