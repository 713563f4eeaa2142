// Shared fixture of the runtime-foundation tests: a fresh process state
// (settings, output, translation, request, variables) and a temporary
// directory that is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cgilib.h"
#include "ini.h"
#include "lang.h"
#include "output.h"
#include "reqstate.h"
#include "var.h"

class RtTest : public ::testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override
    {
        ini_reset();
        output_reset();
        lang_reset();
        req_reset();
        cgi_reset();
        var_reset();
        char tmpl[] = "/tmp/rt_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        g_out.log_file = (dir / "test.log").string();
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
    }

    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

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

inline std::size_t count_of(const std::string& s, const std::string& what)
{
    std::size_t n = 0;
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
    return n;
}
