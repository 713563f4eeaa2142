// Stub body of the purge.
#include "purge.h"

void purge_auto() {}
