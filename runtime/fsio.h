// File descriptor helpers for the stores that keep user files: an owning
// descriptor, whole reads and writes that survive short transfers and
// signals, and the flush of a directory after a rename into it.
//
// Every function reports failure through its result with errno set, and
// logs nothing: callers word their own messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A descriptor closed when the object goes.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd&& o) noexcept : fd_(o.release()) {}
    unique_fd& operator=(unique_fd&& o) noexcept
    {
        if (this != &o) reset(o.release());
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1);
    // Closes now; false (errno set) when close reports an error.
    bool close_checked();

private:
    int fd_ = -1;
};

// Writes all of text; false on an error (a full disk counts as ENOSPC).
bool fd_write_all(int fd, std::string_view text);
// Reads the whole file from the current offset into out (replacing it);
// false on a read error or past max bytes (EFBIG).
bool fd_read_all(int fd, std::string& out, std::size_t max);
// Flushes the directory that holds path, so that a rename into it lasts a
// crash; false on an error.
bool dir_sync(const std::string& path);
