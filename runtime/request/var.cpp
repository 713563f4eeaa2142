// Template variables (see var.h).
#include "var.h"

#include "encode.h"
#include "linklist.h"
#include "litem.h"
#include "output.h"

#include <cstdint>

var_state g_var;

namespace {

static_assert(VAR_SLOTS >= 2 * VAR_MAX && (VAR_SLOTS & (VAR_SLOTS - 1)) == 0);
static_assert(VAR_MAX < 32767);

// FNV-1a of the name: the index slot where its probe starts.
std::size_t first_slot(std::string_view name)
{
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return h & (VAR_SLOTS - 1);
}

// The slot that holds name, or the empty slot where it would go.
std::size_t probe(std::string_view name)
{
    std::size_t s = first_slot(name);
    while (g_var.slots[s] != 0 && g_var.var_names[g_var.slots[s] - 1] != name) s = (s + 1) & (VAR_SLOTS - 1);
    return s;
}

}  // namespace

void var_reset()
{
    g_var.var_names.clear();
    g_var.var_values.clear();
    g_var.var_marked.fill(false);
    g_var.nvar = 0;
    g_var.slots.fill(0);
}

int var_index(std::string_view name)
{
    return g_var.slots[probe(name)] - 1;
}

const std::string& var_find(std::string_view name)
{
    static const std::string empty;
    int i = var_index(name);
    return i < 0 ? empty : g_var.var_values[i];
}

namespace {

// Position for name, appending it when there is room; -1 (after the error
// message) when the name is empty or the table is full.
int slot_for(std::string_view name, std::string_view value, bool show_value)
{
    if (name.empty()) {
        emsg("Attempt to set NULL variable \n");
        return -1;
    }
    const std::size_t slot = probe(name);
    if (g_var.slots[slot] != 0) return g_var.slots[slot] - 1;
    if (g_var.nvar >= VAR_MAX) {
        const std::string n(name), v(value);
        if (show_value)
            emsg("Too many var_sets %d %s=%s \n", g_var.nvar, n.c_str(), v.c_str());
        else
            emsg("Too many var_sets %d %s\n", g_var.nvar, n.c_str());
        return -1;
    }
    if (g_var.var_names.capacity() < VAR_MAX) {
        g_var.var_names.reserve(VAR_MAX);
        g_var.var_values.reserve(VAR_MAX);
    }
    const int i = g_var.nvar++;
    g_var.var_names.emplace_back(name);
    g_var.var_values.emplace_back();
    g_var.var_marked[i] = false;
    g_var.slots[slot] = static_cast<short>(i + 1);
    return i;
}

void store(std::string_view name, std::string_view value, bool marked)
{
    int i = slot_for(name, value, true);
    if (i < 0) return;
    // Copy first: value may be a view of the old value.
    std::string copy(value);
    g_var.var_values[i] = std::move(copy);
    g_var.var_marked[i] = marked;
}

}  // namespace

void var_set(std::string_view name, std::string_view value) { store(name, value, false); }

void var_set_marked(std::string_view name, std::string_view value) { store(name, value, true); }

bool var_is_marked(std::string_view name)
{
    int i = var_index(name);
    return i >= 0 && g_var.var_marked[i];
}

void var_setl(std::string_view name, const litem* list)
{
    std::string text;
    for (const litem* p = list; p && text.size() < VAR_SETL_MAX; p = p->next.get()) {
        text += p->text;
        text += '\n';
    }
    if (text.size() > VAR_SETL_MAX) text.resize(VAR_SETL_MAX);
    var_set(name, value_encode(text));
}

void var_set_list(std::string_view name, link_list* list)
{
    if (!list) {
        emsg("Attempt to use NULL link list \n");
        return;
    }
    int i = slot_for(name, {}, false);
    if (i < 0) return;
    std::string text;
    list_start(list);
    while (list_item* item = list_get(list)) {
        text += *item;
        text += '\n';
    }
    g_var.var_values[i] = value_encode_all(text);
    g_var.var_marked[i] = false;
}
