// The rows of the message list, folder list and rule blocks, and the
// header variables of the message page, on a real folder store.
#include "rows.h"

#include "cgilib.h"
#include "fld_site.h"
#include "stdout_capture.h"
#include "ini.h"
#include "msgfile.h"
#include "output.h"
#include "reqstate.h"
#include "rules.h"
#include "template.h"
#include "user.h"
#include "userdir.h"
#include "var.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

int count_in(const std::string& text, const std::string& word)
{
    int n = 0;
    for (std::size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) n++;
    return n;
}

std::string rows(const std::string& row_template, void (*renderer)())
{
    g_tpl.tpl_item = g_tpl.tpl_rules = row_template;
    return stdout_of(renderer);
}

class Rows : public ::testing::Test {
protected:
    fld_site s;
    void SetUp() override { g_req.cmdline = true; }
    // n inbox messages with subjects s0, s1, ...
    void fill(int n)
    {
        for (int i = 0; i < n; i++) s.add_message(0, "s" + std::to_string(i), "<" + std::to_string(i) + "@x>");
        ASSERT_TRUE(fld_readxov(0));
    }
};

}  // namespace

TEST_F(Rows, MessageRowsOfAPage)
{
    fill(25);
    user_record.xpage_size = 10;
    const struct {
        bool use_page_size;
        const char* upto;  // nullptr: no field
        std::string want;
    } cases[] = {
        {true, nullptr, "1:1:s24 2:2:s23 3:3:s22 4:4:s21 5:5:s20 6:6:s19 7:7:s18 8:8:s17 9:9:s16 10:10:s15 "},
        {true, "30", "1:1:s24 2:2:s23 3:3:s22 4:4:s21 5:5:s20 6:6:s19 7:7:s18 8:8:s17 9:9:s16 10:10:s15 "},
        {true, "12", "1:13:s12 2:14:s11 3:15:s10 4:16:s9 5:17:s8 6:18:s7 7:19:s6 8:20:s5 9:21:s4 10:22:s3 "},
        {true, "2", "1:23:s2 2:24:s1 3:25:s0 "},
        {true, "-1", ""},
    };
    for (const auto& c : cases) {
        cgi_reset();
        ini_set(INI_USE_PAGE_SIZE, c.use_page_size ? "true" : "");
        if (c.upto) form_put("upto", c.upto);
        std::string out = rows("%%list_i%%:%%list_m%%:%%h_subject%%", rows_show_list);
        std::string flat;
        for (char ch : out) flat += ch == '\n' ? ' ' : ch;
        EXPECT_EQ(flat, c.want) << (c.upto ? c.upto : "no upto");
    }
    ini_set(INI_USE_PAGE_SIZE, "");
    cgi_reset();
    const std::string all = rows("%%list_i%%", rows_show_list);
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 25)
        << "without use_page_size every record is a row";
}

TEST_F(Rows, EveryValueFromAMessageIsEscaped)
{
    fill(1);
    idx_rec& r = *fld_getrec(0);
    r.set(H_SUBJECT, "<script>alert(1)</script>");
    r.set(H_FROM, "=?utf-8?q?=3Cimg_src=3Dx_onerror=3Dalert(1)=3E?= <a@b.example>");
    r.set(H_TO, "\"<b>\" <t@x>");
    r.set(H_LINES, "<svg onload=alert(1)>");
    r.set(H_BYTES, "<img src=x>");
    r.set(H_STATUS, "\"><i>");
    r.set(H_CC, "<u>cc</u>");
    r.set(H_DATE, "<s>Tue, 13 Mar 2001 22:05:09 +0100");
    r.set(H_PRIORITY, "<p>");
    r.set(H_POPUSER, "<em>@x");
    const std::string row =
        "%%h_subject%%|%%h_subject_30%%|%%h_from%%|%%h_from_trim%%|%%h_from_trim2%%|%%h_to%%|%%h_to_trim%%|"
        "%%h_lines%%|%%h_bytes%%|%%h_status%%|%%h_cc%%|%%h_date%%|%%h_date_trim%%|%%h_date_day%%|"
        "%%h_date_time%%|%%h_pri%%|%%h_popuser%%|%%h_pophost%%";
    std::string out = rows(row, rows_show_list);
    EXPECT_EQ(out.find('<'), std::string::npos) << out;
    EXPECT_NE(out.find("&lt;script&gt;"), std::string::npos) << out;
    EXPECT_NE(out.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << "decoded, then escaped: " << out;
}

TEST_F(Rows, RowVariables)
{
    fill(3);
    fld_getrec(0)->set(H_BYTES, "1536");
    fld_getrec(0)->set(H_SUBJECT, "   ");
    fld_getrec(0)->set(H_FROM, "Bob Example <bob@example.org>");
    flag_add(*fld_getrec(0), "read,");
    flag_add(*fld_getrec(0), "file,");
    fld_getrec(1)->set(H_BYTES, "1024");
    fld_getrec(1)->set(H_FROM, "bob@example.org (Bob)");
    fld_getrec(2)->set(H_FROM, "carol@example.org");
    add_mitem(g_ini.match, "from: \"bob@\" isbob yes");
    add_mitem(g_ini.match, "from: \"!carol\" notcarol no-carol");
    std::string out = rows("%%h_kbytes%%,%%h_subject%%,%%h_from_trim%%,%%h_from_trim2%%,%%h_isread%%%%h_isattached%%,"
                           "%%isbob%%,%%notcarol%%;",
                           rows_show_list);
    EXPECT_EQ(out, "0,s2,carol@example.org,carol,00,,;\n"
                   "1,s1,Bob,Bob,00,yes,no-carol;\n"
                   "2,(no subject),Bob Example ,Bob Example ,11,yes,no-carol;\n");
}

TEST_F(Rows, RowWordsSizesAndTimes)
{
    fill(3);
    fld_getrec(0)->set(H_BYTES, "1023");
    fld_getrec(0)->set(H_DATE, "Tue, 13 Mar 2001 22:05:09 +0100");
    flag_add(*fld_getrec(0), "file,");
    fld_getrec(1)->set(H_BYTES, "1024");
    fld_getrec(1)->set(H_DATE, "no date at all");
    flag_add(*fld_getrec(1), "read,");
    fld_getrec(2)->set(H_BYTES, "");
    std::string out = rows("[%%h_size%%|%%h_unread%%|%%h_attached%%|%%h_datetime%%|%%h_date_trim%%]", rows_show_list);
    EXPECT_EQ(out, "[0 bytes|Unread|||]\n"
                   "[1 KB||||no date at]\n"
                   "[1023 bytes|Unread|Attachment|2001-03-13T21:05:09Z|13 Mar 2001]\n");
}

TEST_F(Rows, DisplayNamesOfAddresses)
{
    const struct {
        const char* from;
        const char* want;
    } cases[] = {
        {"Ann Example <ann@example.org>", "Ann Example "},
        {"<ann@example.org>", "ann@example.org"},
        {"  <ann@example.org", "<ann@example.org"},
        {"ann@example.org (Ann)", "Ann"},
        {"\"Example, Ann\" <ann@example.org>", "Example, Ann"},
        {"\"\" <ann@example.org>", "ann@example.org"},
        {"  ann@example.org other", "ann@example.org"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rows_from_name(c.from), c.want) << c.from;
    EXPECT_TRUE(rows_whitespace(" \t\r\n"));
    EXPECT_FALSE(rows_whitespace(" x"));
}

TEST_F(Rows, FolderRowsAndTotals)
{
    user_add_folder("4 Old");
    s.add_message(3, "w1", "<w1@x>");
    s.add_message(3, "w2", "<w2@x>", "read,");
    // Folder 4's index cannot be read: no row, nothing counted.
    std::filesystem::create_directories(user_fld_file(4, "index.dat"));
    user_record.ui_changed = 0;
    std::string out = rows("[%%f_id%% %%f_name%% %%f_msgs%% %%f_unread%% %%f_delete%%|%%f_rename%%|%%f_newname%%]",
                           rows_show_flist);
    EXPECT_NE(out.find("[0 New Mail 0 0 ||]"), std::string::npos) << out;
    EXPECT_NE(out.find("[2 Copies to self 0 0 ||]"), std::string::npos) << out;
    EXPECT_NE(out.find("[3 Work 2 1 <a href=\"?cmd=fld_delete&amp;utoken="), std::string::npos) << out;
    EXPECT_NE(out.find("name=\"fld_rename3\""), std::string::npos) << out;
    EXPECT_NE(out.find("name=\"f_name3\" value=\"Work\" aria-label=\"New name for Work\""), std::string::npos) << out;
    EXPECT_EQ(out.find("[4 "), std::string::npos) << out;
    EXPECT_EQ(var_find("f_tmsgs"), "2");
    EXPECT_EQ(g_user.xdiskuse, std::stoi(var_find("f_tsize")) * 1024);
    // A second page with the same figures leaves the settings alone.
    user_record.ui_changed = 0;
    rows("%%f_id%%", rows_show_flist);
    EXPECT_EQ(g_user.ui_changed, 0);
}

// A trash (or copies) folder above the first three gets no controls, and
// none of the folder before it: its row never renames or deletes another.
TEST_F(Rows, TrashAndCopiesAboveTheFirstThreeCarryNoControls)
{
    user_add_folder("4 Bin");
    user_add_folder("5 Sent");
    user_add_folder("6 Later");
    user_record.xwaste = 4;
    user_record.xcopyfld = 5;
    for (int f : {4, 5, 6}) s.add_message(f, "m" + std::to_string(f), "<m" + std::to_string(f) + "@x>");
    const std::string out = rows("[%%f_id%%:%%f_delete%%|%%f_rename%%|%%f_newname%%]\n", rows_show_flist);
    EXPECT_NE(out.find("[4:||]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[5:||]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("name=\"fld_rename3\""), std::string::npos) << out;
    EXPECT_NE(out.find("name=\"fld_rename6\""), std::string::npos) << out;
    EXPECT_EQ(count_in(out, "fld_rename3"), 1) << out;
    EXPECT_EQ(count_in(out, "dstfld=3&"), 1) << out;
}

TEST_F(Rows, RuleRows)
{
    rules_ract_init("(No action)", "Move", "Copy", "Forward", "Delete");
    rules_rhdr_init("(No Rule)", "From", "Subject", "To", "Body", "Sender", "CC");
    user_add_rule("0 From\tbob<x>\tMove\tWork\t\t0");
    user_add_rule("1 Subject\tnews\tDelete\t\t\t1");
    std::string out = rows("<%%n%%|%%r_headers%%|%%r_actions%%|%%r_folders%%|%%r_iscase%%|%%r_contains%%>",
                           rows_show_rules);
    for (int n = 0; n < 6; n++) EXPECT_NE(out.find("<" + std::to_string(n) + "|"), std::string::npos) << n;
    EXPECT_EQ(out.find("<6|"), std::string::npos);
    std::string first = out.substr(0, out.find("<1|"));
    EXPECT_NE(first.find("<option selected value=\"From\">From"), std::string::npos) << first;
    EXPECT_NE(first.find("<option selected value=\"Move\">Move"), std::string::npos) << first;
    EXPECT_NE(first.find("<option selected value=\"Work\">Work"), std::string::npos) << first;
    EXPECT_NE(first.find("|bob&lt;x&gt;>"), std::string::npos) << first;
    std::string empty = out.substr(out.find("<2|"));
    EXPECT_EQ(empty.find("selected"), std::string::npos) << empty;
    EXPECT_EQ(var_find("Delete_sel"), "");
}

TEST_F(Rows, MessageHeaderVariables)
{
    const struct {
        std::string headers;
        const char* subject;   // h_subject
        const char* charset;   // the charset variable
    } cases[] = {
        {"Subject: hello\nContent-Type: text/plain; charset=\"iso-8859-1\"\n", "Re: hello", "iso-8859-1"},
        {"Subject: RE: hello\nContent-Type: text/plain;charset=utf-8; format=flowed\n", "RE: hello", "utf-8"},
        {"Subject:\nContent-Type: text/plain; charset=\"utf-8\\\"><script>\"\n", "", ""},
        {"Subject: =?utf-8?q?caf=C3=A9_<b>?=\n", "Re: caf\xC3\xA9 &lt;b&gt;", ""},
        {"Subject: x\nContent-Type: text/html; charset=UTF-16LE\n", "Re: x", ""},
        {"Subject: x\nContent-Type: text/html; charset=unicodeFFFE\n", "Re: x", ""},
        {"Subject: x\nContent-Type: text/html; charset=iso-2022-jp\n", "Re: x", "iso-2022-jp"},
        // Header text in UTF-8 before it is escaped: a byte of a two-byte
        // character that is "<" stays in its character.
        {"Subject: =?iso-2022-jp?B?GyRCPEIbKEI=?=\n", "Re: \xe5\xae\x9f", ""},
        {"Subject: caf\xe9 au lait\n", "Re: caf\xc3\xa9 au lait", ""},
    };
    int k = 0;
    for (const auto& c : cases) {
        s.next_request("item");
        g_req.cmdline = true;
        int id = s.add_message(0, "x", "<m" + std::to_string(k++) + "@x>");
        s.put_message(0, id, c.headers + "From: \"A <b>\" <a@x.example>\nCc: c1@x.example, C2 <c2@x.example>\n\nbody\n");
        form_put("item", std::to_string(id));
        ASSERT_TRUE(msg_get_item(0, id));
        var_set("charset", "");
        rows_init_item();
        EXPECT_EQ(var_find("h_subject"), c.subject) << c.headers;
        EXPECT_EQ(var_find("charset"), c.charset) << c.headers;
        EXPECT_EQ(var_find("h_from"), "&quot;A &lt;b&gt;&quot; &lt;a@x.example&gt;");
        EXPECT_EQ(var_find("a_from"), "a@x.example");
        EXPECT_EQ(var_find("a_cc"), "c1@x.example, c2@x.example");
        EXPECT_EQ(var_find("item_id"), "1");
        EXPECT_NE(var_find("b_reply").find("cmd=reply&amp;item=" + std::to_string(id) + "&amp;"), std::string::npos);
    }
}
