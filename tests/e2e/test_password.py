"""The password page in the browser against the test bed's poppassd: the
change reaches the system account, after which Dovecot takes only the new
password, the stored copy is the new one, and a wrong old password is
refused with the server's words and changes nothing. The page and its
refusal pass the accessibility check of the page set.

The user is tvpass, the test bed's system account for poppassd (the users
of Dovecot's password file are no accounts poppassd can change)."""

import re
import socket
import uuid

from selenium.webdriver.common.by import By

from conftest import wait_new_page
from test_login import login, user_file
from test_pages import Pages


def dead_port(servers):
    """A port of the test bed's address on which nothing listens."""
    with socket.socket() as s:
        s.bind((servers.addr, 0))
        return s.getsockname()[1]


def change_password(browser, old, new, pages=None):
    """From any page with the menu: the password page, filled in and
    submitted; returns the text of the page that follows."""
    wait_new_page(browser, browser.find_element(By.ID, "nav_password").click)
    assert "Change password" in browser.find_element(By.TAG_NAME, "h1").text
    if pages:
        pages.check("password")
    browser.find_element(By.ID, "old_pass").send_keys(old)
    browser.find_element(By.ID, "new_pass1").send_keys(new)
    browser.find_element(By.ID, "new_pass2").send_keys(new)
    wait_new_page(browser, browser.find_element(By.ID, "do_ch_pass").click)
    return browser.find_element(By.TAG_NAME, "body").text


def slot0(servers, user):
    return re.search(r"^pophost 0 .*$", user_file(servers, user).read_text(), re.M).group(0)


def test_password_change_then_dovecot_takes_only_the_new_one(servers, browser):
    user = "tvpass"
    old = servers.password(user)
    new = "page-" + uuid.uuid4().hex[:8]
    pages = Pages(browser)
    login(browser, servers, user, old)
    try:
        text = change_password(browser, old, new, pages)
        assert "Password change succeeded" in text
        assert servers.pop3_login_ok(user, new)
        assert not servers.pop3_login_ok(user, old)
        # With no POP3 server to ask, only the stored copy can let a login in.
        with servers.settings({"port": dead_port(servers)}):
            browser.delete_all_cookies()
            assert "The user name or password is wrong" in login(browser, servers, user, old)
            browser.delete_all_cookies()
            assert "Log out" in login(browser, servers, user, new)

        # A wrong old password: poppassd's refusal, and nothing stored.
        before = slot0(servers, user)
        text = change_password(browser, "not-" + new, "other-" + new)
        assert "Change password failed. Error Incorrect Username/Password (" in text
        pages.check("password refused")
        assert slot0(servers, user) == before
        assert servers.pop3_login_ok(user, new)
    finally:
        back = servers.poppassd([f"user {user}", f"pass {new}", f"newpass {old}", "quit"])
        if back[-1].startswith("500"):
            back = servers.poppassd([f"user {user}", f"pass {old}", "quit"])
    assert servers.pop3_login_ok(user, old), back
    assert not pages.faults, "\n".join(f"{page}: {f}" for page, fs in pages.faults.items() for f in fs)
