// Stub body of the POP3 connection.
#include "pop.h"

void pop_close() {}
