"""Every page of the page set as a person meets it in the browser: axe-core
finds no critical or serious fault in it, light or dark; it has a skip
link, the menu before its heading, a <main> and a title; nothing in it is
wider than a 360 px screen. Along the way: the list rows say what their
marks mean, a wrong password and an ended session are told on the login
form, a delete says where the message went, and a compose that cannot go
keeps what was written."""

import shutil
import urllib.parse

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from conftest import axe_violations, color_scheme, wait_new_page
from test_lists import SAMPLES, seed_inbox
from test_login import login

USER = "alice"
REMOTE = (b"From: Carol Example <carol@tarvel.test>\nTo: alice@tarvel.test\n"
          b"Subject: Pictures from the trip\nDate: Wed, 09 Dec 2026 10:00:00 +0000\n"
          b"Message-ID: <remote-1@tarvel.test>\nMIME-Version: 1.0\n"
          b"Content-Type: text/html; charset=utf-8\n\n"
          b"<p>Here they are:</p><p><img src=\"http://127.0.0.1:1/trip.png\" width=\"40\" height=\"30\"></p>\n")

# The structure every page has, read in the page.
STRUCTURE = """
const main = document.querySelectorAll('main');
const nav = document.querySelector('nav');
const h1 = document.querySelector('h1');
const first = document.querySelector('body a, body input, body button, body select, body textarea');
return {
  mains: main.length,
  nav: !!nav,
  skip: !!first && first.classList.contains('skip') && first.getAttribute('href') === '#main',
  title: document.title.trim(),
  nav_before_h1: !!(nav && h1 && (nav.compareDocumentPosition(h1) & Node.DOCUMENT_POSITION_FOLLOWING)),
  h1_in_main: !!(h1 && h1.closest('main')),
};
"""


class Pages:
    """Checks each page shown and gathers what is wrong, page by page."""

    def __init__(self, browser):
        self.browser = browser
        self.faults = {}

    def check(self, name):
        b = self.browser
        s = b.execute_script(STRUCTURE)
        wrong = []
        if s["mains"] != 1:
            wrong.append(f"{s['mains']} <main>")
        if not s["nav"]:
            wrong.append("no <nav>")
        if not s["skip"]:
            wrong.append("the first control is not the skip link")
        if not s["title"]:
            wrong.append("no title")
        if not s["nav_before_h1"] or not s["h1_in_main"]:
            wrong.append("the heading is not after the menu, in <main>")
        for scheme in ("light", "dark"):
            color_scheme(b, scheme)
            wrong += [f"{scheme}: {v}" for v in axe_violations(b)]
        color_scheme(b, "light")
        # A small telephone: nothing may need sideways scrolling.
        size = b.get_window_size()
        b.set_window_size(360, 740)
        over = b.execute_script("return document.documentElement.scrollWidth - window.innerWidth")
        b.set_window_size(size["width"], size["height"])
        if over > 0:
            wrong.append(f"{over} px wider than a 360 px screen")
        if wrong:
            self.faults[name] = wrong
        return s["title"]


def fresh_user(servers):
    for d in servers.workarea.glob(f"*/{USER}@*"):
        shutil.rmtree(d)


def token_of(browser):
    href = browser.find_element(By.ID, "nav_inbox").get_attribute("href")
    return urllib.parse.parse_qs(urllib.parse.urlparse(href).query)["utoken"][0]


def click(browser, by, what):
    wait_new_page(browser, browser.find_element(by, what).click)


def open_message(browser, subject):
    click(browser, By.ID, "nav_inbox")
    click(browser, By.LINK_TEXT, subject)


def test_every_page_passes_the_accessibility_check(servers, browser):
    b = browser
    p = Pages(b)
    fresh_user(servers)

    b.get(servers.url)
    p.check("login")

    # A wrong password: one plain sentence on the login form, the name kept.
    login(b, servers, USER, "not-the-password")
    assert b.find_element(By.ID, "login")
    assert b.find_element(By.ID, "error").text == "The user name or password is wrong, please try again."
    assert b.find_element(By.ID, "user").get_attribute("value") == USER
    p.check("login error")

    # The form of that page logs in.
    b.find_element(By.ID, "pass").send_keys(servers.password(USER))
    click(b, By.ID, "submit")
    assert b.find_element(By.ID, "welcome")
    p.check("welcome")

    seed_inbox(servers, USER, [f.read_bytes() for f in sorted(SAMPLES.glob("*.eml"))] + [REMOTE])
    click(b, By.ID, "inbox")
    token = token_of(b)
    assert b.find_element(By.ID, "folder").text == "Inbox"
    assert b.title.startswith("Inbox")
    p.check("inbox")

    for subject, name in [("Welcome to the demo", "message plain"), ("Weekly report (HTML)", "message HTML"),
                          ("Agenda and logo attached", "message with attachments")]:
        open_message(b, subject)
        p.check(name)
    open_message(b, "Pictures from the trip")
    b.get(b.current_url + "&v_exec=on")
    assert b.find_element(By.CSS_SELECTOR, "#body img").get_attribute("alt") == ""
    p.check("message remote images on")

    click(b, By.ID, "reply")
    assert b.title.startswith("Reply")
    p.check("reply")
    b.back()
    click(b, By.ID, "forward")
    p.check("forward")
    b.back()
    click(b, By.ID, "forward_edit")
    assert b.title.startswith("Forward with changes")
    p.check("forward with changes")

    click(b, By.ID, "nav_compose")
    p.check("compose")
    # Nothing in To: the page says so and keeps what was written.
    b.find_element(By.ID, "subject").send_keys("Draft kept")
    b.find_element(By.ID, "message").send_keys("Every word of it.")
    click(b, By.ID, "submit")
    assert "To: must be specified" in b.find_element(By.ID, "error").text
    assert b.find_element(By.ID, "subject").get_attribute("value") == "Draft kept"
    assert b.find_element(By.ID, "message").get_attribute("value") == "Every word of it."
    p.check("compose with what is missing")
    b.find_element(By.ID, "to").send_keys(f"{USER}@tarvel.test")
    with servers.settings({"domain": "tarvel.test"}):
        click(b, By.ID, "submit")
    assert b.find_element(By.ID, "sent").text == "Your message has been sent"
    p.check("sent")
    servers.wait_for(USER, "Draft kept")

    click(b, By.ID, "nav_options")
    assert b.title.startswith("Options")
    p.check("options")
    click(b, By.ID, "child_link")
    p.check("child accounts")

    click(b, By.ID, "nav_books")
    assert b.title.startswith("Address books")
    p.check("address books")
    b.find_element(By.ID, "abook_edit").send_keys("home")
    b.find_element(By.ID, "abook").send_keys("team = a@tarvel.test, b@tarvel.test")
    click(b, By.ID, "save")
    assert b.find_element(By.ID, "msg").text == "Address book home saved"
    p.check("address book saved")

    click(b, By.ID, "nav_folders")
    p.check("folders")
    # An error of a session's request.
    Select(b.find_element(By.ID, "del_fld")).select_by_index(0)
    click(b, By.ID, "fld_delete")
    assert "Cannot delete that folder" in b.find_element(By.ID, "error").text
    p.check("error")

    # A delete says where the message went, with the way there.
    click(b, By.ID, "nav_inbox")
    b.find_element(By.CSS_SELECTOR, "input[aria-label='Select: Welcome to the demo']").click()
    click(b, By.ID, "delsel")
    note = b.find_element(By.ID, "trash_note")
    assert note.text == "The message was moved to Trash Can."
    p.check("inbox after a delete")
    click(b, By.ID, "trash_link")
    assert b.find_element(By.ID, "folder").text == "Trash Can"
    p.check("trash")
    click(b, By.ID, "nav_folders")
    click(b, By.ID, "empty_trash")
    p.check("empty the trash")

    click(b, By.ID, "nav_logout")
    p.check("logout")
    # The ended session, on the login form.
    b.get(f"{servers.url}?cmd=list&fld=0&utoken={urllib.parse.quote(token, safe='')}")
    assert "Cookie expired for alice@" in b.find_element(By.ID, "error").text
    assert b.find_element(By.ID, "login")
    p.check("session ended")
    b.get(f"{servers.url}?cmd=show&page=x")
    p.check("error without a session")

    assert not p.faults, "\n".join(f"{page}: {f}" for page, fs in p.faults.items() for f in fs)


def test_list_rows_say_what_their_marks_mean(servers, browser):
    b = browser
    fresh_user(servers)
    login(b, servers, USER, servers.password(USER))
    # The attachment's flag word, as the fetch would have stored it.
    raw = [f.read_bytes() for f in sorted(SAMPLES.glob("*.eml"))]
    raw = [(b"Tarvel_flags: file,\n" + r) if b"multipart/mixed" in r else r for r in raw]
    seed_inbox(servers, USER, raw)
    click(b, By.ID, "inbox")
    assert b.find_element(By.CSS_SELECTOR, "#msgs caption").get_attribute("textContent") == "Messages in Inbox"
    assert b.find_element(By.CSS_SELECTOR, "#msgs thead th").get_attribute("textContent") == "Select"

    def row(subject):
        box = b.find_element(By.CSS_SELECTOR, f"input[aria-label='Select: {subject}']")
        return box.find_element(By.XPATH, "./ancestor::tr")

    attached = row("Agenda and logo attached")
    marks = attached.find_element(By.CSS_SELECTOR, ".mark .vh").get_attribute("textContent").split()
    assert marks == ["Unread", "Attachment"]
    plain = row("Welcome to the demo")
    assert plain.find_element(By.CSS_SELECTOR, ".mark .vh").get_attribute("textContent").split() == ["Unread"]
    # A visible mark beside the words for a screen reader.
    dot = b.execute_script("return getComputedStyle(arguments[0], '::before').width",
                           plain.find_element(By.CSS_SELECTOR, ".mark"))
    assert dot != "auto" and float(dot.rstrip("px")) > 0
    when = plain.find_element(By.CSS_SELECTOR, "time")
    assert when.get_attribute("datetime").endswith("Z") and when.text.count(" ") == 2
    sizes = [r.find_element(By.CSS_SELECTOR, "td.num").text for r in b.find_elements(By.CSS_SELECTOR, "#msgs tbody tr")]
    assert all(s.endswith((" bytes", " KB")) for s in sizes), sizes
    assert any(s.endswith(" bytes") for s in sizes), sizes

    # A message read loses the unread words.
    click(b, By.LINK_TEXT, "Welcome to the demo")
    click(b, By.ID, "back")
    assert row("Welcome to the demo").find_element(By.CSS_SELECTOR, ".mark .vh").get_attribute("textContent").strip() == ""

    # The keyboard meets the skip link first, with a ring that shows.
    b.find_element(By.TAG_NAME, "body").send_keys(Keys.TAB)
    focused = b.switch_to.active_element
    assert focused.get_attribute("class") == "skip"
    ring = b.execute_script("const s = getComputedStyle(arguments[0]); return [s.outlineStyle, s.outlineWidth]",
                            focused)
    assert ring[0] == "solid" and float(ring[1].rstrip("px")) >= 2
    # The page uses the width of a large window.
    width = b.execute_script("return document.querySelector('main').getBoundingClientRect().width")
    b.set_window_size(1280, 900)
    wide = b.execute_script("return document.querySelector('main').getBoundingClientRect().width")
    assert wide >= 1200 and wide >= width


def test_a_recipient_that_is_no_address_is_refused(servers, browser):
    b = browser
    fresh_user(servers)
    login(b, servers, USER, servers.password(USER))
    click(b, By.ID, "inbox")
    click(b, By.ID, "nav_compose")
    to = b.find_element(By.ID, "to")
    # A text field, which takes nicknames and local names too.
    assert to.get_attribute("type") == "text" and to.get_attribute("inputmode") == "email"
    # The browser's own check is left aside, as a client without one would.
    b.execute_script("document.getElementById('send').noValidate = true")
    to.send_keys("not an address")
    b.find_element(By.ID, "subject").send_keys("Never sent")
    b.find_element(By.ID, "message").send_keys("x")
    with servers.settings({"domain": "tarvel.test"}):
        click(b, By.ID, "submit")
    assert b.find_element(By.ID, "error").text == "Send failed: not an address is not a mail address"
    assert b.find_element(By.ID, "to").get_attribute("value") == "not an address"
    assert b.find_element(By.ID, "subject").get_attribute("value") == "Never sent"
    with pytest.raises(AssertionError):
        servers.wait_for(servers.catchall, "Never sent", timeout=3)


def note(n, sender, subject, day, size):
    """A message of about size bytes from sender, on day n of December."""
    head = (f"From: {sender} <{sender.lower()}@tarvel.test>\nTo: alice@tarvel.test\nSubject: {subject}\n"
            f"Date: {day:02d} Dec 2026 10:00:00 +0000\nMessage-ID: <sort-{n}@tarvel.test>\n\n")
    return (head + "x" * max(size - len(head), 1) + "\n").encode()


def test_the_column_headings_sort_the_list(servers, browser):
    b = browser
    fresh_user(servers)
    login(b, servers, USER, servers.password(USER))
    # Each column orders these four differently.
    seed_inbox(servers, USER, [note(1, "Dora", "Budget", 3, 300), note(2, "Adam", "Minutes", 1, 5000),
                               note(3, "Carl", "Agenda", 4, 50), note(4, "Bea", "Zoo trip", 2, 1500)])
    click(b, By.ID, "inbox")

    def subjects():
        return [td.text for td in b.find_elements(By.CSS_SELECTOR, "#msgs tbody td.subj")]

    def sorted_columns():
        return {th.text.strip(): th.get_attribute("aria-sort")
                for th in b.find_elements(By.CSS_SELECTOR, "#msgs thead th[aria-sort]")}

    by_from = ["Minutes", "Zoo trip", "Agenda", "Budget"]
    by_subject = ["Agenda", "Budget", "Minutes", "Zoo trip"]
    newest = ["Agenda", "Budget", "Zoo trip", "Minutes"]
    largest = ["Minutes", "Zoo trip", "Budget", "Agenda"]
    for button, order, column, direction in [
            ("sort_from", by_from, "From", "ascending"),
            ("sort_from", by_from[::-1], "From", "descending"),
            ("sort_subject", by_subject, "Subject", "ascending"),
            ("sort_date", newest, "Date", "descending"),
            ("sort_date", newest[::-1], "Date", "ascending"),
            ("sort_size", largest, "Size", "descending"),
            ("sort_size", largest[::-1], "Size", "ascending")]:
        click(b, By.ID, button)
        assert b.find_element(By.ID, "folder").text == "Inbox", button
        assert not b.find_elements(By.ID, "error"), b.find_element(By.ID, "error").text
        assert subjects() == order, (button, direction)
        # The arrow is drawn, not read: the column's name stays its text.
        assert sorted_columns() == {column: direction}, button

    # The order is the user's: it holds on the next visit, and the options
    # page shows it.
    click(b, By.ID, "nav_inbox")
    assert subjects() == largest[::-1]
    assert sorted_columns() == {"Size": "ascending"}
    click(b, By.ID, "nav_options")
    chosen = Select(b.find_element(By.ID, "sort_on")).first_selected_option
    assert (chosen.get_attribute("value"), chosen.text) == ("bytes:", "Size, smallest first")

    # On a small screen the headings stay, as a line of sort buttons.
    click(b, By.ID, "nav_inbox")
    b.set_window_size(360, 740)
    button = b.find_element(By.ID, "sort_subject")
    assert button.is_displayed() and button.size["width"] > 20
    click(b, By.ID, "sort_subject")
    assert subjects() == by_subject


def test_the_pages_of_diagnostics_and_of_the_message_buttons(servers, browser):
    b = browser
    p = Pages(b)
    # The diagnostics pages are written by the program, not from templates.
    with servers.settings({"notest": "false"}):
        for cmd, heading in [("showini", "Config Settings for"), ("test", "Test Results for")]:
            b.get(f"{servers.url}?cmd={cmd}")
            assert heading in b.find_element(By.TAG_NAME, "h1").text
            p.check(f"diagnostics {cmd}")

    fresh_user(servers)
    login(b, servers, USER, servers.password(USER))
    seed_inbox(servers, USER, [f.read_bytes() for f in sorted(SAMPLES.glob("*.eml"))])
    open_message(b, "Welcome to the demo")
    click(b, By.ID, "addfrom")
    assert b.find_element(By.ID, "msg").text.startswith("Added Alice Example")
    assert b.find_element(By.ID, "subject").text == "Welcome to the demo"
    p.check("message after remembering its sender")
    click(b, By.ID, "reject")
    p.check("the page after rejecting a sender")
    assert "Welcome to the demo" not in [a.text for a in b.find_elements(By.CSS_SELECTOR, "#msgs td.subj a")]

    assert not p.faults, "\n".join(f"{page}: {f}" for page, fs in p.faults.items() for f in fs)
