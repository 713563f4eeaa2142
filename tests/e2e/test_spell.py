"""The spell check in the browser against the test bed, with the dictionary
an install makes from the system's English word list: a message with
three misspelt words is corrected once by a suggestion, once by a typed
word, and the third word goes into the personal dictionary; the message
that Postfix delivers holds the corrected text, and checking that text
again finds nothing. Each page of the check passes the page set's
accessibility check."""

import uuid

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from conftest import wait_new_page
from test_login import login
from test_pages import Pages
from test_send import DOMAIN_SETTINGS, SENDER, fresh_user, plain_of

TEXT = "Pleese send the reprot tomorrow.\nKind regards, Tarvelish"
CORRECTED = "Please send the report tomorrow.\nKind regards, Tarvelish"


def linked_words(browser):
    return [a.text for a in browser.find_elements(By.CSS_SELECTOR, "#spell_list a")]


def follow(browser, word):
    link = next(a for a in browser.find_elements(By.CSS_SELECTOR, "#spell_list a") if a.text == word)
    wait_new_page(browser, link.click)
    assert browser.find_element(By.ID, "word").text == word


def click(browser, element_id):
    wait_new_page(browser, browser.find_element(By.ID, element_id).click)


def compose(browser, to, subject, text):
    click(browser, "nav_compose")
    browser.find_element(By.ID, "to").send_keys(to)
    browser.find_element(By.ID, "subject").send_keys(subject)
    browser.find_element(By.ID, "message").send_keys(text)


def test_correct_add_and_send(servers, browser):
    pages = Pages(browser)
    fresh_user(servers, SENDER)
    servers.fetch_all("alice")
    subject = f"Spelling {uuid.uuid4().hex[:8]}"
    with servers.settings(DOMAIN_SETTINGS):
        login(browser, servers, SENDER, servers.password(SENDER))
        click(browser, "inbox")
        compose(browser, "alice@tarvel.test", subject, TEXT)
        click(browser, "spell_check")
        assert linked_words(browser) == ["Pleese", "reprot", "Tarvelish"]
        pages.check("spell check")

        # The best suggestion, with the word's capital kept.
        follow(browser, "Pleese")
        pages.check("suggestions")
        assert Select(browser.find_element(By.ID, "altword")).first_selected_option.text == "please"
        click(browser, "spell_alt")
        assert linked_words(browser) == ["Please", "reprot", "Tarvelish"]

        follow(browser, "reprot")
        typed = browser.find_element(By.ID, "spell_value")
        typed.clear()
        typed.send_keys("report")
        click(browser, "spell_set")

        follow(browser, "Tarvelish")
        click(browser, "spell_add")
        assert linked_words(browser) == ["Please", "report", "Tarvelish"]
        assert browser.find_element(By.ID, "spell_list").text == CORRECTED
        click(browser, "spell_edit")
        assert browser.find_element(By.ID, "spelledit").get_attribute("value").split() == ["Tarvelish"]
        pages.check("personal dictionary")
        click(browser, "spell_save")
        assert linked_words(browser) == ["Please", "report", "Tarvelish"]

        # Back on the compose page with the saved fields, then sent.
        click(browser, "spell_done")
        assert browser.find_element(By.ID, "to").get_attribute("value") == "alice@tarvel.test"
        assert browser.find_element(By.ID, "subject").get_attribute("value") == subject
        assert browser.find_element(By.ID, "message").get_attribute("value").rstrip("\n") == CORRECTED
        click(browser, "submit")
        assert browser.find_element(By.ID, "sent").text == "Your message has been sent"

        # The corrected text holds nothing the dictionaries do not know.
        compose(browser, "alice@tarvel.test", "again", CORRECTED)
        click(browser, "spell_check")
        assert linked_words(browser) == []
        assert browser.find_element(By.ID, "nwrong").text == "No misspelt words found."
    _, _, msg = servers.wait_for("alice", subject)
    assert plain_of(msg).rstrip("\n") == CORRECTED
    assert not pages.faults, "\n".join(f"{page}: {f}" for page, fs in pages.faults.items() for f in fs)
