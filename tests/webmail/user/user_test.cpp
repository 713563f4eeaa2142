#include "user.h"

#include "encode.h"
#include "hide.h"
#include "ini.h"
#include "lang.h"
#include "reqstate.h"
#include "reset_all.h"
#include "user_site.h"
#include "var.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class UserFile : public ::testing::Test {
protected:
    void SetUp() override { reset_all(); }
    void TearDown() override { reset_all(); }
    static void reset_all()
    {
        reset_all_state();
        lang_english();
    }
    static void read_text(std::string_view text, bool from_default = false)
    {
        user_line_counts counts;
        while (!text.empty()) {
            auto nl = text.find('\n');
            user_read_line(text.substr(0, nl), from_default, counts);
            if (nl == std::string_view::npos) break;
            text.remove_prefix(nl + 1);
        }
        last_counts = counts;
    }
    static std::string write_text()
    {
        std::string out;
        user_format(out, "10.0.0.1", 1700000000);
        return out;
    }
    static std::vector<std::string> list(const litem_list& l)
    {
        std::vector<std::string> v;
        for (const litem* p = l.get(); p; p = p->next.get()) v.push_back(p->text);
        return v;
    }
    static inline user_line_counts last_counts;
};

TEST_F(UserFile, CrEncodingRoundTrip)
{
    EXPECT_EQ(user_cr_encode("a\r\nb\\c"), "a\\nb\\\\c");
    struct C {
        std::string in, want;
    };
    for (const C& c : std::vector<C>{{"a\\nb", "a\nb"}, {"x\\\\y", "x\\y"}, {"q\\zr", "qr"}, {"end\\", "end"}})
        EXPECT_EQ(user_cr_decode(c.in), c.want) << c.in;
    std::string sig = "line one\nback\\slash\n\\n literal";
    EXPECT_EQ(user_cr_decode(user_cr_encode(sig)), sig);
}

TEST_F(UserFile, PophostLines)
{
    ini_set(INI_PORT, "");
    user_record.xuser = "ann@mail";
    std::string hidden = x_hide("ann@mail", "secret", HIDE_PASSWORD_SEED);
    EXPECT_EQ(user_add_pophost("0 mail.example\tann\t" + hidden + "\t1\tann@example\t110"), 1);
    EXPECT_EQ(g_user.xpop_name[0].value_or("?"), "mail.example");
    EXPECT_EQ(g_user.xpop_pass[0], "secret");
    EXPECT_EQ(g_user.xpop_del[0], 1);
    EXPECT_EQ(g_user.xpop_reply[0], "ann@example");

    EXPECT_EQ(user_add_pophost("1 pop.b\tbob\t\t0\t\t995"), 1);
    EXPECT_EQ(g_user.xpop_reply[1], "");
    EXPECT_EQ(g_user.xpop_port[1], "995");

    user_record.xpop_user[2] = "stale";
    EXPECT_EQ(user_add_pophost("2 hostonly"), 1);
    EXPECT_EQ(g_user.xpop_name[2].value_or("?"), "hostonly");
    EXPECT_EQ(g_user.xpop_user[2], "");
    EXPECT_EQ(g_user.xpop_port[2], "");

    EXPECT_EQ(user_add_pophost("3 h\tu\tp\t0"), 1);
    EXPECT_EQ(g_user.xpop_port[3], "110");
    ini_set(INI_PORT, "1110");
    EXPECT_EQ(user_add_pophost("3 h\tu\tp\t0"), 1);
    EXPECT_EQ(g_user.xpop_port[3], "1110");

    EXPECT_EQ(user_add_pophost("6 h\tu\tp\t0"), 0);
    EXPECT_EQ(user_add_pophost("-1 h\tu\tp\t0"), 0);
    EXPECT_EQ(user_add_pophost("4"), 0);
}

TEST_F(UserFile, RuleAndFolderLines)
{
    EXPECT_EQ(user_add_rule("3 From\tspam\tmove\t4\t\t1\t"), 1);
    EXPECT_EQ(g_user.nxrules, 4);
    EXPECT_EQ(g_user.xrule_hdr[3], "From");
    EXPECT_EQ(g_user.xrule_folder[3], "4");
    EXPECT_EQ(g_user.xrule_case[3], 1);
    EXPECT_EQ(user_add_rule("1 From\tx"), 1);  // E18, nothing changed
    EXPECT_EQ(g_user.xrule_hdr[1], "");
    EXPECT_EQ(user_add_rule("1000 a\tb\tc\td\te\t0\t"), 1);  // E30
    EXPECT_EQ(g_user.nxrules, 4);
    EXPECT_EQ(user_add_rule("norule"), 0);

    EXPECT_EQ(user_add_folder("5 My Old Mail"), 1);
    EXPECT_EQ(g_user.xfld_name[5].value_or("?"), "My Old Mail");
    EXPECT_EQ(g_user.nxfld, 6);
    EXPECT_EQ(user_add_folder("7"), 0);
    EXPECT_EQ(user_add_folder("200 x"), 0);
    EXPECT_EQ(user_add_folder("-1 x"), 0);
    user_add_folder("0 Inbox");
    EXPECT_EQ(user_fld_find("Inbox"), 0);
    EXPECT_EQ(user_fld_find("INBOX"), 0);
    EXPECT_EQ(user_fld_find("my old mail"), 5);
    EXPECT_EQ(user_fld_find("none"), -1);
}

TEST_F(UserFile, LoginPageCodeHasItsOwnLine)
{
    struct {
        const char* text;
        int session, page;
    } cases[] = {
        {"tcode 5\n", 5, 5},
        {"tcode 5\nltcode 7\n", 5, 7},
        {"ltcode 7\ntcode 5\n", 5, 7},
    };
    for (auto& c : cases) {
        reset_all();
        read_text(c.text);
        EXPECT_EQ(g_user.xtcode, c.session) << c.text;
        EXPECT_EQ(g_user.xltcode, c.page) << c.text;
        EXPECT_EQ(g_user.old_xltcode, c.page) << c.text;
    }
}

TEST_F(UserFile, SenderListsKeepOneEntryPerBareAddress)
{
    read_text("rf: Spam King <king@spam.example>\n"
              "rf: king@spam.example\n"
              "rf: no address here\n"
              "rf: other@spam.example\n"
              "af: friend@ok.example\n");
    EXPECT_EQ(list(g_user.reject_from),
              (std::vector<std::string>{"other@spam.example", "Spam King <king@spam.example>"}));
    EXPECT_EQ(list(g_user.accept_from), (std::vector<std::string>{"friend@ok.example"}));
}

// A settings file as an older installation wrote it, typed by hand from
// the documented format.
TEST_F(UserFile, ReadsAnOldFile)
{
    user_record.xuser = "ann@mail";
    ini_set(INI_POP_DELETE_DEFAULT, "true");
    read_text(old_user_dat());
    const user_settings& u = g_user;
    EXPECT_EQ(last_counts.has_checksum, -1);
    EXPECT_EQ(last_counts.checksum, 38);
    EXPECT_EQ(u.ufrom[0], "Bob <bob@b.example>");
    EXPECT_EQ(u.nxfld, 5);
    EXPECT_FALSE(u.xfld_name[3].has_value());
    EXPECT_EQ(u.xfld_name[4].value_or(""), "Work stuff");
    EXPECT_EQ(u.xsig, "Ann\nSecond line \\o/");
    EXPECT_EQ(u.uaddress, "Street 1\nTown");
    EXPECT_EQ(u.nm_sound, "ding");
    EXPECT_EQ(u.uvar2, "two");
    EXPECT_EQ(u.gutokc, 4711);
    EXPECT_EQ(u.xdflt_reply, "ann@reply.example");
    EXPECT_EQ(u.xreal_name, "Ann Example");
    EXPECT_EQ(u.xpopall, 1);
    EXPECT_TRUE(g_req.xisframes);
    EXPECT_EQ(u.xpage_size, 25);
    EXPECT_EQ(u.wml_xpage_size, 5);
    EXPECT_EQ(u.v_asis, 0);  // only kept with save_v_asis
    EXPECT_EQ(u.xcookie, 123456);
    EXPECT_EQ(u.xlog_time, 1600000100);
    EXPECT_EQ(u.xfolder, 4);
    EXPECT_EQ(g_ini.user_tpl_set, 2);
    EXPECT_EQ(u.xtcode, 99);
    EXPECT_EQ(u.old_xtcode, 99);
    EXPECT_EQ(u.xltcode, 99);  // no "ltcode" line: the one code of older files
    EXPECT_EQ(u.body_limit, 5000);
    EXPECT_TRUE(u.g_xsw);
    EXPECT_FALSE(u.g_sw);
    EXPECT_EQ(u.xremote_addr, "192.0.2.7");
    EXPECT_EQ(var_find("u_color"), "blue");
    EXPECT_TRUE(var_is_marked("u_color"));  // set by a request once: escaped on pages
    EXPECT_TRUE(g_enc.g_eight_bit);
    EXPECT_EQ(u.xpop_pass[0], "pw1");
    EXPECT_EQ(u.xpop_user[1], "ann2");
    EXPECT_EQ(u.xpop_del[1], 1);
    EXPECT_EQ(u.xpop_cur, 1);
    EXPECT_EQ(u.xrule_contains[0], "sale");
    EXPECT_EQ(u.nxrules, 1);
}

TEST_F(UserFile, DefaultFileSubstitutesTheUser)
{
    user_record.xuser = "ann@mail";
    read_text("real_name %%user%%\ndflt_key key-%%user%%-x\n", true);
    EXPECT_EQ(g_user.xreal_name, "ann");
    EXPECT_EQ(g_user.xdflt_key, "key-ann-x");
    read_text("real_name %%user%%\n", false);
    EXPECT_EQ(g_user.xreal_name, "%%user%%");
}

TEST_F(UserFile, WritesTheKeyTableInOrderAndCountsLines)
{
    user_record.xuser = "ann@mail";
    user_record.xpop_name[0] = "mail";
    user_record.xpop_user[0] = "ann";
    user_add_folder("0 New Mail");
    user_record.xpop_cur = 3;  // not written: becomes 0
    std::string t = write_text();
    const std::string want =
        "has_checksum -1\n"
        "folder 0 New Mail\n"
        "sig \n"
        "nm_sound \n"
        "dflt_key \n"
        "dflt_reply \n"
        "real_name \n"
        "v_font 0\nv_myfrom 0\nuage 0\numax_attach 0\nrefresh 0\nframes 0\nautoadd 0\nautoadda 0\n"
        "page_size 10\nwml_page_size 5\nv_headers 0\nv_inline 0\nv_asis 0\nfetch_last 0\n"
        "last_login 0\nll 0\nlog_time 1700000000\nfld 0\nrdst 0\ndiskuse 0\nmsgs 0\ntpl_set 0\n"
        "disk_quota 0\nmax_download_kbytes 0\nmax_download_msgs 0\nnextid 0\ncopyself 0\n"
        "send_autocc 0\nrmove 0\naddsig 0\ntcode 0\nltcode 0\nsends 0\nsend_day 0\n"
        "remote_addr 10.0.0.1\n"
        "pophost 0 mail\tann\t\t0\t\t110\n"
        "pop_cur 0\n"
        "checksum 45\n";
    EXPECT_EQ(t, want);
    EXPECT_EQ(g_user.xpop_cur, 0);
    ini_set(INI_NO_CHECKSUM, "true");
    t = write_text();
    EXPECT_EQ(t.find("checksum"), std::string::npos);
}

TEST_F(UserFile, WrittenFileReadsBackToTheSameRecord)
{
    user_settings& u = user_record;
    u.xuser = "ann@mail";
    u.xpophost = "mail";
    ini_set(INI_SAVE_V_ASIS, "true");
    user_add_folder("0 New Mail");
    user_add_folder("1 Trash Can");
    user_add_folder("3 Projects 2024");
    for (int i = 0; i < POP_MAX; i++) {
        u.xpop_name[i] = "pop" + std::to_string(i) + ".example";
        u.xpop_user[i] = "user" + std::to_string(i);
        u.xpop_pass[i] = "pass word " + std::to_string(i);
        u.xpop_reply[i] = "r" + std::to_string(i) + "@example";
        u.xpop_port[i] = i ? "995" : "";
        u.xpop_del[i] = i % 2;
    }
    u.xpop_cur = 2;
    for (int i = 0; i < 5; i++) {
        u.xrule_hdr[i] = "Subject";
        u.xrule_contains[i] = "word " + std::to_string(i);
        u.xrule_action[i] = "move";
        u.xrule_folder[i] = "3";
        u.xrule_case[i] = i % 2;
    }
    u.nxrules = 5;
    add_litem(u.accept_from, "a1@x.example");
    add_litem(u.accept_from, "Friend <a2@x.example>");
    add_litem(u.reject_from, "r1@spam.example");
    add_litem(u.children, "kid@mail");
    u.ufrom[0] = "bob@b.example";
    u.xsig = "Regards,\nAnn \\o/";
    u.uaddress = "Street\r\nTown";
    u.usex = "f";
    u.nm_sound = "ding";
    u.uvar1 = "v1";
    u.gutokc = 77;
    u.xdflt_key = "KEY1";
    u.xdflt_reply = "ann@$(pophost)";
    u.xdomain = "example";
    u.xreal_name = "Ann";
    u.xpopall = 1;
    u.v_asis = 1;
    u.xcookie = 5555;
    u.sort_on = "date";
    u.xnextid = 42;
    u.xtcode = 9;
    u.xltcode = 31;
    u.addr_books = "home,work";
    var_set("u_theme", "dark");
    std::string first = write_text();
    EXPECT_EQ(u.xdflt_reply, "ann@mail");

    // Lists come back reversed each time, so the third text is the first.
    for (int round = 0; round < 2; round++) {
        std::string text = write_text();
        reset_all();
        ini_set(INI_SAVE_V_ASIS, "true");
        user_record.xuser = "ann@mail";
        user_record.xpophost = "mail";
        read_text(text);
        EXPECT_EQ(last_counts.checksum, static_cast<int>(std::count(text.begin(), text.end(), '\n')));
    }
    EXPECT_EQ(write_text(), first);
    EXPECT_EQ(g_user.xpop_pass[5], "pass word 5");
    EXPECT_EQ(g_user.uaddress, "Street\nTown");
    EXPECT_EQ(g_user.xcookie, 5555);
    EXPECT_EQ(var_find("u_theme"), "dark");
}

// A file that holds every key, each with a value that is no default, reads
// into the record and is written back as it was (a child account keeps no
// child list, so its "ch:" line goes).
TEST_F(UserFile, AFileWithEveryKeyIsWrittenBackAsItWasRead)
{
    ini_set(INI_SAVE_V_ASIS, "true");
    user_record.xuser = "ann@mail";
    const std::string hidden = x_hide("ann@mail", "pw 1", HIDE_PASSWORD_SEED);
    const std::vector<std::string> lines = {
        "has_checksum -1",
        "from bob@b.example",
        "folder 0 New Mail",
        "folder 4 Old Projects",
        "sig Regards,\\nAnn \\\\o/",
        "uaddress Street\\nTown",
        "usex f",
        "child_edit kid@mail",
        "parent dad@mail",
        "af: Friend <a@x.example>",
        "rf: r@spam.example",
        "ch: kid@mail",
        "nm_sound ding",
        "ni 12",
        "pi 10",
        "uvar1 v1",
        "uvar2 v2",
        "uvar3 v3",
        "uvar4 v4",
        "gutokc 77",
        "dflt_key KEY1",
        "dflt_reply Ann <ann@mail>",
        "domain example.org",
        "real_name Ann Example",
        "popall 1",
        "v_font 2",
        "v_myfrom 1",
        "uage 3",
        "umax_attach 500",
        "refresh 300",
        "nnew_sl 4",
        "frames 1",
        "autoadd 1",
        "autoadda 1",
        "abo work",
        "add_book home",
        "page_size 25",
        "wml_page_size 7",
        "v_headers 1",
        "v_inline 1",
        "v_asis 1",
        "fetch_last 1699999000",
        "rejected 6",
        "last_login 1699990000",
        "ll 1699980000",
        "c: " + tencode(5555),
        "sort_on date",
        "log_time 1700000000",
        "fld 4",
        "dfld 4",
        "rdst 4",
        "diskuse 12345",
        "msgs 9",
        "tpl_set 2",
        "disk_quota 1000",
        "max_download_kbytes 2000",
        "max_download_msgs 50",
        "nextid 42",
        "copyself 1",
        "send_autocc 1",
        "rmove 1",
        "nosortpick 1",
        "nosortaddr 1",
        "wysiwyg 1",
        "addsig 1",
        "tcode 9",
        "ltcode 31",
        "sends 3",
        "send_day 200",
        "body_limit 65536",
        "sw 1",
        "remote_addr 10.0.0.1",
        "addr_books home,work",
        "gaddr_books staff",
        "pophost 0 mail\tann\t" + hidden + "\t0\t\t110",
        "pophost 1 pop.other.example\tannie\t\t1\tannie@other.example\t995",
        "pop_cur 1",
        "rule 0 Subject\tword\tMove\t4\t\t1\t",
        "u_theme dark",
    };
    std::string file, want;
    for (const std::string& l : lines) file += l + "\n";
    file += "checksum " + std::to_string(lines.size() + 1) + "\n";
    for (const std::string& l : lines)
        if (!l.starts_with("ch: ")) want += l + "\n";
    want += "checksum " + std::to_string(lines.size()) + "\n";

    read_text(file);
    EXPECT_EQ(last_counts.has_checksum, -1);
    EXPECT_EQ(last_counts.checksum, static_cast<int>(lines.size()) + 1);
    EXPECT_EQ(g_user.xpop_pass[0], "pw 1");
    EXPECT_EQ(g_user.xsig, "Regards,\nAnn \\o/");
    EXPECT_TRUE(g_req.xisframes);
    EXPECT_EQ(g_ini.user_tpl_set, 2);
    EXPECT_TRUE(g_user.g_xsw);
    // The writer writes "sw" for the next request's skip, not the one read.
    user_record.g_sw = true;
    EXPECT_EQ(write_text(), want);
}

TEST_F(UserFile, NoFieldCanBreakTheFileIntoMoreLines)
{
    user_settings& u = user_record;
    u.xuser = "ann@mail";
    u.xpop_name[0] = "mail\thost\nrule 0 injected";
    u.xpop_user[0] = "ann\tx";
    u.xpop_reply[0] = "a@b\r\nparent evil";
    u.xrule_hdr[0] = "From\tx";
    u.xrule_contains[0] = "spam\nchecksum 1";
    u.xrule_folder[0] = "2\t";
    u.nxrules = 1;
    u.usex = "m\nparent evil";
    add_litem(u.accept_from, "a@b\nrf: x@y");
    u.ufrom[0] = "c@d\rpop_cur 5";
    var_set("u_ok", "fine\nsw 1");
    var_set("u_bad name", "x");
    var_set("u_bad\nparent", "x");
    var_set("u_bad\tname", "x");
    std::string t = write_text();
    std::size_t lines = std::count(t.begin(), t.end(), '\n');
    EXPECT_NE(t.find("checksum " + std::to_string(lines) + "\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("u_bad"), std::string::npos);
    EXPECT_NE(t.find("pophost 0 mail host rule 0 injected\tann x\t\t0\ta@b  parent evil\t"), std::string::npos) << t;
    EXPECT_NE(t.find("rule 0 From x\tspam checksum 1\t\t2 \t\t0\t\n"), std::string::npos) << t;
    reset_all();
    user_record.xuser = "ann@mail";
    read_text(t);
    EXPECT_EQ(g_user.parent, "");
    EXPECT_EQ(g_user.reject_from, nullptr);
    EXPECT_EQ(g_user.nxrules, 1);
    EXPECT_FALSE(g_user.g_xsw);
    EXPECT_EQ(var_find("u_ok"), "fine sw 1");
}

TEST_F(UserFile, DroppedRulesAndHiddenChildren)
{
    user_settings& u = user_record;
    u.xuser = "ann@mail";
    const char* hdr[] = {"From", "(No Rule)", "Subject"};
    for (int i = 0; i < 3; i++) {
        u.xrule_hdr[i] = hdr[i];
        u.xrule_contains[i] = "t" + std::to_string(i);
    }
    u.nxrules = 3;
    add_litem(u.children, "kid@mail");
    u.parent = "dad@mail";
    std::string t = write_text();
    EXPECT_NE(t.find("rule 0 From\tt0\t"), std::string::npos);
    EXPECT_NE(t.find("rule 1 Subject\tt2\t"), std::string::npos);
    EXPECT_EQ(t.find("(No Rule)"), std::string::npos);
    EXPECT_EQ(t.find("ch: "), std::string::npos);
    EXPECT_NE(t.find("parent dad@mail\n"), std::string::npos);
}

}  // namespace
