"""Address books in the browser against the test bed: a book made on the
address-book page, whose nickname stands for two addresses, is composed to
and the message that Postfix delivers to both mailboxes names both in its
To (parsed with Python's email package); a bare local name gets the mail
domain; a recipient is chosen from the recent addresses; the sender of an
opened message goes into a book from the message page; one user reads
another's group book."""

import shutil
import uuid
from email.utils import getaddresses

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from conftest import wait_new_page
from test_lists import seed_inbox
from test_login import login

DOMAIN = {"domain": "tarvel.test"}


@pytest.fixture(autouse=True)
def mail_domain(servers):
    """Local names, and the user's own address, in the test bed's domain."""
    with servers.settings(DOMAIN):
        yield


def click(browser, by, what):
    wait_new_page(browser, browser.find_element(by, what).click)


def start(servers, browser, user):
    for d in servers.workarea.glob(f"*/{user}@*"):
        shutil.rmtree(d)
    assert "Welcome" in login(browser, servers, user, servers.password(user))


def fill(browser, element_id, text):
    field = browser.find_element(By.ID, element_id)
    field.clear()
    field.send_keys(text)


def save_book(browser, name, text):
    click(browser, By.ID, "nav_books")
    fill(browser, "abook_edit", name)
    fill(browser, "abook", text)
    click(browser, By.ID, "save")
    assert browser.find_element(By.ID, "msg").text == f"Address book {name} saved"


def send(browser, subject, to="", pick=None):
    """Composes and sends; `pick` is the value chosen from the pick list."""
    click(browser, By.ID, "nav_compose")
    if to:
        browser.find_element(By.ID, "to").send_keys(to)
    if pick is not None:
        Select(browser.find_element(By.ID, "tolist")).select_by_value(pick)
    browser.find_element(By.ID, "subject").send_keys(subject)
    browser.find_element(By.ID, "message").send_keys("Hello from the address book.")
    click(browser, By.ID, "submit")
    assert browser.find_element(By.ID, "sent").text == "Your message has been sent"


def to_of(msg):
    return [a for _, a in getaddresses(msg.get_all("To", []))]


def test_a_nickname_reaches_every_address_it_stands_for(servers, browser):
    start(servers, browser, "alice")
    save_book(browser, "home", "pals = bob@tarvel.test, catchall@tarvel.test\nsolo = bob@tarvel.test")
    assert browser.find_element(By.ID, "abook").get_attribute("value") == (
        "pals = bob@tarvel.test, catchall@tarvel.test\nsolo = bob@tarvel.test\n")

    subject = f"For the pals {uuid.uuid4().hex[:8]}"
    send(browser, subject, to="pals")
    for user in ("bob", "catchall"):
        _, _, msg = servers.wait_for(user, subject)
        assert to_of(msg) == ["bob@tarvel.test", "catchall@tarvel.test"]

    # A bare local name gets the mail domain.
    subject = f"Local name {uuid.uuid4().hex[:8]}"
    send(browser, subject, to="bob")
    _, _, msg = servers.wait_for("bob", subject)
    assert to_of(msg) == ["bob@tarvel.test"]


def test_a_recipient_chosen_from_the_recent_addresses(servers, browser):
    start(servers, browser, "alice")
    click(browser, By.ID, "nav_books")
    fill(browser, "toedit", "Bob Example <bob@tarvel.test>\ncatchall@tarvel.test")
    click(browser, By.ID, "save")
    assert browser.find_element(By.ID, "toedit").get_attribute("value") == (
        "Bob Example <bob@tarvel.test>\ncatchall@tarvel.test\n")

    subject = f"Picked {uuid.uuid4().hex[:8]}"
    send(browser, subject, pick="Bob Example <bob@tarvel.test>")
    _, _, msg = servers.wait_for("bob", subject)
    assert getaddresses(msg.get_all("To")) == [("Bob Example", "bob@tarvel.test")]


def test_the_sender_of_a_message_goes_into_a_book(servers, browser):
    start(servers, browser, "alice")
    save_book(browser, "auto", "first = first@tarvel.test")
    box = browser.find_element(By.ID, "autoadda")
    if not box.is_selected():
        box.click()
    Select(browser.find_element(By.ID, "add_book")).select_by_value("auto")
    click(browser, By.ID, "save")

    seed_inbox(servers, "alice", [b"From: Carol Example <carol@tarvel.test>\nTo: alice@tarvel.test\n"
                                  b"Subject: Introducing myself\nMessage-ID: <carol-1@tarvel.test>\n\nHello\n"])
    click(browser, By.ID, "nav_inbox")
    click(browser, By.LINK_TEXT, "Introducing myself")
    click(browser, By.ID, "addfroma")
    assert browser.find_element(By.ID, "msg").text == (
        "Added Carol Example <carol@tarvel.test> to your auto address book")
    assert browser.find_element(By.ID, "subject").text == "Introducing myself"

    click(browser, By.ID, "nav_books")
    Select(browser.find_element(By.ID, "open_name")).select_by_value("auto")
    click(browser, By.ID, "edit_abook")
    assert browser.find_element(By.ID, "abook").get_attribute("value") == (
        "first = first@tarvel.test\nCarol Example <carol@tarvel.test>")
    # The compose page offers it.
    click(browser, By.ID, "nav_compose")
    values = [o.get_attribute("value") for o in Select(browser.find_element(By.ID, "tolist")).options]
    assert "Carol Example <carol@tarvel.test>" in values


def test_a_group_book_of_another_user(servers, browser):
    start(servers, browser, "alice")
    save_book(browser, "public_team", "crew = bob@tarvel.test, catchall@tarvel.test")
    click(browser, By.ID, "nav_logout")

    start(servers, browser, "bob")
    click(browser, By.ID, "nav_books")
    fill(browser, "gaddr_books", f"alice@{servers.addr}/team")
    click(browser, By.ID, "save")
    assert browser.find_element(By.ID, "gaddr_books").get_attribute("value") == f"alice@{servers.addr}/team"
    # A reference to a user that does not exist is refused and makes nothing.
    fill(browser, "gaddr_books", f"nobody@{servers.addr}/team")
    click(browser, By.ID, "save")
    assert "Can't open global address book" in browser.find_element(By.ID, "error").text
    assert not list(servers.workarea.glob("*/nobody@*"))

    click(browser, By.ID, "nav_compose")
    labels = [o.text for o in Select(browser.find_element(By.ID, "tolist")).options]
    assert labels[-2:] == ["--public--", "crew"]
    subject = f"Crew {uuid.uuid4().hex[:8]}"
    send(browser, subject, to="crew")
    _, _, msg = servers.wait_for("catchall", subject)
    assert to_of(msg) == ["bob@tarvel.test", "catchall@tarvel.test"]
    servers.wait_for("bob", subject)
