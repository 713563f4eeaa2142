// POP3 fetch, the list command and the on-demand body fetch and server
// deletion (stubs until the module lands: each fails safely).
#pragma once

// The list command's body: optional fetch, then the folder list page.
int do_list();
// Downloads the body of inbox record pos (flagged "rbody,") into its
// message file: 1, or 0 (the placeholder stays). The caller rewrites the
// index.
int pop_read_rbody(int pos);
// Deletes inbox record pos's message on its server when a copy is kept
// there; pos -1 does nothing. Takes effect when the connection closes.
void r_delpop(int pos);
