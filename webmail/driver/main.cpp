// tarvel.cgi: one process per HTTP request.
#include <cstdio>
#include <exception>

#include "cgilib.h"
#include "mylock.h"
#include "output.h"
#include "wm_main.h"

namespace {

// An unexpected failure must not leave the user locked out until the lock
// file goes stale.
void release_after_failure() noexcept
{
    cgi_remove_uploads();
    try {
        wm_page_sent();
        user_release();
    } catch (...) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return wm_main(argc, argv);
    } catch (const std::exception& e) {
        emsg("Internal error: %s", e.what());
    } catch (...) {
        emsg("Internal error");
    }
    release_after_failure();
    return 1;
}
