"""Forwarding in the browser through the test bed's Postfix: a user opens a
message with an attachment, forwards it from its page with a note and the
copy arrives in the recipient's Dovecot mailbox with the attachment byte
for byte, the Resent lines and the note; several messages forwarded from
the list page at once arrive each as it was, and forward-and-delete takes
them out of the folder."""

import base64
import email
import email.policy
import shutil

from selenium.webdriver.common.by import By

from test_lists import row_of, seed_inbox, wait_page
from test_login import login

SENDER = "alice"
RECIPIENT = "bob"
# Every byte value, so that nothing on the way may change one.
PAYLOAD = bytes(range(256)) * 40


def with_attachment(subject):
    b64 = base64.encodebytes(PAYLOAD).decode()
    return (f"From: Carol Example <carol@tarvel.test>\nTo: {SENDER}@tarvel.test\n"
            f"Subject: {subject}\nDate: Thu, 10 Dec 2026 09:00:00 +0000\n"
            f"Message-ID: <{subject.replace(' ', '-')}@tarvel.test>\nMIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"b-outer\"\n\n"
            "Preamble.\n--b-outer\nContent-Type: text/plain\n\nThe figures are attached.\n.\n"
            "--b-outer\nContent-Type: application/octet-stream; name=\"figures.bin\"\n"
            "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"figures.bin\"\n\n"
            f"{b64}--b-outer--\n").encode()


def plain(subject):
    return (f"From: Dan <dan@tarvel.test>\nTo: {SENDER}@tarvel.test\nSubject: {subject}\n"
            f"Message-ID: <{subject.replace(' ', '-')}@tarvel.test>\n\nLine one\n.\nLine three\n").encode()


def start(servers, browser, messages):
    for d in servers.workarea.glob(f"*/{SENDER}@*"):
        shutil.rmtree(d)
    assert "Welcome" in login(browser, servers, SENDER, servers.password(SENDER))
    seed_inbox(servers, SENDER, messages)
    wait_page(browser, browser.find_element(By.ID, "inbox").click)


def attachment(msg):
    for part in msg.iter_attachments():
        if part.get_filename() == "figures.bin":
            return part.get_content()
    raise AssertionError("no attachment")


def test_forward_with_a_note_keeps_the_attachment(servers, browser):
    original = with_attachment("Figures for review")
    start(servers, browser, [original])
    wait_page(browser, browser.find_element(By.LINK_TEXT, "Figures for review").click)
    wait_page(browser, browser.find_element(By.ID, "forward").click)
    assert browser.find_element(By.ID, "fwd_subject").text == "Figures for review"
    browser.find_element(By.ID, "to").send_keys(f"{RECIPIENT}@tarvel.test")
    browser.find_element(By.ID, "fwd_note").send_keys("Bob, see the figures.")
    wait_page(browser, browser.find_element(By.ID, "dofwd").click)
    assert browser.find_element(By.ID, "sent").text == "Your message has been sent"

    _, raw, msg = servers.wait_for(RECIPIENT, "Fwd: Figures for review")
    assert attachment(msg) == PAYLOAD
    assert msg["Resent-to"] == f"{RECIPIENT}@tarvel.test"
    assert SENDER in msg["Resent-from"]
    assert msg["From"] == "Carol Example <carol@tarvel.test>"
    assert msg["X-Loop"].startswith(f"{SENDER}@")
    assert msg.get_content_type() == "multipart/mixed"
    parts = list(msg.iter_parts())
    assert parts[0].get_content().startswith("Bob, see the figures.")
    assert parts[1].get_content().replace("\r\n", "\n").rstrip("\n") == "The figures are attached.\n."
    assert b"<Figures-for-review@tarvel.test>" not in raw

    # The message is marked forwarded once the relay took it.
    index, = servers.workarea.glob(f"*/{SENDER}@*/0/index.dat")
    assert "forwarded," in index.read_text()


def test_forward_and_delete_from_the_list(servers, browser):
    start(servers, browser, [plain("First note"), with_attachment("Second note")])
    for subject in ("First note", "Second note"):
        row_of(browser, subject).find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
    wait_page(browser, browser.find_element(By.ID, "forwardsel").click)
    assert "2 messages" in browser.find_element(By.ID, "title").text
    subject = browser.find_element(By.ID, "subject")
    subject.clear()
    subject.send_keys("(From message)")
    browser.find_element(By.ID, "to").send_keys(f"{RECIPIENT}@tarvel.test")
    browser.find_element(By.ID, "action_senddel").click()
    wait_page(browser, browser.find_element(By.ID, "dofwd").click)
    assert browser.find_element(By.ID, "sent").text == "Your message has been sent"

    _, raw, first = servers.wait_for(RECIPIENT, "First note")
    assert raw.endswith(b"\r\n\r\nLine one\r\n.\r\nLine three\r\n")
    _, _, second = servers.wait_for(RECIPIENT, "Second note")
    assert attachment(second) == PAYLOAD
    wait_page(browser, browser.find_element(By.LINK_TEXT, "Back to the inbox").click)
    assert browser.find_element(By.ID, "counts").text.startswith("0 messages")
