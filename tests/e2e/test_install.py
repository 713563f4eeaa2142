"""What the installation and the test bed must not give away or leave
behind: the web server never serves the program's settings, data, log or
dump files, nor the work area; no package that scripts/install-deps.sh put
on the machine starts at boot or from inetd; and the demo, once stopped,
leaves nothing listening."""

import http.cookiejar
import os
import re
import ssl
import subprocess
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

from conftest import NET_TIMEOUT, ROOT, read_env_file

# Where scripts/install-deps.sh lists every package it installed.
RECORD = Path("/var/lib/tarvel/installed-packages")


def status_of(url):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    try:
        with urllib.request.urlopen(url, timeout=NET_TIMEOUT, context=ctx) as resp:
            return resp.status
    except urllib.error.HTTPError as e:
        return e.code


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_settings_data_logs_dumps_and_work_area_are_not_served(servers, scheme):
    url = servers.url if scheme == "http" else servers.https_url
    base = url.rsplit("/cgi-bin/", 1)[0]
    www = servers.dir / "www"
    assert "hide_key" in servers.ini.read_text()
    # Files of each kind where a careless layout would put them.
    probes = ["cgi-bin/probe.dat", "probe.log", "cgi-bin/dump.env", "cgi-bin/dump.in",
              "cgi-bin/tarvel.ini~", "work/u_al/alice/user.dat", "work/probe"]
    made = []
    try:
        for rel in probes:
            path = www / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("secret\n")
            made.append(path)
        for rel in ["cgi-bin/tarvel.ini", "cgi-bin/tarvel.ini/", "cgi-bin//tarvel.ini",
                    "cgi-bin/%74arvel.ini", "work/", *probes]:
            assert status_of(f"{base}/{rel}") in (403, 404), rel
        # The program itself is still served.
        assert status_of(url) == 200
    finally:
        for path in made:
            path.unlink()
        for d in ["work/u_al/alice", "work/u_al", "work"]:
            (www / d).rmdir()


def package_files(pkg):
    out = subprocess.run(["dpkg", "-L", pkg], stdout=subprocess.PIPE, text=True, check=False)
    return out.stdout.split("\n")


def test_installed_packages_start_nothing_outside_the_test_bed():
    if not RECORD.exists():
        pytest.skip("scripts/install-deps.sh installed no package on this machine")
    packages = sorted(set(RECORD.read_text().split()))
    found = []
    programs = {}
    for pkg in packages:
        for f in package_files(pkg):
            programs[f] = pkg
            name = os.path.basename(f)
            if f.startswith(("/lib/systemd/system/", "/usr/lib/systemd/system/")) and \
                    name.endswith((".service", ".socket", ".timer", ".path")) and "@." not in name:
                state = subprocess.run(["systemctl", "is-enabled", name], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True).stdout.strip()
                if state.startswith(("enabled", "linked")):
                    found.append(f"{pkg}: {name} is {state}")
            if f.startswith("/etc/init.d/"):
                for level in "2345":
                    links = list(Path(f"/etc/rc{level}.d").glob(f"S??{name}"))
                    found += [f"{pkg}: boot link {link}" for link in links]
    inetd = Path("/etc/inetd.conf")
    if inetd.exists():
        for line in inetd.read_text().splitlines():
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            owners = {programs[f] for f in fields[5:] if f in programs and f != "/usr/sbin/tcpd"}
            if owners:
                found.append(f"{', '.join(sorted(owners))}: inetd.conf runs {fields[0]}")
    assert not found, "\n".join(found)


def listeners(addr):
    """Listening sockets on addr or on every address."""
    out = subprocess.run(["ss", "-Hltnu"], stdout=subprocess.PIPE, text=True, check=True).stdout
    local = [line.split()[4] for line in out.splitlines() if len(line.split()) > 4]
    return {a for a in local if a.rsplit(":", 1)[0] in (addr, "0.0.0.0", "*", "[::]")}


def demo_domain(tmp_path):
    """The mail domain the running demo's settings give."""
    env = read_env_file(Path((tmp_path / "demo.dir").read_text().strip()) / "servers.env")
    text = Path(env["TARVEL_INI"]).read_text()
    domain = re.findall(r"^domain (\S+)$", text, re.M)
    assert domain == [env["TARVEL_DOMAIN"]], text
    return domain[0]


def compose_page_of(url, user, password):
    """The compose page of a login to the program at url."""
    jar = http.cookiejar.CookieJar()
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
    body = urllib.parse.urlencode({"cmd": "login", "user": user, "pass": password}).encode()
    opener.open(url, data=body, timeout=NET_TIMEOUT).read()
    token = next(c.value for c in jar if c.name == "utok")
    query = urllib.parse.urlencode({"cmd": "send", "utoken": token})
    return opener.open(f"{url}?{query}", timeout=NET_TIMEOUT).read().decode()


def test_demo_stop_leaves_nothing_listening(servers, tmp_path):
    # A second address and a record of its own, so that a demo of the
    # machine's user is left alone.
    addr = "127.0.0.9"
    env = dict(os.environ, TARVEL_ADDR=addr, TARVEL_DEMO_RECORD=str(tmp_path / "demo.dir"),
               TARVEL_CGI=str(ROOT / "build" / "dev" / "tarvel.cgi"))
    demo = ["bash", str(ROOT / "tests" / "servers" / "demo.sh")]
    before = listeners(addr)
    started = subprocess.run(demo, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, check=False)
    try:
        assert started.returncode == 0, started.stdout
        assert f"http://{addr}:" in started.stdout
        assert listeners(addr) - before
        # The demo user writes as the demo's mail domain, not as this machine.
        url = re.search(rf"(http://{re.escape(addr)}:\d+/\S*)", started.stdout)[1]
        password = re.search(r'user "demo", password "([^"]*)"', started.stdout)[1]
        page = compose_page_of(url, "demo", password)
        assert f"<option>demo@{demo_domain(tmp_path)}</option>" in page, page
    finally:
        stopped = subprocess.run(demo + ["stop"], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, check=False)
    assert stopped.returncode == 0, stopped.stdout
    assert listeners(addr) - before == set()
