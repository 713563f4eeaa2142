"""The auto-login hand-off in the browser between the test bed's two
installations (two ports of one lighttpd, two work areas, the first writing
its pass files into the second's): alice, logged in on the first, is logged
in on the second by the redirect alone; the pass file is gone after that
one use, and the same link does not log in a second time.

The button is a page of the site's own (installations add one where their
partner is configured): a form that posts `send_auto_login` with the
session token."""

import urllib.parse

from selenium.webdriver.common.by import By

from conftest import wait_new_page
from test_login import login

HANDOFF_PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Partner</title></head><body>
<form method="post" action="%%action%%" id="handoff">
<input type="hidden" name="cmd" value="send_auto_login">
<input type="hidden" name="n" value="1">
<input type="hidden" name="utoken" value="%%utoken%%">
<input type="submit" id="go" value="To the partner site">
</form></body></html>
"""


def test_alice_is_handed_to_the_second_installation_once(servers, browser):
    page = servers.dir / "templates" / "handoff_e2e.tpl"
    page.write_text(HANDOFF_PAGE)
    work2 = servers.dir / "work2"
    try:
        assert "Log out" in login(browser, servers, "alice", servers.password("alice"))
        token = next(c["value"] for c in browser.get_cookies() if c["name"] == "utok")
        browser.get(servers.url + "?cmd=show&page=handoff_e2e&utoken=" + urllib.parse.quote(token, safe=""))
        wait_new_page(browser, browser.find_element(By.ID, "go").click)

        # The browser followed the redirect to the second installation, which
        # logged alice in (the cookies of both share the host: the second's
        # now stand).
        link = browser.current_url
        parts = urllib.parse.urlsplit(link)
        assert parts.port == int(servers.env["TARVEL_HTTP2_PORT"]), link
        query = urllib.parse.parse_qs(parts.query)
        assert query["cmd"] == ["auto_login"] and query["user"] == ["alice"], link
        assert query["pass_file"][0].startswith("pf_")
        cookies = {c["name"]: c["value"] for c in browser.get_cookies()}
        assert cookies["utok"].startswith("alice@"), cookies
        text = browser.find_element(By.TAG_NAME, "body").text
        assert "User login error" not in text
        assert list(work2.glob("*/alice@*/user.dat"))
        assert not list(work2.glob("pf_*"))

        # The same link again: its pass file is used up.
        browser.delete_all_cookies()
        browser.get(link)
        text = browser.find_element(By.TAG_NAME, "body").text
        assert "You must enter a password" in text
        assert "utok" not in {c["name"] for c in browser.get_cookies()}
    finally:
        page.unlink()
