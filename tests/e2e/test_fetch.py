"""The fetch from Dovecot into the inbox, through lighttpd: mail delivered
through Postfix (or dropped into the Maildir) appears in the inbox's index
and message files, byte for byte as Dovecot stored it; a second fetch
changes nothing; accounts that keep mail on the server and accounts that
delete it; the download limits; a body left on the server that arrives
when the message is needed; six accounts fetched in turn, each in one POP3
session; a full disk that leaves the message on the server.

Every login of an existing user fetches (the login's first page is the
message list); the first login of a new user shows the welcome page."""

import contextlib
import os
import re
import shutil
import smtplib
import subprocess
import time
from pathlib import Path

import pytest

from conftest import NET_TIMEOUT, cgi_request

H_NAMES = ["_id", "x-uidl", "_flags", "message-id:", "subject:", "from:", "lines:", "to:",
           "date:", "cc:", "x-priority:", "_pophost", "_remote", "_popuser", "bytes:",
           "content-type:", "content-disposition", "sender:", "reply-to:", "zrflags:",
           "resent-from:", "x-child-to", "pop_port", "status:"]
PASSWORD = "box-pw"


def maildir(servers, user):
    return servers.dir / "mail" / user


def stored_messages(servers, user):
    """The messages of a Maildir as Dovecot keeps them, oldest first."""
    files = [p for sub in ("new", "cur") for p in (maildir(servers, user) / sub).iterdir()]
    return [p.read_bytes() for p in sorted(files, key=lambda p: p.name)]


def work_dir(servers, user, workarea=None):
    dirs = list((workarea or servers.workarea).glob(f"*/{user}@*"))
    assert len(dirs) <= 1, dirs
    return dirs[0] if dirs else None


@pytest.fixture
def fresh(servers):
    """Empties the mailboxes box1..box6 and forgets their users."""
    def clean():
        for i in range(1, 7):
            user = f"box{i}"
            for sub in ("new", "cur", "tmp"):
                for p in (maildir(servers, user) / sub).iterdir():
                    p.unlink()
            d = work_dir(servers, user)
            if d:
                subprocess.run(["rm", "-rf", str(d)], check=True)
    clean()
    yield
    clean()


def inbox(servers, user, workarea=None):
    """The inbox index as a list of dicts, in file order."""
    path = work_dir(servers, user, workarea) / "0" / "index.dat"
    if not path.exists():
        return []
    out = []
    for line in path.read_text().splitlines():
        fields = line.split("\t")
        out.append(dict(zip(H_NAMES, fields + [""] * (len(H_NAMES) - len(fields)))))
    return out


def message_file(servers, user, rec, workarea=None):
    return (work_dir(servers, user, workarea) / "0" / f"m_{rec['_id']}.dat").read_bytes()


def flags(rec):
    return set(w for w in rec["_flags"].split(",") if w)


def login(servers, user, extra=None):
    """A login by form; the page that follows it."""
    _, _, page = cgi_request(servers, "GET", "cmd=flogin")
    code = re.search(r'name="tcode" value="([^"]*)"', page)[1]
    fields = {"cmd": "login", "user": user, "pass": PASSWORD, "tcode": code}
    fields.update(extra or {})
    status, cookies, page = cgi_request(servers, "POST", fields=fields)
    assert status == 200
    token = next((c.split(";")[0][5:] for c in cookies
                  if c.startswith("utok=") and not c.startswith("utok=;")), None)
    cookie = "; ".join(c.split(";")[0] for c in cookies)
    return page, token, cookie


def fetch_again(servers, token, cookie, fetch_min="0"):
    """Check mail in the same session (the login having cleared "unseen,"),
    by default without the minimum time between fetches."""
    with servers.settings({"fetch_min": fetch_min}):
        status, _, page = cgi_request(servers, "GET", "cmd=list_new&utoken=" + token, cookie=cookie)
    assert status == 200
    assert 'id="msgs"' in page, page
    return page


def stored_password(servers, user):
    """The hidden password of account 0 in the user's settings."""
    text = (work_dir(servers, user) / "user.dat").read_text()
    return re.search(r"^pophost 0 [^\t]*\t[^\t]*\t([^\t]*)\t", text, re.M)[1]


def new_user(servers, user):
    """The first login, which makes the user and fetches nothing."""
    page, _, _ = login(servers, user)
    assert "Welcome" in page, page
    assert inbox(servers, user) == []


def set_user_value(servers, user, key, value):
    path = work_dir(servers, user) / "user.dat"
    text, n = re.subn(rf"^{key} .*$", f"{key} {value}", path.read_text(), flags=re.M)
    assert n == 1, key
    path.write_text(text)


def keep_on_server(servers, user):
    """Makes account 0 keep fetched mail on the server."""
    path = work_dir(servers, user) / "user.dat"
    text, n = re.subn(r"^(pophost 0 [^\t]*\t[^\t]*\t[^\t]*\t)1", r"\g<1>0", path.read_text(),
                      flags=re.M)
    assert n == 1
    path.write_text(text)


def wait_stored(servers, user, count):
    deadline = time.monotonic() + NET_TIMEOUT
    while len(stored_messages(servers, user)) < count:
        assert time.monotonic() < deadline, f"{user} has not {count} messages"
        time.sleep(0.05)


def drop(servers, user, subject, body="Hello\n", size=0):
    """Drops a message straight into the Maildir; a size pads its body."""
    if size:
        body += ("x" * 70 + "\n") * max(0, (size - len(body)) // 71)
    raw = (f"From: Sender <sender@example.org>\nTo: {servers.address(user)}\n"
           f"Subject: {subject}\nMessage-ID: <{subject.replace(' ', '.')}.{time.monotonic_ns()}@example.org>\n"
           f"\n{body}").encode()
    servers.deliver(user, raw)
    return raw


def pop3_logins(servers, user, at_least=0):
    """POP3 logins of the user in Dovecot's log (which its log process
    writes a moment later: waits until there are at_least)."""
    log = servers.dir / "log" / "dovecot.log"
    deadline = time.monotonic() + NET_TIMEOUT
    while True:
        n = log.read_text().count(f"Login: user=<{user}>") if log.exists() else 0
        if n >= at_least or time.monotonic() > deadline:
            return n
        time.sleep(0.05)


SAMPLES = [
    # The sender's Bytes and Lines headers tell nothing.
    ("plain text", "Content-Type: text/plain\nBytes: 1\nLines: 1\n\nHello,\n.\n"
                   "..a line that begins with two dots\n.one dot\nend\n"),
    ("with attachment", "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\n"
                        "--b1\nContent-Type: text/plain\n\nSee the file.\n--b1\n"
                        "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
                        "Content-Disposition: attachment; filename=\"data.bin\"\n\n"
                        "AAECAwQFBgcICQoLDA0ODw==\n--b1--\n"),
    ("html", "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n<p>Hi</p>\n"),
]


def test_delivered_mail_appears_and_a_second_fetch_changes_nothing(servers, fresh):
    new_user(servers, "box1")
    keep_on_server(servers, "box1")
    for subject, rest in SAMPLES:
        raw = f"From: Sender <sender@example.org>\nSubject: {subject}\n{rest}"
        with smtplib.SMTP(servers.addr, servers.smtp_port, timeout=NET_TIMEOUT) as smtp:
            smtp.sendmail("sender@example.org", [servers.address("box1")], raw.encode())
    wait_stored(servers, "box1", 3)
    # A line longer than any buffer, dropped straight into the Maildir.
    drop(servers, "box1", "long line", body="start\n" + "w" * 5000 + "\nend\n")

    logins = pop3_logins(servers, "box1")
    _, token, cookie = login(servers, "box1")
    assert pop3_logins(servers, "box1", logins + 1) == logins + 1
    recs = inbox(servers, "box1")
    # Postfix and the Maildir drop name their files differently, so the
    # server's order is not the order of sending.
    stored = {re.search(rb"^Subject: (.*)$", raw, re.M)[1].decode(): raw
              for raw in stored_messages(servers, "box1")}
    assert sorted(r["subject:"] for r in recs) == sorted(stored)
    for rec in recs:
        raw = stored[rec["subject:"]]
        assert message_file(servers, "box1", rec) == raw, rec["subject:"]
        assert rec["bytes:"] == str(len(raw))
        if rec["subject:"] == "plain text":
            assert rec["lines:"] == "1"  # shown as the sender said; the size is counted
        assert rec["_remote"] == "1" and rec["_popuser"] == "box1"
        assert flags(rec) == ({"unseen", "file"} if rec["subject:"] == "with attachment"
                              else {"unseen"})
    assert len({r["x-uidl"] for r in recs}) == 4

    index = (work_dir(servers, "box1") / "0" / "index.dat").read_bytes()
    files = {r["_id"]: message_file(servers, "box1", r) for r in recs}
    fetch_again(servers, token, cookie)
    assert pop3_logins(servers, "box1", logins + 2) == logins + 2
    assert (work_dir(servers, "box1") / "0" / "index.dat").read_bytes() == index
    assert {r["_id"]: message_file(servers, "box1", r) for r in inbox(servers, "box1")} == files
    assert len(stored_messages(servers, "box1")) == 4
    # Too soon after the last fetch: the list without a connection.
    fetch_again(servers, token, cookie, fetch_min="200")
    time.sleep(0.2)
    assert pop3_logins(servers, "box1") == logins + 2


def test_delete_after_fetch_empties_the_mailbox(servers, fresh):
    new_user(servers, "box2")
    raws = [drop(servers, "box2", f"message {i}") for i in range(3)]
    _, token, cookie = login(servers, "box2")
    recs = inbox(servers, "box2")
    assert [message_file(servers, "box2", r) for r in recs] == raws
    assert all(r["_remote"] == "0" and "xdel" in flags(r) for r in recs)
    with servers.pop3("box2") as pop:
        assert pop.stat()[0] == 0
    index = (work_dir(servers, "box2") / "0" / "index.dat").read_bytes()
    fetch_again(servers, token, cookie)
    assert (work_dir(servers, "box2") / "0" / "index.dat").read_bytes() == index


def test_message_deleted_by_another_client_leaves_the_inbox(servers, fresh):
    new_user(servers, "box3")
    keep_on_server(servers, "box3")
    for i in range(3):
        drop(servers, "box3", f"message {i}")
    login(servers, "box3")
    assert len(inbox(servers, "box3")) == 3
    with servers.pop3("box3") as pop:
        pop.dele(2)
    gone = inbox(servers, "box3")[1]
    login(servers, "box3")
    assert [r["subject:"] for r in inbox(servers, "box3")] == ["message 0", "message 2"]
    assert not (work_dir(servers, "box3") / "0" / f"m_{gone['_id']}.dat").exists()


def test_deleting_a_kept_message_deletes_it_on_the_server(servers, fresh):
    new_user(servers, "box4")
    keep_on_server(servers, "box4")
    for i in range(2):
        drop(servers, "box4", f"message {i}")
    _, token, cookie = login(servers, "box4")
    first = inbox(servers, "box4")[0]
    status, _, page = cgi_request(servers, "POST", fields={
        "delitem": "Delete", "item": first["_id"], "fld": "0", "utoken": token}, cookie=cookie)
    assert status == 200
    assert [r["subject:"] for r in inbox(servers, "box4")] == ["message 1"], page
    with servers.pop3("box4") as pop:
        assert pop.stat()[0] == 1
    _, token, cookie = login(servers, "box4")
    assert [r["subject:"] for r in inbox(servers, "box4")] == ["message 1"]

    # Gone from the server already: the local delete says so.
    with servers.pop3("box4") as pop:
        pop.dele(1)
    last = inbox(servers, "box4")[0]
    _, _, page = cgi_request(servers, "POST", fields={
        "delitem": "Delete", "item": last["_id"], "fld": "0", "utoken": token}, cookie=cookie)
    assert "Message not found on pop server" in page
    assert inbox(servers, "box4") == []


def server_uidls(servers, user):
    with servers.pop3(user, PASSWORD) as pop:
        return {line.split()[1].decode() for line in pop.uidl()[1]}


def test_a_lost_index_is_made_again_without_doubling_the_mail_kept_on_the_server(servers, fresh):
    new_user(servers, "box5")
    keep_on_server(servers, "box5")
    for i in range(5):
        drop(servers, "box5", f"kept {i}")
    _, token, cookie = login(servers, "box5")
    assert len(inbox(servers, "box5")) == 5
    # The index is lost: the next list makes it again from the message
    # files, and its fetch finds the same five on the server, and one more.
    (work_dir(servers, "box5") / "0" / "index.dat").unlink()
    drop(servers, "box5", "new one")
    fetch_again(servers, token, cookie)
    recs = inbox(servers, "box5")
    assert sorted(r["subject:"] for r in recs) == [f"kept {i}" for i in range(5)] + ["new one"]
    assert {r["x-uidl"] for r in recs} == server_uidls(servers, "box5")
    assert all(r["_remote"] == "1" for r in recs)
    # A second fetch changes nothing, and a local delete deletes on the
    # server again.
    index = (work_dir(servers, "box5") / "0" / "index.dat").read_bytes()
    fetch_again(servers, token, cookie)
    assert (work_dir(servers, "box5") / "0" / "index.dat").read_bytes() == index
    first = next(r for r in recs if r["subject:"] == "kept 0")
    cgi_request(servers, "POST", fields={"delitem": "Delete", "item": first["_id"], "fld": "0", "utoken": token},
                cookie=cookie)
    assert first["x-uidl"] not in server_uidls(servers, "box5")
    assert len(server_uidls(servers, "box5")) == 5


def test_large_message_waits_on_the_server_until_it_is_needed(servers, fresh):
    new_user(servers, "box5")
    raw = drop(servers, "box5", "large", size=10 * 1024 + 100)
    small = drop(servers, "box5", "small")
    page, token, cookie = login(servers, "box5")
    large, short = inbox(servers, "box5")
    assert message_file(servers, "box5", short) == small
    assert "rbody" in flags(large) and large["_remote"] == "1"
    # The size the server gives, with its CR LF line ends.
    assert large["bytes:"] == str(len(raw) + raw.count(b"\n"))
    text = message_file(servers, "box5", large).decode()
    assert "I9: This message was too large to cache (10 kbytes)" in text
    assert "Subject: large" in text
    with servers.pop3("box5") as pop:
        assert pop.stat()[0] == 1  # the small one was deleted after its fetch

    # Opened, it comes from the server, and the account deletes it there.
    status, _, page = cgi_request(servers, "GET", f"cmd=item&item={large['_id']}&fld=0&utoken={token}",
                                  cookie=cookie)
    assert status == 200
    assert "xxxxxxxxxx" in page and "too large to cache" not in page
    large = inbox(servers, "box5")[0]
    assert message_file(servers, "box5", large) == raw
    assert "rbody" not in flags(large) and large["_remote"] == "0"
    assert large["bytes:"] == str(len(raw))
    with servers.pop3("box5") as pop:
        assert pop.stat()[0] == 0


LIMITS = [
    # user values, settings, message sizes, records kept (subject: placeholder?), info text
    pytest.param({"max_download_msgs": 3}, {}, [0] * 5,
                 [("m0", False), ("m1", False), ("m2", False)],
                 "I7: Got 3 msgs, leaving rest on POP server", id="message count"),
    pytest.param({"max_download_kbytes": 5}, {"mcache_kbytes": "-1"}, [6000, 0],
                 [("m0", True), ("m1", False)],
                 "I8: Message of 6 kbytes too large to download", id="download size"),
    pytest.param({}, {"set_status": "true"}, [0, 0], [("m0", True), ("m1", True)],
                 None, id="headers only"),
    pytest.param({"disk_quota": 2}, {}, [0, 3000, 0], [("m0", False)],
                 "I10: Disk quota exceeded leaving rest on POP server", id="disk quota"),
]


@pytest.mark.parametrize("user_values, settings, sizes, want, info", LIMITS)
def test_download_limits(servers, fresh, user_values, settings, sizes, want, info):
    new_user(servers, "box6")
    keep_on_server(servers, "box6")
    for key, value in user_values.items():
        set_user_value(servers, "box6", key, value)
    for i, size in enumerate(sizes):
        drop(servers, "box6", f"m{i}", size=size)
    with servers.settings(settings):
        page, _, _ = login(servers, "box6")
    recs = inbox(servers, "box6")
    assert [(r["subject:"], "rbody" in flags(r)) for r in recs] == want
    if info:
        assert info in page, page
    # Nothing left in the inbox directory but the index and the messages.
    names = {p.name for p in (work_dir(servers, "box6") / "0").iterdir()}
    assert names == {"index.dat"} | {f"m_{r['_id']}.dat" for r in recs}
    # The rest stays on the server, for a later fetch.
    assert len(stored_messages(servers, "box6")) == len(sizes)


def test_the_rest_comes_with_the_next_fetch(servers, fresh):
    new_user(servers, "box6")
    set_user_value(servers, "box6", "max_download_msgs", 2)
    for i in range(5):
        drop(servers, "box6", f"m{i}")
    for want in (2, 4, 5):
        login(servers, "box6")
        assert [r["subject:"] for r in inbox(servers, "box6")] == [f"m{i}" for i in range(want)]
    assert stored_messages(servers, "box6") == []


def test_six_accounts_fetched_in_turn(servers, fresh):
    new_user(servers, "box1")
    path = work_dir(servers, "box1") / "user.dat"
    text = path.read_text()
    slot0 = re.search(r"^pophost 0 (.*)$", text, re.M)[1].split("\t")
    lines = []
    for slot in range(1, 6):
        fields = list(slot0)
        fields[1] = f"box{slot + 1}"  # same host, port and password
        lines.append(f"pophost {slot} " + "\t".join(fields))
    path.write_text(text + "\n".join(lines) + "\npopall 1\nhas_checksum 0\n")
    for i in range(1, 7):
        drop(servers, f"box{i}", f"for box{i}")
    before = {i: pop3_logins(servers, f"box{i}") for i in range(1, 7)}
    login(servers, "box1")
    recs = inbox(servers, "box1")
    assert sorted((r["subject:"], r["_popuser"]) for r in recs) == \
        [(f"for box{i}", f"box{i}") for i in range(1, 7)]
    for i in range(1, 7):
        assert pop3_logins(servers, f"box{i}", before[i] + 1) == before[i] + 1, f"box{i}"
        assert stored_messages(servers, f"box{i}") == []


@contextlib.contextmanager
def small_disk(servers, size):
    """A work area on a small filesystem of its own."""
    mnt = servers.dir / "smalldisk"
    mnt.mkdir(exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", str(mnt)],
                   check=True)
    try:
        subprocess.run(["chown", "www-data:www-data", str(mnt)], check=True)
        with servers.settings({"workarea": str(mnt)}):
            yield mnt
    finally:
        # The program may still be ending after its page (releasing the
        # lock): the filesystem is busy until it has.
        deadline = time.monotonic() + NET_TIMEOUT
        while subprocess.run(["umount", str(mnt)], stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > deadline:
                subprocess.run(["umount", "--lazy", str(mnt)], check=True)
                break
            time.sleep(0.05)


def test_full_disk_leaves_the_message_on_the_server(servers, fresh):
    with small_disk(servers, "128k") as mnt:
        page, _, _ = login(servers, "box2")
        assert "Welcome" in page, page
        raw = drop(servers, "box2", "big", size=300 * 1024)
        with servers.settings({"mcache_kbytes": "-1"}):
            page, _, _ = login(servers, "box2")
            assert "I11: There was an error retrieving message 0" in page
            assert inbox(servers, "box2", mnt) == []
            assert sorted(p.name for p in (work_dir(servers, "box2", mnt) / "0").iterdir()) == \
                ["index.dat"]
            assert stored_messages(servers, "box2") == [raw]

            subprocess.run(["mount", "-o", "remount,size=2m", str(mnt)], check=True)
            login(servers, "box2")
            rec, = inbox(servers, "box2", mnt)
            assert message_file(servers, "box2", rec, mnt) == raw
            assert stored_messages(servers, "box2") == []


@pytest.mark.parametrize("how", ["logout", "idle time-out", "time-out, another's token"])
def test_copies_kept_on_the_server_go_at_the_end_of_a_session(servers, fresh, how):
    new_user(servers, "box3")
    keep_on_server(servers, "box3")
    raws = [drop(servers, "box3", f"message {i}") for i in range(2)]
    _, token, cookie = login(servers, "box3")
    recs = inbox(servers, "box3")
    assert len(recs) == 2
    if how == "logout":
        cgi_request(servers, "POST", "cmd=logout", fields={"utoken": token}, cookie=cookie)
    else:
        set_user_value(servers, "box3", "log_time", int(time.time()) - 7200)
        if how != "idle time-out":
            token = token[:-4] + ("0000" if not token.endswith("0000") else "1111")
        _, _, page = cgi_request(servers, "GET", "cmd=check&utoken=" + token, cookie=cookie)
        assert "timed out" in page
    files = [work_dir(servers, "box3") / "0" / f"m_{r['_id']}.dat" for r in recs]
    if how == "time-out, another's token":
        assert all(f.exists() for f in files)
        return
    # The records stay, waiting for their bodies: the next login fetches
    # them again.
    assert not any(f.exists() for f in files)
    assert all("new" in flags(r) for r in inbox(servers, "box3"))
    login(servers, "box3")
    assert [message_file(servers, "box3", r) for r in inbox(servers, "box3")] == raws


@pytest.fixture
def dovecot_password(servers):
    """Changes a test mailbox's password at the server for one test."""
    users = servers.dir / "dovecot" / "users"
    before = users.read_text()

    def write(text):
        # A new file under the name, so that Dovecot reads it at its next
        # login whatever the clock's resolution.
        tmp = users.with_name("users.new")
        tmp.write_text(text)
        shutil.copymode(users, tmp)
        os.chown(tmp, users.stat().st_uid, users.stat().st_gid)
        os.replace(tmp, users)

    def wait_taken(user, password):
        # Dovecot looks at the file again at most once a second.
        deadline = time.monotonic() + NET_TIMEOUT
        while not servers.pop3_login_ok(user, password):
            assert time.monotonic() < deadline, "the server kept the old password"
            time.sleep(0.1)

    changed = []

    def change(user, password):
        write(re.sub(rf"^{user}:\{{PLAIN\}}[^:]*:", f"{user}:{{PLAIN}}{password}:", before, flags=re.M))
        wait_taken(user, password)
        changed.append(user)
    yield change
    write(before)
    for user in changed:
        wait_taken(user, servers.password(user))


def test_new_password_is_stored_once_the_server_takes_it(servers, fresh, dovecot_password):
    new_user(servers, "box4")
    drop(servers, "box4", "waiting")
    _, token, cookie = login(servers, "box4")
    stored = stored_password(servers, "box4")
    # The password changed elsewhere: the fetch is refused until the user
    # gives the new one.
    dovecot_password("box4", "a-new-password")
    drop(servers, "box4", "after the change")
    with servers.settings({"fetch_min": "0"}):
        # Not from a link, nor from a form without the session's token,
        # nor when the server refuses it.
        cgi_request(servers, "GET", f"cmd=list&fld=0&newpass=a-new-password&utoken={token}", cookie=cookie)
        cgi_request(servers, "POST", fields={"cmd": "list", "fld": "0", "newpass": "a-new-password"},
                    cookie=cookie)
        _, _, page = cgi_request(servers, "POST", fields={
            "cmd": "list", "fld": "0", "newpass": "wrong", "utoken": token}, cookie=cookie)
        assert "W11: User or Password incorrect" in page
        assert stored_password(servers, "box4") == stored
        assert [r["subject:"] for r in inbox(servers, "box4")] == ["waiting"]

        _, _, page = cgi_request(servers, "POST", fields={
            "cmd": "list", "fld": "0", "newpass": "a-new-password", "utoken": token}, cookie=cookie)
        assert stored_password(servers, "box4") != stored
        assert [r["subject:"] for r in inbox(servers, "box4")] == ["waiting", "after the change"]


def test_rejected_senders_are_deleted_between_pipelined_replies(servers, fresh):
    new_user(servers, "box2")
    keep_on_server(servers, "box2")
    path = work_dir(servers, "box2") / "user.dat"
    path.write_text(path.read_text() + "rf: spam@example.org\nhas_checksum 0\n")
    senders = ["friend", "spam", "friend", "spam", "spam", "friend", "other", "friend"]
    for i, who in enumerate(senders):
        servers.deliver("box2", (f"From: {who}@example.org\nSubject: m{i} from {who}\n"
                                 f"Message-ID: <{i}.{time.monotonic_ns()}@example.org>\n\nHi\n").encode())
    with servers.settings({"stream_max": "3", "fetch_min": "0"}):
        _, token, cookie = login(servers, "box2")
        kept = [r["subject:"] for r in inbox(servers, "box2")]
        assert kept == [f"m{i} from {w}" for i, w in enumerate(senders) if w != "spam"]
        assert len(stored_messages(servers, "box2")) == 5
        assert re.search(r"^rejected 3$", path.read_text(), re.M)

        # A sender rejected later: the mail already here goes from the
        # server and from the inbox at the next fetch.
        path.write_text(path.read_text() + "rf: other@example.org\nhas_checksum 0\n")
        fetch_again(servers, token, cookie)
        assert [r["subject:"] for r in inbox(servers, "box2")] == [k for k in kept if "other" not in k]
        assert len(stored_messages(servers, "box2")) == 4
