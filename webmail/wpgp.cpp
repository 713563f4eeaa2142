// Stub bodies of the PGP interface.
#include "wpgp.h"

void wpgp_setrandom(std::string_view) {}
void wpgp_freeall() {}
