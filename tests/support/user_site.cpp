#include "user_site.h"

#include "hide.h"
#include "ini.h"
#include "lang.h"
#include "reset_all.h"
#include "user.h"
#include "mylock.h"
#include "reqstate.h"

user_site::user_site(std::string_view u) : user(u)
{
    reset_all_state();
    ini_set(INI_WORKAREA, dir_.path());
    ini_set(INI_LOCK_WAIT, "5");
    ini_set(INI_LOCK_OLD, "300");
    next_request();
}

user_site::~user_site() { reset_all_state(); }

void user_site::next_request(std::string_view cmd)
{
    reset_all_state(reset_keep::settings);
    lang_english();
    user_record.xuser = user;
    mylock_command(cmd);
    g_req.remote_addr = "127.0.0.1";
}

std::string old_user_dat()
{
    const std::string pw = x_hide("ann@mail", "pw1", HIDE_PASSWORD_SEED);
    // The closing count of 38 includes the checksum line itself, so adding or removing a line
    // means changing it. Some lines are odd on purpose: a CR LF end, an unknown key, a key without
    // a value, a blank line and a gap in the folder numbers.
    return "has_checksum -1\n"
              "from Bob <bob@b.example>\n"
              "folder 0 New Mail\n"
              "folder 1 Trash Can\n"
              "folder 2 Copies to self\n"
              "folder 4 Work stuff\n"
              "sig Ann\\nSecond line \\\\o/\n"
              "uaddress Street 1\\nTown\n"
              "af: friend@ok.example\n"
              "nm_sound ding\n"
              "uvar2 two\n"
              "gutokc 4711\n"
              "dflt_reply $(user)@reply.example\n"
              "real_name Ann Example\n"
              "popall 1\n"
              "frames 1\n"
              "page_size 25\n"
              "v_asis 1\n"
              "last_login 1600000000\n"
              "c: " + tencode(123456) + "\n"
              "sort_on subject\n"
              "log_time 1600000100\n"
              "fld 4\n"
              "tpl_set 2\n"
              "tcode 99\n"
              "body_limit 5000\n"
              "sw 1\n"
              "remote_addr 192.0.2.7\r\n"
              "unknown_key whatever\n"
              "empty_value \n"
              "   \n"
              "u_color blue\n"
              "u_eight_bit 1\n"
              "pophost 0 mail\tann\t" + pw + "\t0\t\t110\n"
              "pophost 1 other.example\tann2\t\t1\n"
              "pop_cur 1\n"
              "rule 0 Subject\tsale\tmove\t4\t\t0\t\n"
              "checksum 38\n";
}
