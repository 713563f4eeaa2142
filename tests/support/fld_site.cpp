#include "fld_site.h"

#include "ini.h"
#include "msgfile.h"
#include "output.h"
#include "session.h"
#include "tmpdir.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"

#include <gtest/gtest.h>

namespace {

void load(bool proved)
{
    if (!user_getinfo(1, 0)) ADD_FAILURE() << "settings not loaded: " << g_out.etext;
    user_record.xpop_name[0] = "pop.example";
    user_record.xpop_user[0] = "ann";
    if (!g_user.xfld_name[3]) user_add_folder("3 Work");
    if (proved) {
        fld_proved();
        g_session.checked = 1;
    }
}

}  // namespace

fld_site::fld_site()
{
    // Set before load(), so that the first user_getinfo() already runs with it.
    ini_set(INI_NO_LOCKS, "true");
    load(true);
}

void fld_site::next_request(std::string_view cmd, bool proved)
{
    user_record.ui_changed = 1;
    user_write();
    site.next_request(cmd);
    load(proved);
}

std::string fld_site::put_message(int folder, int id, std::string_view text) const
{
    std::string p = fld_item(folder, id);
    userdir_create(p);
    EXPECT_TRUE(write_text(p, text)) << p;
    return p;
}

int fld_site::add_message(int folder, std::string_view subject, std::string_view msgid, std::string_view flags,
                          std::string_view date)
{
    EXPECT_TRUE(fld_readxov(folder)) << g_out.etext;
    idx_rec r;
    r.set(H_SUBJECT, subject);
    r.set(H_MSGID, msgid);
    r.set(H_XUIDL, std::string("u-") + std::string(msgid));
    r.set(H_FLAGS, flags);
    r.set(H_DATE, date);
    r.set(H_POPHOST, "pop.example");
    r.set(H_POPUSER, "ann");
    r.set(H_REMOTE, "0");
    const std::string text = mail_text(subject, msgid);
    r.set(H_BYTES, std::to_string(text.size()));
    int id = fld_addxov(r);
    EXPECT_GE(id, 0) << subject;
    put_message(folder, id, text);
    user_record.xdiskuse += static_cast<int>(text.size());
    return id;
}

std::string fld_site::index_text(int folder) const { return read_text(user_fld_file(folder, "index.dat")); }

std::string mail_text(std::string_view subject, std::string_view msgid, std::string_view body)
{
    return "Return-Path: <bob@example.org>\nFrom: Bob <bob@example.org>\nTo: ann@pop.example\nSubject: " +
           std::string(subject) + "\nMessage-ID: " + std::string(msgid) + "\nDate: Tue, 15 Dec 2026 06:00:00 +0000\n\n" +
           std::string(body);
}
