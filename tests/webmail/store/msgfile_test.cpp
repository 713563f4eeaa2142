// Message files, flags, the message buffer and the index rebuild, with
// mail that no one here wrote (the Python test suite's email corpus).
#include "msgfile.h"

#include "fld_site.h"
#include "ini.h"
#include "output.h"
#include "session.h"
#include "tmpdir.h"
#include "user.h"
#include "userdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char* const CORPUS = "/usr/lib/python3.11/test/test_email/data";

TEST(MsgFlags, AddRemoveAndAppend)
{
    struct { const char* flags; const char* word; const char* added; const char* removed; int found; } cases[] = {
        {"new,unseen,rkeep,", "read,", "read,new,unseen,rkeep,", "new,unseen,rkeep,", 0},
        {"new,unseen,rkeep,", "unseen,", "new,unseen,rkeep,", "new,rkeep,", 1},
        {"", "new,", "new,", "", 0},
        {"read,read,", "read,", "read,read,", "read,", 1},
    };
    for (auto& c : cases) {
        std::string f = c.flags;
        flag_add(f, c.word);
        EXPECT_EQ(f, c.added) << c.flags << " + " << c.word;
        f = c.flags;
        EXPECT_EQ(flag_remove(f, c.word), c.found) << c.flags;
        EXPECT_EQ(f, c.removed) << c.flags << " - " << c.word;
    }
    std::string longf(FLAGS_MAX, 'x');
    flag_add(longf, "read,");
    EXPECT_EQ(longf.size(), FLAGS_MAX);
    EXPECT_TRUE(longf.starts_with("read,"));

    fld_site s;
    int id = s.add_message(3, "one", "<1@x>", "new,unseen,rkeep,");
    msg_flags_add(3, id, "read,");
    msg_flags_add(3, id, "read,");
    msg_flags_add(3, 4711, "read,");  // no such message: nothing
    ASSERT_EQ(fld_readxov(3), 1);
    EXPECT_EQ(fld_getrec(0)->get(H_FLAGS), "new,unseen,rkeep,read,");
}

TEST(MsgBuffer, LinesComeOutWhole)
{
    struct { std::string text; std::vector<std::string> lines; } cases[] = {
        {"a\r\nb\r\n", {"a", "b", ""}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b", ""}},
        {"a\r\r\nb", {"a", "b"}},  // a file that had CR LF itself
        {"a\rb", {"a", "b"}},      // a lone CR ends the line, nothing is lost
        {"\r\n\r\n", {"", "", ""}},
        {std::string(3000, 'x') + "\r\nnext\r\n", {std::string(3000, 'x'), "next", ""}},
        {"", {}},
    };
    for (auto& c : cases) {
        msg_get_line_reset();
        msg_add(c.text);
        std::vector<std::string> got;
        while (auto l = msg_get_line()) got.emplace_back(*l);
        EXPECT_EQ(got, c.lines) << c.text.substr(0, 20);
        EXPECT_FALSE(msg_get_line());
        msg_get_line_rewind();
        std::vector<std::string> again;
        while (auto l = msg_get_line()) again.emplace_back(*l);
        EXPECT_EQ(again, c.lines) << "after a rewind";
    }
}

TEST(MsgBuffer, GetItemLoadsWithCrLfAndChecksItsArguments)
{
    fld_site s;
    const std::string body = "Subject: hi\n\n" + std::string(5000, 'h') + "\nend\n";
    s.put_message(3, 7, body + std::string(1, '\0') + "x\n");
    ASSERT_EQ(msg_get_item("3", "7"), 1) << g_out.etext;
    EXPECT_EQ(msg_buf.text, "Subject: hi\r\n\r\n" + std::string(5000, 'h') + "\r\nend\r\nx\r\n");
    std::vector<std::string> lines;
    while (auto l = msg_get_line()) lines.emplace_back(*l);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2].size(), 5000u);

    // Folder and id are numbers in range before any path is made.
    s.put_message(0, 1, "inbox one\n");
    struct { const char* fld; const char* id; int ok; } cases[] = {
        {"0", "1", 1}, {"", "1", 1}, {"0", "../0/m_1", 0}, {"3/../0", "1", 0}, {"200", "1", 0},
        {"-2", "1", 0}, {"0", "-1", 0}, {"0", "", 0}, {"0", "99", 0},
    };
    for (auto& c : cases) {
        g_out.etext.clear();
        EXPECT_EQ(msg_get_item(c.fld, c.id), c.ok) << c.fld << " " << c.id;
        if (!c.ok) {
            EXPECT_NE(g_out.etext.find("Can't read item file"), std::string::npos) << c.fld << " " << c.id;
        }
    }
    // Without a proved session nothing is read.
    s.next_request("item", false);
    g_session.checked = 0;
    EXPECT_EQ(msg_get_item("0", "1"), 0);
    EXPECT_TRUE(msg_buf.text.empty());
}

TEST(MsgFiles, PlaceholdersAreKnownByTheirWholeText)
{
    idx_rec r;
    r.set(H_SUBJECT, "Big one");
    r.set(H_DATE, "Tue, 15 Dec 2026 06:00:00 +0000");
    r.set(H_FROM, "Bob <bob@example.org>");
    const std::string p = fld_placeholder_text(r, "I9: This message was too large to cache (12 kbytes) so it has been left on the server.");
    EXPECT_EQ(p, "Subject: Big one\nDate: Tue, 15 Dec 2026 06:00:00 +0000\nFrom: Bob <bob@example.org>\n"
                 "Tarvel_flags: rbody,\n\nI9: This message was too large to cache (12 kbytes) so it has been left on the server.\n");
    EXPECT_TRUE(fld_is_placeholder(p));
    EXPECT_TRUE(fld_is_placeholder(fld_placeholder_text(idx_rec{}, "Headers only body has been left on the server.")));
    const std::string mail_like[] = {
        "Received: from x\n" + p,
        "From: a@b\nSubject: x\nTarvel_flags: rbody,\n\nline\n",  // order differs
        "Subject: a\nTarvel_flags: rbody,\n\nline one\nline two\n",
        "Subject: a\nTarvel_flags: rbody,\nX-More: 1\n\nline\n",
        "Subject: a\nTarvel_flags: rbody,deleted,\n\nline\n",
        "Subject: a\nTarvel_flags: rbody,\n\nline",
    };
    for (const std::string& m : mail_like) EXPECT_FALSE(fld_is_placeholder(m)) << m;
}

// Headers as Python's email package reads them, unfolded: file, name,
// value (hex), one line each.
std::map<std::string, std::map<std::string, std::string>> python_headers(const std::string& dir)
{
    const std::string cmd =
        "python3 - '" + dir + "' <<'EOF'\n"
        "import email, os, sys\n"
        "from email import policy\n"
        "d = sys.argv[1]\n"
        "for n in sorted(os.listdir(d)):\n"
        "    with open(os.path.join(d, n), 'rb') as f:\n"
        "        m = email.message_from_binary_file(f, policy=policy.compat32)\n"
        "    for h in ('subject', 'from', 'to', 'date', 'cc', 'message-id', 'content-type', 'sender', 'reply-to'):\n"
        "        v = m.get(h)\n"
        "        if v is None: continue\n"
        "        if not isinstance(v, str): continue\n"
        "        b = v.replace('\\r', '').replace('\\n', '').strip(' \\t').encode('utf-8', 'surrogateescape')\n"
        "        print(n, h, b.hex())\n"
        "EOF\n";
    std::map<std::string, std::map<std::string, std::string>> out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) return out;
    char line[20000];
    while (fgets(line, sizeof line, p.get())) {
        std::istringstream in(line);
        std::string file, name, hex, value;
        in >> file >> name >> hex;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) value.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out[file][name] = value;
    }
    return out;
}

std::string trimmed(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return std::string(v);
}

TEST(MsgRebuild, RealMessagesGiveBackTheirHeaders)
{
    ASSERT_TRUE(fs::exists(CORPUS)) << "the test bed installs libpython3.11-testsuite";
    fld_site s;
    // The corpus as message files, ids in name order; a copy by name for
    // Python to read.
    const std::string plain = s.path("corpus");
    fs::create_directories(plain);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(CORPUS))
        if (e.path().filename().string().starts_with("msg_")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    ASSERT_GT(names.size(), 40u);
    std::map<int, std::string> by_id;
    for (std::size_t i = 0; i < names.size(); i++) {
        const std::string text = read_text(std::string(CORPUS) + "/" + names[i]);
        s.put_message(3, static_cast<int>(i) * 3 + 5, text);
        write_text(plain + "/" + names[i], text);
        by_id[static_cast<int>(i) * 3 + 5] = names[i];
    }
    auto want = python_headers(plain);
    ASSERT_GT(want.size(), names.size() - 3) << "python3 read the corpus";

    user_record.xnextid = 0;
    long total = fld_idx_rebuild(3);
    ASSERT_EQ(mainidx.count(), static_cast<int>(names.size()));
    EXPECT_EQ(g_user.xnextid, static_cast<int>(names.size() - 1) * 3 + 6);
    long bytes = 0;
    const std::pair<const char*, int> fields[] = {
        {"subject", H_SUBJECT}, {"from", H_FROM}, {"to", H_TO}, {"date", H_DATE}, {"cc", H_CC},
        {"message-id", H_MSGID}, {"content-type", H_CTYPE}, {"sender", H_SENDER}, {"reply-to", H_REPLYTO},
    };
    int compared = 0, prev = -1;
    for (const idx_rec& r : mainidx.records) {
        const int id = rec_id(r);
        EXPECT_GT(id, prev) << "arrival order";
        prev = id;
        const std::string& name = by_id[id];
        const auto& py = want[name];
        bytes += nl_atoi(r.get(H_BYTES));
        EXPECT_EQ(nl_atoi(r.get(H_BYTES)), static_cast<int>(fs::file_size(fld_item(3, id)))) << name;
        EXPECT_EQ(r.get(H_REMOTE), "0") << name;
        EXPECT_EQ(r.get(H_POPHOST), "pop.example") << name;
        for (auto [h, f] : fields) {
            auto it = py.find(h);
            if (it == py.end()) {
                if (f == H_SUBJECT) {
                    EXPECT_EQ(r.get(f), "(no subject)") << name;
                } else if (f != H_MSGID) {
                    EXPECT_EQ(r.get(f), "") << name << " " << h;
                }
                continue;
            }
            // Past the line limit the rebuild keeps a cut value.
            if (it->second.size() > 400 || it->second.find_first_of("\t") != std::string::npos) continue;
            EXPECT_EQ(trimmed(r.get(f)), it->second) << name << " " << h;
            compared++;
        }
        if (py.find("message-id") == py.end()) {
            EXPECT_EQ(r.get(H_MSGID), r.get(H_XUIDL)) << name;
            EXPECT_EQ(r.get(H_XUIDL), py.count("date") ? trimmed(py.at("date")) : std::to_string(id)) << name;
        }
    }
    EXPECT_GT(compared, 150);
    EXPECT_EQ(total, bytes);
    // The index on disk is the one in memory.
    idx rebuilt = mainidx;
    ASSERT_EQ(fld_readxov(3), 1);
    ASSERT_EQ(mainidx.count(), rebuilt.count());
    for (int i = 0; i < mainidx.count(); i++)
        EXPECT_EQ(mainidx.records[i].get(H_SUBJECT), rebuilt.records[i].get(H_SUBJECT));
}

TEST(MsgRebuild, WhatAMessageCannotDecide)
{
    fld_site s;
    idx_rec ph;
    ph.set(H_SUBJECT, "left on server");
    const std::string placeholder = s.put_message(3, 1, fld_placeholder_text(ph, "Headers only body has been left on the server."));
    s.put_message(3, 2,
                  "Subject: forged\nTarvel_flags: rbody,deleted,new,read,fwd_to_parent,rkeep,bogus,\n"
                  "_pophost: evil.example\n_remote: 1\n_popuser: victim\n_flags: deleted,\npop_port 25\n"
                  "_id: 99\nX-UIDL: uidl-2\n\nbody\n");
    s.put_message(3, 3,
                  "Subject: looks like one\nTarvel_flags: rbody,\n\nexplanation\nand a second line\n");
    s.put_message(3, 4, "Subject: first\nSubject: second\nTo: a\n  continued\nReceived: x\n  not to\nFrom: b\n\nbody\n");
    s.put_message(3, 9, "no headers at all");
    s.put_message(3, 10, "Date: Tue, 15 Dec 2026 06:00:00 +0000\n\nbody\n");
    s.put_message(3, 0, "Subject: zero\n\n");
    s.put_message(3, 11, "Subject: odd name\n\n");
    fs::rename(fld_item(3, 11), user_fld_file(3, "m_11x.dat"));
    s.put_message(3, 12, "Subject: odd name\n\n");
    fs::rename(fld_item(3, 12), user_fld_file(3, "m_+12.dat"));
    // The index is missing: reading the folder rebuilds it.
    ASSERT_FALSE(fs::exists(user_fld_file(3, "index.dat")));
    ASSERT_EQ(fld_readxov(3), 1) << g_out.etext;
    EXPECT_TRUE(fs::exists(user_fld_file(3, "index.dat")));
    EXPECT_FALSE(fs::exists(placeholder)) << "a placeholder is fetched again as new mail";
    std::map<int, const idx_rec*> by_id;
    for (const idx_rec& r : mainidx.records) by_id[rec_id(r)] = &r;
    ASSERT_EQ(by_id.size(), 6u);
    EXPECT_EQ(by_id.count(1), 0u);
    const idx_rec& forged = *by_id.at(2);
    EXPECT_EQ(forged.get(H_FLAGS), "read,");
    EXPECT_EQ(forged.get(H_POPHOST), "pop.example");
    EXPECT_EQ(forged.get(H_POPUSER), "ann");
    EXPECT_EQ(forged.get(H_REMOTE), "0");
    EXPECT_EQ(forged.get(H_POP_PORT), "110");
    EXPECT_EQ(forged.get(H_XUIDL), " uidl-2") << "the value starts one character after the name";
    EXPECT_EQ(by_id.at(3)->get(H_SUBJECT), "looks like one") << "mail that only resembles a placeholder stays";
    EXPECT_EQ(by_id.at(3)->get(H_FLAGS), "");
    EXPECT_EQ(by_id.at(4)->get(H_SUBJECT), "first");
    EXPECT_EQ(by_id.at(4)->get(H_TO), "a  continued");
    EXPECT_EQ(by_id.at(4)->get(H_FROM), "b");
    EXPECT_EQ(by_id.at(9)->get(H_SUBJECT), "(no subject)");
    EXPECT_EQ(by_id.at(9)->get(H_XUIDL), "9");
    EXPECT_EQ(by_id.at(10)->get(H_XUIDL), "Tue, 15 Dec 2026 06:00:00 +0000");
    EXPECT_EQ(by_id.at(10)->get(H_MSGID), "Tue, 15 Dec 2026 06:00:00 +0000");
    EXPECT_TRUE(by_id.count(0));
    EXPECT_GE(g_user.xnextid, 11);

    // Read-only, a missing index is rebuilt in memory only and nothing is
    // removed or written.
    s.next_request("list", false);
    fs::remove(user_fld_file(3, "index.dat"));
    const std::string ph2 = s.put_message(3, 20, fld_placeholder_text(ph, "Headers only body has been left on the server."));
    ASSERT_EQ(fld_readxov(3), 1);
    EXPECT_EQ(mainidx.count(), 6);
    EXPECT_TRUE(fs::exists(ph2));
    EXPECT_FALSE(fs::exists(user_fld_file(3, "index.dat")));
}

}  // namespace
