// Shared fixture of the runtime-foundation tests: a fresh process state
// (reset_all.h) and a temporary directory that is removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "cgi_run.h"
#include "reset_all.h"
#include "cgilib.h"
#include "ini.h"
#include "lang.h"
#include "output.h"
#include "reqstate.h"
#include "tmpdir.h"
#include "var.h"

class RtTest : public ::testing::Test {
protected:
    std::unique_ptr<temp_dir> tmp;
    std::filesystem::path dir;

    void SetUp() override
    {
        reset_all_state();
        tmp = std::make_unique<temp_dir>();
        dir = tmp->path();
        g_out.log_file = (dir / "test.log").string();
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    void write(const std::string& name, const std::string& text) const
    {
        FILE* f = fopen(path(name).c_str(), "wb");
        ASSERT_TRUE(f);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }

    std::string read(const std::string& name) const { return cgi_read_file(path(name)); }

    std::string log() const { return read("test.log"); }

    // Runs f with standard output captured; returns what it wrote.
    template <class F>
    static std::string out_of(F f)
    {
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        f();
        fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};
