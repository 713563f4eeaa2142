// File descriptor helpers (see fsio.h).
#include "fsio.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Loads whole files up to a caller's size limit and flushes directories, with failures left in
// errno. A string read starts at the current offset and copes with a file whose size changes
// meanwhile; the shared variants hand out memory that unmaps itself with the last reference.
// Mapping is tried first, with reading as the fallback, and both check the limit through one
// status helper.
bool fd_read_all(int fd, std::string& out, std::size_t max)
{
    out.clear();
    struct stat st{};
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        if (static_cast<unsigned long long>(st.st_size) > max) {
            errno = EFBIG;
            return false;
        }
        out.resize(static_cast<std::size_t>(st.st_size));
    }
    std::size_t got = 0;
    char extra[4096];
    for (;;) {
        // The size fstat gave is read in place; anything beyond it (a file
        // that grew) through a small buffer.
        bool in_place = got < out.size();
        char* to = in_place ? out.data() + got : extra;
        std::size_t room = in_place ? out.size() - got : sizeof extra;
        ssize_t n = ::read(fd, to, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!in_place) {
            out.append(extra, static_cast<std::size_t>(n));
        }
        got += static_cast<std::size_t>(n);
        if (got > max) {
            errno = EFBIG;
            return false;
        }
    }
    // Drops the part that was sized but never filled: if fstat said 100 bytes and the reads ended
    // after 60, out is cut to 60.
    out.resize(got);
    return true;
}

bool dir_sync(const std::string& path)
{
    // "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int r = ::fsync(fd);
    int e = errno;
    ::close(fd);
    // close() may change errno, so the value from fsync is put back.
    errno = e;
    return r == 0;
}
