// The Varrow settings page: the service's counters, its report and hold
// periods, its check interval and five of its lists (offers, friends,
// generic friends, hostiles, generic hostiles) on one page; its save; and
// the defaults button, which replaces the user's Varrow data file with the
// site's (vuser.h). Every value on the page is HTML-escaped: the lists hold
// addresses of unknown senders.
//
// The save and the defaults button change the user's file: the dispatch lets
// them run only from a form of this site with the session token in it, and
// they write only while this request holds the user's lock. The page itself
// writes the site defaults as the user's file when the user has none yet, as
// the service expects; a file that is there but cannot be read is reported
// and left alone.
#pragma once

// Upper bound of the numbers the page takes (days, minutes, the refresh).
constexpr int VCONF_NUMBER_MAX = 100000;

// The page; dflt = 1 (the defaults button) first replaces the user's file
// with the site defaults. 1 when the page was shown, 0 otherwise.
int f_vconf(int dflt);
// The save button: the periods, the check interval, the five lists and the
// user's refresh interval from the form.
int r_vconf();
