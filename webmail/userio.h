// Loading and saving the user settings (stub until the module lands).
#pragma once

// Loads the current user's settings under the per-user lock; 1 on success.
int user_getinfo(int allow_new, int reset_utokc);
// Writes the user settings when they changed and the request may write.
int user_write();
