// The compose page: the send form and what it offers (the recipients a
// link names, the user's own addresses to send from). The reply and
// forward pages build on it.
#pragma once

// The compose page ("send", or the template the request's `page` names).
int f_send();
