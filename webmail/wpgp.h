// The PGP interface (stub until the module lands).
#pragma once

#include <string_view>

// Random source of the engine (the `randomdevice` setting).
void wpgp_setrandom(std::string_view device);
// Releases what the engine holds at the end of a request.
void wpgp_freeall();
