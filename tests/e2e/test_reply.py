"""Replying in the browser through the test bed's Postfix: a user opens a
message, answers it from its page, and the reply arrives in the sender's
Dovecot mailbox with In-Reply-To and References naming the message and its
thread, the "Re: " subject and the quoted text under the user's own words;
a forward with changes carries the message's attachment byte for byte."""

import base64
import shutil

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from test_lists import seed_inbox, wait_page
from test_login import login

USER = "alice"
SENDER = "bob"
PAYLOAD = bytes(range(255, -1, -1)) * 30


def question():
    return (f"From: Bob Example <{SENDER}@tarvel.test>\nTo: Alice <{USER}@tarvel.test>\n"
            "Subject: Lunch on Friday?\nDate: Thu, 10 Dec 2026 09:00:00 +0000\n"
            "Message-ID: <lunch-2@tarvel.test>\nReferences: <lunch-1@tarvel.test>\n"
            "In-Reply-To: <lunch-1@tarvel.test>\n\n"
            "Shall we meet at noon?\n.\nBob\n").encode()


def with_file():
    b64 = base64.encodebytes(PAYLOAD).decode()
    return (f"From: Bob Example <{SENDER}@tarvel.test>\nTo: {USER}@tarvel.test\nSubject: The plan\n"
            "Message-ID: <plan@tarvel.test>\nMIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"p\"\n\n"
            "--p\nContent-Type: text/plain\n\nThe plan is attached.\n"
            "--p\nContent-Type: application/octet-stream; name=\"plan.bin\"\n"
            "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"plan.bin\"\n\n"
            f"{b64}--p--\n").encode()


def start(servers, browser, messages):
    for d in servers.workarea.glob(f"*/{USER}@*"):
        shutil.rmtree(d)
    assert "Welcome" in login(browser, servers, USER, servers.password(USER))
    seed_inbox(servers, USER, messages)
    wait_page(browser, browser.find_element(By.ID, "inbox").click)


def test_reply_arrives_with_its_thread_and_the_quoted_text(servers, browser):
    start(servers, browser, [question()])
    wait_page(browser, browser.find_element(By.LINK_TEXT, "Lunch on Friday?").click)
    wait_page(browser, browser.find_element(By.ID, "reply").click)
    index, = servers.workarea.glob(f"*/{USER}@*/0/index.dat")
    assert "replied," not in index.read_text()  # the page alone marks nothing
    assert browser.find_element(By.ID, "to").get_attribute("value") == f"{SENDER}@tarvel.test"
    assert browser.find_element(By.ID, "subject").get_attribute("value") == "Re: Lunch on Friday?"
    text = browser.find_element(By.ID, "message")
    assert text.get_attribute("value").startswith(
        "On Thu, 10 Dec 2026 09:00:00 +0000, Bob Example wrote:\n>Shall we meet at noon?\n")
    # The user writes above the quotation.
    text.send_keys(Keys.CONTROL, Keys.HOME)
    text.send_keys("Noon is fine.\n\n")
    wait_page(browser, browser.find_element(By.ID, "submit").click)
    assert browser.find_element(By.ID, "sent").text == "Your message has been sent"

    _, raw, msg = servers.wait_for(SENDER, "Re: Lunch on Friday?")
    assert msg["In-Reply-To"] == "<lunch-2@tarvel.test>"
    assert msg["References"] == "<lunch-1@tarvel.test> <lunch-2@tarvel.test>"
    body = msg.get_content().replace("\r\n", "\n")
    assert body.startswith("Noon is fine.\n\nOn Thu, 10 Dec 2026 09:00:00 +0000, Bob Example wrote:\n"
                           ">Shall we meet at noon?\n>.\n>Bob\n"), body
    assert "replied," in index.read_text()


def test_forward_with_changes_carries_the_attachment(servers, browser):
    start(servers, browser, [with_file()])
    wait_page(browser, browser.find_element(By.LINK_TEXT, "The plan").click)
    wait_page(browser, browser.find_element(By.ID, "forward_edit").click)
    index, = servers.workarea.glob(f"*/{USER}@*/0/index.dat")
    assert "forwarded," not in index.read_text()
    assert browser.find_element(By.ID, "subject").get_attribute("value") == "Fwd: The plan"
    assert "plan.bin" in browser.find_element(By.ID, "names").text
    assert browser.find_element(By.ID, "fwdedit_attachments").is_selected()
    assert "The plan is attached." in browser.find_element(By.ID, "message").get_attribute("value")
    browser.find_element(By.ID, "to").send_keys(f"{SENDER}@tarvel.test")
    wait_page(browser, browser.find_element(By.ID, "submit").click)
    assert browser.find_element(By.ID, "sent").text == "Your message has been sent"

    _, _, msg = servers.wait_for(SENDER, "Fwd: The plan")
    files = [p for p in msg.iter_attachments() if p.get_filename() == "plan.bin"]
    assert len(files) == 1
    assert files[0].get_content() == PAYLOAD
    assert "The plan is attached." in next(msg.iter_parts()).get_content()
    assert "forwarded," in index.read_text() and "replied," not in index.read_text()


def test_a_reply_moved_away_is_marked_where_it_went(servers, browser):
    start(servers, browser, [question()])
    wait_page(browser, browser.find_element(By.LINK_TEXT, "Lunch on Friday?").click)
    wait_page(browser, browser.find_element(By.ID, "reply").click)
    browser.find_element(By.ID, "rmove").click()
    folder = Select(browser.find_element(By.ID, "dstfld"))
    folder.select_by_visible_text(next(o.text for o in folder.options if "Trash" in o.text))
    wait_page(browser, browser.find_element(By.ID, "submit").click)
    assert browser.find_element(By.ID, "sent").text == "Your message has been sent"
    servers.wait_for(SENDER, "Re: Lunch on Friday?")
    inbox, = servers.workarea.glob(f"*/{USER}@*/0/index.dat")
    trash, = servers.workarea.glob(f"*/{USER}@*/1/index.dat")
    assert "Lunch on Friday?" not in inbox.read_text()
    moved, = [line for line in trash.read_text().splitlines() if "Lunch on Friday?" in line]
    assert "replied," in moved
