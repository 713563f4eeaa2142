// Template engine (stub until the real module lands).
#pragma once

#include <string_view>

// Renders the page template of that name.
void tpl_show(std::string_view name);
