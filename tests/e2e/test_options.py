"""The options page and child accounts in the browser, against the test
bed's Dovecot and Postfix: alice adds bob's POP3 account as her second
account and the next fetch brings bob's mail; a rule she adds on the page
files the next message that it names; the remember-me box logs a new
browser session in. Then the whole road of a child account: alice proves
bob's password and becomes his parent, mail to bob from an unknown sender
reaches her with the routing lines, she accepts one sender (the message
goes on to bob, the sender joins his accept list) and rejects another
(who joins his reject list), and releasing bob clears her lines from his
settings file."""

import re
import shutil
import time
import urllib.parse

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from conftest import NET_TIMEOUT, wait_new_page
from test_fetch import maildir, stored_messages, wait_stored, work_dir
from test_lists import rows, show_folder
from test_login import check, login, start_browser
from test_pages import Pages
from test_rules import drop

USERS = ("alice", "bob")
# Forwards go to the users' own addresses, which the site's mail domain makes.
SITE = {"domain": "tarvel.test", "fetch_min": "0"}


@pytest.fixture
def family(servers):
    """alice and bob without settings, their mailboxes empty."""
    def clean():
        for user in USERS:
            d = work_dir(servers, user)
            if d:
                shutil.rmtree(d)
            for sub in ("new", "cur", "tmp"):
                for p in (maildir(servers, user) / sub).iterdir():
                    p.unlink()
    clean()
    with servers.settings(SITE):
        yield
    clean()


def click(browser, by, what):
    wait_new_page(browser, browser.find_element(by, what).click)


def settings_of(servers, user):
    return (work_dir(servers, user) / "user.dat").read_text()


def first_login(browser, servers, user):
    """A new user's first login, then the inbox."""
    assert "Welcome" in login(browser, servers, user, servers.password(user))
    click(browser, By.ID, "inbox")


def type_into(browser, field_id, text):
    box = browser.find_element(By.ID, field_id)
    box.clear()
    box.send_keys(text)


def tick(browser, box_id, on=True):
    box = browser.find_element(By.ID, box_id)
    if box.is_selected() != on:
        box.click()


def save_options(browser):
    click(browser, By.ID, "saveconfig")
    assert browser.find_element(By.ID, "info").text == "Options saved"
    errors = browser.find_elements(By.ID, "error")
    assert not errors, errors[0].text


def test_a_second_account_brings_its_mail(servers, browser, family):
    b = browser
    first_login(b, servers, "alice")
    click(b, By.ID, "nav_options")
    type_into(b, "pop_name1", servers.addr)
    type_into(b, "pop_port1", str(servers.pop3_port))
    type_into(b, "pop_user1", "bob")
    type_into(b, "pop_pass1", servers.password("bob"))
    tick(b, "popall")
    save_options(b)
    # The page shows the account again, never its password.
    assert b.find_element(By.ID, "pop_user1").get_attribute("value") == "bob"
    assert servers.password("bob") not in b.page_source
    drop(servers, "bob", "for bob", sender="Sender <sender@example.org>")
    click(b, By.ID, "nav_check")
    assert ("Sender", "for bob") in rows(b)


def test_a_rule_added_on_the_page_files_the_next_fetch(servers, browser, family):
    b = browser
    first_login(b, servers, "alice")
    click(b, By.ID, "nav_folders")
    type_into(b, "newname", "Filed")
    click(b, By.ID, "fld_create")
    click(b, By.ID, "nav_options")
    Select(b.find_element(By.NAME, "r_header0")).select_by_value("From")
    b.find_element(By.NAME, "r_contains0").send_keys("boss@corp")
    Select(b.find_element(By.NAME, "r_action0")).select_by_visible_text("Move")
    Select(b.find_element(By.NAME, "r_dstfld0")).select_by_visible_text("Filed")
    save_options(b)
    assert re.search(r"^rule 0 From\tboss@corp\tMove\tFiled\t", settings_of(servers, "alice"), re.M)
    drop(servers, "alice", "report", sender="Boss <boss@corp.example>")
    drop(servers, "alice", "hello", sender="Friend <pal@home.example>")
    click(b, By.ID, "nav_check")
    assert rows(b) == [("Friend", "hello")]
    show_folder(b, "Filed")
    assert rows(b) == [("Boss", "report")]


def test_the_remember_me_box_logs_a_new_browser_session_in(servers, family, tmp_path):
    profile = tmp_path / "profile"
    first = start_browser(servers, profile)
    try:
        first_login(first, servers, "alice")
        click(first, By.ID, "nav_options")
        tick(first, "setcookie")
        save_options(first)
        names = {c["name"] for c in first.get_cookies() if c["value"]}
        assert {"tvlid", "tvlsig"} <= names
        assert first.find_element(By.ID, "setcookie").is_selected()
    finally:
        first.quit()
    second = start_browser(servers, profile)
    try:
        second.get(servers.url)
        assert "Log in to your mailbox" not in second.page_source
        href = second.find_element(By.ID, "nav_inbox").get_attribute("href")
        token = urllib.parse.parse_qs(urllib.parse.urlsplit(href).query)["utoken"][0]
        assert token.startswith("alice@")
        # Unticked, the box turns it off again.
        click(second, By.ID, "nav_options")
        tick(second, "setcookie", on=False)
        save_options(second)
        assert not re.search(r"^c: ", settings_of(servers, "alice"), re.M)
        assert check(second, servers, token).startswith("+OK")
    finally:
        second.quit()


def wait_in_inbox(browser, subject):
    """Checks mail until the subject is listed."""
    deadline = time.monotonic() + NET_TIMEOUT
    while True:
        click(browser, By.ID, "nav_check")
        if any(s == subject for _, s in rows(browser)):
            return
        assert time.monotonic() < deadline, f"no {subject!r} in {rows(browser)}"
        time.sleep(0.3)


def bob_fetches(servers, bob):
    """bob checks his mail in his own browser."""
    click(bob, By.ID, "nav_check")


def test_the_road_of_a_child_account(servers, browser, family, tmp_path):
    a = browser
    bob = start_browser(servers, tmp_path / "bob")
    try:
        first_login(bob, servers, "bob")
        first_login(a, servers, "alice")
        bob_id = f"bob@{servers.addr}"

        # alice proves bob's password and becomes his parent.
        click(a, By.ID, "nav_options")
        click(a, By.ID, "child_link")
        p = Pages(a)
        p.check("child accounts")
        type_into(a, "child_edit", "bob")
        type_into(a, "child_pass", servers.password("bob"))
        click(a, By.ID, "child_load")
        assert a.find_element(By.ID, "child_heading").text == f"Senders of {bob_id}"
        p.check("child accounts of a parent")
        assert re.search(r"^parent alice@tarvel\.test$", settings_of(servers, "bob"), re.M)
        assert re.search(rf"^ch: {re.escape(bob_id)}$", settings_of(servers, "alice"), re.M)

        # Mail to bob from a sender on neither of his lists goes to alice.
        drop(servers, "bob", "hello bob", sender="Stranger <who@else.example>")
        drop(servers, "bob", "buy now", sender="Spam <spam@bulk.example>")
        bob_fetches(servers, bob)
        assert rows(bob) == []
        wait_stored(servers, "alice", 2)
        raw = b"".join(stored_messages(servers, "alice"))
        assert re.search(rb"^X-Child-To: " + re.escape(bob_id.encode()) + rb"\r?$", raw, re.M), raw
        assert re.search(rb"^Zrflags: 1\r?$", raw, re.M), raw

        # alice accepts the first sender: the message goes on to bob.
        wait_in_inbox(a, "hello bob")
        click(a, By.LINK_TEXT, "hello bob")
        assert a.find_element(By.ID, "child_choice")
        p.check("message from a child account")
        click(a, By.ID, "child_accept")
        assert re.search(r"^af: who@else\.example$", settings_of(servers, "bob"), re.M)
        wait_stored(servers, "bob", 1)
        bob_fetches(servers, bob)
        assert rows(bob) == [("Stranger", "hello bob")]

        # ... and rejects the other.
        wait_in_inbox(a, "buy now")
        click(a, By.LINK_TEXT, "buy now")
        click(a, By.ID, "child_reject")
        assert re.search(r"^rf: spam@bulk\.example$", settings_of(servers, "bob"), re.M)
        click(a, By.ID, "nav_inbox")
        assert [s for _, s in rows(a)] == []
        assert not p.faults, p.faults

        # Releasing bob clears alice's lines from his file.
        a.get(f"{servers.url}?cmd=child_show&utoken={urllib.parse.quote(token_of(a), safe='')}")
        click(a, By.ID, "child_release")
        text = settings_of(servers, "bob")
        assert not re.search(r"^(parent|af:|rf:) ", text, re.M), text
        assert text.endswith("has_checksum 0\n")
        assert not re.search(r"^ch: ", settings_of(servers, "alice"), re.M)
        # bob's own next request reads the edited file, and he is no child.
        bob_fetches(servers, bob)
        assert "parent" not in settings_of(servers, "bob")
    finally:
        bob.quit()


def token_of(browser):
    href = browser.find_element(By.ID, "nav_inbox").get_attribute("href")
    return urllib.parse.parse_qs(urllib.parse.urlparse(href).query)["utoken"][0]
