// Files of the template directory and of work areas: images served from
// the template directory, the source view of a page template, the path
// functions and the file-size functions.
//
// Path results are fresh strings of at most TPLFILE_PATH_MAX characters.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

constexpr std::size_t TPLFILE_PATH_MAX = 511;
constexpr std::size_t TPLFILE_INFO_MAX = 200;   // PATH_INFO characters looked at
constexpr std::size_t TPLFILE_BLOCK = 4000;     // image copy block
constexpr std::size_t TPLFILE_LINE_MAX = 510;   // template source line

// The template directory, "/" (unless it is empty or ends in "/" or "\")
// and the name.
std::string file_tpl(std::string_view name);
// The directory (or the `workarea` setting, or the `templates` setting),
// "/" as file_tpl, and the name, with every "\" turned into "/".
std::string file_work2(std::string_view dir, std::string_view name);
// Size of an open file; 0 when it cannot be had.
long lib_length(FILE* f);
// Size of the file at path; 0 when it cannot be opened.
long lib_length_file(const std::string& path);
// Serves the image of the template directory that PATH_INFO names: 0
// when it names none (the request goes on), 1 when an answer was written.
int do_gif(std::string_view path_info);
// Writes the source of a page template, HTML-escaped.
void tpl_show_tpl(std::string_view name);
// A copy with every "\" turned into "/".
std::string fix_slash(std::string_view text);
