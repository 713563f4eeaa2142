// File helpers for the stores that keep user files, beside nlib's
// descriptor owner and write-all: a whole read of a file that survives short
// transfers and signals, the flush of a directory after a rename into it,
// and the replacement of a whole file in one step.
//
// Both report failure through their result with errno set, and log
// nothing: callers word their own messages.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Reads the whole file from the current offset into out (replacing it);
// false on a read error or past max bytes (EFBIG).
bool fd_read_all(int fd, std::string& out, std::size_t max);
// The file's first `size` bytes (its size when opened, at most max), read
// into memory that is mapped and filled for it at once: no zero fill and no
// page faults one by one, which a large file would cost in a short-lived
// process. Null (errno set) on a read error or past max (EFBIG); `size`
// gets the bytes read.
std::shared_ptr<const char[]> fd_read_shared(int fd, std::size_t max, std::size_t& size);
// The file's bytes mapped read-only (its size when opened, at most max),
// falling back to fd_read_shared where it cannot be mapped. A mapping
// costs no copy and no new memory; the file must then never be cut short
// in place while it is mapped (reading past its end would be a fault), so
// it is for files that are only appended to or replaced by a rename.
std::shared_ptr<const char[]> fd_map_shared(int fd, std::size_t max, std::size_t& size);
// A file mapped read-only for passes from its start to its end, resident
// only about where the reader is: the pages it has passed are given back
// (read again, they come back from the file), so a file of any size costs
// a few megabytes of memory. For files that are never cut short in place
// while they are mapped (as fd_map_shared).
class fd_pass_map {
public:
    fd_pass_map() = default;
    ~fd_pass_map();
    fd_pass_map(const fd_pass_map&) = delete;
    fd_pass_map& operator=(const fd_pass_map&) = delete;
    // Maps the file's bytes (its size now, at most max); false with errno set.
    bool map(int fd, std::size_t max);
    std::string_view text() const { return {base_, size_}; }
    // The reader has come to pos and reads what lies some way before it no
    // more in this pass.
    void passed(std::size_t pos);
    // A new pass begins at the start.
    void rewind() { released_ = 0; }

private:
    static constexpr std::size_t KEEP = 1 << 20;  // kept behind the reader
    const char* base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t released_ = 0;  // given back below this in the current pass
};

// Flushes the directory that holds path, so that a rename into it lasts a
// crash; false on an error.
bool dir_sync(const std::string& path);
// Replaces the file at path by text in one step: text goes to a new
// private file beside it ("<path>.XXXXXX", mkstemp, mode 0600), is flushed
// to disk and renamed over path; a reader finds the old file or the new
// one, never a part. With sync_dir the directory is flushed too, so that
// the new file is still there after a crash (a file whose loss costs
// nothing may skip that wait). false (errno set) when a step fails; the new
// file is then gone and path is as it was.
bool file_replace(const std::string& path, std::string_view text, bool sync_dir = true);
