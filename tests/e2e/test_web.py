"""tarvel.cgi served by lighttpd over HTTP and HTTPS, and opened in a
headless browser."""

import re
import ssl
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

# Until the page set exists the program answers its pages empty; from then
# on every page must show text.
TEMPLATES = Path(__file__).resolve().parents[2] / "templates"
EXPECT_TEXT = any(TEMPLATES.glob("*.tpl"))


def fetch(url):
    # The HTTPS listener has a self-signed certificate.
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    with urllib.request.urlopen(url, timeout=15, context=ctx) as resp:
        return resp.status, resp.headers, resp.read().decode("utf-8", "replace")


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_program_answers_through_the_web_server(servers, scheme):
    status, headers, body = fetch(servers.url if scheme == "http" else servers.https_url)
    assert status == 200
    # The program's own header, not an error page of the web server.
    assert headers.get_content_type() in ("text/html", "text/vnd.wap.wml", "text/plain")
    assert "Internal Server Error" not in body
    assert "Unable to find ini file" not in body
    if EXPECT_TEXT:
        assert body.strip(), "the program answered an empty page"


def test_program_reads_the_generated_settings(servers):
    # The dump setting gives an answer that no other path of the program gives.
    with servers.settings({"dump": "true"}):
        status, _, body = fetch(servers.https_url)
    assert (status, body) == (200, "Data dumped\n")
    _, _, body = fetch(servers.url)
    assert body != "Data dumped\n"


def test_browser_opens_the_program(servers, browser):
    browser.get(servers.url)
    text = browser.find_element("tag name", "body").text
    assert "Internal Server Error" not in text
    assert browser.current_url.startswith(servers.url)
    if EXPECT_TEXT:
        assert text.strip(), "the page shows no text"


def test_browser_over_https(servers, browser):
    browser.get(servers.https_url)
    assert browser.current_url.startswith(servers.https_url)
    if EXPECT_TEXT:
        assert browser.find_element("tag name", "body").text.strip()


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_session_cookies_are_secure_only_over_https(servers, scheme):
    # The web server's HTTPS variable reaches the program: the cookies of a
    # login over TLS carry Secure, those over plain HTTP do not.
    url = servers.url if scheme == "http" else servers.https_url
    _, _, page = fetch(url)
    tcode = re.search(r'name="tcode" value="([0-9-]+)"', page).group(1)
    body = urllib.parse.urlencode({"cmd": "login", "tcode": tcode, "user": "bob",
                                   "pass": servers.password("bob")}).encode()
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    with urllib.request.urlopen(urllib.request.Request(url, data=body), timeout=15,
                                context=ctx) as resp:
        cookies = resp.headers.get_all("Set-cookie") or []
    session = [c for c in cookies if c.startswith(("utok=", "utokc="))]
    assert len(session) == 2, cookies
    for c in session:
        assert ("; Secure" in c) == (scheme == "https"), c
