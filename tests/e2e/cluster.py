"""Two web hosts over one work area on a GlusterFS volume (servers.sh start
with TARVEL_CLUSTER=1): their addresses, work areas and logs, and a client
that speaks to either host over HTTP as a browser behind a load balancer
would: one site name in the Host header and one cookie jar, whichever host
answers. Used by the cluster tests and the cluster benchmark."""

import http.client
import os
import re
import threading
import time
import urllib.parse
from pathlib import Path

# The name under which the site is reached, whichever host answers.
SITE = "web.tarvel.test"
BUSY = "Server busy, please try again."
TIMEOUT = 60

ROW = re.compile(r'<tr class="r(\d)" id="row_(\d+)">.*?<td class="subj"><a href="[^"]*">([^<]*)</a>', re.S)
OPTION = re.compile(r'<option (?:selected )?value="(-?\d+)"[^>]*>([^<]*)')
ERROR = re.compile(r'class="error"[^>]*>(.*?)</', re.S)


class Cluster:
    """The hosts of one test bed's cluster part, from its servers.env."""

    def __init__(self, env):
        self.env = env
        self.dir = Path(env["TARVEL_DIR"])
        self.urls = {"a": env["TARVEL_HOST_A_URL"], "b": env["TARVEL_HOST_B_URL"]}
        self.work = {"a": Path(env["TARVEL_CLUSTER_WORK_A"]), "b": Path(env["TARVEL_CLUSTER_WORK_B"])}
        self.mounts = {h: w.parent for h, w in self.work.items()}
        self.logs = {"a": Path(env["TARVEL_HOST_A_LOG"]), "b": Path(env["TARVEL_HOST_B_LOG"])}
        self.ini = Path(env["TARVEL_CLUSTER_INI"])
        self.brick = Path(env["TARVEL_CLUSTER_BRICK"])

    def user_dir(self, user, host="a"):
        """The user's directory as host sees it, or None."""
        found = list(self.work[host].glob(f"*/{user}@*"))
        return found[0] if found else None

    def drop_mail(self, user, messages):
        """Puts raw messages straight into the user's Maildir, in order."""
        md = self.dir / "mail" / user
        base = time.time_ns()
        for i, raw in enumerate(messages):
            name = f"{base // 10**9}.M{base % 10**9 + i:012d}P{os.getpid()}_{threading.get_ident()}.cluster"
            tmp = md / "tmp" / name
            tmp.write_bytes(raw)
            os.chown(tmp, 65534, 65534)
            tmp.rename(md / "new" / name)

    def empty_mailbox(self, user):
        for sub in ("new", "cur", "tmp"):
            for p in (self.dir / "mail" / user / sub).iterdir():
                p.unlink()


def message(user, subject, body="Text.\n"):
    return (f"From: Sender <sender@example.org>\nTo: {user}@tarvel.test\nSubject: {subject}\n"
            f"Message-ID: <{subject.replace(' ', '.')}@example.org>\n"
            f"Date: Tue, 15 Dec 2026 06:00:00 +0000\n\n{body}").encode()


class Page:
    def __init__(self, status, text):
        self.status, self.text = status, text

    @property
    def busy(self):
        return BUSY in self.text

    def rows(self):
        """(id, subject, read) of each message row of a list page."""
        return [(int(i), s, r == "1") for r, i, s in ROW.findall(self.text)]

    def folders(self):
        """{name: number} of the move-to choice of a list page."""
        m = re.search(r'<select name="dstfld".*?</select>', self.text, re.S)
        return {name: int(n) for n, name in OPTION.findall(m[0])} if m else {}

    def errors(self):
        return [re.sub(r"<[^>]+>", "", e).strip() for e in ERROR.findall(self.text)]


class Client:
    """One user's browser: a cookie jar and a session token, each request
    sent to the host named."""

    def __init__(self, cluster):
        self.cluster = cluster
        self.cookies = {}
        self.token = ""

    def request(self, host, method, query="", fields=None):
        url = urllib.parse.urlsplit(self.cluster.urls[host])
        conn = http.client.HTTPConnection(url.hostname, url.port, timeout=TIMEOUT)
        headers = {"Host": SITE}
        body = None
        if fields is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
            body = urllib.parse.urlencode(fields)
        if self.cookies:
            headers["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        try:
            conn.request(method, url.path + ("?" + query if query else ""), body=body, headers=headers)
            resp = conn.getresponse()
            for c in resp.msg.get_all("Set-cookie") or []:
                name, _, value = c.split(";")[0].partition("=")
                if value:
                    self.cookies[name] = value
                else:
                    self.cookies.pop(name, None)
            return Page(resp.status, resp.read().decode("utf-8", "replace"))
        finally:
            conn.close()

    def login(self, host, user, password):
        page = self.request(host, "GET", "cmd=flogin")
        code = re.search(r'name="tcode" value="([^"]*)"', page.text)[1]
        page = self.request(host, "POST", fields={"cmd": "login", "user": user, "pass": password,
                                                  "tcode": code})
        self.token = self.cookies.get("utok", "")
        return page

    def get(self, host, **query):
        query["utoken"] = self.token
        return self.request(host, "GET", urllib.parse.urlencode(query))

    def post(self, host, **fields):
        fields["utoken"] = self.token
        return self.request(host, "POST", fields=fields)

    def list(self, host, fld=0):
        return self.get(host, cmd="list", fld=fld)

    def fetch(self, host, must_lock=False):
        """Checks for new mail; with must_lock the request waits for the
        lock, where a busy one would run read-only and fetch nothing."""
        extra = {"must_lock": "1"} if must_lock else {}
        return self.get(host, cmd="list_new", **extra)

    def open(self, host, fld, item, must_lock=False):
        """The message page; with must_lock the request waits for the
        user's lock, so that the read flag it sets is saved or the page
        says the server was busy."""
        extra = {"must_lock": "1"} if must_lock else {}
        return self.get(host, cmd="item", item=item, fld=fld, **extra)

    def move(self, host, fld, items, dst):
        sel = {f"sel_{i}": "on" for i in items}
        return self.post(host, fld=fld, dstfld=dst, movesel="Move", **sel)

    def delete(self, host, fld, items):
        sel = {f"sel_{i}": "on" for i in items}
        return self.post(host, fld=fld, delsel="Delete", **sel)

    def create_folder(self, host, name):
        return self.post(host, newname=name, fld_create="Create")


def folder_state(user_dir):
    """{folder directory name: ([(id, subject, flags)] of its index, ids of
    its message files)}, read straight from the volume."""
    out = {}
    for d in sorted(p for p in user_dir.iterdir() if p.is_dir()):
        recs = []
        idx = d / "index.dat"
        if idx.exists():
            for line in idx.read_text(errors="replace").splitlines():
                f = line.split("\t")
                recs.append((int(f[0]), f[4], f[2]))
        files = sorted(int(p.name[2:-4]) for p in d.glob("m_*.dat"))
        out[d.name] = (recs, files)
    return out
