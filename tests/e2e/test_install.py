"""What the installation and the test bed must not give away: the web
server never serves the program's settings, data, log or dump files, nor
the work area."""

import ssl
import urllib.error
import urllib.request
import pytest

from conftest import NET_TIMEOUT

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
