"""The message list in the browser: a user logs in to a mailbox of 25
messages (the demo's plain, HTML and attachment samples and 22 plain
ones), sees every subject and sender page by page at 10 a page, opens a
message, moves one to a folder of his own and deletes one to the trash."""

import shutil
from email import message_from_bytes
from email.policy import default as default_policy
from email.utils import parseaddr
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from conftest import ROOT, wait_new_page
from test_login import login

SAMPLES = ROOT / "tests" / "servers" / "samples"


def mailbox_messages():
    """The 25 messages of the mailbox, oldest first, as raw bytes."""
    raw = [p.read_bytes() for p in sorted(SAMPLES.glob("*.eml"))]
    for n in range(len(raw) + 1, 26):
        raw.append(
            f"From: Sender {n} <sender{n}@tarvel.test>\nTo: demo@tarvel.test\n"
            f"Subject: Note number {n}\nDate: Thu, 10 Dec 2026 {n - 4:02d}:00:00 +0000\n"
            f"Message-ID: <note-{n}@tarvel.test>\n\nText of note {n}.\n".encode())
    return raw


def seed_inbox(servers, user, messages):
    """Puts the messages into the user's inbox as the folder store keeps
    them; the inbox's index is then built from the files."""
    dirs = list(servers.workarea.glob(f"*/{user}@*"))
    assert len(dirs) == 1, dirs
    inbox = dirs[0] / "0"
    inbox.mkdir(exist_ok=True)
    (inbox / "index.dat").unlink(missing_ok=True)
    for i, raw in enumerate(messages, start=1):
        path = inbox / f"m_{i}.dat"
        path.write_bytes(raw.replace(b"\r\n", b"\n"))
        shutil.chown(path, "www-data", "www-data")
    shutil.chown(inbox, "www-data", "www-data")


def wait_page(browser, action):
    """Runs action (a click or a submit) and waits for the next page."""
    wait_new_page(browser, action)


def rows(browser):
    """(sender, subject) of each row of the list shown."""
    out = []
    for tr in browser.find_elements(By.CSS_SELECTOR, "#msgs tbody tr"):
        out.append((tr.find_element(By.CSS_SELECTOR, "td.from").text,
                    tr.find_element(By.CSS_SELECTOR, "td.subj").text))
    return out


def row_of(browser, subject):
    for tr in browser.find_elements(By.CSS_SELECTOR, "#msgs tbody tr"):
        if tr.find_element(By.CSS_SELECTOR, "td.subj").text == subject:
            return tr
    raise AssertionError(f"no row {subject!r}: {rows(browser)}")


def show_folder(browser, name):
    wait_page(browser, browser.find_element(By.ID, "nav_folders").click)
    wait_page(browser, browser.find_element(By.LINK_TEXT, name).click)
    assert browser.find_element(By.ID, "folder").text == name


def test_list_pages_move_and_delete(servers, browser):
    user = "demo"
    for d in servers.workarea.glob(f"*/{user}@*"):
        shutil.rmtree(d)
    # The first login makes the user; the inbox then holds the mailbox.
    assert "Welcome" in login(browser, servers, user, servers.password(user))
    messages = mailbox_messages()
    seed_inbox(servers, user, messages)
    wait_page(browser, browser.find_element(By.ID, "inbox").click)

    expected = []
    for raw in reversed(messages):  # newest first
        msg = message_from_bytes(raw, policy=default_policy)
        name, addr = parseaddr(msg["From"])
        expected.append((name or addr, msg["Subject"]))

    # Ten a page, newest first, every sender and subject as sent.
    seen = []
    for page in (1, 2, 3):
        assert f"page {page} of 3" in browser.find_element(By.ID, "counts").text
        shown = rows(browser)
        assert len(shown) == (10 if page < 3 else 5)
        seen += shown
        if page < 3:
            wait_page(browser, browser.find_element(By.ID, "older").click)
    assert seen == expected
    assert not browser.find_elements(By.ID, "older")
    assert seen[-3:] == [("Alice Example", "Agenda and logo attached"),
                         ("Bob Example", "Weekly report (HTML)"),
                         ("Alice Example", "Welcome to the demo")]

    wait_page(browser, browser.find_element(By.ID, "newer").click)
    assert rows(browser) == seen[10:20]
    wait_page(browser, browser.find_element(By.ID, "older").click)

    # The message page of the attachment sample shows its headers.
    wait_page(browser, browser.find_element(By.LINK_TEXT, "Agenda and logo attached").click)
    assert browser.find_element(By.ID, "subject").text == "Agenda and logo attached"
    assert "alice@tarvel.test" in browser.find_element(By.ID, "h_from").text
    wait_page(browser, browser.find_element(By.ID, "back").click)
    assert "page 1 of 3" in browser.find_element(By.ID, "counts").text

    # A folder of his own, and a message moved there.
    wait_page(browser, browser.find_element(By.ID, "nav_folders").click)
    browser.find_element(By.ID, "newname").send_keys("Projects")
    wait_page(browser, browser.find_element(By.ID, "fld_create").click)
    assert browser.find_element(By.LINK_TEXT, "Projects")
    wait_page(browser, browser.find_element(By.ID, "nav_inbox").click)
    row_of(browser, "Note number 24").find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
    Select(browser.find_element(By.ID, "dstfld")).select_by_visible_text("Projects")
    wait_page(browser, browser.find_element(By.ID, "movesel").click)
    assert "24 messages" in browser.find_element(By.ID, "counts").text
    assert "Note number 24" not in [s for _, s in rows(browser)]

    # One deleted goes to the trash.
    row_of(browser, "Note number 23").find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
    wait_page(browser, browser.find_element(By.ID, "delsel").click)
    assert "23 messages" in browser.find_element(By.ID, "counts").text
    assert "Note number 23" not in [s for _, s in rows(browser)]

    show_folder(browser, "Projects")
    assert rows(browser) == [("Sender 24", "Note number 24")]
    show_folder(browser, "Trash Can")
    assert ("Sender 23", "Note number 23") in rows(browser)
