// Template variables: up to 500 named text values for the process, each
// with the mark that its value came straight from a request field.
#pragma once

#include <string>
#include <string_view>

// The value; the shared empty string when the name is not set.
const std::string& var_find(std::string_view name);
void var_set(std::string_view name, std::string_view value);
// As var_set, with the request mark (the request parser only).
void var_set_marked(std::string_view name, std::string_view value);
bool var_is_marked(std::string_view name);
void var_reset();
