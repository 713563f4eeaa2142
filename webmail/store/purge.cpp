// Stub body of the purge.
#include "purge.h"

void auto_purge() {}
