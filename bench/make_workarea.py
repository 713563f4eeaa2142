#!/usr/bin/python3
"""Makes a work area of N users for the manager benchmarks, laid out as the
program lays it out (u_<first two>/<id>, 676 groups), each with a settings file as a
save writes it (its line count included) and an inbox of ten messages.
One user in `idle_every` has been idle for two hours, and five of its
messages are copies of mail still on the server (the purge drops them);
the others logged in a minute ago.

    bench/make_workarea.py N DIR [idle_every]
"""

import os
import sys
import time

H_FIELDS = 24


def settings(uid, user, now, idle):
    login = now - 7200 if idle else now - 60
    lines = [
        "has_checksum -1",
        f"from Someone <someone{uid % 97}@example.org>",
        "folder 0 New Mail", "folder 1 Trash Can", "folder 2 Copies to self", "folder 3 Work",
        "sig Regards,\\nA user",
        "nm_sound ",
        "dflt_key ", f"dflt_reply {user}@example.org", f"real_name User {uid}",
        "v_font 0", "v_myfrom 0", "uage 0", "umax_attach 0", "refresh 0", "frames 0",
        "autoadd 1", "autoadda 1", "page_size 10", "wml_page_size 5", "v_headers 0",
        "v_inline 1", "v_asis 0", f"fetch_last {login}", f"last_login {login}", f"ll {login - 86400}",
        f"log_time {login}", "fld 0", "rdst 0", "diskuse 20480", f"msgs {uid % 500}", "tpl_set 0",
        "disk_quota 0", "max_download_kbytes 0", "max_download_msgs 0", "nextid 11", "copyself 1",
        "send_autocc 0", "rmove 0", "addsig 0", f"tcode {uid * 7 + 1}", "sends 0", "send_day 0",
        "remote_addr 127.0.0.1",
        f"pophost 0 pop.example.org\t{user}\t6a6b6c00\t0\t\t110",
        "pop_cur 0",
        "u_color blue",
    ]
    lines.append(f"checksum {len(lines) + 1}")
    return "".join(line + "\n" for line in lines)


def record(mid, user, remote):
    f = [""] * H_FIELDS
    f[0], f[1], f[2] = str(mid), f"uidl-{user}-{mid}", "read,"
    f[3], f[4], f[5] = f"<{mid}.{user}@example.org>", f"Message {mid}", "Sender <s@example.org>"
    f[8], f[11], f[12], f[13], f[14] = "Tue, 15 Dec 2026 06:00:00 +0000", "pop.example.org", remote, user, "2048"
    return "".join(x + "\t" for x in f) + "\n"


def main():
    n, top = int(sys.argv[1]), sys.argv[2]
    idle_every = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    now = int(time.time())
    body = "Subject: x\n\n" + ("y" * 70 + "\n") * 28
    for uid in range(n):
        user = f"{chr(97 + uid % 26)}{chr(97 + uid // 26 % 26)}user{uid:05d}"
        uid_dir = os.path.join(top, "u_" + user[:2], f"{user}@pop_example_org")
        inbox = os.path.join(uid_dir, "0")
        os.makedirs(inbox, mode=0o700)
        idle = uid % idle_every == 0
        with open(os.path.join(uid_dir, "user.dat"), "w") as f:
            f.write(settings(uid, user, now, idle))
        with open(os.path.join(inbox, "index.dat"), "w") as f:
            for mid in range(1, 11):
                f.write(record(mid, user, "1" if idle and mid <= 5 else "0"))
        for mid in range(1, 11):
            with open(os.path.join(inbox, f"m_{mid}.dat"), "w") as f:
                f.write(body)


if __name__ == "__main__":
    main()
