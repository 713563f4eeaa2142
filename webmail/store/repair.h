// The repair after a request that died. A request can be killed between
// any two steps of a fetch, a move, a deletion or a save; the order of
// those steps makes sure that every message stays in some folder with its
// file, or on its server, but a stop between two of them can leave:
//   - a record whose message file is missing (a move or copy that had
//     listed the message in its destination but not yet put the file
//     there, a deletion that had removed the files but not yet the
//     records);
//   - a message file that no record lists (a file put back by a crash of
//     the machine that lost a rename, a file of an older version);
//   - a record whose body left on the server did arrive ("rbody," with the
//     whole message in its file);
//   - message ids that the settings do not know of (the counter is saved
//     with the settings at the end of the request);
//   - temporary files: index and message files being written, and the
//     settings file "user_<pid>.tmp" of the dead process.
// A request that changes a user's files leaves the mark of unfinished work
// (userwork.h) until it has saved everything; the next request of that user
// that has proved its session or login, holds the user's lock and may write
// finds the mark and settles all of the above over every folder of the
// user, once, before its command runs, saying in the log what it did.
//
// Records flagged "new," are left as they are: without a file they wait
// for their body, with one the next fetch takes it (fetch.h).
#pragma once

#include <string>

struct repair_result {
    int temporaries = 0;   // temporary files removed
    int dropped = 0;       // records without their file dropped
    int relisted = 0;      // unlisted message files listed again
    int emptied = 0;       // unlisted placeholders and empty files removed
    int bodies = 0;        // records whose body had arrived
    bool ids = false;      // the message id counter was raised
    int changes() const { return temporaries + dropped + relisted + emptied + bodies + (ids ? 1 : 0); }
};

struct repair_state {
    bool done = false;  // looked for the mark in this request
};
extern repair_state g_repair;

// Back to the state at process start (tests).
void repair_reset();

// Joins the repair to the proof of a session or a login (session.h).
void repair_install();

// Repairs the current user's files when a mark of unfinished work is there
// and this request may (proved, writing, holding the user's lock; with
// `no_locks`, only when the process that made the mark no longer runs):
// once per request; 1 when it ran.
int repair_after_crash();

// The repair itself, over every folder of the current user and the
// settings' temporaries, whatever the mark (the loaded folder index is put
// aside and back). What it did.
repair_result repair_run();
