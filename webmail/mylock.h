// The per-user lock (stub until the module lands).
#pragma once

// Releases the user's lock when this process holds it.
void user_release();
