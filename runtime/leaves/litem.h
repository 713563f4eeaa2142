// Singly linked list of texts: the accept, reject and child-account lists
// of a user and the line lists of form fields. New entries are pushed at the
// front, so a list read in and written out again comes back reversed.
//
// A list is owned by its head; dropping the head frees every node.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct litem;
using litem_list = std::unique_ptr<litem>;

struct litem {
    std::string text;
    litem_list next;
    litem() = default;
    litem(const litem&) = delete;
    litem& operator=(const litem&) = delete;
    // Frees the rest of the list without recursing, so long lists cannot
    // exhaust the stack.
    ~litem();
};

// Pushes a node holding a copy of `text` at the front of the list.
void add_litem(litem_list& list, std::string_view text);
// Unlinks the first entry whose text equals `text` exactly; nothing when
// there is none.
void remove_litem(litem_list& list, std::string_view text);
// Number of entries.
int litem_count(const litem_list& list);
// Every text of the list in list order, each followed by a line feed.
std::string litem_join(const litem_list& list);
// Turns the list around in place (no text is copied).
void litem_reverse(litem_list& list);
