// Stub bodies of the user settings loader.
#include "userio.h"

int user_getinfo(int, int) { return 0; }
int user_write() { return 1; }
