// A small doubly linked list of text pointers with one cursor, a validity
// mark and an error callback.
//
// The list owns its nodes, never its items: an item stays the caller's
// until list_clear_dealloc, which deletes every item (so items given to a
// list that will be cleared that way are made with new). The header is
// embedded by value in its owner; using one that list_init never set up
// ends the process with status 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "nlib.h"

constexpr int LIST_MAGIC = 32000;
constexpr std::size_t LIST_MSG_MAX = 1023;  // one error message

using list_item = std::string;
using list_error_cb = void (*)(std::string_view text);

struct link_node {
    link_node* prev = nullptr;
    list_item* item = nullptr;  // the caller's pointer, never copied
    link_node* next = nullptr;
};

struct link_list {
    int magic = 0;
    int count = 0;
    list_error_cb callback = nullptr;
    link_node* head = nullptr;
    link_node* cursor = nullptr;  // next node list_get returns; none: past the end
    link_node* tail = nullptr;

    link_list() = default;
    link_list(const link_list&) = delete;
    link_list& operator=(const link_list&) = delete;
    ~link_list();  // frees the nodes, not the items
};

int list_init(link_list* list, list_error_cb callback);
int list_start(link_list* list);
// Appends at the tail; 0 for no item or when memory runs out.
int list_add(link_list* list, list_item* item);
// The item at the cursor, moving the cursor on; none at the end.
list_item* list_get(link_list* list);
int list_is_last(link_list* list, const list_item* item);
// Removes the node that the last list_get returned (the tail when the
// cursor has no node before it); returns its item, 0 when empty.
list_item* list_remove(link_list* list);
// Removes every node and deletes every item.
int list_clear_dealloc(link_list* list);
int list_emsg(link_list* list, const char* format, ...) NL_PRINTF(2, 3);

int list_last(link_list* list);
int list_is_first(link_list* list, const list_item* item);
int list_forward(link_list* list);
int list_back(link_list* list);
int list_forward_num(link_list* list, int n);
// Appends every item of src to dst (items shared); the count of dst, 0 on failure.
int list_list(link_list* dst, link_list* src);
int list_add_current(link_list* list, list_item* item);
list_item* list_get_num(link_list* list, int n);
list_item* list_get_back(link_list* list);
list_item* list_remove_num(link_list* list, int n);
list_item* list_remove_next(link_list* list);
// Removes every node without deleting the items.
int list_clear(link_list* list);
int list_num(link_list* list);
