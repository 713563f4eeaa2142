// Stub of the diagnostics pages (see diag.h).
#include "diag.h"
