// Fetching new mail into the inbox: the header pass of a connection
// (pipelined TOP) that routes every message through the sender lists and
// appends an index record for each one the inbox does not hold yet, the
// body pass that retrieves the new ones (or leaves them on the server
// behind placeholders), the reconciliation with the server's listing, and
// the fetch of the list command over the current account or all of them.
//
// The passes share the state of the connection's listing (g_fetch,
// fetch.h); the counters of this request (gnnew, gnrej) are there too.
#pragma once

// The header pass, body pass and reconciliation for the open connection
// of account xpop_cur; closes the connection.
void newmail_read();
// The reconciliation: drops records still flagged "new," and the records of
// this account's mail kept on the server that the listing no longer holds.
// 1 when it changed the index.
int newmail_empty_new();

// The fetch of the list command at time now: account cur, or with
// `xpopall` each account in turn (cur current again afterwards). Only a
// session counts as a fetch for the minimum interval: when no server
// answered, the next request tries again. 1 when a session ran (the inbox
// is then the loaded index), 0 when none could be opened.
int newmail_fetch(int cur, long now);

// Joins the retrieval of a message to what follows it: the forward of a
// child account's message to its parent (senders.h) and the filter rules
// (rules.h), for the passes and for a body fetched on demand (fetch.h).
void newmail_install();
