"""Sender lists and filter rules at the fetch, against the test bed's
Dovecot and Postfix: mail from a sender that a rule names is filed where
the rule says, mail from a rejected sender never reaches the inbox and is
deleted on the server, an accept-only account takes mail only from the
senders it accepts; what stays on the server is what the next fetch must
see again. In the browser, the user sees the list and the rule log of the
fetch. A child account's mail from an unknown sender goes to the parent
account with the child-routing lines; two accounts whose rules forward to
each other stop after one round.

The lists and rules are set in the user's settings file as the options
page stores them."""

import re
import time

import pytest

from selenium.webdriver.common.by import By

from test_fetch import (PASSWORD, fresh, inbox, keep_on_server, login, new_user, stored_messages,
                        wait_stored, work_dir)
from test_lists import rows, show_folder, wait_page
from test_login import login as browser_login

USER = "box1"


def add_settings(servers, user, lines):
    """Appends settings lines as the program's own appenders do."""
    path = work_dir(servers, user) / "user.dat"
    path.write_text(path.read_text() + "".join(line + "\n" for line in lines) + "has_checksum 0\n")


def drop(servers, user, subject, sender, body="Hello\n"):
    """Drops a message from sender straight into the Maildir."""
    raw = (f"From: {sender}\nTo: {servers.address(user)}\nSubject: {subject}\n"
           f"Message-ID: <{subject}.{time.monotonic_ns()}@example.org>\n\n{body}").encode()
    servers.deliver(user, raw)
    return raw


def folder(servers, user, n):
    """Subjects of folder n's index, each with its file."""
    d = work_dir(servers, user) / str(n)
    if not (d / "index.dat").exists():
        return []
    out = []
    for line in (d / "index.dat").read_text().splitlines():
        fields = line.split("\t")
        assert (d / f"m_{fields[0]}.dat").exists(), fields
        out.append(fields[4])
    return out


def server_subjects(servers, user):
    return sorted(re.search(rb"^Subject: (.*)$", raw, re.M)[1].decode()
                  for raw in stored_messages(servers, user))


def rule(n, header, text, action, target="", address="", case=0):
    return f"rule {n} {header}\t{text}\t{action}\t{target}\t{address}\t{case}"


MAIL = [("report", "Boss <boss@corp.example>"), ("hello", "Friend <pal@home.example>"),
        ("offer", "Spam <spam@bulk.example>")]

CASES = [
    # settings lines, inbox, folder 3 "Filed", trash, left on the server
    pytest.param(["folder 3 Filed", rule(0, "From", "boss@corp", "Move", "Filed")],
                 ["hello", "offer"], ["report"], [], ["hello", "offer"], id="move by sender"),
    pytest.param(["folder 3 Filed", rule(0, "Body", "OFFER", "Copy", "Filed")],
                 ["report", "hello", "offer"], ["offer"], [], ["hello", "offer", "report"],
                 id="copy by body text"),
    pytest.param([rule(0, "Subject", "offer", "Delete")],
                 ["report", "hello"], [], ["offer"], ["hello", "report"], id="delete to the trash"),
    pytest.param(["rf: spam@bulk.example"],
                 ["report", "hello"], [], [], ["hello", "report"], id="rejected sender"),
    pytest.param(["rf: *@bulk.example", "rf: Boss <boss@corp.example>"],
                 ["hello"], [], [], ["hello"], id="reject pattern and a named entry"),
    pytest.param(["af: *@home.example"],
                 ["hello"], [], [], ["hello"], id="accept-only"),
    pytest.param(["af: *@home.example", "folder 3 Filed", rule(0, "From", "pal@", "Move", "Filed")],
                 [], ["hello"], [], [], id="accepted then filed"),
]


@pytest.mark.parametrize("lines, want_inbox, want_filed, want_trash, want_server", CASES)
def test_lists_and_rules_at_the_fetch(servers, fresh, lines, want_inbox, want_filed, want_trash,
                                      want_server):
    new_user(servers, USER)
    keep_on_server(servers, USER)
    add_settings(servers, USER, lines)
    for subject, sender in MAIL:
        drop(servers, USER, subject, body=f"About the {subject}.\n", sender=sender)
    login(servers, USER)
    assert sorted(r["subject:"] for r in inbox(servers, USER)) == sorted(want_inbox)
    assert sorted(folder(servers, USER, 3)) == sorted(want_filed)
    assert sorted(folder(servers, USER, 1)) == sorted(want_trash)
    assert server_subjects(servers, USER) == sorted(want_server)
    # The next fetch finds nothing new: what was filed, deleted or rejected
    # does not come back.
    login(servers, USER)
    assert sorted(r["subject:"] for r in inbox(servers, USER)) == sorted(want_inbox)
    assert sorted(folder(servers, USER, 3)) == sorted(want_filed)
    assert server_subjects(servers, USER) == sorted(want_server)


def test_rejected_mail_counts_and_leaves_the_server_of_a_deleting_account(servers, fresh):
    new_user(servers, USER)
    add_settings(servers, USER, ["rf: spam@bulk.example"])
    for subject, sender in MAIL:
        drop(servers, USER, subject, sender=sender)
    login(servers, USER)
    assert sorted(r["subject:"] for r in inbox(servers, USER)) == ["hello", "report"]
    assert stored_messages(servers, USER) == []
    text = (work_dir(servers, USER) / "user.dat").read_text()
    assert re.search(r"^rejected 1$", text, re.M), text


def test_in_the_browser_a_rule_files_and_a_rejected_sender_is_gone(servers, fresh, browser):
    assert "Welcome" in browser_login(browser, servers, USER, PASSWORD)
    add_settings(servers, USER, ["folder 3 Filed", rule(0, "From", "boss@corp", "Move", "Filed"),
                                 "rf: spam@bulk.example"])
    for subject, sender in MAIL:
        drop(servers, USER, subject, sender=sender)
    wait_page(browser, browser.find_element(By.ID, "inbox").click)
    assert rows(browser) == [("Friend", "hello")]
    log = browser.find_element(By.ID, "rule_log").text
    assert "Moving (report Boss <boss@corp.example>) to (Filed) matched (boss@corp)" in log, log
    show_folder(browser, "Filed")
    assert rows(browser) == [("Boss", "report")]
    assert "offer" not in browser.find_element(By.TAG_NAME, "body").text
    assert stored_messages(servers, USER) == []


def test_a_child_accounts_unknown_sender_goes_to_the_parent(servers, fresh):
    child, parent = "box3", "box4"
    new_user(servers, child)
    new_user(servers, parent)
    add_settings(servers, child, [f"parent {servers.address(parent)}", "af: pal@home.example"])
    drop(servers, child, "from a pal", sender="Pal <pal@home.example>")
    drop(servers, child, "from a stranger", sender="Stranger <who@else.example>")
    login(servers, child)
    assert [r["subject:"] for r in inbox(servers, child)] == ["from a pal"]
    # Forwarded, so gone from the child's server as well.
    assert server_subjects(servers, child) == []
    wait_stored(servers, parent, 1)
    raw, = stored_messages(servers, parent)
    child_id = f"{child}@{servers.addr}"
    assert re.search(rb"^X-Child-To: " + re.escape(child_id.encode()) + rb"\r?$", raw, re.M), raw
    assert re.search(rb"^Zrflags: 1\r?$", raw, re.M), raw
    assert re.search(rb"^Resent-from: " + re.escape(child_id.encode()), raw, re.M), raw
    assert b"Subject: from a stranger" in raw
    # The parent's fetch keeps the routing mark in its index.
    login(servers, parent)
    rec, = inbox(servers, parent)
    assert rec["subject:"] == "from a stranger" and rec["zrflags:"].strip() == "1", rec


def test_two_accounts_forwarding_to_each_other_stop_after_one_round(servers, fresh):
    a, b = "box5", "box6"
    for user, other in ((a, b), (b, a)):
        new_user(servers, user)
        add_settings(servers, user, [rule(0, "Subject", "ping", "Forward", "", servers.address(other))])
    drop(servers, a, "ping", sender="Sender <sender@example.org>")
    login(servers, a)                       # a forwards to b
    wait_stored(servers, b, 1)
    login(servers, b)                       # b forwards back to a
    wait_stored(servers, a, 1)
    page, _, _ = login(servers, a)          # a sees its own loop line: no further forward
    assert "forwarded by this account before" in page, page
    assert sorted(r["subject:"] for r in inbox(servers, a)) == ["ping", "ping"]
    # b's copy was fetched and deleted: nothing new comes.
    time.sleep(1)
    assert stored_messages(servers, b) == []


def test_a_rule_forward_names_the_user_without_a_saved_reply_address(servers, fresh):
    user, other = "box3", "box4"
    new_user(servers, user)
    path = work_dir(servers, user) / "user.dat"
    text, n = re.subn(r"^dflt_reply .*\n", "", path.read_text(), flags=re.M)
    assert n == 1
    path.write_text(text + "has_checksum 0\n")
    add_settings(servers, user, [rule(0, "Subject", "pass on", "Forward", "", servers.address(other))])
    drop(servers, user, "pass on", sender="Sender <sender@example.org>")
    login(servers, user)
    wait_stored(servers, other, 1)
    raw, = stored_messages(servers, other)
    assert re.search(rb"^Resent-from: " + re.escape(user.encode()) + rb"@\S+", raw, re.M), raw
