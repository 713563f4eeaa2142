// Session token and per-request session check (stub until the session
// module lands).
#pragma once

// Reads the request's session token; 1 when a user id is known.
int get_token();
// The per-request session check; 1 when the session is valid.
int user_checkauth();
