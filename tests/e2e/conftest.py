"""Fixtures of the end-to-end tests: the real servers of tests/servers,
their test users, POP3 and SMTP helpers, and a headless Chromium.

tests/e2e/run.sh starts the servers once and names their settings in
TARVEL_SERVERS_ENV; when pytest runs alone (as root), the session fixture
starts and stops them itself. All traffic goes to one loopback address.
"""

import contextlib
import email
import email.policy
import http.client
import os
import poplib
import re
import smtplib
import socket
import subprocess
import time
import urllib.parse
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SERVERS_SH = ROOT / "tests" / "servers" / "servers.sh"
ARTIFACTS = Path(os.environ.get("TARVEL_E2E_ARTIFACTS", ROOT / "build" / "e2e"))
# A server answer that takes longer than this is a failure, not a wait.
NET_TIMEOUT = 15


def read_env_file(path):
    """Parses the KEY=VALUE lines that servers.sh writes."""
    env = {}
    for line in Path(path).read_text().splitlines():
        m = re.fullmatch(r'([A-Z0-9_]+)="?(.*?)"?', line.strip())
        if m:
            env[m.group(1)] = m.group(2)
    return env


def parse_users(text):
    """'name:password name:password' into a dict."""
    return dict(item.split(":", 1) for item in text.split())


class Servers:
    """Addresses and users of one running test bed."""

    def __init__(self, env):
        self.env = env
        self.dir = Path(env["TARVEL_DIR"])
        self.addr = env["TARVEL_ADDR"]
        self.pop3_port = int(env["TARVEL_POP3_PORT"])
        self.smtp_port = int(env["TARVEL_SMTP_PORT"])
        self.submit_port = int(env["TARVEL_SUBMIT_PORT"])
        self.poppass_port = int(env["TARVEL_POPPASS_PORT"])
        self.url = env["TARVEL_URL"]
        self.https_url = env["TARVEL_HTTPS_URL"]
        self.domain = env["TARVEL_DOMAIN"]
        self.catchall = env["TARVEL_CATCHALL"]
        # Users of the Dovecot password file, and system accounts of the /etc
        # copy whose passwords poppassd changes.
        self.users = parse_users(env["TARVEL_USERS"])
        self.sys_users = parse_users(env["TARVEL_SYS_USERS"])
        # The program's settings file, read afresh by every request.
        self.ini = Path(env["TARVEL_INI"])
        self.workarea = Path(env["TARVEL_WORKAREA"])
        self.cgi_stderr = Path(env["TARVEL_CGI_STDERR"])

    @contextlib.contextmanager
    def settings(self, values):
        """Adds the "key value" lines of the dict `values` to the program's
        settings for the body of the with-block (a later line of a key wins
        over an earlier one)."""
        before = self.ini.read_text()
        lines = "".join(f"{key} {value}\n" for key, value in values.items())
        self.ini.write_text(before + lines)
        try:
            yield
        finally:
            self.ini.write_text(before)

    def password(self, user):
        return self.users.get(user) or self.sys_users[user]

    def address(self, user):
        return f"{user}@{self.domain}"

    @contextlib.contextmanager
    def pop3(self, user, password=None):
        """A logged-in POP3 connection; QUIT at the end commits deletions."""
        conn = poplib.POP3(self.addr, self.pop3_port, timeout=NET_TIMEOUT)
        try:
            conn.user(user)
            conn.pass_(password if password is not None else self.password(user))
            yield conn
            conn.quit()
        finally:
            conn.close()

    def pop3_login_ok(self, user, password):
        """True when the POP3 server accepts the login."""
        try:
            with self.pop3(user, password):
                return True
        except poplib.error_proto:
            return False

    def fetch_all(self, user, delete=True):
        """Every message in the mailbox as (size from LIST, raw bytes, parsed)."""
        out = []
        with self.pop3(user) as conn:
            for num, size, raw, msg in self._messages(conn):
                out.append((size, raw, msg))
                if delete:
                    conn.dele(num)
        return out

    @staticmethod
    def _messages(conn):
        """Each message of an open POP3 session as (number, LIST size, raw
        bytes with CR LF line ends, parsed message)."""
        _, listing, _ = conn.list()
        for line in listing:
            num, size = line.split()
            _, lines, _ = conn.retr(int(num))
            raw = b"\r\n".join(lines) + b"\r\n"
            yield int(num), int(size), raw, email.message_from_bytes(raw, policy=email.policy.default)

    def wait_for(self, user, subject, timeout=NET_TIMEOUT):
        """Waits until a message with this subject is in the mailbox, removes
        and returns it (with its LIST size and raw bytes)."""
        deadline = time.monotonic() + timeout
        while True:
            with self.pop3(user) as conn:
                for num, size, raw, msg in self._messages(conn):
                    if msg["Subject"] == subject:
                        conn.dele(num)
                        return size, raw, msg
            if time.monotonic() > deadline:
                raise AssertionError(f"no message {subject!r} for {user} in {timeout}s")
            time.sleep(0.2)

    def smtp(self, port=None):
        return smtplib.SMTP(self.addr, port or self.smtp_port, timeout=NET_TIMEOUT)

    def deliver(self, user, raw, clock_ns=None):
        """Drops a message straight into the user's Maildir; `clock_ns`
        stands in for the clock that names it."""
        path = self.dir / f"drop.{os.getpid()}.{time.monotonic_ns()}"
        path.write_bytes(raw)
        env = dict(os.environ)
        if clock_ns is not None:
            env["TARVEL_DROP_CLOCK"] = str(clock_ns)
        try:
            subprocess.run(["bash", str(SERVERS_SH), "deliver", str(self.dir), user, str(path)],
                           check=True, env=env)
        finally:
            path.unlink()

    def poppassd(self, lines):
        """Sends the poppassd commands of `lines` in turn; returns the
        greeting and each answer, stopping after the first that is not 200."""
        with socket.create_connection((self.addr, self.poppass_port),
                                      timeout=NET_TIMEOUT) as sock:
            f = sock.makefile("rwb")
            answers = [f.readline().decode().rstrip("\r\n")]
            for line in lines:
                f.write(line.encode() + b"\r\n")
                f.flush()
                answers.append(f.readline().decode().rstrip("\r\n"))
                if not answers[-1].startswith("200"):
                    break
            return answers


def cgi_request(servers, method, query="", fields=None, cookie=None):
    """One request straight to the program through the web server, without a
    browser: status, Set-cookie lines, page."""
    conn = http.client.HTTPConnection(servers.addr, int(servers.env["TARVEL_HTTP_PORT"]),
                                      timeout=NET_TIMEOUT)
    path = urllib.parse.urlsplit(servers.url).path + (("?" + query) if query else "")
    headers = {}
    body = None
    if fields is not None:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
        body = urllib.parse.urlencode(fields)
    if cookie:
        headers["Cookie"] = cookie
    held = set(servers.workarea.rglob("user_lock"))
    conn.request(method, path, body=body, headers=headers)
    resp = conn.getresponse()
    out = (resp.status, resp.msg.get_all("Set-cookie") or [],
           resp.read().decode("utf-8", "replace"))
    conn.close()
    # The program sends its whole page before it releases the user's lock
    # (and pauses there): the next request of a test would otherwise find
    # the lock still held and run read-only. A lock held before this request
    # (a test's own) is not waited for.
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline and set(servers.workarea.rglob("user_lock")) - held:
        time.sleep(0.02)
    return out


@pytest.fixture(scope="session")
def servers():
    env_file = os.environ.get("TARVEL_SERVERS_ENV")
    if env_file:
        yield Servers(read_env_file(env_file))
        return
    if os.geteuid() != 0:
        pytest.fail("the end-to-end tests start their servers as root "
                    "(or run tests/e2e/run.sh)")
    env = dict(os.environ)
    env.setdefault("TARVEL_ADDR", "127.0.0.2")
    env.setdefault("TARVEL_CLUSTER", "1")
    started = subprocess.run(["bash", str(SERVERS_SH), "start"], env=env,
                             stdout=subprocess.PIPE, text=True, check=True)
    tbdir = started.stdout.strip().splitlines()[-1]
    try:
        yield Servers(read_env_file(Path(tbdir) / "servers.env"))
    finally:
        subprocess.run(["bash", str(SERVERS_SH), "stop", tbdir], check=False)


def wait_new_page(browser, action):
    """Runs action (a click or a submit) and waits until the next page has
    loaded. The page being left is marked; the wait ends when a document
    without the mark is complete. While the browser is between two
    documents a script may fail with any driver error: the wait goes on."""
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.support.ui import WebDriverWait

    browser.execute_script("window.__tarvel_left = true")
    action()

    def loaded(b):
        return b.execute_script(
            "return window.__tarvel_left === undefined && document.readyState === 'complete'")

    WebDriverWait(browser, NET_TIMEOUT, ignored_exceptions=(WebDriverException,)).until(loaded)


# axe-core, put there by `servers.sh install`.
AXE = Path(os.environ.get("TARVEL_AXE", "/var/lib/tarvel/npm/node_modules/axe-core/axe.min.js"))
AXE_RUN = """
const done = arguments[arguments.length - 1];
axe.run(document, {resultTypes: ["violations"]}).then(
    r => done(r.violations.map(v => ({id: v.id, impact: v.impact, help: v.help,
                                       nodes: v.nodes.map(n => n.target.join(" "))}))),
    e => done([{id: "axe failed", impact: "critical", help: String(e), nodes: []}]));
"""


def axe_violations(browser, impacts=("critical", "serious")):
    """Runs axe-core in the page shown, through the driver (the pages'
    own policy allows no script); its violations of those impacts, each as
    "rule (impact): help: elements"."""
    browser.set_script_timeout(60)
    if not browser.execute_script("return typeof axe !== 'undefined'"):
        browser.execute_script(AXE.read_text())
    found = browser.execute_async_script(AXE_RUN)
    return [f"{v['id']} ({v['impact']}): {v['help']}: {v['nodes'][:5]}"
            for v in found if v["impact"] in impacts]


def color_scheme(browser, scheme):
    """Makes the page's prefers-color-scheme "light" or "dark"."""
    browser.execute_cdp_cmd("Emulation.setEmulatedMedia",
                            {"features": [{"name": "prefers-color-scheme", "value": scheme}]})


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    # Keeps each phase's report on the test item, for the browser fixture.
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)


def chromium_arguments(servers, profile_dir):
    """Command-line switches of the test browser. The resolver rule keeps
    Chromium from sending any DNS query off the machine."""
    args = [
        "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--disable-dev-shm-usage", "--window-size=1200,900",
        f"--user-data-dir={profile_dir}",
        "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost"
        + ("" if servers.addr == "127.0.0.1" else f", EXCLUDE {servers.addr}"),
    ]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    return args


@pytest.fixture
def browser(request, servers, tmp_path):
    """Headless Chromium through chromedriver; a failed test leaves a
    screenshot and the page source under build/e2e/screenshots/."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for arg in chromium_arguments(servers, tmp_path / "chromium"):
        opts.add_argument(arg)
    # The HTTPS listener has a self-signed certificate.
    opts.accept_insecure_certs = True
    service = Service("/usr/bin/chromedriver", log_path=str(tmp_path / "chromedriver.log"))
    driver = webdriver.Chrome(service=service, options=opts)
    driver.set_page_load_timeout(NET_TIMEOUT)
    try:
        yield driver
    finally:
        rep = getattr(request.node, "rep_call", None)
        if rep is not None and rep.failed:
            shots = ARTIFACTS / "screenshots"
            shots.mkdir(parents=True, exist_ok=True)
            name = re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.nodeid)
            try:
                driver.save_screenshot(str(shots / f"{name}.png"))
                (shots / f"{name}.html").write_text(driver.page_source)
                print(f"screenshot: {shots / name}.png")
            except Exception as exc:  # a dead browser must not hide the failure
                print(f"no screenshot: {exc}")
        driver.quit()
