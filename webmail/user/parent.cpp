// A parent's side of child accounts in the user layer (see parent.h).
#include "parent.h"

#include "addr.h"
#include "fsio.h"
#include "lang.h"
#include "mylock.h"
#include "nlib.h"
#include "output.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "userwork.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

// The key and the value of a settings line, as the settings reader takes
// them: the first blank-delimited word (leading blanks skipped), and the
// rest after the blank that ends it, up to a CR.
std::pair<std::string_view, std::string_view> key_value(std::string_view line)
{
    const std::size_t b = line.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    line.remove_prefix(b);
    if (std::size_t cr = line.find('\r'); cr != std::string_view::npos) line = line.substr(0, cr);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return {line, {}};
    return {line.substr(0, blank), line.substr(blank + 1)};
}

// Each line of a text, without its line feed.
template <class F>
void each_line(std::string_view text, F f)
{
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        f(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
}

std::optional<std::string> bare(std::string_view v)
{
    if (v.empty()) return std::nullopt;
    return addr_only(v);
}

bool same_child(const std::string& entry, std::string_view id)
{
    const std::optional<std::string> b = bare(entry);
    return b && *b == id;
}

}  // namespace

bool parent_read_child(std::string_view id, std::string& text)
{
    const std::string path = user_file(id);
    nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    return fd_read_all(fd.get(), text, static_cast<std::size_t>(USER_FILE_MAX));
}

std::string parent_recorded(std::string_view text)
{
    std::string parent;
    each_line(text, [&](std::string_view line) {
        auto [key, value] = key_value(line);
        if (key == "parent" && !value.empty()) parent = value;
    });
    return parent;
}

void parent_child_lists(std::string_view text, litem_list& accept, litem_list& reject)
{
    each_line(text, [&](std::string_view line) {
        auto [key, value] = key_value(line);
        if (key == "af:") user_add_newaddr(accept, value);
        else if (key == "rf:") user_add_newaddr(reject, value);
    });
}

std::string parent_without_lines(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    each_line(text, [&](std::string_view line) {
        if (line.starts_with("af:") || line.starts_with("rf:") || line.starts_with("parent")) return;
        out.append(line);
        out += '\n';
    });
    return out;
}

int parent_edit_child(std::string_view id, const char* unreadable, const parent_edit_fn& edit)
{
    user_dir_lock lock(user_dir(id));
    if (!lock.held()) {
        f_error(lang_get("The settings of %s are busy, please try again.\n"), std::string(id).c_str());
        return 0;
    }
    const std::string dat = user_file(id);
    std::string old;
    if (!parent_read_child(id, old)) {
        const int e = errno;
        imsg("Can't read %s: %s", dat.c_str(), strerror(e));
        f_error(lang_get(unreadable), dat.c_str(), strerror(e));
        return 0;
    }
    const std::string text = edit(old);
    // A request killed before the rename leaves its temporary and this
    // mark, by which the child's next request removes it.
    const bool marked = user_work_begin_in(id);
    nl_scope_exit unmark([&] {
        if (marked) user_work_end_in(id);
    });
    std::string tmp = user_dir(id) + "/" + PARENT_TMP_PREFIX + "XXXXXX";
    nl_fd fd = nl_mkstemp(tmp);
    if (!fd) {
        imsg("Can't make %s: %s", tmp.c_str(), strerror(errno));
        f_error("%s", lang_get("Can't open new user.dat for child"));
        return 0;
    }
    nl_scope_exit drop([&] { unlink(tmp.c_str()); });
    if (!nl_write_all(fd.get(), text) || fsync(fd.get()) != 0) {
        imsg("Writing %s failed: %s", tmp.c_str(), strerror(errno));
        f_error("%s", lang_get("Error writting to new child user.dat"));
        return 0;
    }
    if (!fd.close()) {
        f_error("%s", lang_get("Error closing new child user.dat"));
        return 0;
    }
    if (rename(tmp.c_str(), dat.c_str()) != 0) {
        imsg("rename %s as %s failed: %s", tmp.c_str(), dat.c_str(), strerror(errno));
        f_error("%s", lang_get("Save failed"));
        return 0;
    }
    drop.dismiss();
    (void)dir_sync(dat);
    return 1;
}

int parent_append_child(std::string_view id, std::string_view lines, const char* unreadable)
{
    return parent_edit_child(id, unreadable, [&](std::string_view old) {
        std::string text(old);
        if (!text.empty() && text.back() != '\n') text += '\n';
        text.append(lines);
        return text + "has_checksum 0\n";
    });
}

bool parent_is_child(std::string_view id)
{
    for (const litem* p = g_user.children.get(); p; p = p->next.get())
        if (same_child(p->text, id)) return true;
    return false;
}

void parent_add_child(std::string_view id)
{
    if (parent_is_child(id)) return;
    add_litem(user_record.children, id);
    user_record.ui_changed = 1;
}

void parent_drop_child(std::string_view id)
{
    for (litem_list* p = &user_record.children; *p;) {
        if (same_child((*p)->text, id)) {
            litem_list gone = std::move(*p);
            *p = std::move(gone->next);
        } else {
            p = &(*p)->next;
        }
    }
    user_record.child_edit = user_record.children ? user_record.children->text : std::string();
    user_record.ui_changed = 1;
}

void parent_set_child_edit(std::string_view text)
{
    user_record.child_edit = std::string(text);
    user_record.ui_changed = 1;
}
