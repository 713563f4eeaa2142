"""Which handler a form selects, told by the program's log lines, in a real
session: logged in against Dovecot through lighttpd, without a browser.
Fields are tested before buttons, and the user variables of any POST are
saved at the end of the request."""

import re
from pathlib import Path

import pytest

from conftest import cgi_request as request


def log_path(servers):
    m = re.search(r"^log_file (\S+)", servers.ini.read_text(), re.M)
    assert m, "the test settings name a log file"
    return Path(m[1])


@pytest.fixture
def session(servers):
    """Logs alice in; yields (utoken, cookie header) with debug logging on."""
    with servers.settings({"debug": "true"}):
        _, _, page = request(servers, "GET", "cmd=flogin")
        code = re.search(r'name="tcode" value="([^"]*)"', page)[1]
        _, cookies, page = request(servers, "POST", fields={
            "cmd": "login", "user": "alice", "pass": servers.password("alice"),
            "tcode": code})
        token = next((c for c in cookies if c.startswith("utok=") and not c.startswith("utok=;")),
                     None)
        assert token, page
        cookie = "; ".join(c.split(";")[0] for c in cookies)
        yield token.split(";")[0][5:], cookie


def post_logged(servers, session, fields):
    """POSTs the form with the session; the log lines it wrote."""
    token, cookie = session
    log = log_path(servers)
    before = log.stat().st_size if log.exists() else 0
    status, _, page = request(servers, "POST", fields=dict(fields, utoken=token), cookie=cookie)
    assert status == 200
    with open(log, "rb") as f:
        f.seek(before)
        return f.read().decode("utf-8", "replace")


def test_fields_before_buttons(servers, session):
    lines = post_logged(servers, session, {"new": "1", "delsel": "Delete"})
    assert "fcmd=new\n" in lines
    assert "p=delsel" not in lines


def test_image_button_before_the_form_command(servers, session):
    lines = post_logged(servers, session, {"delsel.x": "4", "delsel.y": "9", "cmd": "list"})
    assert "Method is post, cmd=(list) \n" in lines
    assert "p=delsel.x\n" in lines
    assert "fcmd=" not in lines


def test_nothing_to_do_is_w2(servers, session):
    token, cookie = session
    _, _, page = request(servers, "POST", fields={"utoken": token, "x": "1"}, cookie=cookie)
    assert "W2: No action specified" in page


def test_user_variables_are_saved(servers, session):
    user_dat = next(servers.workarea.glob("*/alice@*/user.dat"))
    post_logged(servers, session, {"uvar1": "hello", "uaddress": "c@example.org", "stub": "1"})
    text = user_dat.read_text()
    assert re.search(r"^uvar1 hello$", text, re.M)
    assert re.search(r"^uaddress c@example.org$", text, re.M)
    # "-" empties a user variable; an empty address changes nothing.
    post_logged(servers, session, {"uvar1": "-", "uaddress": "", "stub": "1"})
    text = user_dat.read_text()
    assert not re.search(r"^uvar1 ", text, re.M)
    assert re.search(r"^uaddress c@example.org$", text, re.M)
