/*
 * Ties a scratch directory to an object's lifetime and moves whole files in binary mode, so tests
 * can compare exact bytes.
 */
#include "tmpdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

temp_dir::temp_dir()
{
    char tmpl[] = "/tmp/tarvel_test_XXXXXX";
    // On failure path_ stays empty, and the destructor then removes nothing.
    if (mkdtemp(tmpl)) path_ = tmpl;
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_text(const std::string& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the result is taken, so a failed flush also returns false.
    out.close();
    chmod(path.c_str(), 0600);
    return static_cast<bool>(out);
}
