// What the tests see of other processes.
#pragma once

#include <sys/types.h>

// Whether the process runs; a zombie that nobody reaps counts as ended.
bool process_running(pid_t pid);
