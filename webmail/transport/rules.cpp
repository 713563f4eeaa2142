// Filter rule tables, the rule engine and the rule log (see rules.h).
#include "rules.h"

#include "encode.h"
#include "fetch.h"
#include "fld.h"
#include "fldops.h"
#include "forward.h"
#include "fsio.h"
#include "ini.h"
#include "lang.h"
#include "msgfile.h"
#include "nlib.h"
#include "output.h"
#include "send.h"
#include "user.h"
#include "var.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <utility>

rules_state g_rules;

void rules_reset() { g_rules.rule_str.clear(); }

void rules_ract_init(std::string_view t0, std::string_view t1, std::string_view t2, std::string_view t3,
               std::string_view t4)
{
    g_rules.ract = {std::string(t0), std::string(t1), std::string(t2), std::string(t3), std::string(t4)};
    g_rules.nract = RACT_COUNT;
}

void rules_rhdr_init(std::string_view t0, std::string_view t1, std::string_view t2, std::string_view t3,
               std::string_view t4, std::string_view t5, std::string_view t6)
{
    g_rules.rhdr = {std::string(t0), std::string(t1), std::string(t2), std::string(t3),
                    std::string(t4), std::string(t5), std::string(t6)};
    g_rules.nrhdr = RHDR_COUNT;
}

void rule_err(std::string_view text)
{
    std::string& log = g_rules.rule_str;
    if (log.size() < RULE_LOG_MAX) log.append(text.substr(0, RULE_LOG_MAX - log.size()));
    if (ini_log("rules")) imsg("Rules: %s", std::string(text).c_str());
}

void rule_set()
{
    std::string_view log = g_rules.rule_str;
    if (log.empty()) return;
    log.remove_suffix(1);
    // The log quotes subjects and senders of messages.
    var_set("rule_log", value_encode_all(log));
}

namespace {

// The field each header choice tests, in the order of the header table.
constexpr std::array<int, RHDR_COUNT> RHDR_FIELD = {-1, H_FROM, H_SUBJECT, H_TO, RULE_BODY, H_SENDER, H_CC};

// One line of the rule log from a translated format, at most RULE_LINE_MAX
// characters.
void rule_line(const char* format, ...) NL_PRINTF(1, 2);
void rule_line(const char* format, ...)
{
    std::string line;
    va_list ap;
    va_start(ap, format);
    vformat_max(line, RULE_LINE_MAX, format, ap);
    va_end(ap);
    rule_err(line);
}

// The text of a message file as the body search reads it, loaded once for
// all the body rules of one message.
struct body_text {
    explicit body_text(std::string p) : path(std::move(p)) {}
    std::string path;
    bool loaded = false, ok = false, lowered = false;
    std::string raw, lower;

    const std::string* get(bool case_sensitive)
    {
        if (!loaded) {
            loaded = true;
            nl_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ok = fd && fd_read_all(fd.get(), raw, MSG_FILE_MAX);
            if (!ok) imsg("Failed to open %s %s\n", path.c_str(), strerror(errno));
        }
        if (!ok) return nullptr;
        if (case_sensitive) return &raw;
        if (!lowered) {
            lower = nl_lower(raw);
            lowered = true;
        }
        return &lower;
    }
};

}  // namespace

bool rules_body_text_find(std::string_view all, std::string_view text)
{
    if (all.empty()) return false;
    std::size_t from = 0;
    while (true) {
        // The C library's substring search: it skips ahead in whole words.
        const void* hit = text.empty() ? all.data() + from
                                       : memmem(all.data() + from, all.size() - from, text.data(), text.size());
        if (!hit) return false;
        const std::size_t p = static_cast<std::size_t>(static_cast<const char*>(hit) - all.data());
        const std::size_t nl = p == 0 ? std::string_view::npos : all.rfind('\n', p - 1);
        const std::size_t line = nl == std::string_view::npos ? 0 : nl + 1;
        const std::size_t piece = line + (p - line) / RULE_BODY_LINE * RULE_BODY_LINE;
        std::size_t end = all.find('\n', piece);
        end = end == std::string_view::npos ? all.size() : end + 1;
        if (end > piece + RULE_BODY_LINE) end = piece + RULE_BODY_LINE;
        if (p + text.size() <= end) return true;
        from = p + 1;
    }
}

namespace {

bool body_matches(body_text& body, std::string_view text, bool case_sensitive)
{
    const std::string* all = body.get(case_sensitive);
    if (!all) return false;
    if (case_sensitive) return rules_body_text_find(*all, text);
    return rules_body_text_find(*all, nl_lower(text));
}

std::string rule_folder_name(int i) { return g_user.xrule_folder[static_cast<std::size_t>(i)]; }

// The folder a Move or Copy names: its number, or -1 (logged) when there is
// no such folder.
int rule_target(int i)
{
    const std::string name = rule_folder_name(i);
    const int f = user_fld_find(name);
    if (f == -1) rule_line(lang_get("copy: Could not find folder (%s)\n"), name.c_str());
    return f;
}

struct msg_names {
    int id;
    std::string subject, from;
};

std::optional<msg_names> names_at(int pos)
{
    const idx_rec* r = fld_getrec(pos);
    if (!r) return std::nullopt;
    return msg_names{rec_id(*r), r->str(H_SUBJECT), r->str(H_FROM)};
}

// Deletes the message at pos from the inbox, and on its server when a copy
// is kept there.
void drop_from_inbox(int pos)
{
    r_delpop(pos);
    fld_item_del_i(0, pos);
}

int do_arule_move(int pos, int i, std::string_view text)
{
    auto m = names_at(pos);
    if (!m) return 0;
    rule_line(lang_get("Moving (%s %s) to (%s) matched (%s)\n"), m->subject.c_str(), m->from.c_str(),
              rule_folder_name(i).c_str(), std::string(text).c_str());
    const int f = rule_target(i);
    if (f == -1) return 0;
    // Into the inbox itself: the message is where the rule wants it.
    if (f == 0) return 1;
    if (!fld_item_copy(0, m->id, f)) return 0;
    drop_from_inbox(pos);
    return 1;
}

int do_arule_copy(int pos, int i, std::string_view text)
{
    auto m = names_at(pos);
    if (!m) return 0;
    rule_line(lang_get("Copying (%s %s) to (%s) matched (%s)\n"), m->subject.c_str(), m->from.c_str(),
              rule_folder_name(i).c_str(), std::string(text).c_str());
    const int f = rule_target(i);
    if (f == -1) return 0;
    if (f != 0) fld_item_copy(0, m->id, f);
    return 1;
}

int do_arule_fwd(int pos, int i, std::string_view text)
{
    auto m = names_at(pos);
    if (!m) return 0;
    const std::string& addr = g_user.xrule_addr[static_cast<std::size_t>(i)];
    rule_line(lang_get("Forwarding (%s %s) to (%s) matched (%s)\n"), m->subject.c_str(), m->from.c_str(),
              addr.c_str(), std::string(text).c_str());
    if (flag_has(*fld_getrec(pos), "rbody,")) {
        if (!fetch_rbody(pos)) {
            f_error("%s", lang_get("pop read of remote msg failed\n"));
            return 0;
        }
        fld_write(0);
        const idx_rec* r = fld_getrec(fld_findid(m->id));
        if (!r || flag_has(*r, "rbody,")) return 0;
    }
    if (!msg_get_item(0, m->id)) return 0;
    imsg("Forwarding message\n");
    // Resent-From names the user: the saved reply address, or the login
    // address when none is saved.
    const std::string from = g_user.xdflt_reply.empty() ? send_login_reply() : g_user.xdflt_reply;
    const int sent = forward_msg(addr, "", from, from, "", "", std::nullopt);
    imsg("Done\n");
    // A rule after a failed forward (a Delete, say) would lose the message.
    return sent;
}

int do_arule_del(int pos, std::string_view text)
{
    auto m = names_at(pos);
    if (!m) return 0;
    rule_line(lang_get("Deleted (%s %s) matched (%s)\n"), m->subject.c_str(), m->from.c_str(),
              std::string(text).c_str());
    const int trash = g_user.xwaste;
    const bool have_trash = trash > 0 && trash < FLD_MAX && g_user.xfld_name[static_cast<std::size_t>(trash)];
    if (!no_trash() && have_trash && !fld_item_copy(0, m->id, trash)) {
        // The trash copy failed: deleting now would lose the message.
        imsg("Rule delete of %d kept: no copy in the trash", m->id);
        return 0;
    }
    drop_from_inbox(pos);
    return 1;
}

}  // namespace

int rule_field(std::string_view header)
{
    for (int k = 0; k < RHDR_COUNT; k++) {
        std::string_view name = g_rules.nrhdr ? std::string_view(g_rules.rhdr[static_cast<std::size_t>(k)])
                                              : RHDR_NAMES[static_cast<std::size_t>(k)];
        if (header == name) return RHDR_FIELD[static_cast<std::size_t>(k)];
    }
    return -1;
}

int rule_action(std::string_view action)
{
    if (action.empty()) return RACT_NONE;
    for (int k = RACT_MOVE; k < RACT_COUNT; k++) {
        const auto kk = static_cast<std::size_t>(k);
        if (action == RACT_NAMES[kk] || (g_rules.nract && action == g_rules.ract[kk])) return k;
    }
    return RACT_NONE;
}

int rules_body_find(const std::string& path, std::string_view text, int case_sensitive)
{
    body_text body{path};
    return body_matches(body, text, case_sensitive != 0) ? 1 : 0;
}

int rules_run(int pos)
{
    if (g_fld.curfld != 0 || !fld_getrec(pos)) return 0;
    body_text body{fld_item(0, rec_id(*fld_getrec(pos)))};
    const int n = std::min(g_user.nxrules, RULE_MAX);
    for (int i = 0; i < n; i++) {
        const auto k = static_cast<std::size_t>(i);
        const int field = rule_field(g_user.xrule_hdr[k]);
        if (field == -1) continue;
        const bool exact = g_user.xrule_case[k] != 0;
        std::string text = g_user.xrule_contains[k].substr(0, RULE_TEXT_MAX);
        const idx_rec* r = fld_getrec(pos);
        if (!r) return 0;
        if (field == RULE_BODY) {
            if (!body_matches(body, text, exact)) continue;
            imsg("Body find matched (%s) \n", text.c_str());
        } else {
            std::string value(r->get(field).substr(0, RULE_TEXT_MAX));
            if (!exact) {
                value = nl_lower(value);
                text = nl_lower(text);
            }
            if (ini_log("rules")) imsg("Check if (%s) contains (%s) \n", value.c_str(), text.c_str());
            if (value.find(text) == std::string::npos) continue;
        }
        const std::string& shown = g_user.xrule_contains[k];
        switch (rule_action(g_user.xrule_action[k])) {
        case RACT_MOVE:
            return do_arule_move(pos, i, shown);
        case RACT_DELETE:
            return do_arule_del(pos, shown);
        case RACT_COPY:
            if (!do_arule_copy(pos, i, shown)) return 0;
            break;
        case RACT_FORWARD:
            if (!do_arule_fwd(pos, i, shown)) return 0;
            break;
        default:
            break;
        }
    }
    return 1;
}
