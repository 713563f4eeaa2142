// Linked list (see linklist.h).
#include "linklist.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Every operation but list_init and list_list starts here: a header that
// was never set up is a broken invariant of the caller.
bool usable(link_list* list)
{
    if (!list) return false;
    if (list->magic != LIST_MAGIC) {
        const int err = errno;
        list->magic = LIST_MAGIC;
        list->count = 0;
        list->callback = nullptr;
        list->head = list->cursor = list->tail = nullptr;
        fprintf(stderr, "Error Using Link List before Init\n%s\n", strerror(err));
        fflush(nullptr);
        exit(1);
    }
    return true;
}

link_node* node_at(link_list* list, int n)
{
    if (n < 0) return nullptr;
    link_node* p = list->head;
    while (p && n-- > 0) p = p->next;
    return p;
}

// Unlinks and frees a node; the cursor moves to its next.
list_item* unlink(link_list* list, link_node* node)
{
    if (node->prev) node->prev->next = node->next;
    else list->head = node->next;
    if (node->next) node->next->prev = node->prev;
    else list->tail = node->prev;
    list->cursor = node->next;
    list_item* item = node->item;
    delete node;
    list->count--;
    return item;
}

link_node* new_node(link_list* list, list_item* item)
{
    auto* node = new (std::nothrow) link_node;
    if (!node) {
        list_emsg(list, "Error - add item to list failed\n");
        return nullptr;
    }
    node->item = item;
    return node;
}

}  // namespace

link_list::~link_list()
{
    if (magic != LIST_MAGIC) return;
    while (head) {
        link_node* next = head->next;
        delete head;
        head = next;
    }
}

int list_init(link_list* list, list_error_cb callback)
{
    if (!list) return 0;
    if (list->magic == LIST_MAGIC) list_clear(list);
    list->magic = LIST_MAGIC;
    list->count = 0;
    list->callback = callback;
    list->head = list->cursor = list->tail = nullptr;
    return 1;
}

int list_emsg(link_list* list, const char* format, ...)
{
    if (!list || !list->callback) return 1;
    char buf[LIST_MSG_MAX + 1];
    int len = snprintf(buf, sizeof buf, "LIST: ");
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf + len, sizeof buf - static_cast<std::size_t>(len), format, ap);
    va_end(ap);
    list->callback(buf);
    return 1;
}

int list_start(link_list* list)
{
    if (!usable(list)) return 0;
    list->cursor = list->head;
    return 1;
}

int list_add(link_list* list, list_item* item)
{
    if (!usable(list) || !item) return 0;
    link_node* node = new_node(list, item);
    if (!node) return 0;
    node->prev = list->tail;
    if (list->tail) list->tail->next = node;
    else list->head = node;
    list->tail = node;
    list->count++;
    return 1;
}

list_item* list_get(link_list* list)
{
    if (!usable(list) || !list->cursor) return nullptr;
    list_item* item = list->cursor->item;
    list->cursor = list->cursor->next;
    return item;
}

int list_is_last(link_list* list, const list_item* item)
{
    if (!usable(list) || !list->tail) return 0;
    return list->tail->item == item;
}

int list_is_first(link_list* list, const list_item* item)
{
    if (!usable(list) || !list->head) return 0;
    return list->head->item == item;
}

list_item* list_remove(link_list* list)
{
    if (!usable(list) || !list->head) return nullptr;
    link_node* node = list->cursor ? list->cursor->prev : list->tail;
    if (!node) node = list->tail;
    return unlink(list, node);
}

list_item* list_remove_next(link_list* list)
{
    if (!usable(list) || !list->head) return nullptr;
    return unlink(list, list->cursor ? list->cursor : list->tail);
}

list_item* list_remove_num(link_list* list, int n)
{
    if (!usable(list)) return nullptr;
    link_node* node = node_at(list, n);
    return node ? unlink(list, node) : nullptr;
}

int list_clear(link_list* list)
{
    if (!usable(list)) return 0;
    list->cursor = nullptr;
    while (list->head) {
        list->cursor = list->head->next;  // list_remove takes the node before it
        list_remove(list);
    }
    list->head = list->cursor = list->tail = nullptr;
    list->count = 0;
    return 1;
}

int list_clear_dealloc(link_list* list)
{
    if (!usable(list)) return 0;
    while (list->head) {
        list->cursor = list->head->next;
        delete list_remove(list);
    }
    list->head = list->cursor = list->tail = nullptr;
    list->count = 0;
    return 1;
}

int list_last(link_list* list)
{
    if (!usable(list)) return 0;
    list->cursor = nullptr;
    return 1;
}

int list_forward(link_list* list)
{
    if (!usable(list)) return 0;
    list->cursor = list->cursor ? list->cursor->next : list->head;
    return list->cursor ? 1 : -1;
}

int list_back(link_list* list)
{
    if (!usable(list)) return 0;
    list->cursor = list->cursor ? list->cursor->prev : list->tail;
    return list->cursor ? 1 : -1;
}

int list_forward_num(link_list* list, int n)
{
    if (!usable(list)) return 0;
    for (int i = 0; i < n; i++)
        if (list_forward(list) == -1) return -1;
    return 1;
}

int list_list(link_list* dst, link_list* src)
{
    if (!dst || !src || !usable(dst) || !usable(src)) return 0;
    for (link_node* p = src->head; p; p = p->next)
        if (!list_add(dst, p->item)) return 0;
    return dst->count;
}

int list_add_current(link_list* list, list_item* item)
{
    if (!usable(list) || !item) return 0;
    if (!list->cursor) return list_add(list, item);
    link_node* node = new_node(list, item);
    if (!node) return 0;
    link_node* at = list->cursor;
    node->next = at;
    node->prev = at->prev;
    if (at->prev) at->prev->next = node;
    else list->head = node;
    at->prev = node;
    list->count++;
    return 1;
}

list_item* list_get_num(link_list* list, int n)
{
    if (!usable(list)) return nullptr;
    link_node* node = node_at(list, n);
    return node ? node->item : nullptr;
}

list_item* list_get_back(link_list* list)
{
    if (!usable(list) || !list->cursor) return nullptr;
    list_item* item = list->cursor->item;
    list->cursor = list->cursor->prev;
    return item;
}

int list_num(link_list* list)
{
    if (!usable(list)) return 0;
    return list->count;
}
