"""The test bed itself: mail sent over SMTP comes back over POP3, the AUTH
port checks its logins, poppassd changes a password that Dovecot then uses."""

import email
import smtplib
import time
import uuid
from email.message import EmailMessage

import pytest

from conftest import ROOT


def make_message(servers, sender, to, subject):
    msg = EmailMessage()
    msg["From"] = sender
    msg["To"] = to
    msg["Subject"] = subject
    # A line that begins with a dot must survive the DATA phase.
    msg.set_content("First line\n.dotted line\nlast line\n")
    return msg


def login_auth_login(conn, user, password):
    """AUTH LOGIN, the mechanism the program speaks (smtplib would pick PLAIN)."""
    conn.user, conn.password = user, password
    return conn.auth("LOGIN", conn.auth_login, initial_response_ok=False)


@pytest.mark.parametrize("use_auth", [False, True], ids=["plain-port", "auth-login-port"])
def test_smtp_to_pop3_round_trip(servers, use_auth):
    subject = f"round trip {uuid.uuid4()}"
    msg = make_message(servers, servers.address("bob"), servers.address("alice"), subject)
    port = servers.submit_port if use_auth else servers.smtp_port
    with servers.smtp(port) as conn:
        conn.ehlo("client.test")
        if use_auth:
            code, _ = login_auth_login(conn, "bob", servers.password("bob"))
            assert code == 235
        else:
            assert not conn.has_extn("auth")
        assert conn.send_message(msg) == {}

    size, raw, got = servers.wait_for("alice", subject)
    assert got["From"] == servers.address("bob")
    assert got["Delivered-To"] == servers.address("alice")
    assert got.get_content().replace("\r\n", "\n") == "First line\n.dotted line\nlast line\n"
    # The POP3 size counts CR LF line ends, as the retrieved text has them.
    assert size == len(raw)


def test_outside_domain_is_caught_not_sent(servers):
    subject = f"outside {uuid.uuid4()}"
    to = "someone@example.com"
    with servers.smtp() as conn:
        assert conn.send_message(make_message(servers, servers.address("bob"), to, subject)) == {}
    _, _, got = servers.wait_for(servers.catchall, subject)
    assert got["X-Original-To"] == to


def test_unknown_local_recipient_is_refused(servers):
    with servers.smtp() as conn:
        with pytest.raises(smtplib.SMTPRecipientsRefused):
            conn.send_message(make_message(servers, servers.address("bob"),
                                           servers.address("nobody"), "x"))


def test_auth_port_requires_a_valid_login(servers):
    msg = make_message(servers, servers.address("bob"), servers.address("alice"), "no auth")
    with servers.smtp(servers.submit_port) as conn:
        conn.ehlo("client.test")
        assert "LOGIN" in conn.esmtp_features["auth"].split()
        with pytest.raises(smtplib.SMTPRecipientsRefused):
            conn.send_message(msg)
    with servers.smtp(servers.submit_port) as conn:
        conn.ehlo("client.test")
        with pytest.raises(smtplib.SMTPAuthenticationError):
            login_auth_login(conn, "bob", "not-the-password")


@pytest.mark.parametrize("clock_step", [None, -3600 * 10**9], ids=["clock-as-is", "clock-set-back"])
def test_dropped_messages_are_listed_in_delivery_order(servers, clock_step):
    """Drops are named by their time; a clock set back between two drops
    still gives names that sort as delivered."""
    servers.fetch_all("bob")
    start = time.time_ns()
    subjects = [f"drop {n} {uuid.uuid4()}" for n in range(3)]
    for n, s in enumerate(subjects):
        clock = None if clock_step is None else start + n * clock_step
        servers.deliver("bob", f"Subject: {s}\nFrom: a@b.test\n\nbody\n".encode(), clock_ns=clock)
    got = servers.fetch_all("bob")
    assert [m["Subject"] for _, _, m in got] == subjects
    assert all(size == len(raw) for size, raw, _ in got)


def test_poppassd_change_then_pop3_login(servers):
    user = "tvpass"
    old = servers.password(user)
    new = "changed-" + uuid.uuid4().hex[:8]
    answers = servers.poppassd([f"user {user}", f"pass {old}", f"newpass {new}", "quit"])
    assert [a[:3] for a in answers] == ["200"] * 5, answers
    try:
        assert servers.pop3_login_ok(user, new)
        assert not servers.pop3_login_ok(user, old)
    finally:
        # Put the known password back for the tests that follow.
        back = servers.poppassd([f"user {user}", f"pass {new}", f"newpass {old}", "quit"])
        assert [a[:3] for a in back] == ["200"] * 5, back
    assert servers.pop3_login_ok(user, old)


def test_poppassd_refuses_a_wrong_old_password(servers):
    user = "tvpass"
    answers = servers.poppassd([f"user {user}", "pass wrong-password", "newpass x"])
    assert answers[-1] == "500 Old password is incorrect."
    assert servers.pop3_login_ok(user, servers.password(user))


def test_demo_samples_come_back_whole(servers):
    """The demo's sample messages: one plain, one HTML, one with attachments."""
    samples = sorted((ROOT / "tests" / "servers" / "samples").glob("*.eml"))
    servers.fetch_all("bob")
    for path in samples:
        servers.deliver("bob", path.read_bytes())
    got = [msg for _, _, msg in servers.fetch_all("bob")]
    assert [m["Message-ID"] for m in got] == [
        email.message_from_bytes(p.read_bytes())["Message-ID"] for p in samples]
    kinds = [[part.get_content_type() for part in m.walk()] for m in got]
    assert ["text/plain"] in kinds
    assert any("text/html" in k for k in kinds)
    files = {part.get_filename(): part.get_content() for m in got for part in m.iter_attachments()}
    assert files["agenda.txt"].startswith("Agenda")
    assert files["logo.png"].startswith(b"\x89PNG")
    assert all(not m.defects for m in got)
