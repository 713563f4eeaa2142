// tarvel.cgi: one process per HTTP request.
#include <cstdio>
#include <exception>

#include "output.h"
#include "wm_main.h"

int main(int argc, char** argv)
{
    try {
        return wm_main(argc, argv);
    } catch (const std::exception& e) {
        emsg("Internal error: %s", e.what());
    } catch (...) {
        emsg("Internal error");
    }
    return 1;
}
