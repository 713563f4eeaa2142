#include "user_site.h"

#include "cgilib.h"
#include "encode.h"
#include "filelock.h"
#include "ini.h"
#include "lang.h"
#include "mylock.h"
#include "output.h"
#include "reqstate.h"
#include "user.h"
#include "userdir.h"
#include "userio.h"
#include "var.h"
#include "wm_main.h"

void user_site_reset()
{
    user_release();
    mylock_clear();
    filelock_reset();
    mylock_reset();
    userio_reset();
    user_reset();
    userdir_reset();
    var_reset();
    cgi_reset();
    output_reset();
    req_reset();
    enc_reset();
    wm_reset();
    lang_reset();
    lang_english();
}

user_site::user_site(std::string_view u) : user(u)
{
    ini_reset();
    ini_set(INI_WORKAREA, dir_.path());
    ini_set(INI_LOCK_WAIT, "5");
    ini_set(INI_LOCK_OLD, "300");
    next_request();
}

user_site::~user_site()
{
    user_site_reset();
    ini_reset();
}

void user_site::next_request(std::string_view cmd)
{
    user_site_reset();
    g_user.xuser = user;
    g_wm.gcmd = cmd;
    g_wm.remote_addr = "127.0.0.1";
}
