"""The diagnostics pages through lighttpd: off unless the settings turn them
on, the test page's connections to the test bed's own Dovecot and Postfix,
the settings listing without the installation's key; the Varrow page in
the browser, saved into the user's Varrow data file; and the Varrow and
key pages under the accessibility check of the page set."""

import re
import socket
import urllib.parse

from selenium.webdriver.common.by import By

from conftest import cgi_request as request, wait_new_page
from test_pages import Pages


def row(page, label):
    """The value and result cells of a row of the test page."""
    m = re.search(rf"<tr><td>{re.escape(label)}</td><td>([^<]*)</td><td>([^<]*)</td></tr>", page)
    assert m, f"no row {label}:\n{page}"
    return m[1], m[2]


def closed_port(addr):
    """A port of the test bed's address on which nothing listens."""
    with socket.socket() as s:
        s.bind((addr, 0))
        return s.getsockname()[1]


def test_pages_are_off_unless_turned_on(servers):
    for cmd in ("showini", "test"):
        status, _, page = request(servers, "GET", "cmd=" + cmd)
        assert (status, page) == (200, ""), cmd


def test_test_page_reaches_the_servers_of_the_test_bed(servers):
    with servers.settings({"notest": "false"}):
        status, _, page = request(servers, "GET", "cmd=test")
    assert status == 200
    assert row(page, "POP Open") == (f"{servers.addr}:{servers.pop3_port}", "Succeeded")
    assert row(page, "SMTP Open") == (f"{servers.addr}:{servers.smtp_port}", "Succeeded")
    assert row(page, "Write to work area")[1] == "Succeeded"
    assert row(page, "log_file")[1] == "Succeeded"
    assert row(page, "User")[0] == "www-data"


def test_test_page_tells_a_server_that_does_not_answer(servers):
    port = closed_port(servers.addr)
    with servers.settings({"notest": "false", "smtp_port": port}):
        _, _, page = request(servers, "GET", "cmd=test")
    assert row(page, "SMTP Open") == (f"{servers.addr}:{port}", "Failed:111")
    assert row(page, "POP Open")[1] == "Succeeded"


def test_settings_listing_shows_no_key(servers):
    key = re.search(r"^hide_key (\S+)", servers.ini.read_text(), re.M)[1]
    with servers.settings({"notest": "false"}):
        _, _, page = request(servers, "GET", "cmd=showini")
    assert "<tr><td>hide_key</td><td>...</td><td>*****</td></tr>" in page
    assert key not in page
    assert f"<tr><td>pophost</td><td>...</td><td>{servers.addr}</td></tr>" in page


def log_in(servers, browser):
    """Logs alice in; the token of the session."""
    browser.get(servers.url)
    browser.find_element(By.ID, "user").send_keys("alice")
    browser.find_element(By.ID, "pass").send_keys(servers.password("alice"))
    wait_new_page(browser, browser.find_element(By.ID, "submit").click)
    token = next(c["value"] for c in browser.get_cookies() if c["name"] == "utok")
    return urllib.parse.quote(token, safe="")


def test_varrow_page_saves_the_lists_in_the_browser(servers, browser):
    token = log_in(servers, browser)
    browser.get(servers.url + "?cmd=vconf&utoken=" + token)
    assert browser.find_element(By.TAG_NAME, "h1").text == "Varrow settings"
    # Every box has its label.
    for name in ("v_report_days", "v_hold_days", "v_check_mins", "refresh", "v_offer", "v_friends",
                 "v_wild_friends", "v_hostile", "v_wild_hostile"):
        assert browser.find_elements(By.CSS_SELECTOR, f"label[for={name}]"), name
    friends = browser.find_element(By.ID, "v_friends")
    friends.clear()
    friends.send_keys("carol@example.org\n<b>dan</b>@example.org")
    hold = browser.find_element(By.ID, "v_hold_days")
    hold.clear()
    hold.send_keys("9")
    wait_new_page(browser, browser.find_element(By.ID, "savevconf").click)
    assert "Varrow settings saved" in browser.find_element(By.ID, "info").text
    files = list(servers.workarea.glob("*/alice@*/vuser.dat"))
    assert len(files) == 1, files
    data = files[0].read_bytes()
    assert b"\r\nfriend carol@example.org\r\nfriend <b>dan</b>@example.org\r\n" in data
    assert b"\r\nhold_days 9\r\n" in data
    # Shown again, the list is as saved and escaped.
    browser.get(servers.url + "?cmd=vconf&utoken=" + token)
    assert browser.find_element(By.ID, "v_friends").get_attribute("value") == \
        "carol@example.org\n<b>dan</b>@example.org\n"
    assert not browser.find_elements(By.CSS_SELECTOR, "#v_friends b")


def test_varrow_and_key_pages_pass_the_accessibility_check(servers, browser):
    token = log_in(servers, browser)
    p = Pages(browser)
    for name, query in [("Varrow settings", "cmd=vconf"), ("read a PGP section", "cmd=item_pgp&item=1&fld=0&sec=1"),
                        ("make a key", "cmd=show&page=keymake"), ("key list", "cmd=show&page=keylist"),
                        ("key list without an engine", "cmd=keylist")]:
        browser.get(f"{servers.url}?{query}&utoken={token}")
        p.check(name)
    assert "Could not get list from pgp" in browser.find_element(By.ID, "error").text
    assert not p.faults, "\n".join(f"{page}: {f}" for page, fs in p.faults.items() for f in fs)
