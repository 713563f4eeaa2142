// The filter rules on real folders: which rules match a message, what the
// actions leave in the inbox, the folders and the trash, the action names
// of another language, and the rule log.
#include "rules.h"

#include "fld_site.h"
#include "fldops.h"
#include "ini.h"
#include "msgfile.h"
#include "output.h"
#include "tmpdir.h"
#include "user.h"
#include "userdir.h"
#include "var.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

struct mail {
    std::string subject = "Hello";
    std::string from = "Bob <bob@example.org>";
    std::string to = "ann@pop.example";
    std::string cc;
    std::string sender;
    std::string body = "Just a note.\n";
    mail with_subject(std::string v) const { mail m = *this; m.subject = std::move(v); return m; }
    mail with_from(std::string v) const { mail m = *this; m.from = std::move(v); return m; }
    mail with_cc(std::string v) const { mail m = *this; m.cc = std::move(v); return m; }
    mail with_sender(std::string v) const { mail m = *this; m.sender = std::move(v); return m; }
    mail with_body(std::string v) const { mail m = *this; m.body = std::move(v); return m; }
};

// A downloaded inbox message as the fetch leaves it: its file and record;
// the new id.
int deliver(fld_site& s, const mail& m)
{
    EXPECT_TRUE(fld_readxov(0));
    std::string text = "From: " + m.from + "\nTo: " + m.to + "\n";
    if (!m.cc.empty()) text += "Cc: " + m.cc + "\n";
    if (!m.sender.empty()) text += "Sender: " + m.sender + "\n";
    text += "Subject: " + m.subject + "\nMessage-ID: <" + std::to_string(g_user.xnextid) + "@example.org>\n\n" + m.body;
    idx_rec r;
    r.set(H_SUBJECT, m.subject);
    r.set(H_FROM, m.from);
    r.set(H_TO, m.to);
    r.set(H_CC, m.cc);
    r.set(H_SENDER, m.sender);
    r.set(H_MSGID, "<" + std::to_string(g_user.xnextid) + "@example.org>");
    r.set(H_FLAGS, "unseen,");
    r.set(H_POPHOST, "pop.example");
    r.set(H_POPUSER, "ann");
    r.set(H_REMOTE, "0");
    r.set(H_BYTES, std::to_string(text.size()));
    const int id = fld_addxov(r);
    EXPECT_GE(id, 0);
    s.put_message(0, id, text);
    return id;
}

void rule(int n, std::string_view hdr, std::string_view contains, std::string_view action,
          std::string_view folder = "", std::string_view addr = "", int exact = 0)
{
    std::string v = std::to_string(n) + " " + std::string(hdr) + "\t" + std::string(contains) + "\t" +
                    std::string(action) + "\t" + std::string(folder) + "\t" + std::string(addr) + "\t" +
                    std::to_string(exact);
    ASSERT_EQ(user_add_rule(v), 1);
}

// Runs the rules on message id of the inbox, as the fetch does once its
// body is written.
int run_rules(int id)
{
    EXPECT_EQ(fld_readxov(0), 1);
    const int pos = fld_findid(id);
    EXPECT_GE(pos, 0);
    return rules_run(pos);
}

std::vector<std::string> subjects(int f)
{
    EXPECT_EQ(fld_readxov(f), 1) << g_out.etext;
    std::vector<std::string> v;
    for (const idx_rec& r : mainidx.records)
        if (!flag_has(r, "deleted,")) v.push_back(r.str(H_SUBJECT));
    return v;
}

using names = std::vector<std::string>;

class Rules : public ::testing::Test {
protected:
    void SetUp() override
    {
        rules_ract_init("(No action)", "Move", "Copy", "Forward", "Delete");
        rules_rhdr_init("(No Rule)", "From", "Subject", "To", "Body", "Sender", "CC");
        user_add_folder("4 Archive");
        rules_reset();
    }
    void TearDown() override { rules_reset(); }
    fld_site s;
};

TEST_F(Rules, WhichRulesMatch)
{
    const std::string long_line(505, 'x');
    struct {
        const char* what;
        const char* hdr;
        const char* text;
        int exact;
        mail m;
        bool copied;
    } cases[] = {
        {"subject without case", "Subject", "urgent", 0, mail().with_subject("URGENT: call me"), true},
        {"subject with case", "Subject", "urgent", 1, mail().with_subject("URGENT: call me"), false},
        {"the header must be spelt CC", "Cc", "carol", 0, mail().with_cc("carol@example.org"), false},
        {"CC", "CC", "carol", 0, mail().with_cc("carol@example.org"), true},
        {"From", "From", "bob@", 0, mail(), true},
        {"To", "To", "ANN@POP", 0, mail(), true},
        {"Sender", "Sender", "owner-list", 0, mail().with_sender("owner-list@lists.example"), true},
        {"empty text matches all", "From", "", 0, mail(), true},
        {"inactive rule", "(No Rule)", "", 0, mail(), false},
        {"body", "Body", "NOTE", 0, mail(), true},
        {"body with case", "Body", "NOTE", 1, mail(), false},
        {"body rule sees header lines", "Body", "quarterly", 0, mail().with_subject("Quarterly figures"), true},
        {"body text across the line reader's cut", "Body", "needle", 0,
         mail().with_body(long_line + "needle\n"), false},
        {"body text after the cut", "Body", "needle", 0,
         mail().with_body(std::string(510, 'x') + "needle\n"), true},
        {"body text across a line end", "Body", "note.ok", 0, mail().with_body("a note.\nok\n"), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        s.next_request("list");
        user_add_folder("4 Archive");
        for (int f : {0, 4}) {
            fs::remove_all(fs::path(user_fld_file(f, "index.dat")).parent_path());
        }
        user_record.nxrules = 0;
        rule(0, c.hdr, c.text, "Copy", "Archive", "", c.exact);
        const int id = deliver(s, c.m);
        EXPECT_EQ(run_rules(id), 1);
        EXPECT_EQ(subjects(4), c.copied ? names{c.m.subject} : names{});
        EXPECT_EQ(subjects(0), names{c.m.subject});
    }
}

TEST_F(Rules, ActionsInOrder)
{
    struct {
        const char* what;
        std::vector<std::array<const char*, 3>> rules;  // header, action, folder
        int result;
        names inbox, work, archive, trash;
    } cases[] = {
        {"copy then move", {{"From", "Copy", "Work"}, {"From", "Move", "Archive"}}, 1, {}, {"m"}, {"m"}, {}},
        {"move ends the rules", {{"From", "Move", "Archive"}, {"From", "Copy", "Work"}}, 1, {}, {}, {"m"}, {}},
        {"delete ends the rules", {{"From", "Delete", ""}, {"From", "Copy", "Work"}}, 1, {}, {}, {}, {"m"}},
        {"missing folder stops a move", {{"From", "Move", "Gone"}, {"From", "Copy", "Work"}}, 0, {"m"}, {}, {}, {}},
        {"missing folder stops a copy", {{"From", "Copy", "Gone"}, {"From", "Copy", "Work"}}, 0, {"m"}, {}, {}, {}},
        {"folder name without case", {{"From", "Move", "ARCHIVE"}}, 1, {}, {}, {"m"}, {}},
        {"move into the inbox keeps it", {{"From", "Move", "New Mail"}, {"From", "Copy", "Work"}}, 1, {"m"}, {}, {}, {}},
        {"copy into the inbox", {{"From", "Copy", "New Mail"}}, 1, {"m"}, {}, {}, {}},
        {"no action", {{"From", "(No action)", "Work"}, {"From", "Frobnicate", "Work"}}, 1, {"m"}, {}, {}, {}},
        {"non-matching rule skipped", {{"Subject", "Move", "Work"}}, 1, {"m"}, {}, {}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        s.next_request("list");
        user_add_folder("4 Archive");
        for (int f : {0, 1, 3, 4}) fs::remove_all(fs::path(user_fld_file(f, "index.dat")).parent_path());
        user_record.nxrules = 0;
        for (std::size_t i = 0; i < c.rules.size(); i++) {
            const bool subj = std::string_view(c.rules[i][0]) == "Subject";
            rule(static_cast<int>(i), c.rules[i][0], subj ? "no such words" : "bob", c.rules[i][1], c.rules[i][2]);
        }
        const int id = deliver(s, mail().with_subject("m"));
        EXPECT_EQ(run_rules(id), c.result);
        EXPECT_EQ(subjects(0), c.inbox);
        EXPECT_EQ(subjects(3), c.work);
        EXPECT_EQ(subjects(4), c.archive);
        EXPECT_EQ(subjects(1), c.trash);
        // Every message is somewhere, with its file.
        for (int f : {0, 1, 3, 4}) {
            ASSERT_EQ(fld_readxov(f), 1);
            for (const idx_rec& r : mainidx.records)
                if (!flag_has(r, "deleted,")) {
                    EXPECT_TRUE(fs::exists(fld_item(f, rec_id(r)))) << f;
                }
        }
    }
}

TEST_F(Rules, DeleteKeepsTheMessageWhenTheTrashCannotTakeIt)
{
    rule(0, "From", "bob", "Delete");
    // The trash folder's directory is a file: no copy can be made there.
    const std::string trash_dir = fs::path(user_fld_file(1, "index.dat")).parent_path();
    fs::remove_all(trash_dir);
    fs::create_directories(fs::path(trash_dir).parent_path());
    ASSERT_TRUE(write_text(trash_dir, "not a directory"));
    const int id = deliver(s, mail().with_subject("keep me"));
    EXPECT_EQ(run_rules(id), 0);
    EXPECT_EQ(subjects(0), names{"keep me"});
    EXPECT_TRUE(fs::exists(fld_item(0, id)));

    // Without the trash the delete is direct.
    ini_set(INI_NO_TRASH, "true");
    EXPECT_EQ(run_rules(id), 1);
    EXPECT_EQ(subjects(0), names{});
    EXPECT_FALSE(fs::exists(fld_item(0, id)));
}

TEST_F(Rules, AFailedForwardStopsTheRulesAfterIt)
{
    // No relay answers: the forward fails, and the Delete after it must
    // not run.
    ini_set(INI_SMTPHOST, "127.0.0.1");
    ini_set(INI_SMTP_PORT, "1");
    rule(0, "From", "bob", "Forward", "", "carol@example.org");
    rule(1, "From", "bob", "Delete");
    const int id = deliver(s, mail().with_subject("forward me"));
    EXPECT_EQ(run_rules(id), 0);
    EXPECT_EQ(subjects(0), names{"forward me"});
    EXPECT_EQ(subjects(1), names{});
    EXPECT_NE(g_rules.rule_str.find("Forwarding (forward me Bob <bob@example.org>) to (carol@example.org)"),
              std::string::npos);
}

TEST_F(Rules, ActionNamesOfAnotherLanguage)
{
    // The running process speaks German; rules saved in English and in
    // German both run, and an unknown text does nothing.
    rules_ract_init("(Keine Aktion)", "Verschieben", "Kopieren", "Weiterleiten", "Loeschen");
    struct { const char* action; names inbox, archive; } cases[] = {
        {"Move", {}, {"m"}},
        {"Verschieben", {}, {"m"}},
        {"Kopieren", {"m"}, {"m"}},
        {"move", {"m"}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.action);
        s.next_request("list");
        user_add_folder("4 Archive");
        for (int f : {0, 4}) fs::remove_all(fs::path(user_fld_file(f, "index.dat")).parent_path());
        user_record.nxrules = 0;
        rule(0, "From", "bob", c.action, "Archive");
        const int id = deliver(s, mail().with_subject("m"));
        run_rules(id);
        EXPECT_EQ(subjects(0), c.inbox);
        EXPECT_EQ(subjects(4), c.archive);
    }
    EXPECT_EQ(rule_action("Kopieren"), RACT_COPY);
    EXPECT_EQ(rule_action("Copy"), RACT_COPY);
    EXPECT_EQ(rule_action(""), RACT_NONE);
}

TEST_F(Rules, RuleLogIsEscapedWhereItIsShown)
{
    rule(0, "Subject", "", "Copy", "Gone<folder>");
    rule(1, "Subject", "", "Copy", "Work");
    const int id = deliver(s, mail().with_subject("<b>big</b> & bold").with_from("\"Eve <script>\" <eve@example.org>"));
    run_rules(id);
    // The log keeps the texts as they stand ...
    EXPECT_NE(g_rules.rule_str.find("Copying (<b>big</b> & bold"), std::string::npos);
    EXPECT_NE(g_rules.rule_str.find("copy: Could not find folder (Gone<folder>)\n"), std::string::npos);
    // ... and the page variable escapes them, without the last line end.
    rule_set();
    const std::string shown = var_find("rule_log");
    EXPECT_EQ(shown.find('<'), std::string::npos) << shown;
    EXPECT_NE(shown.find("&lt;b&gt;big&lt;/b&gt; &amp; bold"), std::string::npos) << shown;
    EXPECT_NE(shown.back(), '\n');
}

TEST_F(Rules, BodyFindReadsTheFileItIsGiven)
{
    const std::string p = s.path("m.txt");
    ASSERT_TRUE(write_text(p, "Subject: x\n\nSome Words here\n"));
    EXPECT_EQ(rules_body_find(p, "some words", 0), 1);
    EXPECT_EQ(rules_body_find(p, "some words", 1), 0);
    EXPECT_EQ(rules_body_find(p, "Some Words", 1), 1);
    EXPECT_EQ(rules_body_find(s.path("missing.txt"), "x", 0), 0);
}

}  // namespace
