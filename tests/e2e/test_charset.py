"""Mail in the charsets it comes in: a message in each is delivered to
Dovecot, fetched at login and opened in the browser, and the page shows its
subject and text as Python's email package reads them; a forward with a
UTF-8 note of a base64 and of a 7bit message arrives with the note as a part
of its own and the original part unchanged; a long To and subject leave
through Postfix in lines of at most 998 characters, near 78."""

import base64
import email
import email.policy
import re
import shutil
import uuid

from selenium.webdriver.common.by import By

from test_display import body_text
from test_lists import wait_page
from test_login import login
from test_send import DOMAIN_SETTINGS, Session

USER = "bob"
NOTE = "The character set {} of this text is not supported: it is shown as UTF-8."


def word(charset, text):
    """An encoded word of text in charset."""
    return f"=?{charset}?B?{base64.b64encode(text.encode(charset)).decode()}?="


def mail(n, subject_charset, subject, body_charset, body, cte="8bit"):
    """A single-part message whose text is body (bytes) labelled
    body_charset ("" for none)."""
    ctype = "text/plain" + (f"; charset={body_charset}" if body_charset else "")
    return (f"From: Sender {n} <s{n}@tarvel.test>\nTo: {USER}@tarvel.test\nSubject: "
            + (word(subject_charset, subject) if subject_charset else subject)
            + f"\nMessage-ID: <charset-{n}@tarvel.test>\nMIME-Version: 1.0\nContent-Type: {ctype}\n"
            f"Content-Transfer-Encoding: {cte}\n\n").encode() + body + b"\n"


# (charset, its text), Python's codec of that name reading it as mail does.
TEXTS = [
    ("iso-8859-1", "Caf\u00e9 cr\u00e8me, na\u00efve \u00bd"),
    ("iso-8859-15", "Prix: 5 \u20ac, \u0153uvre"),
    ("windows-1252", "\u201cQuoted\u201d \u2013 dash \u2026"),
    ("koi8-r", "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440"),
    ("shift_jis", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8"),
    ("iso-2022-jp", "\u5b9f\u5024<\u6f22\u5b57>"),
    ("gb2312", "\u4e2d\u6587\u90ae\u4ef6"),
    ("utf-8", "Gr\u00fc\u00dfe \U0001f600 \u2603"),
]


def open_inbox(servers, browser, messages):
    """Delivers the messages in turn, logs USER in (which fetches them) and
    returns the links of the inbox's messages."""
    servers.fetch_all(USER)
    for d in servers.workarea.glob(f"*/{USER}@*"):
        shutil.rmtree(d)
    for i, raw in enumerate(messages):
        servers.deliver(USER, raw, clock_ns=1_800_000_000_000_000_000 + i * 1_000_000_000)
    assert "Welcome" in login(browser, servers, USER, servers.password(USER))
    wait_page(browser, browser.find_element(By.ID, "inbox").click)
    link = browser.find_element(By.CSS_SELECTOR, "#msgs tbody td.subj a").get_attribute("href")
    stored = list(servers.workarea.glob(f"*/{USER}@*/0/m_*.dat"))
    assert len(stored) == len(messages), stored
    return [re.sub(r"item=\d+", f"item={p.stem[2:]}", link) for p in stored]


def test_each_charset_shows_as_python_reads_it(servers, browser):
    messages = [mail(n, cs, text, cs, text.encode(cs)) for n, (cs, text) in enumerate(TEXTS)]
    # Text that names no charset: UTF-8 when it is that, else windows-1252.
    messages.append(mail(90, "", "plain", "", "caf\u00e9 \u201cok\u201d".encode("windows-1252")))
    messages.append(mail(91, "", "plain", "", "caf\u00e9 \u20ac".encode("utf-8")))
    # Never read in their own charset: the bytes as UTF-8, and a note.
    messages.append(mail(92, "", "utf-7", "utf-7", b"+ADw-b+AD4-bold+ADw-/b+AD4- caf\xc3\xa9"))
    messages.append(mail(93, "", "martian", "x-martian", b"zorg \xe9 caf\xc3\xa9"))
    links = open_inbox(servers, browser, messages)

    by_sender = {f"s{n}@tarvel.test": raw for n, raw in
                 zip([n for n in range(len(TEXTS))] + [90, 91, 92, 93], messages)}
    for link in links:
        browser.get(link)
        sender = re.search(r"s\d+@tarvel\.test", browser.find_element(By.ID, "h_from").text).group(0)
        raw = by_sender.pop(sender)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        assert browser.execute_script("return document.characterSet") == "UTF-8"
        shown = body_text(browser)
        label = msg.get_content_charset()
        if label in ("utf-7", "x-martian"):
            want = raw.split(b"\n\n", 1)[1].decode("utf-8", "replace").strip()
            assert NOTE.format(label) in shown, shown
        elif label is None:
            body = raw.split(b"\n\n", 1)[1].strip()
            try:
                want = body.decode("utf-8")
            except UnicodeDecodeError:
                want = body.decode("windows-1252")
        else:
            want = msg.get_content().strip()
            assert "not supported" not in shown, (label, shown)
        assert want in shown, (label, want, shown)
        assert browser.find_element(By.ID, "subject").text == str(msg["Subject"]), label


def test_a_note_on_a_single_part_forward_is_a_part_of_its_own(servers, browser):
    text = "Gr\u00fc\u00dfe aus K\u00f6ln.\nZweite Zeile."
    b64 = base64.encodebytes(text.encode("utf-8")).decode()
    originals = [
        (f"From: Carol <carol@tarvel.test>\nTo: {USER}@tarvel.test\nSubject: base64 text\n"
         "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
         + b64).encode(),
        (f"From: Dan <dan@tarvel.test>\nTo: {USER}@tarvel.test\nSubject: seven bit text\n\n"
         "Plain text, =C3=BC stays as it is.\n").encode(),
    ]
    servers.fetch_all("alice")
    links = open_inbox(servers, browser, originals)
    note = "J\u00f6rg, see below \u2013 \u20ac 5"
    for link in links:
        browser.get(link)
        subject = browser.find_element(By.ID, "subject").text
        original = next(o for o in originals if f"Subject: {subject}\n".encode() in o)
        wait_page(browser, browser.find_element(By.ID, "forward").click)
        browser.find_element(By.ID, "to").send_keys("alice@tarvel.test")
        browser.find_element(By.ID, "fwd_note").send_keys(note)
        wait_page(browser, browser.find_element(By.ID, "dofwd").click)
        assert browser.find_element(By.ID, "sent").text == "Your message has been sent"

        _, raw, msg = servers.wait_for("alice", f"Fwd: {subject}")
        assert not msg.defects, msg.defects
        assert msg.get_content_type() == "multipart/mixed"
        first, second = msg.get_payload()
        assert first.get_content_type() == "text/plain"
        assert first.get_content_charset() == "utf-8"
        assert first.get_content().replace("\r\n", "\n").startswith(note)
        want = email.message_from_bytes(original, policy=email.policy.default)
        assert second.get_content_type() == "text/plain"
        assert second["Content-Transfer-Encoding"] == want["Content-Transfer-Encoding"]
        assert second.get_payload(decode=True).replace(b"\r\n", b"\n") == want.get_payload(decode=True)


def test_a_long_to_and_subject_leave_in_short_lines(servers):
    for user in ("alice", "bob", "catchall"):
        servers.fetch_all(user)
    for d in servers.workarea.glob(f"*/{USER}@*"):
        shutil.rmtree(d)
    names = ["Alice \u00c4pfel <alice@tarvel.test>"] + [
        f"Person Number {i} <p{i}@elsewhere.example>" for i in range(1, 40)]
    tag = uuid.uuid4().hex[:8]
    subject = (f"{tag} " + "Gr\u00fc\u00dfe und lange W\u00f6rter " * 12)[:300]
    with servers.settings(DOMAIN_SETTINGS):
        page = Session(servers, USER).send([
            ("reply", f"{USER}@tarvel.test"),
            ("to", ", ".join(names)),
            ("subject", subject),
            ("message", "Short text."),
        ])
        assert "Your message has been sent" in page, page
    _, raw, msg = servers.wait_for("alice", subject)
    head = raw.split(b"\r\n\r\n", 1)[0]
    for line in head.split(b"\r\n"):
        assert len(line) <= 998, line
        if not line.startswith((b"Received:", b"DKIM", b"X-Original")):
            assert len(line) <= 78, line
    assert len(email.utils.getaddresses([str(msg["To"])])) == 40
    assert email.utils.getaddresses([str(msg["To"])])[0] == ("Alice \u00c4pfel", "alice@tarvel.test")
    assert msg["Subject"] == subject
    for user in ("catchall",):
        servers.fetch_all(user)
