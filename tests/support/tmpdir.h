// A fresh directory below /tmp for one test, removed with everything in it
// when the object goes.
#pragma once

#include <string>
#include <string_view>

class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string operator/(std::string_view name) const;

private:
    std::string path_;
};

// Whole content of a file; "" when it cannot be read.
std::string read_text(const std::string& path);
// Writes `text` to a new file (mode 0600); true on success.
bool write_text(const std::string& path, std::string_view text);
