"""What the benchmarks written in Python share about the test bed: its
settings (the servers.env file that TARVEL_SERVERS_ENV names), a request to
tarvel.cgi through its web server, a login, and the mailbox and session of
a fetch benchmark."""
import http.client
import os
import re
import shutil
import urllib.parse
from pathlib import Path


def servers_env():
    env = {}
    for line in Path(os.environ["TARVEL_SERVERS_ENV"]).read_text().splitlines():
        k, _, v = line.partition("=")
        env[k] = v.strip('"')
    return env


class Site:
    def __init__(self, env):
        self.addr, self.http_port, self.url = env["TARVEL_ADDR"], int(env["TARVEL_HTTP_PORT"]), env["TARVEL_URL"]

    def request(self, method, query="", fields=None, cookie=None):
        """(status, Set-cookie lines, page) of one request."""
        conn = http.client.HTTPConnection(self.addr, self.http_port, timeout=300)
        path = urllib.parse.urlsplit(self.url).path + ("?" + query if query else "")
        headers, body = {}, None
        if fields is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
            body = urllib.parse.urlencode(fields)
        if cookie:
            headers["Cookie"] = cookie
        conn.request(method, path, body=body, headers=headers)
        r = conn.getresponse()
        out = (r.status, r.msg.get_all("Set-cookie") or [], r.read().decode("utf-8", "replace"))
        conn.close()
        return out

    def login(self, user, password):
        """(token, cookie header, page) of a login through the login page."""
        _, _, page = self.request("GET", "cmd=flogin")
        code = re.search(r'name="tcode" value="([^"]*)"', page)[1]
        _, cookies, page = self.request("POST", fields={"cmd": "login", "user": user, "pass": password,
                                                        "tcode": code})
        token = next(c.split(";")[0][5:] for c in cookies if c.startswith("utok=") and not c.startswith("utok=;"))
        return token, "; ".join(c.split(";")[0] for c in cookies), page


def user_dir(work, user):
    """The user's directory in the work area, or None."""
    d = list(Path(work).glob(f"*/{user}@*"))
    return d[0] if d else None


def fresh_mailbox(maildir, work, user, count, extra_headers=lambda i: ""):
    """Empties the user's Maildir and settings, then delivers `count`
    messages of about 20 KB of text each (extra_headers(i) adds header
    lines to message i); returns the bytes delivered."""
    import time
    for sub in ("new", "cur", "tmp"):
        for p in (maildir / sub).iterdir():
            p.unlink()
    if user_dir(work, user):
        shutil.rmtree(user_dir(work, user))
    line = "The quick brown fox jumps over the lazy dog, and the dog does not mind it.\n"
    for i in range(count):
        body = "".join(f"{i:05d} {j:03d} {line}" for j in range(240))
        raw = (f"From: Sender {i} <sender{i}@example.org>\nTo: {user}@tarvel.test\n{extra_headers(i)}"
               f"Subject: message {i}\nMessage-ID: <bench.{i}.{time.time_ns()}@example.org>\n"
               f"Date: Tue, 15 Dec 2026 06:{i % 60:02d}:00 +0000\n\n{body}").encode()
        tmp = maildir / "tmp" / f"{1800000000 + i}.M{i:06d}P1.bench"
        tmp.write_bytes(raw)
        os.chown(tmp, 65534, 65534)
        tmp.rename(maildir / "new" / tmp.name)
    return sum(p.stat().st_size for p in (maildir / "new").iterdir())


# Settings that let one check-mail request fetch a whole benchmark mailbox,
# and stream it rather than hold it.
FETCH_SETTINGS = ("mcache_kbytes -1\ndefault_max_dmsgs 5000\ndefault_max_dkbytes 1000000\n"
                  "default_quota 10000000\nstream_max 100\npop_delete_default false\nfetch_min 0\n")


class FetchBench:
    """A test bed user with a fresh mailbox of `count` messages (as
    fresh_mailbox makes them) for a fetch benchmark. Used as a context: the
    program's settings take FETCH_SETTINGS, the user logs in twice (the
    first login makes the user, the second fetches, untimed, so that
    Dovecot has read the mailbox in), and the settings are put back at the
    end."""

    def __init__(self, user, password, count, extra_headers=lambda i: ""):
        self.env = servers_env()
        self.site = Site(self.env)
        self.user, self.password, self.count = user, password, count
        self.tbdir, self.work = Path(self.env["TARVEL_DIR"]), Path(self.env["TARVEL_WORKAREA"])
        self.ini = Path(self.env["TARVEL_INI"])
        self.maildir = self.tbdir / "mail" / user
        self.total = fresh_mailbox(self.maildir, self.work, user, count, extra_headers)
        self.token = self.cookie = None

    def __enter__(self):
        self.settings_before = self.ini.read_text()
        self.ini.write_text(self.settings_before + FETCH_SETTINGS)
        try:
            _, _, page = self.site.login(self.user, self.password)
            assert "Welcome" in page, page
            self.token, self.cookie, _ = self.site.login(self.user, self.password)
        except BaseException:
            self.ini.write_text(self.settings_before)
            raise
        return self

    def __exit__(self, *exc):
        self.ini.write_text(self.settings_before)

    def user_dir(self):
        return user_dir(self.work, self.user)

    def check_mail(self):
        """The page of one check-mail request, which fetches the new mail."""
        status, _, page = self.site.request("GET", "cmd=list_new&utoken=" + urllib.parse.quote(self.token),
                                            cookie=self.cookie)
        assert status == 200 and 'id="msgs"' in page, page[-2000:]
        return page

    def empty_inbox(self):
        inbox = self.user_dir() / "0"
        if inbox.exists():
            shutil.rmtree(inbox)

    def inbox_count(self):
        index = self.user_dir() / "0" / "index.dat"
        return len(index.read_text().splitlines()) if index.exists() else 0
