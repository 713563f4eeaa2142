"""Two web hosts over one shared work area on a GlusterFS volume, each host
with its own mount, the NFS lock scheme and one settings file: a session
goes on from one host to the other, two browsers of one session work on
both at once, 32 clients load both at random, and the faults a cluster
meets (a request killed while it holds the lock, a mount taken away
mid-request) leave the user's data whole.

Runs when the test bed started its cluster part (tests/e2e/run.sh asks
for it); skipped, with the reason, where the volume cannot start."""

import os
import random
import re
import signal
import subprocess
import threading
import time
import urllib.parse
from contextlib import contextmanager

import pytest

from cluster import SITE, Client, Cluster, folder_state, message
from conftest import SERVERS_SH

LOCK_OLD = 10  # the cluster settings' lock_old


@pytest.fixture(scope="module")
def cluster(servers):
    if servers.env.get("TARVEL_CLUSTER") != "1":
        pytest.skip("no shared work area: " + servers.env.get(
            "TARVEL_CLUSTER_REASON", "the test bed was started without TARVEL_CLUSTER=1"))
    return Cluster(servers.env)


@contextmanager
def host_settings(cluster, host, lines):
    """Adds settings lines for one host only, for the with-block."""
    before = cluster.ini.read_text()
    cluster.ini.write_text(before + f"vhost {host}\n" + "".join(f"{l}\n" for l in lines) + "vend\n")
    try:
        yield
    finally:
        cluster.ini.write_text(before)


def fresh_user(cluster, user, subjects, host="a"):
    """A user whose mailbox holds the messages `subjects`, logged in on
    host, the mail fetched and 100 messages a page; returns the client."""
    d = cluster.user_dir(user)
    if d:
        subprocess.run(["rm", "-rf", str(d)], check=True)
    cluster.empty_mailbox(user)
    cluster.drop_mail(user, [message(user, s) for s in subjects])
    c = Client(cluster)
    page = c.login(host, user, "load-pw")
    assert c.token, page.text
    page = c.fetch(host, must_lock=True)
    assert page.status == 200 and not page.errors(), page.errors()
    # Waits for the lock: a request run read-only would not keep the size.
    page = c.post(host, list="Show", page_size="100", fld="0", must_lock="1")
    assert not page.errors(), page.errors()
    wait_gone(cluster.user_dir(user) / "user_lock")
    return c


def leftovers(user_dir):
    """Names in the user's directory that no finished request leaves:
    lock and unique files, temporary settings and index files, lost
    settings."""
    bad = []
    for p in user_dir.rglob("*"):
        n = p.name
        if (n == "user_lock" or n == "user.lost" or re.fullmatch(r"user_.*", n)
                or n.endswith(".tmp") or n.endswith(".break")):
            bad.append(str(p.relative_to(user_dir)))
    return bad


def where(state, subject):
    """[(folder, id, flags, has file)] of every record of the subject."""
    out = []
    for fld, (recs, files) in state.items():
        for i, s, flags in recs:
            if s == subject:
                out.append((fld, i, flags, i in files))
    return out


def assert_whole(state):
    """Every record has its file and every file its record, in each folder."""
    for fld, (recs, files) in state.items():
        ids = [i for i, _, _ in recs]
        assert sorted(ids) == files, f"folder {fld}: records {sorted(ids)} files {files}"


def test_session_goes_on_on_the_other_host(cluster, servers):
    subjects = [f"cross {n}" for n in range(3)]
    c = fresh_user(cluster, "load1", subjects, host="a")
    # The list on host B shows what host A fetched, with the same session.
    page = c.list("b")
    assert sorted(s for _, s, _ in page.rows()) == subjects
    ids = {s: i for i, s, _ in page.rows()}
    page = c.open("b", 0, ids["cross 1"], must_lock=True)
    assert page.status == 200 and "cross 1" in page.text and not page.errors()

    # A folder made on A, a message moved into it on B, seen there from A.
    assert not c.create_folder("a", "Projects").errors()
    work = c.list("b").folders()["Projects"]
    page = c.move("b", 0, [ids["cross 2"]], work)
    assert not page.errors(), page.errors()
    assert [s for _, s, _ in c.list("a", work).rows()] == ["cross 2"]
    assert sorted(s for _, s, _ in c.list("a", 0).rows()) == ["cross 0", "cross 1"]
    # The message opened on B is read on A.
    assert [r for _, s, r in c.list("a", 0).rows() if s == "cross 1"] == [True]

    # A message sent from host B.
    page = c.post("b", cmd="send", must_lock="1", to=servers.address("catchall"),
                  subject="from host b", message="Sent through the second host.")
    assert not page.errors(), page.errors()
    _, _, msg = servers.wait_for("catchall", "from host b")
    assert "Sent through the second host." in msg.get_content()

    d = cluster.user_dir("load1", "b")
    assert not leftovers(d)
    assert_whole(folder_state(d))


@contextmanager
def site_browser(servers, cluster, host, profile):
    """A headless Chromium that finds the site name on one host: two of
    them stand for one user's browsers that a load balancer sends to
    different hosts."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    from conftest import NET_TIMEOUT, chromium_arguments

    addr = urllib.parse.urlsplit(cluster.urls[host]).hostname
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for arg in chromium_arguments(servers, profile):
        if arg.startswith("--host-resolver-rules="):
            arg = f"--host-resolver-rules=MAP {SITE} {addr}, " + arg.split("=", 1)[1]
        opts.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    driver.set_page_load_timeout(NET_TIMEOUT)
    try:
        yield driver
    finally:
        driver.quit()


def test_two_browsers_of_one_session_on_both_hosts_at_once(servers, cluster, tmp_path):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    from conftest import wait_new_page

    fresh_user(cluster, "load4", ["both 0", "both 1", "both 2"])
    site = f"http://{SITE}:{urllib.parse.urlsplit(cluster.urls['a']).port}/cgi-bin/tarvel.cgi"
    with site_browser(servers, cluster, "a", tmp_path / "a") as one, \
            site_browser(servers, cluster, "b", tmp_path / "b") as two:
        one.get(site)
        one.find_element(By.ID, "user").send_keys("load4")
        one.find_element(By.ID, "pass").send_keys("load-pw")
        wait_new_page(one, one.find_element(By.ID, "submit").click)
        wait_new_page(one, one.find_element(By.ID, "nav_inbox").click)
        inbox = one.current_url
        # The second window of the session: its cookies, on the other host.
        two.get(site + "?cmd=flogin")
        for c in one.get_cookies():
            two.add_cookie({"name": c["name"], "value": c["value"]})
        two.get(inbox)
        assert two.find_element(By.ID, "folder").text == "Inbox"
        token = urllib.parse.parse_qs(urllib.parse.urlsplit(inbox).query)["utoken"][0]

        def row(browser, subject):
            for tr in browser.find_elements(By.CSS_SELECTOR, "#msgs tbody tr"):
                if tr.find_element(By.CSS_SELECTOR, "td.subj").text == subject:
                    return tr
            raise AssertionError(f"no row {subject!r}")

        wait_new_page(one, one.find_element(By.ID, "nav_folders").click)
        one.find_element(By.ID, "newname").send_keys("Projects")
        wait_new_page(one, one.find_element(By.ID, "fld_create").click)
        two.refresh()

        # At once: host A deletes one message, host B moves another.
        one.get(inbox)
        row(one, "both 0").find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
        row(two, "both 1").find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
        Select(two.find_element(By.ID, "dstfld")).select_by_visible_text("Projects")
        done = []
        acts = [threading.Thread(target=lambda: (wait_new_page(one, one.find_element(By.ID, "delsel").click),
                                                 done.append("a"))),
                threading.Thread(target=lambda: (wait_new_page(two, two.find_element(By.ID, "movesel").click),
                                                 done.append("b")))]
        for t in acts:
            t.start()
        for t in acts:
            t.join(60)
        assert sorted(done) == ["a", "b"]
        for b in (one, two):
            assert not b.find_elements(By.CSS_SELECTOR, ".error"), b.find_element(By.TAG_NAME, "body").text

        # Each host shows what the other did.
        folders = Client(cluster)
        folders.cookies = {c["name"]: c["value"] for c in one.get_cookies()}
        folders.token = token
        numbers = folders.list("a").folders()
        for b, fld, subjects in ((one, numbers["Projects"], ["both 1"]),
                                 (two, numbers["Trash Can"], ["both 0"]),
                                 (one, 0, ["both 2"]), (two, 0, ["both 2"])):
            b.get(f"{site}?cmd=list&fld={fld}&utoken={urllib.parse.quote(token)}")
            shown = [tr.find_element(By.CSS_SELECTOR, "td.subj").text
                     for tr in b.find_elements(By.CSS_SELECTOR, "#msgs tbody tr")]
            assert shown == subjects, (fld, shown)
    d = cluster.user_dir("load4")
    wait_gone(d / "user_lock")
    assert not leftovers(d)
    assert_whole(folder_state(d))


def client_model(cluster, user):
    """What the volume holds of a user, as the load test checks it."""
    d = cluster.user_dir(user)
    return d, folder_state(d)


class LoadRun:
    """32 clients, 4 to a user, each with its own messages of that user:
    a client knows where its messages are and which it has read, so the
    volume can be checked against it afterwards."""

    USERS = [f"load{n}" for n in range(1, 9)]
    PER_CLIENT = 4
    TOTAL = 2000

    def __init__(self, cluster):
        self.cluster = cluster
        self.lock = threading.Lock()
        self.sent = 0
        self.busy = 0
        self.faults = []
        self.delivered = {u: [] for u in self.USERS}
        self.sessions = {}
        self.folders = {}

    def setup(self):
        for u in self.USERS:
            subjects = [f"{u} m{k}" for k in range(4 * self.PER_CLIENT)]
            c = fresh_user(self.cluster, u, subjects, host=random.choice("ab"))
            assert not c.create_folder("a", "Work").errors()
            self.folders[u] = c.list("b").folders()
            assert {"Work", "Trash Can"} <= set(self.folders[u])
            self.sessions[u] = c
            self.delivered[u] = list(subjects)

    def take(self):
        with self.lock:
            if self.sent >= self.TOTAL:
                return False
            self.sent += 1
            return True

    def check(self, page, what):
        """True when the action took effect; a busy page is counted."""
        if page.busy:
            with self.lock:
                self.busy += 1
            return False
        errs = page.errors()
        if page.status != 200 or errs:
            with self.lock:
                self.faults.append(f"{what}: status {page.status} {errs}")
            return False
        return True

    def client(self, user, k, seed):
        rnd = random.Random(seed)
        base = self.sessions[user]
        c = Client(self.cluster)
        c.cookies, c.token = dict(base.cookies), base.token
        flds = self.folders[user]
        inbox, work, trash = 0, flds["Work"], flds["Trash Can"]
        mine = {f"{user} m{j}": {"fld": inbox, "id": None, "read": False, "opened": False}
                for j in range(k, 4 * self.PER_CLIENT, 4)}
        newmail = 0
        try:
            while True:
                subj = rnd.choice(sorted(mine))
                m = mine[subj]
                host = rnd.choice("ab")
                if m["id"] is None:
                    if not self.take():
                        return
                    page = c.list(host, m["fld"])
                    if not self.check(page, f"list {subj}"):
                        continue
                    ids = [i for i, s, _ in page.rows() if s == subj]
                    if len(ids) != 1:
                        counts = re.search(r'id="counts">([^<]*)', page.text)
                        self.faults.append(f"{subj} shown {len(ids)} times in folder {m['fld']} on {host}"
                                           f" ({counts[1] if counts else page.text[:300]!r})")
                        return
                    m["id"] = ids[0]
                    continue
                action = rnd.choice(["list", "open", "flag", "move", "delete", "fetch"])
                if not self.take():
                    return
                if action == "list":
                    page = c.list(host, m["fld"])
                    if self.check(page, f"list {subj}"):
                        ids = [i for i, s, _ in page.rows() if s == subj]
                        if ids != [m["id"]]:
                            self.faults.append(f"{subj}: expected id {m['id']} in {m['fld']}, list on {host} shows {ids}")
                elif action in ("open", "flag"):
                    page = c.open(host, m["fld"], m["id"], must_lock=action == "flag")
                    if self.check(page, f"{action} {subj}"):
                        if subj not in page.text:
                            self.faults.append(f"{action} {subj} on {host}: another message shown")
                        m["opened"] = True
                        if action == "flag":
                            m["read"] = True
                elif action == "move":
                    dst = work if m["fld"] == inbox else inbox
                    page = c.move(host, m["fld"], [m["id"]], dst)
                    if self.check(page, f"move {subj}"):
                        m["fld"], m["id"] = dst, None
                elif action == "delete":
                    if m["fld"] == trash:
                        page = c.move(host, trash, [m["id"]], inbox)
                        dst = inbox
                    else:
                        page = c.delete(host, m["fld"], [m["id"]])
                        dst = trash
                    if self.check(page, f"delete {subj}"):
                        m["fld"], m["id"] = dst, None
                else:
                    subject = f"{user} new {k}.{newmail}"
                    newmail += 1
                    with self.lock:
                        self.delivered[user].append(subject)
                    self.cluster.drop_mail(user, [message(user, subject)])
                    self.check(c.fetch(host), f"fetch {subject}")
        except Exception as exc:  # a broken connection is a fault too
            with self.lock:
                self.faults.append(f"client {user}/{k}: {exc!r}")
        finally:
            with self.lock:
                self.models[(user, k)] = mine

    def run(self):
        self.models = {}
        threads = [threading.Thread(target=self.client, args=(u, k, 1000 * k + n))
                   for n, u in enumerate(self.USERS) for k in range(self.PER_CLIENT)]
        start = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=600)
        assert not any(t.is_alive() for t in threads), "clients still running after 10 minutes"
        return time.monotonic() - start


def test_load_on_both_hosts_loses_nothing(cluster):
    run = LoadRun(cluster)
    run.setup()
    seconds = run.run()
    print(f"load: {run.sent} requests in {seconds:.1f} s, {run.busy} busy pages")
    assert not run.faults, "\n".join(run.faults[:20])
    assert run.sent == run.TOTAL

    for u in run.USERS:
        # Mail that a busy fetch left on the server comes in now.
        c = run.sessions[u]
        assert not c.fetch("a", must_lock=True).errors()
        d, state = client_model(cluster, u)
        assert not leftovers(d), leftovers(d)
        assert_whole(state)
        for subject in run.delivered[u]:
            found = where(state, subject)
            assert len(found) == 1, f"{subject}: {found}"
        for k in range(run.PER_CLIENT):
            for subject, m in run.models[(u, k)].items():
                [(fld, _, flags, _)] = where(state, subject)
                assert fld == str(m["fld"]), f"{subject} in {fld}, expected {m['fld']}"
                if m["read"]:
                    assert "read," in flags, f"{subject}: {flags}"
                if not m["opened"]:
                    assert "read," not in flags, f"{subject}: {flags}"


def wait_for_file(path, seconds=15):
    deadline = time.monotonic() + seconds
    while not path.exists():
        assert time.monotonic() < deadline, f"no {path}"
        time.sleep(0.05)


def wait_gone(path, seconds=5):
    """Waits for a lock file that a finished request releases just after
    its page."""
    deadline = time.monotonic() + seconds
    while path.exists():
        assert time.monotonic() < deadline, f"{path} stayed"
        time.sleep(0.05)


def lock_pid(lock):
    return int(re.match(r"PID=(\d+)", lock.read_text())[1])


def test_killed_holder_on_one_host_is_taken_over_once_stale(cluster):
    c = fresh_user(cluster, "load2", ["kill 0", "kill 1"], host="a")
    d = cluster.user_dir("load2")
    lock = d / "user_lock"
    with host_settings(cluster, "a", ["pause 60"]):
        held = threading.Thread(target=lambda: c.get("a", cmd="list", fld=0, must_lock="1"))
        held.start()
        wait_for_file(lock)
        taken = lock.stat().st_ctime
        os.kill(lock_pid(lock), signal.SIGKILL)
        held.join()
    # Host B waits for the lock and is told the server is busy while the
    # dead request's lock is young; once it is stale, B takes it.
    page = c.get("b", cmd="list", fld=0, must_lock="1")
    assert page.busy, page.errors()
    while page.busy:
        assert time.time() < taken + LOCK_OLD + 15, "the stale lock was never taken over"
        page = c.get("b", cmd="list", fld=0, must_lock="1")
    assert time.time() >= taken + LOCK_OLD
    assert not page.errors(), page.errors()
    assert sorted(s for _, s, _ in page.rows()) == ["kill 0", "kill 1"]
    lines = (d / "user.dat").read_text().splitlines()
    assert lines[0] == "has_checksum -1" and lines[-1] == f"checksum {len(lines)}"
    wait_gone(d / "user_lock")
    assert not leftovers(d), leftovers(d)
    assert_whole(folder_state(d))


def test_mount_taken_away_mid_request_fails_clearly(cluster):
    c = fresh_user(cluster, "load3", ["away 0", "away 1"], host="a")
    assert not c.create_folder("a", "Kept").errors()
    kept = c.list("a").folders()["Kept"]
    ids = {s: i for i, s, _ in c.list("a").rows()}
    d = cluster.user_dir("load3")
    before = folder_state(d)
    lock = cluster.user_dir("load3", "b") / "user_lock"
    out = {}
    try:
        with host_settings(cluster, "b", ["pause 3"]):
            moving = threading.Thread(target=lambda: out.update(
                page=c.move("b", 0, [ids["away 1"]], kept)))
            moving.start()
            wait_for_file(lock)
            subprocess.run(["umount", "-l", str(cluster.mounts["b"])], check=True)
            moving.join()
    finally:
        subprocess.run(["bash", str(SERVERS_SH), "mount", str(cluster.dir), "b"], check=True)
    page = out["page"]
    assert page.status == 200
    assert page.errors() == ["Mail storage not available, please try again later."], page.text[:2000]

    # Nothing half-written on the volume: the move did not happen, the lock
    # of the request cut off goes stale and host A takes it then.
    assert folder_state(d) == before
    deadline = time.monotonic() + LOCK_OLD + 20
    page = c.get("a", cmd="list", fld=0, must_lock="1")
    while page.busy:
        assert time.monotonic() < deadline, "the lock of the cut-off request stayed"
        page = c.get("a", cmd="list", fld=0, must_lock="1")
    assert sorted(s for _, s, _ in page.rows()) == ["away 0", "away 1"]
    wait_gone(lock)
    assert not leftovers(d), leftovers(d)
    assert_whole(folder_state(d))
