"""Messages opened in the browser: plain, HTML, alternative, mixed with
attachments, inline images by cid:, uuencoded files and encoded header
words show as sent and their attachments download byte for byte; a page
of hostile messages runs no script and loads nothing from elsewhere; and
every message of Python's email corpus shows every text part it means to
show."""

import binascii
import email
import html
import http.server
import re
import shutil
import struct
import threading
import urllib.parse
import urllib.request
import zlib
from email.message import EmailMessage
from email.policy import default as default_policy
from pathlib import Path

import pytest
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from conftest import NET_TIMEOUT
from test_lists import seed_inbox, wait_page
from test_login import login

USER = "bob"
CORPUS = Path("/usr/lib/python3.11/test/test_email/data")


def png(width, height):
    """A valid RGB PNG of that size, all red."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    rows = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PNG = png(3, 2)


def fresh_user(servers, browser):
    """Logs USER in as a new user; returns the session token of the pages."""
    for d in servers.workarea.glob(f"*/{USER}@*"):
        shutil.rmtree(d)
    assert "Welcome" in login(browser, servers, USER, servers.password(USER))
    wait_page(browser, browser.find_element(By.ID, "inbox").click)
    href = browser.find_element(By.ID, "nav_inbox").get_attribute("href")
    return urllib.parse.parse_qs(urllib.parse.urlparse(href).query)["utoken"][0]


def item_url(servers, token, n, extra=""):
    return (f"{servers.url}?cmd=item&item={n}&fld=0&utoken={urllib.parse.quote(token, safe='')}" + extra)


def fetch(browser, url):
    """GET with the browser's cookies; (status, headers, body bytes)."""
    cookie = "; ".join(f"{c['name']}={c['value']}" for c in browser.get_cookies())
    req = urllib.request.Request(url, headers={"Cookie": cookie})
    with urllib.request.urlopen(req, timeout=NET_TIMEOUT) as r:
        return r.status, r.headers, r.read()


def body_text(browser):
    return browser.find_element(By.ID, "body").text


def uuencode(name, data):
    lines = [f"begin 644 {name}"]
    for i in range(0, len(data), 45):
        lines.append(binascii.b2a_uu(data[i:i + 45]).decode().rstrip("\n"))
    lines += ["`", "end"]
    return "\n".join(lines)


def sample_messages():
    """(raw bytes, what the page must show, attachments by file name)."""
    out = []

    plain = EmailMessage()
    plain["Subject"] = "Plain words"
    plain["From"] = "Ann <ann@tarvel.test>"
    plain.set_content("First line of the plain message.\nSecond <line> & more.\n")
    out.append((plain.as_bytes(), ["First line of the plain message.", "Second <line> & more."], {}))

    page = EmailMessage()
    page["Subject"] = "HTML only"
    page.set_content("<html><body><h2>Big news</h2><p>Read <b>this</b> soon.</p></body></html>",
                     subtype="html")
    out.append((page.as_bytes(), ["Big news", "Read this soon."], {}))

    alt = EmailMessage()
    alt["Subject"] = "Both forms"
    alt.set_content("The plain form of the message.")
    alt.add_alternative("<p>The <i>rich</i> form of the message.</p>", subtype="html")
    out.append((alt.as_bytes(), ["The rich form of the message."], {}))

    report = bytes(range(256)) * 40 + b"end of report"
    mixed = EmailMessage()
    mixed["Subject"] = "Files for you"
    mixed.set_content("Two files are attached.")
    mixed.add_attachment(report, maintype="application", subtype="octet-stream", filename="report.bin")
    mixed.add_attachment(b"%PDF-1.4\n" + bytes(range(200)), maintype="application", subtype="pdf",
                         filename="summary 2026.pdf")
    out.append((mixed.as_bytes(), ["Two files are attached."],
                {"report.bin": report, "summary2026.pdf": b"%PDF-1.4\n" + bytes(range(200))}))

    related = EmailMessage()
    related["Subject"] = "Logo inside"
    related.set_content("fallback text")
    related.add_alternative('<p>Our logo: <img id="logo" src="cid:logo@tarvel.test" alt="logo"></p>',
                            subtype="html")
    related.get_payload()[1].add_related(PNG, maintype="image", subtype="png", cid="<logo@tarvel.test>",
                                         filename="logo.png")
    out.append((related.as_bytes(), ["Our logo:"], {}))

    data = bytes(range(256)) * 3
    uu = ("From: c@tarvel.test\nSubject: Old style file\n\nThe file follows.\n"
          + uuencode("table.dat", data) + "\nThat was it.\n").encode()
    out.append((uu, ["The file follows.", "That was it.", "Click for UUencoded Attachment table.dat"],
                {"table.dat": data}))

    words = ("From: =?utf-8?q?J=C3=B6rg_M=C3=BCller?= <j@tarvel.test>\n"
             "Subject: =?utf-8?b?R3LDvMOfZSBhdXMgS8O2bG4=?=\n"
             "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
             "Viele Gr\u00fc\u00dfe.\n").encode()
    out.append((words, ["Viele Gr\u00fc\u00dfe."], {}))
    return out


def test_messages_show_as_sent_and_attachments_download(servers, browser):
    token = fresh_user(servers, browser)
    samples = sample_messages()
    seed_inbox(servers, USER, [raw for raw, _, _ in samples])
    for n, (raw, texts, files) in enumerate(samples, start=1):
        browser.get(item_url(servers, token, n))
        shown = body_text(browser)
        for t in texts:
            assert t in shown, (n, t, shown)
        msg = email.message_from_bytes(raw, policy=default_policy)
        assert browser.find_element(By.ID, "subject").text == str(msg["Subject"])
        links = {}
        for a in browser.find_elements(By.CSS_SELECTOR, "#body a, #attachments a"):
            name = urllib.parse.unquote(a.get_attribute("href").rsplit("/", 1)[-1])
            links[name] = a.get_attribute("href")
        for name, data in files.items():
            assert name in links, (n, name, links)
            status, headers, body = fetch(browser, links[name])
            assert status == 200
            assert body == data, (n, name)
            assert headers["Content-Disposition"].startswith("attachment")
            assert headers["X-Content-Type-Options"] == "nosniff"
    # The decoded sender, and the inline image shown from its part.
    assert "J\u00f6rg M\u00fcller" in browser.find_element(By.ID, "h_from").text
    browser.get(item_url(servers, token, 5))
    img = browser.find_element(By.CSS_SELECTOR, "#body img")
    WebDriverWait(browser, NET_TIMEOUT).until(lambda b: b.execute_script("return arguments[0].complete", img))
    assert browser.execute_script("return arguments[0].naturalWidth", img) == 3
    assert len(browser.find_elements(By.CSS_SELECTOR, "#body img")) == 1


class Tracker(http.server.BaseHTTPRequestHandler):
    """A site elsewhere: records every request it gets."""
    hits = []

    def do_GET(self):
        Tracker.hits.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "image/gif")
        self.end_headers()

    do_POST = do_GET

    def log_message(self, *args):
        pass


@pytest.fixture
def tracker():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Tracker)
    Tracker.hits = []
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        server.server_close()


def hostile_vectors(remote):
    """HTML texts of the classic filter-evasion families: each would run a
    script (setting the page title) or load something from `remote`."""
    run = "document.title='ran'"
    return [
        f"<script>{run}</script>",
        f"<SCRIPT SRC={remote}/x.js></SCRIPT>",
        f"<IMG SRC=\"javascript:{run}\">",
        f"<IMG SRC=JaVaScRiPt:{run}>",
        f"<IMG SRC=&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;{run}>",
        f"<IMG SRC=\"jav&#x09;ascript:{run};\">",
        f"<IMG \"\"\"><SCRIPT>{run}</SCRIPT>\">",
        f"<IMG SRC=/ onerror=\"{run}\"></img>",
        f"<img src=x onerror={run}>",
        f"<BODY ONLOAD={run}>",
        f"<svg/onload={run}>",
        f"<svg><script>{run}</script></svg>",
        f"<svg><a xlink:href=\"javascript:{run}\"><text x=20 y=20>click</text></a></svg>",
        f"<math><mtext><table><mglyph><style><img src=x onerror=\"{run}\">",
        f"<math href=\"javascript:{run}\"><mi>m</mi></math>",
        f"<iframe src=\"javascript:{run}\"></iframe>",
        f"<iframe srcdoc=\"&lt;script&gt;{run}&lt;/script&gt;\"></iframe>",
        f"<IFRAME SRC={remote}/frame></IFRAME>",
        f"<OBJECT TYPE=\"text/x-scriptlet\" DATA=\"{remote}/scriptlet.html\"></OBJECT>",
        f"<EMBED SRC=\"{remote}/x.swf\">",
        f"<LINK REL=\"stylesheet\" HREF=\"{remote}/x.css\">",
        f"<STYLE>@import'{remote}/import.css';</STYLE>",
        f"<STYLE>BODY{{background:url(\"{remote}/bg.png\")}}</STYLE>",
        f"<DIV STYLE=\"background-image: url({remote}/div.png)\">styled</DIV>",
        f"<TABLE BACKGROUND=\"{remote}/table.png\"><TR><TD>cell</TD></TR></TABLE>",
        f"<IMG SRC=\"{remote}/pixel.gif\">",
        f"<img srcset=\"{remote}/set.png 1x\">",
        f"<video poster=\"{remote}/poster.png\"></video>",
        f"<META HTTP-EQUIV=\"refresh\" CONTENT=\"0;url=javascript:{run};\">",
        f"<META HTTP-EQUIV=\"refresh\" CONTENT=\"0; URL={remote}/refresh\">",
        f"<BASE HREF=\"{remote}/\"><img src=\"relative.png\">",
        f"<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">data link</a>",
        f"<img src=\"data:image/svg+xml,&lt;svg onload='{run}'/&gt;\">",
        f"<form action=\"{remote}/form\"><input type=submit value=go></form>",
        f"<input onfocus={run} autofocus>",
        f"<select autofocus onfocus={run}><option>o</select>",
        f"<textarea autofocus onfocus={run}>t</textarea>",
        f"<button formaction=\"javascript:{run}\">b</button>",
        f"<!--<img src=\"--><img src=x onerror={run}//\">",
        f"<!-- a --!><img src=x onerror={run}>",
        f"<scr<script>ipt>{run}</scr</script>ipt>",
        f"<<SCRIPT>{run};//<</SCRIPT>",
        f"<noscript><p title=\"</noscript><img src=x onerror={run}>\"></noscript>",
        f"<xmp><img src=x onerror={run}></xmp>",
        f"<details open ontoggle={run}>d</details>",
        f"<a href=\" &#14;  javascript:{run}\">spaced</a>",
        f"<isindex type=image src=1 onerror={run}>",
        f"<marquee onstart={run}>m</marquee>",
        f"<object data=\"javascript:{run}\"></object>",
        f"<template><script>{run}</script></template>",
    ]


def hostile_messages(remote):
    vectors = hostile_vectors(remote)
    parts = "".join(
        f"--h\nContent-Type: text/html\n\n<p>vector {i}</p>{v}\n" for i, v in enumerate(vectors))
    many = ("From: x@tarvel.test\nSubject: hostile page\nContent-Type: multipart/mixed; boundary=h\n\n"
            + parts + "--h--\n").encode()
    # Tags cut by soft line breaks and hidden in quoted-printable codes.
    qp = ("From: x@tarvel.test\nSubject: encoded tags\nContent-Type: text/html\n"
          "Content-Transfer-Encoding: quoted-printable\n\n"
          "<p>qp</p><scr=\nipt>document.title=3D'ran'</scr=\nipt>"
          f"=3Cimg src=3D{remote}/qp.gif=3E=3Cimg src=3Dx onerror=3D\"document.title=3D'ran'\"=3E\n").encode()
    # The same as the sender's charset would have it, and as an attachment
    # that a browser must not open as a page.
    attached = ("From: x@tarvel.test\nSubject: active attachment\nContent-Type: multipart/mixed; boundary=a\n\n"
                "--a\n\nsee the file\n"
                "--a\nContent-Type: text/html; name=page.html\nContent-Disposition: inline\n\n"
                "<script>document.title='ran'</script>\n"
                "--a\nContent-Type: image/svg+xml; name=pic.svg\n\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"document.title='ran'\"/>\n--a--\n").encode()
    return [many, qp, attached]


FORBIDDEN = ("script", "iframe", "frame", "object", "embed", "applet", "svg", "math", "style", "link",
             "meta", "base", "form", "input", "button", "select", "textarea", "template", "video")


def assert_nothing_active(browser, tracker):
    try:
        text = browser.switch_to.alert.text
        pytest.fail(f"an alert came up: {text}")
    except NoAlertPresentException:
        pass
    assert browser.title != "ran"
    found = browser.execute_script(
        """
        const body = document.getElementById('body');
        const bad = [];
        for (const el of body.querySelectorAll('*')) {
          if (arguments[0].includes(el.localName)) bad.push(el.localName);
          for (const a of el.attributes) {
            const v = a.value.replace(/[\\s\\x00-\\x20]/g, '').toLowerCase();
            if (a.name.startsWith('on') || a.name === 'style' || a.name === 'srcset' ||
                v.startsWith('javascript:') || v.startsWith('data:') || v.startsWith(arguments[1]))
              bad.push(el.localName + '[' + a.name + '=' + a.value + ']');
          }
        }
        return bad;
        """, list(FORBIDDEN), tracker)
    assert found == []
    # Whatever the page asked for elsewhere would have reached the tracker.
    browser.execute_script("return 1")
    assert Tracker.hits == []


def test_hostile_messages_run_nothing_and_load_nothing(servers, browser, tracker):
    token = fresh_user(servers, browser)
    messages = hostile_messages(tracker)
    seed_inbox(servers, USER, messages)
    browser.get(item_url(servers, token, 1))
    shown = body_text(browser)
    for i in range(len(hostile_vectors(tracker))):
        assert f"vector {i}" in shown
    assert_nothing_active(browser, tracker)
    browser.get(item_url(servers, token, 2))
    assert "qp" in body_text(browser)
    assert_nothing_active(browser, tracker)

    # Active parts go out as bytes to save, never as a page of this site.
    browser.get(item_url(servers, token, 3))
    assert_nothing_active(browser, tracker)
    for part in (2, 3):
        status, headers, body = fetch(browser, item_url(servers, token, 3, f"&part={part}"))
        assert headers["Content-Type"] == "application/octet-stream"
        assert headers["Content-Disposition"].startswith("attachment")
    assert Tracker.hits == []

    # Remote images load only when asked for, and scripts never.
    browser.get(item_url(servers, token, 1))
    wait_page(browser, browser.find_element(By.ID, "show_remote").click)
    WebDriverWait(browser, NET_TIMEOUT).until(lambda b: any(h.startswith("/pixel.gif") for h in Tracker.hits))
    assert browser.title != "ran"
    try:
        browser.switch_to.alert
        pytest.fail("an alert came up")
    except NoAlertPresentException:
        pass


def shown_parts(msg):
    """The text parts a page shows, as Python's email package reads them:
    of an alternative the richest form (the last HTML or multipart one, else
    the last plain one), of anything else every inline text."""
    if msg.is_multipart():
        if msg.get_content_subtype() == "alternative":
            kids = msg.get_payload()
            rich = [k for k in kids if k.get_content_type() == "text/html" or k.is_multipart()]
            pick = rich[-1:] or [k for k in kids if k.get_content_type() == "text/plain"][-1:]
            return [p for k in pick for p in shown_parts(k)]
        return [p for k in msg.get_payload() if isinstance(k, email.message.Message) for p in shown_parts(k)]
    if msg.get_content_maintype() != "text" or msg.get_content_disposition() == "attachment":
        return []
    return [msg]


def probe(part, others):
    """A stretch of a part's text (16 to 40 plain characters) that no other
    part of the message holds, or None."""
    try:
        text = part.get_payload(decode=True).decode("latin-1")
    except Exception:
        return None
    if part.get_content_type() == "text/html":
        text = re.sub(r"(?is)<(title|style|script)\b.*?</\1>", " ", text)
        text = re.sub(r"<[^>]*>", " ", text)
    for run in re.findall(r"[A-Za-z0-9 ,.]{16,}", text):
        run = run.strip()
        if len(run) > 40:
            run = run[:run.rfind(" ", 0, 40)].strip()
        if len(run) >= 16 and run not in others:
            return run
    return None


@pytest.mark.skipif(not CORPUS.is_dir(), reason="the corpus package is not installed")
def test_corpus_messages_show_every_text_part(servers, browser):
    token = fresh_user(servers, browser)
    files = sorted(CORPUS.glob("msg_*.txt"))
    raws = [f.read_bytes() for f in files]
    seed_inbox(servers, USER, raws)
    checked = 0
    for n, (f, raw) in enumerate(zip(files, raws), start=1):
        status, _, page = fetch(browser, item_url(servers, token, n))
        assert status == 200, f
        page = page.decode("latin-1")
        assert page.rstrip().endswith("</html>"), f
        text = html.unescape(re.sub(r"<[^>]*>", " ", page))
        text = re.sub(r"\s+", " ", text)
        msg = email.message_from_bytes(raw)
        if any(p.defects for p in msg.walk()):
            continue  # a broken structure has more than one reading
        leaves = [p for p in msg.walk() if not p.is_multipart()]
        payloads = [p.get_payload(decode=True) or b"" for p in leaves]
        for part in shown_parts(msg):
            mine = next(i for i, p in enumerate(leaves) if p is part)
            others = b"\n".join(b for i, b in enumerate(payloads) if i != mine).decode("latin-1")
            word = probe(part, others)
            if word:
                checked += 1
                assert re.sub(r"\s+", " ", word) in text, (f.name, word)
    assert checked >= 20
