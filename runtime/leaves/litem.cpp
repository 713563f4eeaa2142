// Singly linked list of texts (see litem.h).
#include "litem.h"

litem::~litem()
{
    litem_list rest = std::move(next);
    while (rest) rest = std::move(rest->next);
}

void add_litem(litem_list& list, std::string_view text)
{
    auto node = std::make_unique<litem>();
    node->text = text;
    node->next = std::move(list);
    list = std::move(node);
}

void remove_litem(litem_list& list, std::string_view text)
{
    for (litem_list* p = &list; *p; p = &(*p)->next) {
        if ((*p)->text == text) {
            litem_list gone = std::move(*p);
            *p = std::move(gone->next);
            return;
        }
    }
}

int litem_count(const litem_list& list)
{
    int n = 0;
    for (const litem* p = list.get(); p; p = p->next.get()) n++;
    return n;
}

std::string litem_join(const litem_list& list)
{
    std::string out;
    for (const litem* p = list.get(); p; p = p->next.get()) {
        out += p->text;
        out += '\n';
    }
    return out;
}

void litem_reverse(litem_list& list)
{
    litem_list done;
    while (list) {
        litem_list rest = std::move(list->next);
        list->next = std::move(done);
        done = std::move(list);
        list = std::move(rest);
    }
    list = std::move(done);
}
