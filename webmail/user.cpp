// The user settings record and the "user.dat" line format (see user.h).
#include "user.h"

// Turns the text of a settings file into the global record and back. user_read_line takes one line
// at a time, with one user_line_counts shared by the lines of a file: the key selects a plain
// number field, a plain text field or a case with its own parsing, while prefixed names go to the
// page variables. user_format emits the same keys in a fixed order, so a key added on one side
// needs its twin on the other. The functions share g_user, and xuser must be set first, because
// password coding and user-name substitution depend on it. Some keys live outside the record, in
// g_ini, g_req and g_enc.
user_settings g_user;

void user_reset() { g_user = user_settings{}; }
