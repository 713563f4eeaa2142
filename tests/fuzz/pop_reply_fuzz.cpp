// Feeds outside text to the fetch as a POP3 server's replies, through a
// socket pair: the listing (STAT and UIDL, or the substitute ids that TOP
// gives a server without UIDL), the sizes of one LIST and the Message-ID
// test that settles a UIDL naming several messages.
//
// Checks: the listing holds only message numbers 1..4999 and bounded
// UIDLs; fetch_find_uidl gives the first number of a UIDL; every line read is
// bounded however long the server's lines are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

#include "fetch.h"
#include "fld.h"
#include "lang.h"
#include "output.h"
#include "pop.h"
#include "reqstate.h"
#include "var.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The replies must fit the socket's buffer: nothing reads them while
    // they are written.
    if (size > 60000) return 0;
    output_reset();
    lang_reset();
    lang_english();
    req_reset();
    g_req.cmdline = true;  // no HTTP header on standard output
    var_reset();
    pop_reset();
    fetch_reset();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    for (size_t at = 0; at < size;) {
        ssize_t n = write(sv[1], data + at, size - at);
        if (n <= 0) abort();
        at += static_cast<size_t>(n);
    }
    shutdown(sv[1], SHUT_WR);
    g_pop.sk = sv[0];
    g_pop.pop_timeout = 1;

    const int n = fetch_uidl();
    if (g_pop.reason.size() > POP_LINE_MAX) abort();
    if (g_fetch.nstat_done) {
        if (n < 0 || g_fetch.map_uidl.size() != static_cast<size_t>(std::min(n, POP_MSG_MAX)) + 1) abort();
        for (size_t m = 1; m < g_fetch.map_uidl.size(); m++) {
            const std::string& u = g_fetch.map_uidl[m];
            if (u.size() > UIDL_MAX) abort();
            if (u.empty()) continue;
            const int first = fetch_find_uidl(u);
            if (first < 1 || first > static_cast<int>(m) || g_fetch.map_uidl[first] != u) abort();
        }
        (void)fetch_size(0, 1);
        if (g_fetch.map_uidl.size() > 1) {
            idx_rec probe;
            probe.set(H_XUIDL, g_fetch.map_uidl[1]);
            probe.set(H_MSGID, "<x>");
            probe.set(H_ID, "-1");
            const int k = fetch_number(probe);
            if (k > POP_MSG_MAX || (k >= 1 && g_fetch.map_uidl[k] != g_fetch.map_uidl[1])) abort();
        }
    }
    if (g_pop.reason.size() > POP_LINE_MAX) abort();
    pop_reset();
    close(sv[1]);
    return 0;
}
