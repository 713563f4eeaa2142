// Template variables: up to 500 named text values for the whole process,
// each with the mark that its value came straight from the request. The
// table is never emptied during a request (var_reset is for tests); a name
// keeps its position once appended. Names are found through a hash index
// of their positions beside the table, which keeps its order.
//
// References returned by var_find stay valid until that name is set again.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct link_list;
struct litem;

constexpr int VAR_MAX = 500;              // names in the table
constexpr std::size_t VAR_SETL_MAX = 998; // joined text of var_setl
constexpr std::size_t VAR_SLOTS = 1024;    // hash index, over twice VAR_MAX

struct var_state {
    // Positions 0..nvar-1. Room for VAR_MAX is reserved at the first name,
    // so an element never moves; a page touches only the memory it uses.
    std::vector<std::string> var_names;
    std::vector<std::string> var_values;
    std::array<bool, VAR_MAX> var_marked{};  // value taken from the request
    int nvar = 0;
    // Open addressing over the names: position + 1, 0 for an empty slot.
    std::array<short, VAR_SLOTS> slots{};
};
extern var_state g_var;

void var_reset();

// The value; the shared empty string when the name is not set.
const std::string& var_find(std::string_view name);
// Position of a name, -1 when absent.
int var_index(std::string_view name);
// Stores a copy of value under name and clears its request mark. An empty
// name is refused with an error message; a 501st name likewise.
void var_set(std::string_view name, std::string_view value);
// As var_set, with the request mark. Every value taken from the request
// (fields, cookies, request headers), and every stored value that a request
// set (user variables read back from the user's settings), goes through
// this one, so that the page text escapes it and commands never receive it.
void var_set_marked(std::string_view name, std::string_view value);
bool var_is_marked(std::string_view name);
// Joins the texts of a litem chain, each followed by "\n", cut at 998
// characters, HTML-escapes the result and stores it.
void var_setl(std::string_view name, const litem* list);
// Joins every text of the list, each followed by "\n", HTML-escapes the
// result (its texts come from outside) and stores it.
void var_set_list(std::string_view name, link_list* list);
