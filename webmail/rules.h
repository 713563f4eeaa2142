// Filter rules (stub until the module lands).
#pragma once

#include <string_view>

// The five rule action names, translated.
void ract_init(std::string_view t0, std::string_view t1, std::string_view t2,
               std::string_view t3, std::string_view t4);
// The seven rule header names.
void rhdr_init(std::string_view t0, std::string_view t1, std::string_view t2,
               std::string_view t3, std::string_view t4, std::string_view t5,
               std::string_view t6);
