"""Login and sessions in the browser against Dovecot through lighttpd: the
session holds across requests, a wrong password (W14), logout, the idle
time-out, a token from another client address (E45) and the remember-me
login after the browser has been closed and opened again."""

import http.client
import re
import time
import urllib.parse
import uuid
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

from conftest import NET_TIMEOUT, chromium_arguments, wait_new_page


# What the login form says after a refused password.
WRONG_PASSWORD = "The user name or password is wrong, please try again."


def login(browser, servers, user, password, remember=False):
    """Fills in and submits the login page; returns the text of the page
    that follows."""
    browser.get(servers.url)
    browser.find_element(By.ID, "user").send_keys(user)
    browser.find_element(By.ID, "pass").send_keys(password)
    if remember:
        browser.find_element(By.ID, "setcookie").click()
    wait_new_page(browser, browser.find_element(By.ID, "submit").click)
    return browser.find_element(By.TAG_NAME, "body").text


def check(browser, servers, token=None):
    """The session check on its own: "+OK" when the session holds."""
    url = servers.url + "?cmd=check"
    if token:
        url += "&utoken=" + urllib.parse.quote(token, safe="")
    browser.get(url)
    return browser.find_element(By.TAG_NAME, "body").text


def user_file(servers, user):
    files = list(servers.workarea.glob(f"*/{user}@*/user.dat"))
    assert len(files) == 1, files
    return files[0]


def set_user_value(servers, user, key, value):
    """Changes one line of a user's settings file (the line count stays)."""
    path = user_file(servers, user)
    text = path.read_text()
    text, n = re.subn(rf"^{key} .*$", f"{key} {value}", text, flags=re.M)
    assert n == 1, key
    path.write_text(text)


def test_session_holds_across_requests_and_logout_ends_it(servers, browser):
    login(browser, servers, "alice", servers.password("alice"))
    cookies = {c["name"]: c for c in browser.get_cookies()}
    assert cookies["utok"]["value"].startswith("alice@")
    assert cookies["utok"]["httpOnly"] and cookies["utokc"]["httpOnly"]
    assert cookies["utok"]["sameSite"] == "Lax"
    for _ in range(3):
        assert check(browser, servers).startswith("+OK")
    token = cookies["utok"]["value"]
    # A link logs nobody out: the menu's button posts the logout.
    browser.get(servers.url + "?cmd=logout&utoken=" + urllib.parse.quote(token, safe=""))
    assert "You are logged out" not in browser.find_element(By.TAG_NAME, "body").text
    assert check(browser, servers).startswith("+OK")
    browser.get(servers.url + "?cmd=list&utoken=" + urllib.parse.quote(token, safe=""))
    wait_new_page(browser, lambda: browser.find_element(By.ID, "nav_logout").click())
    assert "You are logged out" in browser.find_element(By.TAG_NAME, "body").text
    assert "utok" not in {c["name"] for c in browser.get_cookies() if c["value"]}
    # The old token no longer opens the session, with the check cookie
    # (cleared by the logout) or without it.
    assert "Cookie expired for alice@" in check(browser, servers, token)
    browser.add_cookie({"name": "utokc", "value": cookies["utokc"]["value"]})
    assert "not currently logged in" in check(browser, servers, token)


def test_failed_first_login_leaves_no_user_directory(servers, browser):
    text = login(browser, servers, "nobody-here", "whatever")
    assert WRONG_PASSWORD in text
    assert not list(servers.workarea.glob("*/nobody-here@*"))


def test_wrong_password_fails_with_w14(servers, browser):
    text = login(browser, servers, "bob", "not-" + servers.password("bob"))
    # One plain sentence on the login form, the name kept; the coded
    # lines are for a client without the form's error_do.
    assert WRONG_PASSWORD in text
    assert "W20" not in text
    assert browser.find_element(By.ID, "user").get_attribute("value") == "bob"
    assert not [c for c in browser.get_cookies() if c["name"] == "utok" and c["value"]]
    text = login(browser, servers, "bob", servers.password("bob"))
    assert "W14" not in text
    assert check(browser, servers).startswith("+OK")


def test_idle_time_out(servers, browser):
    login(browser, servers, "alice", servers.password("alice"))
    assert check(browser, servers).startswith("+OK")
    # Two hours without a request: the stored time of the last write moves back.
    set_user_value(servers, "alice", "log_time", int(time.time()) - 7200)
    text = check(browser, servers)
    assert "Login timed out after 120 mins, please login again" in text


def test_token_from_another_client_address_fails_with_e45(servers, browser):
    login(browser, servers, "alice", servers.password("alice"))
    assert check(browser, servers).startswith("+OK")
    cookie = "; ".join(f"{c['name']}={c['value']}" for c in browser.get_cookies())
    # The same cookies sent from another loopback address.
    conn = http.client.HTTPConnection(servers.addr, int(servers.env["TARVEL_HTTP_PORT"]),
                                      timeout=NET_TIMEOUT, source_address=("127.5.5.5", 0))
    path = urllib.parse.urlsplit(servers.url).path
    conn.request("GET", path + "?cmd=check", headers={"Cookie": cookie})
    body = conn.getresponse().read().decode("utf-8", "replace")
    conn.close()
    assert "E45 Already connected from another machine" in body
    assert "127.5.5.5" in body
    # The session itself is untouched for the browser that owns it.
    assert check(browser, servers).startswith("+OK")


def start_browser(servers, profile):
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for arg in chromium_arguments(servers, profile):
        opts.add_argument(arg)
    service = Service("/usr/bin/chromedriver", log_path=str(profile.parent / "chromedriver.log"))
    driver = webdriver.Chrome(service=service, options=opts)
    driver.set_page_load_timeout(NET_TIMEOUT)
    return driver


def test_remember_me_logs_in_after_the_browser_restarts(servers, tmp_path):
    profile = tmp_path / "profile"
    first = start_browser(servers, profile)
    try:
        # A new user's first login shows the new-user page before anything
        # else; the remember-me pair comes with an existing user's login.
        login(first, servers, "catchall", servers.password("catchall"))
        page = login(first, servers, "catchall", servers.password("catchall"), remember=True)
        names = {c["name"] for c in first.get_cookies() if c["value"]}
        assert {"tvlid", "tvlsig"} <= names, page
    finally:
        first.quit()

    second = start_browser(servers, profile)
    try:
        # No command: the login page, which logs in by the remember-me pair
        # and shows the page the query names.
        second.get(servers.url + "?page=newuser")
        assert "Log in to your mailbox" not in second.page_source
        form = second.find_element(By.ID, "logout").find_element(By.XPATH, "./ancestor::form")
        token = form.find_element(By.NAME, "utoken").get_attribute("value")
        assert token.startswith("catchall@")
        assert check(second, servers, token).startswith("+OK")
    finally:
        second.quit()

    # A forged signature is refused and turns the remember-me login off.
    third = start_browser(servers, tmp_path / "other")
    try:
        third.get(servers.url)
        third.add_cookie({"name": "tvlid", "value": "catchall@" + servers.addr})
        third.add_cookie({"name": "tvlsig", "value": "12345"})
        third.get(servers.url)
        assert "Log in to your mailbox" in third.page_source
    finally:
        third.quit()
    assert not re.search(r"^c: ", user_file(servers, "catchall").read_text(), re.M)


def post(servers, fields, cookie=None, query=""):
    """One form POST straight to the program (no browser); the status,
    the Set-cookie lines and the page."""
    conn = http.client.HTTPConnection(servers.addr, int(servers.env["TARVEL_HTTP_PORT"]),
                                      timeout=NET_TIMEOUT)
    path = urllib.parse.urlsplit(servers.url).path + (("?" + query) if query else "")
    headers = {"Content-Type": "application/x-www-form-urlencoded"}
    if cookie:
        headers["Cookie"] = cookie
    conn.request("POST", path, body=urllib.parse.urlencode(fields), headers=headers)
    resp = conn.getresponse()
    out = (resp.status, resp.msg.get_all("Set-cookie") or [],
           resp.read().decode("utf-8", "replace"))
    conn.close()
    return out


def login_page_code(browser, servers):
    browser.get(servers.url + "?cmd=flogin")
    return browser.find_element(By.NAME, "tcode").get_attribute("value")


def test_same_login_page_twice_after_logout_is_refused(servers, browser):
    pw = servers.password("alice")
    code = login_page_code(browser, servers)
    _, cookies, _ = post(servers, {"cmd": "login", "user": "alice", "pass": pw, "tcode": code})
    token = next(c for c in cookies if c.startswith("utok=")).split(";")[0][5:]
    post(servers, {"logout": "Log out", "utoken": token},
         cookie="; ".join(c.split(";")[0] for c in cookies))
    # The page submitted again once logged out: E6, and no session.
    _, cookies, page = post(servers, {"cmd": "login", "user": "alice", "pass": pw, "tcode": code})
    assert "E6: Cached login page for alice@" in page
    assert not [c for c in cookies if c.startswith("utok=") and not c.startswith("utok=;")]
    # A login page without its code: E5.
    _, _, page = post(servers, {"cmd": "login", "user": "alice", "pass": pw})
    assert "E5: xcached login page for alice@" in page
    # A fresh login page still works.
    _, cookies, page = post(servers, {"cmd": "login", "user": "alice", "pass": pw,
                                      "tcode": login_page_code(browser, servers)})
    assert any(c.startswith("utok=alice@") for c in cookies)


def test_wrong_password_of_an_existing_user_changes_nothing(servers, browser):
    login(browser, servers, "bob", servers.password("bob"))
    assert check(browser, servers).startswith("+OK")
    before = user_file(servers, "bob").read_text()
    other = start_browser(servers, Path(browser.capabilities["chrome"]["userDataDir"]).parent / "x")
    try:
        text = login(other, servers, "bob", "wrong")
        assert WRONG_PASSWORD in text
        assert "W15" not in text
    finally:
        other.quit()
    # A login that proved nothing neither logs bob out nor takes his stored
    # password: his session and his settings file are as they were.
    assert check(browser, servers).startswith("+OK")
    assert user_file(servers, "bob").read_text() == before


def test_login_as_second_command_starts_from_a_clean_record(servers, browser):
    login(browser, servers, "alice", servers.password("alice"))
    login(browser, servers, "alice", servers.password("alice"))
    alice_before = user_file(servers, "alice").read_text()
    login(browser, servers, "bob", servers.password("bob"))
    bob_before = int(re.search(r"^last_login (\d+)", user_file(servers, "bob").read_text(), re.M)[1])
    login(browser, servers, "alice", servers.password("alice"))
    time.sleep(1.1)
    cookie = "; ".join(f"{c['name']}={c['value']}" for c in browser.get_cookies())
    # Alice's session runs a first command, then a login of bob as the
    # second command.
    conn = http.client.HTTPConnection(servers.addr, int(servers.env["TARVEL_HTTP_PORT"]),
                                      timeout=NET_TIMEOUT)
    q = urllib.parse.urlencode({"cmd": "check", "process": "login", "user": "bob",
                                "pass": servers.password("bob"), "page": "newuser"})
    conn.request("GET", urllib.parse.urlsplit(servers.url).path + "?" + q,
                 headers={"Cookie": cookie})
    resp = conn.getresponse()
    resp.read()
    conn.close()
    alice_after = user_file(servers, "alice").read_text()
    assert "\tbob\t" not in alice_after
    assert re.search(r"^pophost 0 [^\t]*\talice\t", alice_after, re.M)
    bob = user_file(servers, "bob").read_text()
    assert re.search(r"^pophost 0 [^\t]*\tbob\t", bob, re.M)
    assert "\talice\t" not in bob
    # bob's login did run, as the second command.
    assert int(re.search(r"^last_login (\d+)", bob, re.M)[1]) > bob_before
    # Alice's own session is where it was.
    assert check(browser, servers).startswith("+OK")
    assert alice_before.count("\n") == alice_after.count("\n")


def test_frames_login_and_wap_logout_redirect(servers, browser):
    pw = servers.password("bob")
    login(browser, servers, "bob", pw)  # bob exists: the frame set is the first page
    _, cookies, page = post(servers, {"cmd": "loginframe", "user": "bob", "pass": pw,
                                      "tcode": login_page_code(browser, servers)})
    assert "<frameset" in page
    token = next(c for c in cookies if c.startswith("utok=")).split(";")[0][5:]
    jar = "; ".join(c.split(";")[0] for c in cookies)
    conn = http.client.HTTPConnection(servers.addr, int(servers.env["TARVEL_HTTP_PORT"]),
                                      timeout=NET_TIMEOUT)
    body = urllib.parse.urlencode({"utoken": token, "url": "http://wap.example/bye"})
    conn.request("POST", urllib.parse.urlsplit(servers.url).path + "?cmd=lg", body=body,
                 headers={"Cookie": jar, "Content-Type": "application/x-www-form-urlencoded"})
    resp = conn.getresponse()
    resp.read()
    conn.close()
    assert resp.getheader("Content-type", "").startswith("text/vnd.wap.wml")
    assert resp.getheader("Location") == "http://wap.example/bye"
    assert re.search(r"^last_login 0$", user_file(servers, "bob").read_text(), re.M)


def test_password_changed_through_poppassd_no_longer_logs_in(servers):
    user = "tvpass"
    old = servers.password(user)
    new = "changed-" + uuid.uuid4().hex[:8]

    def logs_in(password):
        _, cookies, page = post(servers, {"cmd": "login", "user": user, "pass": password})
        return any(c.startswith(f"utok={user}@") for c in cookies), page

    # The settings file now holds the old password.
    assert logs_in(old)[0]
    answers = servers.poppassd([f"user {user}", f"pass {old}", f"newpass {new}", "quit"])
    assert [a[:3] for a in answers] == ["200"] * 5, answers
    try:
        # The stored copy no longer stands in: Dovecot has the last word.
        ok, page = logs_in(old)
        assert not ok
        assert WRONG_PASSWORD in page
        assert logs_in(new)[0]
    finally:
        back = servers.poppassd([f"user {user}", f"pass {new}", f"newpass {old}", "quit"])
        assert [a[:3] for a in back] == ["200"] * 5, back
    assert logs_in(old)[0]
