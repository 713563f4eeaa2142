// What a piece of code writes to standard output, for tests of handlers
// and renderers that write the response themselves.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Runs f with standard output captured; returns what it wrote.
template <class F>
std::string stdout_of(F f)
{
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}
