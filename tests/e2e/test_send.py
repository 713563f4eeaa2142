"""Sending through the test bed's Postfix, on its plain port and on its AUTH
LOGIN port: a message composed with To, Cc and Bcc, four uploads, an HTML
part, a signature, added text and encoded header words arrives in each
recipient's Dovecot mailbox and parses (Python's email package) to what was
composed, attachments byte for byte; the copy to self, the sent copy in the
copies folder, the permitted recipients, the daily limit and the requests
that must not send. A browser test composes and sends from the compose
page."""

import hashlib
import http.client
import re
import shutil
import urllib.parse
import uuid
from email.utils import getaddresses

import pytest
from selenium.webdriver.common.by import By

from conftest import NET_TIMEOUT, wait_new_page
from test_login import login

SENDER = "bob"
DOMAIN_SETTINGS = {"domain": "tarvel.test"}


def http_request(servers, method, body=b"", headers=None, query=""):
    conn = http.client.HTTPConnection(servers.addr, int(servers.env["TARVEL_HTTP_PORT"]),
                                      timeout=NET_TIMEOUT)
    path = urllib.parse.urlsplit(servers.url).path + (("?" + query) if query else "")
    conn.request(method, path, body=body, headers=headers or {})
    resp = conn.getresponse()
    out = (resp.status, resp.msg.get_all("Set-cookie") or [], resp.read().decode("utf-8", "replace"))
    conn.close()
    return out


class Session:
    """A logged-in session of the sender, driven without a browser."""

    def __init__(self, servers, user):
        self.servers = servers
        _, _, page = http_request(servers, "GET", query="cmd=flogin")
        tcode = re.search(r'name="tcode" value="([0-9-]+)"', page).group(1)
        body = urllib.parse.urlencode({"cmd": "login", "user": user, "tcode": tcode,
                                       "pass": servers.password(user)}).encode()
        _, cookies, page = http_request(
            servers, "POST", body, {"Content-Type": "application/x-www-form-urlencoded"})
        self.token = next(c for c in cookies if c.startswith("utok=")).split(";")[0][5:]
        self.cookie = "; ".join(c.split(";")[0] for c in cookies)

    def send(self, fields, files=(), headers=None, query=""):
        """Posts the send form as a browser does (multipart, UTF-8); the page."""
        boundary = "----tarvelform" + uuid.uuid4().hex
        parts = []
        for name, value in [("cmd", "send"), ("utoken", self.token), ("must_lock", "1")] + list(fields):
            parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n'.encode()
                         + value.encode("utf-8") + b"\r\n")
        for name, filename, ctype, data in files:
            parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"; '
                         f'filename="{filename}"\r\nContent-Type: {ctype}\r\n\r\n'.encode("utf-8")
                         + data + b"\r\n")
        parts.append(f"--{boundary}--\r\n".encode())
        h = {"Content-Type": f"multipart/form-data; boundary={boundary}", "Cookie": self.cookie}
        h.update(headers or {})
        return http_request(self.servers, "POST", b"".join(parts), h, query)[2]


def fresh_user(servers, user):
    for d in servers.workarea.glob(f"*/{user}@*"):
        shutil.rmtree(d)


def add_user_lines(servers, user, lines):
    """Appends settings lines to a user's file (the line count then stops
    being checked, as for every writer that appends)."""
    files = list(servers.workarea.glob(f"*/{user}@*/user.dat"))
    assert len(files) == 1, files
    with open(files[0], "a") as f:
        f.write("".join(f"{line}\n" for line in lines) + "has_checksum 0\n")


def sent_copies(servers, user):
    """The raw texts of the messages in the user's copies folder (folder 2)."""
    return [p.read_bytes() for p in sorted(servers.workarea.glob(f"*/{user}@*/2/m_*.dat"))]


def plain_of(msg):
    return msg.get_body(("plain",)).get_content().replace("\r\n", "\n")


def uploaded_parts(msg):
    """The parts after the text of a multipart/mixed message: each says it
    is an attachment and names its file."""
    assert msg.get_content_type() == "multipart/mixed"
    parts = msg.get_payload()[1:]
    assert all(p.get_content_disposition() == "attachment" for p in parts)
    return parts


def attachment_bytes(n, size):
    return hashlib.shake_256(f"attachment {n}".encode()).digest(size)


@pytest.fixture
def bob(servers):
    fresh_user(servers, SENDER)
    for user in ("alice", "bob", "catchall"):
        servers.fetch_all(user)
    with servers.settings(DOMAIN_SETTINGS):
        yield Session(servers, SENDER)


@pytest.mark.parametrize("use_auth", [False, True], ids=["plain-port", "auth-login-port"])
def test_a_composed_message_arrives_as_composed(servers, bob, use_auth):
    subject = f"Grüße aus Köln, Bericht {uuid.uuid4().hex[:8]}"
    add_user_lines(servers, SENDER, [r"sig Mit freundlichen Grüßen\nBob = der Chef", "real_name Bob Bäcker"])
    text = ("Hallo Jörg,\n\nhere is the report.\n.\n..two dots\n"
            "A line that ends with a blank \nTabs\tstay\nLast line")
    html = "<p>Hallo <b>Jörg</b>,</p>\n<p>.</p>"
    files = [
        ("attach", "report.pdf", "application/pdf", attachment_bytes(1, 300_000)),
        ("attach2", "notes.txt", "text/plain", b"line one\r\nline two\r\n.\r\nlast\n"),
        ("attach3", "März-Bild.png", "image/png", attachment_bytes(3, 4097)),
        ("attach4", "odd name.bin", "application/octet-stream", attachment_bytes(4, 5)),
    ]
    settings = {"body_add": "~/bin/echo added by a command"}
    if use_auth:
        settings.update({"smtp_port": servers.submit_port, "smtp_auth": "true"})
    with servers.settings(settings):
        page = bob.send([
            ("reply", f"{SENDER}@tarvel.test"),
            ("to", "Alice Äpfel <alice@tarvel.test>"),
            ("cc", f"{SENDER}@tarvel.test"),
            ("bcc", "hidden@elsewhere.example"),
            ("subject", subject),
            ("content_type", 'text/plain; charset="utf-8"'),
            ("message", text),
            ("message_html", html),
            ("addsig", "on"),
            ("copyself", "on"),
        ], files)
    assert "Your message has been sent" in page, page
    assert "Alice Äpfel" in page

    for user in ("alice", "bob", "catchall"):
        _, raw, msg = servers.wait_for(user, subject)
        assert msg["Subject"] == subject
        assert getaddresses([str(msg["From"])]) == [("Bob Bäcker", "bob@tarvel.test")]
        assert getaddresses([str(msg["To"])]) == [("Alice Äpfel", "alice@tarvel.test")]
        assert getaddresses([str(msg["Cc"])]) == [("", "bob@tarvel.test")]
        # The relay names the hidden recipient in its delivery line only.
        assert msg["Bcc"] is None
        assert [l for l in raw.split(b"\r\n") if b"hidden@" in l] == (
            [b"X-Original-To: hidden@elsewhere.example"] if user == "catchall" else [])
        assert msg["Sender"] == "bob@tarvel.test"
        assert msg.get_content_type() == "multipart/mixed"
        assert not msg.defects, msg.defects
        signature = "Mit freundlichen Grüßen\nBob = der Chef"
        assert plain_of(msg) == text + "\n" + signature + "\nadded by a command\n"
        got_html = msg.get_body(("html",)).get_content().replace("\r\n", "\n")
        assert got_html == html + "\n<br>\n" + signature + "\n<br>\nadded by a command\n"
        attachments = [(a.get_filename(), a.get_content_type(), a.get_payload(decode=True))
                       for a in uploaded_parts(msg)]
        assert attachments == [(name, ctype, data) for _, name, ctype, data in files]

    # The copy in the copies folder was filed after the relay took it.
    copies = [c for c in sent_copies(servers, SENDER) if subject.encode() in c or b"Bericht" in c]
    assert len(copies) == 1
    assert b"\nHallo J=C3=B6rg,\n" in copies[0]
    assert b"\n.\n" in copies[0] and b"\r" not in copies[0]


def test_auth_port_refuses_without_login_and_nothing_arrives(servers, bob):
    subject = f"no auth {uuid.uuid4().hex[:8]}"
    with servers.settings({"smtp_port": servers.submit_port}):
        page = bob.send([("to", "alice@tarvel.test"), ("subject", subject), ("message", "x"),
                         ("copyself", "on")])
    assert "Rcpt to alice@tarvel.test failed:" in page or "W1: Send failed" in page, page
    assert "has been sent" not in page
    assert sent_copies(servers, SENDER) == []
    assert not [m for _, _, m in servers.fetch_all("alice") if m["Subject"] == subject]


def test_copy_to_self_and_the_reply_address(servers, bob):
    subject = f"copy to me {uuid.uuid4().hex[:8]}"
    page = bob.send([("to", "alice"), ("subject", subject), ("message", "for both"),
                     ("send_autocc", "on")])
    assert "has been sent" in page, page
    _, _, to_alice = servers.wait_for("alice", subject)
    _, _, to_self = servers.wait_for(SENDER, subject)
    assert to_alice["To"] == "alice@tarvel.test"  # a local name gets the domain
    assert to_self["X-CC-Sender"] == "bob@tarvel.test"


def test_permitted_recipients_and_the_daily_limit(servers, bob):
    subject = f"limits {uuid.uuid4().hex[:8]}"
    with servers.settings({"valid_to": "*@tarvel.test"}):
        page = bob.send([("to", "alice@tarvel.test"), ("cc", "eve@elsewhere.example"),
                         ("subject", subject), ("message", "x")])
    assert "Send failed: invalid to address eve@elsewhere.example" in page, page
    with servers.settings({"max_sends": "3"}):
        page = bob.send([("to", "alice@tarvel.test, bob@tarvel.test, catchall@tarvel.test"),
                         ("subject", subject), ("message", "x")])
        assert "send failed not allowed" in page and "3 messages in 1 day" in page, page
        # A refused send counted nothing: one recipient still goes, and is
        # counted, so that two more are too many.
        page = bob.send([("to", "alice@tarvel.test"), ("subject", subject + " sent"), ("message", "x")])
        assert 'id="sent"' in page, page
        servers.wait_for("alice", subject + " sent")
        page = bob.send([("to", "alice@tarvel.test, catchall@tarvel.test"), ("subject", subject),
                         ("message", "x")])
        assert "send failed not allowed" in page, page
    for user in ("alice", "bob", "catchall"):
        assert not [m for _, _, m in servers.fetch_all(user) if m["Subject"] == subject]


@pytest.mark.parametrize("how", ["link", "other-site", "header-injection", "other-sender"])
def test_requests_that_must_not_send(servers, bob, how):
    subject = f"must not send {how} {uuid.uuid4().hex[:8]}"
    fields = [("to", "alice@tarvel.test"), ("subject", subject), ("message", "x")]
    if how == "link":
        query = urllib.parse.urlencode({"cmd": "dosend", "utoken": bob.token, "to": "alice@tarvel.test",
                                        "subject": subject, "message": "x"})
        _, _, page = http_request(servers, "GET", headers={"Cookie": bob.cookie}, query=query)
        assert "That command needs the session in the request" in page, page
    elif how == "other-site":
        page = bob.send(fields, headers={"Origin": "https://evil.example", "Sec-Fetch-Site": "cross-site"})
        assert "That command must come from this site" in page, page
    elif how == "header-injection":
        page = bob.send([("to", "alice@tarvel.test"), ("subject", subject + "\r\nBcc: catchall@tarvel.test"),
                         ("message", "x")])
        assert "a control character in subject" in page, page
    else:
        page = bob.send(fields + [("reply", "ceo@bank.example")])
        assert "is not one of your addresses" in page, page
    for user in ("alice", "catchall"):
        assert not [m for _, _, m in servers.fetch_all(user) if subject in str(m["Subject"])]


def test_compose_and_send_in_the_browser(servers, browser, tmp_path):
    fresh_user(servers, SENDER)
    servers.fetch_all("alice")
    subject = f"From the browser {uuid.uuid4().hex[:8]}"
    data = attachment_bytes(9, 70_000)
    upload = tmp_path / "Übersicht.bin"
    upload.write_bytes(data)
    with servers.settings(DOMAIN_SETTINGS):
        login(browser, servers, SENDER, servers.password(SENDER))
        for link in ("inbox", "nav_compose"):
            wait_new_page(browser, browser.find_element(By.ID, link).click)
        assert browser.find_element(By.ID, "reply").get_attribute("value") == "bob@tarvel.test"
        # The To field takes addresses (a browser refuses anything else).
        browser.find_element(By.ID, "to").send_keys("alice@tarvel.test")
        browser.find_element(By.ID, "subject").send_keys(subject)
        browser.find_element(By.ID, "message").send_keys("Written in the browser: Grüße.\n.\nEnd")
        browser.find_element(By.ID, "attach").send_keys(str(upload))
        wait_new_page(browser, browser.find_element(By.ID, "submit").click)
        assert browser.find_element(By.ID, "sent").text == "Your message has been sent"
        assert browser.find_element(By.ID, "h_to").text == "alice@tarvel.test"
    _, _, msg = servers.wait_for("alice", subject)
    assert plain_of(msg) == "Written in the browser: Grüße.\n.\nEnd\n"
    [att] = uploaded_parts(msg)
    assert att.get_filename() == "Übersicht.bin"
    assert att.get_payload(decode=True) == data
