// File helpers for the stores that keep user files, beside nlib's
// descriptor owner and write-all: a whole read of a file that survives short
// transfers and signals, and the flush of a directory after a rename into
// it.
//
// Both report failure through their result with errno set, and log
// nothing: callers word their own messages.
#pragma once

#include <cstddef>
#include <string>

// Reads the whole file from the current offset into out (replacing it);
// false on a read error or past max bytes (EFBIG).
bool fd_read_all(int fd, std::string& out, std::size_t max);
// Flushes the directory that holds path, so that a rename into it lasts a
// crash; false on an error.
bool dir_sync(const std::string& path);
