// The PGP engine interface without an engine (see wpgp.h): every operation
// fails.
#include "wpgp.h"

void wpgp_setrandom(std::string_view) {}
void wpgp_freeall() {}

int wpgp_generate(std::string_view, std::string_view, int, std::string_view, int, std::string_view, std::string&)
{
    return 0;
}

int wpgp_list(std::string_view) { return 0; }
int wpgp_list_n() { return 0; }
std::string wpgp_list_data(int, int) { return ""; }

int wpgp_del(std::string_view, std::string_view, std::string&) { return 0; }
int wpgp_extract(std::string_view, std::string_view, const std::string&, std::string&) { return 0; }
int wpgp_addkeys(std::string_view, const std::string&, std::string&) { return 0; }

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
