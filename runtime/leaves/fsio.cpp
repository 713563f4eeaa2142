// File descriptor helpers (see fsio.h).
#include "fsio.h"

#include "nlib.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
    out.resize(got);
    return true;
}

namespace {

// The file's status when its size is within max (else EFBIG).
bool stat_within(int fd, std::size_t max, struct stat& st)
{
    if (fstat(fd, &st) != 0) return false;
    if (static_cast<unsigned long long>(st.st_size) > max) {
        errno = EFBIG;
        return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<const char[]> fd_read_shared(int fd, std::size_t max, std::size_t& size)
{
    size = 0;
    struct stat st{};
    if (!stat_within(fd, max, st)) return nullptr;
    const std::size_t want = static_cast<std::size_t>(st.st_size);
    const std::size_t cap = want ? want : 1;
    void* m = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    std::shared_ptr<const char[]> buf(static_cast<const char*>(m), [cap](const char* p) {
        munmap(const_cast<char*>(p), cap);
    });
    char* to = static_cast<char*>(m);
    while (size < want) {
        ssize_t n = ::read(fd, to + size, want - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return nullptr;
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    return buf;
}

std::shared_ptr<const char[]> fd_map_shared(int fd, std::size_t max, std::size_t& size)
{
    size = 0;
    struct stat st{};
    if (!stat_within(fd, max, st)) return nullptr;
    const std::size_t n = static_cast<std::size_t>(st.st_size);
    if (n == 0 || !S_ISREG(st.st_mode)) return fd_read_shared(fd, max, size);
    void* m = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (m == MAP_FAILED) return fd_read_shared(fd, max, size);
    size = n;
    return std::shared_ptr<const char[]>(static_cast<const char*>(m), [n](const char* p) {
        munmap(const_cast<char*>(p), n);
    });
}

fd_pass_map::~fd_pass_map()
{
    if (base_) munmap(const_cast<char*>(base_), size_);
}

bool fd_pass_map::map(int fd, std::size_t max)
{
    struct stat st{};
    if (!stat_within(fd, max, st)) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ == 0) return true;
    void* m = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) {
        size_ = 0;
        return false;
    }
    base_ = static_cast<const char*>(m);
    (void)madvise(m, size_, MADV_SEQUENTIAL);
    return true;
}

void fd_pass_map::passed(std::size_t pos)
{
    if (!base_ || pos < released_ + 2 * KEEP) return;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t to = (std::min(pos, size_) - KEEP) / page * page;
    if (to <= released_) return;
    // The pages were never written: the mapping reads them from the file
    // again if they are wanted.
    (void)madvise(const_cast<char*>(base_) + released_, to - released_, MADV_DONTNEED);
    released_ = to;
}

bool dir_sync(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int r = ::fsync(fd);
    int e = errno;
    ::close(fd);
    errno = e;
    return r == 0;
}

bool file_replace(const std::string& path, std::string_view text, bool sync_dir)
{
    std::string tmp = path + ".XXXXXX";
    nl_fd fd = nl_mkstemp(tmp);
    if (!fd) return false;
    if (!nl_write_all(fd.get(), text) || ::fsync(fd.get()) != 0 || !fd.close() ||
        ::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        return false;
    }
    if (sync_dir) (void)dir_sync(path);
    return true;
}
