"""Requests killed at every step of their work on the user's files, against
the test bed's Dovecot with an account that deletes after fetching: the
fetch (also through filter rules that move, copy and delete), the move, the
delete to the trash, emptying the trash and the save of the settings (a new
folder). Each request runs once as the web server runs it, under strace,
which lists every change it makes to a file of the user's directory (an
open for writing, a write, a flush, a rename, a link, a removal, a new
directory); then, from the same state, it runs once for each change,
killed with SIGKILL as it makes it. After each kill the next request of the
user runs as usual, and then:
  - every message is listed exactly once, with its whole file, in a folder
    where it was or where it was going, or it is still on the server (a
    message deleted on purpose may also be gone);
  - no folder lists a record without its file or holds a message file
    without its record; ids are unique in each folder and below the
    settings' counter;
  - no temporary file and no mark of unfinished work is left, the settings
    are whole.

A dead request's lock stays until `lock_old` makes it stale; the test stands
in for that wait by removing the lock file.

A full disk, with a little more room left each time: the fetch, the move
and the delete to the trash lose nothing, leave nothing half-written and
say that the disk is full; what they could not finish, the next request
settles once there is room. A folder made while the settings cannot be
saved is not shown as made, and the page says why."""

import collections
import contextlib
import os
import re
import shutil
import subprocess
import time
import urllib.parse
from pathlib import Path

import pytest

from conftest import cgi_request
from test_fetch import drop, fresh, inbox, login, new_user, small_disk, stored_messages, work_dir  # noqa: F401

USER = "box5"
# The system calls that change files; only those naming a file of the
# user's directory count as steps.
CHANGES = ["openat", "creat", "write", "pwrite64", "writev", "ftruncate", "fsync", "fdatasync", "syncfs",
           "rename", "renameat", "renameat2", "link", "linkat", "unlink", "unlinkat", "mkdir", "mkdirat"]
WRITE_OPEN = re.compile(r"O_WRONLY|O_RDWR|O_CREAT")
TRACE_LINE = re.compile(r"^(\w+)\((.*)\) += (.*)$")
TEMPORARY = re.compile(r"(\.[A-Za-z0-9]{6}|^user_\d+\.tmp)$")
KEEP, TRASH = 3, 1


class Session:
    """A logged-in user of the test bed, and its requests run straight as
    CGI processes (under strace when asked)."""

    def __init__(self, servers, user, workarea=None):
        self.servers = servers
        self.user = user
        _, self.token, self.cookie = login(servers, user)
        self.dir = work_dir(servers, user, workarea)
        self.wait_ended()
        settings = (self.dir / "user.dat").read_text()
        self.remote_addr = re.search(r"^remote_addr (.*)$", settings, re.M)[1]
        self.cgi = Path(servers.env["TARVEL_INI"]).parent / "tarvel.cgi"
        self.maildir = servers.dir / "mail" / user

    def env(self, method, query, body):
        return {
            "PATH": "/usr/bin:/bin", "GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": method,
            "QUERY_STRING": query, "SCRIPT_NAME": "/cgi-bin/tarvel.cgi",
            "SCRIPT_FILENAME": str(self.cgi), "SERVER_NAME": self.servers.addr,
            "SERVER_PORT": self.servers.env["TARVEL_HTTP_PORT"], "SERVER_PROTOCOL": "HTTP/1.1",
            "REMOTE_ADDR": self.remote_addr, "HTTP_COOKIE": self.cookie,
            "CONTENT_TYPE": "application/x-www-form-urlencoded", "CONTENT_LENGTH": str(len(body)),
        }

    def run(self, request, strace_args):
        """Runs the request (method, query, fields) as the web server's
        user under strace; the exit status (negative: the signal)."""
        method, query, fields = request
        query = query.replace("TOKEN", self.token)
        body = urllib.parse.urlencode({**fields, "utoken": self.token}) if fields is not None else ""
        return subprocess.run(["strace", "-qq", "-u", "www-data", *strace_args, str(self.cgi)],
                              input=body.encode(), env=self.env(method, query, body), cwd=self.cgi.parent,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60).returncode

    def steps(self, request, trace):
        """Runs the request once and lists its changes to the user's files
        as (system call, its invocation number)."""
        rc = self.run(request, ["-y", "-s", "0", "-e", "trace=" + ",".join(CHANGES), "-o", str(trace)])
        assert rc == 0, rc
        counts = collections.Counter()
        out = []
        for line in trace.read_text().splitlines():
            m = TRACE_LINE.match(line)
            if not m:
                continue
            name, args = m[1], m[2]
            counts[name] += 1
            if str(self.dir) not in args:
                continue
            if name == "openat" and not WRITE_OPEN.search(args):
                continue
            out.append((name, counts[name]))
        return out

    def kill_at(self, request, step):
        name, n = step
        return self.run(request, ["-o", "/dev/null", "-e", "trace=" + name,
                                  "-e", f"inject={name}:signal=KILL:when={n}"])

    def post(self, fields):
        status, _, page = cgi_request(self.servers, "POST", fields={**fields, "utoken": self.token},
                                      cookie=self.cookie)
        assert status == 200
        self.wait_ended()
        return page

    def make_folder(self, name):
        self.post({"newname": name, "fld_create": "Create"})
        assert re.search(rf"^folder {KEEP} {name}$", (self.dir / "user.dat").read_text(), re.M)

    def next_request(self, query):
        status, _, page = cgi_request(self.servers, "GET", query.replace("TOKEN", self.token), cookie=self.cookie)
        assert status == 200
        self.wait_ended()
        return page

    def wait_ended(self):
        """A request sends its page before it releases the user's lock:
        waits until the lock is gone."""
        deadline = time.monotonic() + 10
        while (self.dir / "user_lock").exists():
            assert time.monotonic() < deadline, "the lock stays"
            time.sleep(0.01)


def copy_tree(src, dst):
    if dst.exists():
        shutil.rmtree(dst)
    subprocess.run(["cp", "-a", str(src), str(dst)], check=True)


def message_ids(raws):
    return {re.search(rb"^Message-ID: (.*)$", raw, re.M)[1].decode(): raw for raw in raws}


def check_store(session, raws, allowed, may_go=(), settled=True, listed=None):
    """The invariants after the next request; `allowed` gives each
    Message-ID the sets of folders it may be listed in, `may_go` those that
    may be gone for good. Not `settled` (a request that could not finish,
    which left the mark of unfinished work for the next one): a message may
    also be listed in several of its folders, a record may lack its file
    and the counter may lag. `listed` gets the folders of each Message-ID."""
    udir = session.dir
    problems = []
    by_msgid = message_ids(raws)
    lenient = not settled and (udir / "unfinished.dat").exists()
    listed = collections.defaultdict(list) if listed is None else listed
    top = -1
    for d in sorted(p for p in udir.iterdir() if p.is_dir()):
        folder = -1 if d.name == "held" else int(d.name)
        names = {p.name for p in d.iterdir()}
        problems += [f"{d.name}/{n}: temporary left" for n in names if TEMPORARY.search(n)]
        files = {int(n[2:-4]) for n in names if re.fullmatch(r"m_\d+\.dat", n)}
        ids = []
        if (d / "index.dat").exists():
            for line in (d / "index.dat").read_text(errors="replace").splitlines():
                f = line.split("\t")
                if not f[0].isdigit():
                    continue  # the line that says the index is in order
                rid, flags, msgid = int(f[0]), f[2], f[3]
                ids.append(rid)
                top = max(top, rid)
                if rid not in files:
                    if "new," not in flags and not lenient:
                        problems.append(f"{d.name}: record {rid} without its file")
                    continue
                text = (d / f"m_{rid}.dat").read_bytes()
                whole = text == by_msgid.get(msgid) or ("rbody," in flags and b"Tarvel_flags: rbody," in text)
                if not whole:
                    problems.append(f"{d.name}: message {rid} ({msgid}) is not as it came")
                listed[msgid].append(folder)
        problems += [f"{d.name}: file m_{i}.dat without its record" for i in files - set(ids)]
        if len(ids) != len(set(ids)):
            problems.append(f"{d.name}: an id is listed twice: {sorted(ids)}")
        top = max([top, *files])
    on_server = set(message_ids(stored_messages(session.servers, session.user)))
    for msgid in by_msgid:
        where = sorted(listed.get(msgid, []))
        if where in [sorted(a) for a in allowed[msgid]]:
            continue
        if lenient and where and len(set(where)) == len(where) and set(where) <= set().union(*allowed[msgid]):
            continue
        if not where and (msgid in on_server or msgid in may_go):
            continue
        problems.append(f"{msgid} listed in {where} (on the server: {msgid in on_server})")
    settings = (udir / "user.dat").read_text()
    lines = settings.splitlines()
    if lines[-1] != "has_checksum 0" and lines[-1] != f"checksum {len(lines)}":
        problems.append("the settings are not whole")
    nextid = int(re.search(r"^nextid (\d+)$", settings, re.M)[1])
    if nextid <= top and not lenient:
        problems.append(f"nextid {nextid} not past id {top}")
    for p in udir.iterdir():
        if (p.name == "unfinished.dat" and not lenient) or TEMPORARY.search(p.name):
            problems.append(f"{p.name} left")
    return problems


def kill_every_step(session, tmp_path, request, next_query, raws, allowed, may_go=()):
    """Runs request killed at each of its steps in turn, each time from the
    same state, followed by the next request; returns the number of steps
    and the problems found, each with its step."""
    saved_dir, saved_mail = tmp_path / "user", tmp_path / "mail"
    copy_tree(session.dir, saved_dir)
    copy_tree(session.maildir, saved_mail)

    def restore():
        copy_tree(saved_dir, session.dir)
        copy_tree(saved_mail, session.maildir)

    steps = session.steps(request, tmp_path / "trace")
    assert steps, "no change to the user's files was seen"
    found = []
    for step in steps:
        restore()
        rc = session.kill_at(request, step)
        (session.dir / "user_lock").unlink(missing_ok=True)
        if rc != -9:
            found.append(f"{step}: not killed (status {rc})")
            continue
        page = session.next_request(next_query)
        if "Server busy" in page or "settings lost" in page:
            found.append(f"{step}: the next request says {page[:200]!r}")
        found += [f"{step}: {p}" for p in check_store(session, raws, allowed, may_go)]
    restore()
    return len(steps), found


@pytest.fixture
def session(servers, fresh):
    with servers.settings({"fetch_min": "0", "stream_max": "4"}):
        new_user(servers, USER)
        yield Session(servers, USER)


def timed(what, fn):
    start = time.monotonic()
    n, problems = fn()
    print(f"{what}: {n} steps killed in {time.monotonic() - start:.1f} s")
    assert not problems, "\n".join(problems)


def test_fetch_killed_at_every_step(servers, session, tmp_path):
    raws = [drop(servers, USER, f"message {i}") for i in range(3)]
    # Over the cache size: a placeholder, its body left on the server.
    raws.append(drop(servers, USER, "large", size=12 * 1024))
    allowed = {m: [[0]] for m in message_ids(raws)}
    timed("fetch", lambda: kill_every_step(session, tmp_path, ("GET", "cmd=list_new&utoken=TOKEN", None),
                                           "cmd=list_new&utoken=TOKEN", raws, allowed))


def test_fetch_through_rules_killed_at_every_step(servers, session, tmp_path):
    session.make_folder("Keep")
    path = session.dir / "user.dat"
    rules = ["rule 0 Subject\tto move\tMove\tKeep\t\t0\t",
             "rule 1 Subject\tto copy\tCopy\tKeep\t\t0\t",
             "rule 2 Subject\tto delete\tDelete\t\t\t0\t"]
    path.write_text(path.read_text() + "".join(r + "\n" for r in rules) + "has_checksum 0\n")
    session.next_request("cmd=list&utoken=TOKEN")  # saved again, with its line count
    names = {"plain": [[0]], "to move": [[KEEP]], "to copy": [[0, KEEP]], "to delete": [[TRASH]]}
    raws, allowed = [], {}
    for subject, where in names.items():
        raws.append(drop(servers, USER, subject))
        allowed[list(message_ids(raws[-1:]))[0]] = where
    timed("fetch through rules", lambda: kill_every_step(
        session, tmp_path, ("GET", "cmd=list_new&utoken=TOKEN", None), "cmd=list_new&utoken=TOKEN", raws, allowed))


def fetched(servers, session, n):
    """n messages fetched into the inbox; their raw texts and ids."""
    raws = [drop(servers, USER, f"message {i}") for i in range(n)]
    session.next_request("cmd=list_new&utoken=TOKEN")
    recs = inbox(servers, USER)
    assert len(recs) == n
    return raws, [int(r["_id"]) for r in recs]


def move_two(session, how, ids):
    """The form that moves (or deletes to the trash) the first two of ids,
    making the folder "Keep" for a move; the form and its destination."""
    if how == "move":
        session.make_folder("Keep")
        fields, dst = {"fld": "0", "dstfld": str(KEEP), "movesel": "Move"}, KEEP
    else:
        fields, dst = {"fld": "0", "delsel": "Delete"}, TRASH
    fields.update({f"sel_{i}": "on" for i in ids[:2]})
    return fields, dst


@pytest.mark.parametrize("how", ["move", "delete to the trash"])
def test_move_killed_at_every_step(servers, session, tmp_path, how):
    raws, ids = fetched(servers, session, 3)
    fields, dst = move_two(session, how, ids)
    msgids = list(message_ids(raws))
    allowed = {m: [[0], [dst]] for m in msgids[:2]}
    allowed[msgids[2]] = [[0]]
    timed(how, lambda: kill_every_step(session, tmp_path, ("POST", "", fields), "cmd=list&fld=0&utoken=TOKEN",
                                       raws, allowed))


def test_empty_trash_killed_at_every_step(servers, session, tmp_path):
    raws, ids = fetched(servers, session, 3)
    session.post({"fld": "0", "delsel": "Delete", **{f"sel_{i}": "on" for i in ids[:2]}})
    msgids = list(message_ids(raws))
    allowed = {m: [[TRASH]] for m in msgids[:2]}
    allowed[msgids[2]] = [[0]]
    timed("empty trash", lambda: kill_every_step(session, tmp_path, ("POST", "", {"empty": "Empty"}),
                                                 "cmd=list&fld=0&utoken=TOKEN", raws, allowed,
                                                 may_go=set(msgids[:2])))


def test_settings_save_killed_at_every_step(servers, session, tmp_path):
    raws, _ = fetched(servers, session, 1)
    allowed = {m: [[0]] for m in message_ids(raws)}
    timed("settings save", lambda: kill_every_step(
        session, tmp_path, ("POST", "", {"newname": "Made", "fld_create": "Create"}), "cmd=list&utoken=TOKEN",
        raws, allowed))


def test_a_folder_made_on_a_full_disk_is_not_shown(servers, fresh):
    with small_disk(servers, "256k") as mnt:
        page, _, _ = login(servers, USER)
        assert "Welcome" in page, page
        _, token, cookie = login(servers, USER)
        filler = mnt / "filler"
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        with contextlib.suppress(OSError):
            while True:
                os.write(fd, b"x" * 4096)
        os.close(fd)
        before = (work_dir(servers, USER, mnt) / "user.dat").read_text()
        status, _, page = cgi_request(servers, "POST", fields={"newname": "Made", "fld_create": "Create",
                                                               "utoken": token}, cookie=cookie)
        assert status == 200
        assert "No space left on device" in page, page
        assert ">Made</a>" not in page
        assert (work_dir(servers, USER, mnt) / "user.dat").read_text() == before
        filler.unlink()
        _, _, page = cgi_request(servers, "POST", fields={"newname": "Made", "fld_create": "Create",
                                                          "utoken": token}, cookie=cookie)
        assert ">Made</a>" in page, page



def fill(mnt, pages_free):
    """Fills the filesystem but for pages_free pages of 4 KiB."""
    filler = mnt / "filler"
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
    with contextlib.suppress(OSError):
        while True:
            os.write(fd, b"x" * 4096)
    os.ftruncate(fd, max(0, os.fstat(fd).st_size - pages_free * 4096))
    os.close(fd)
    return filler


@pytest.mark.parametrize("how", ["fetch", "move", "delete to the trash"])
def test_full_disk_loses_nothing_and_says_so(servers, fresh, tmp_path, how):
    with servers.settings({"fetch_min": "0"}), small_disk(servers, "512k") as mnt:
        page, _, _ = login(servers, USER)
        assert "Welcome" in page, page
        session = Session(servers, USER, mnt)
        raws = [drop(servers, USER, f"message {i}", size=5000) for i in range(3)]
        msgids = list(message_ids(raws))
        if how == "fetch":
            def request():
                return session.next_request("cmd=list_new&utoken=TOKEN")
            allowed = {m: [[0]] for m in msgids}
            goal = {m: [0] for m in msgids}
        else:
            session.next_request("cmd=list_new&utoken=TOKEN")
            fields, dst = move_two(session, how, [int(r["_id"]) for r in inbox(servers, USER, mnt)])

            def request():
                return session.post(fields)
            allowed = {m: [[0], [dst]] for m in msgids[:2]}
            allowed[msgids[2]] = [[0]]
            goal = {msgids[0]: [dst], msgids[1]: [dst], msgids[2]: [0]}
        saved_dir, saved_mail = tmp_path / "user", tmp_path / "mail"
        copy_tree(session.dir, saved_dir)
        copy_tree(session.maildir, saved_mail)
        for free in range(40):
            copy_tree(saved_dir, session.dir)
            copy_tree(saved_mail, session.maildir)
            filler = fill(mnt, free)
            page = request()
            listed = collections.defaultdict(list)
            problems = check_store(session, raws, allowed, settled=False, listed=listed)
            assert not problems, (free, problems)
            done = dict(listed) == goal and not (session.dir / "unfinished.dat").exists()
            if not done:
                assert "No space left on device" in page, (free, dict(listed))
            filler.unlink()
            session.next_request("cmd=list&fld=0&utoken=TOKEN")
            problems = check_store(session, raws, allowed)
            assert not problems, (free, problems)
            if done:
                break
        else:
            pytest.fail("not done with 40 pages free")
        print(f"{how}: done with {free} pages free")
