// Another process that takes the lock of a resource and holds it until
// release() (or the object goes). With `crash` set it then exits without
// removing its lock file, as a process that died would.
#pragma once

#include <string>
#include <sys/types.h>

class lock_holder {
public:
    lock_holder(const std::string& resource, int nfs, bool crash = false);
    ~lock_holder();
    lock_holder(const lock_holder&) = delete;
    lock_holder& operator=(const lock_holder&) = delete;
    // True when the child got the lock.
    bool holds() const { return holds_; }
    // Lets the child go and waits for it.
    void release();
    // Lets the child go without waiting for it; release() reaps it.
    void let_go();

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool holds_ = false;
};
