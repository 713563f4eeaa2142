// The POP3 connection (stub until the module lands).
#pragma once

// Ends the POP3 session (QUIT) and closes the connection, when one is open.
void pop_close();
