// Stub body of the per-user lock.
#include "mylock.h"

void user_release() {}
