/*
 * Forks a child that takes the lock, reports the outcome over one pipe and then blocks on a second
 * until the parent closes it. The constructor waits for that report, so holds() is settled once it
 * returns.
 */
#include "lock_holder.h"

#include "filelock.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

lock_holder::lock_holder(const std::string& resource, int nfs, bool crash)
{
    int ready[2], rel[2];
    // Close-on-exec: a program the test starts meanwhile must not keep the
    // release pipe open, or the holder would never see it closed.
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(rel, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        // With its own copy of the write end open, the child would never see end of file.
        close(rel[1]);
        filelock_reset();
        mylock_init("holder", nfs, 0, nullptr, nullptr);
        char c = mylock_get(resource, "hold", 2, -1, 0) == 1 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(rel[0], &c, 1);
        if (!crash) {
            mylock_free(resource);
            mylock_clear();
        }
        _exit(0);
    }
    close(ready[1]);
    close(rel[0]);
    char c = 0;
    // A child that dies before reporting gives end of file here, which counts as not holding the
    // lock.
    holds_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
    release_fd_ = rel[1];
}

lock_holder::~lock_holder() { release(); }

void lock_holder::let_go()
{
    if (release_fd_ >= 0) close(release_fd_);
    release_fd_ = -1;
}

void lock_holder::release()
{
    let_go();
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    // Makes a second release(), such as the destructor's, do nothing.
    pid_ = -1;
}
