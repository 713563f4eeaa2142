// Stub bodies of the PGP interface.
#include "wpgp.h"

void wpgp_setrandom(std::string_view) {}
void wpgp_freeall() {}

int wpgp_encrypt(std::string_view, std::string_view, std::string_view, const std::string&, const std::string&,
                 std::string_view, std::string&)
{
    return 0;
}

int wpgp_decode(std::string_view, std::string_view, std::string_view, std::string_view, std::string& msg)
{
    msg.clear();
    return 0;
}
