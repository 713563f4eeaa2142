"""The manager page against the test bed, through lighttpd: a bulk change
reaches every matching user, each of whom still logs in against Dovecot and
sees the new value; a purge of an idle user drops only the copies of mail
still on the server, which the next fetch brings back as placeholders, and
never a message held only here; sixteen form logins at once with the purge
due run it exactly once, to its end, although lighttpd ends each request's
process as soon as its page is out."""

import re
import threading
import time

from conftest import NET_TIMEOUT, cgi_request
from test_fetch import drop, flags, fresh, inbox, keep_on_server, login, new_user, work_dir  # noqa: F401

MANAGER_PW = "mgr-pw"


def manager(servers, **fields):
    """The manager's form, sent as the page sends it: its code first, from
    the login form. The page that answers."""
    _, _, page = cgi_request(servers, "GET", "cmd=manager")
    code = re.search(r'name="tcode" value="([^"]*)"', page)[1]
    form = {"cmd": "domanager", "tcode": code, "pass": MANAGER_PW, "uwild": "*", "mcmd": "update"}
    form.update(fields)
    status, _, page = cgi_request(servers, "POST", fields=form)
    assert status == 200
    assert 'id="manager"' in page, page
    return page


def set_user_value(servers, user, key, value):
    path = work_dir(servers, user) / "user.dat"
    text, n = re.subn(rf"^{key} .*$", f"{key} {value}", path.read_text(), flags=re.M)
    assert n == 1, key
    path.write_text(text)


def shown_page_size(page):
    return re.search(r'id="page_size" value="([0-9]+)"', page)[1]


def test_bulk_change_reaches_every_matching_user_who_still_logs_in(servers, fresh):
    users = ["box1", "box2", "box3", "box4"]
    for user in users:
        new_user(servers, user)
    with servers.settings({"manager_password": MANAGER_PW}):
        page = manager(servers, uwild="box[1-3]@*", uset="page_size", uval="7")
    assert "I1: 3 lines from 3 user.dat files updated successfuly" in page, page
    for user in users:
        page, token, _ = login(servers, user)
        assert token, page
        assert shown_page_size(page) == ("10" if user == "box4" else "7"), user
        assert not (work_dir(servers, user) / "user.lost").exists(), user


def test_purge_drops_only_copies_still_on_the_server(servers, fresh):
    user = "box5"
    new_user(servers, user)
    # Fetched by an account that deletes on the server: held only here.
    drop(servers, user, "held here")
    login(servers, user)
    keep_on_server(servers, user)
    drop(servers, user, "kept there")
    login(servers, user)
    recs = {r["subject:"]: r for r in inbox(servers, user)}
    assert (recs["held here"]["_remote"], recs["kept there"]["_remote"]) == ("0", "1")
    inbox_dir = work_dir(servers, user) / "0"
    held_file = inbox_dir / f"m_{recs['held here']['_id']}.dat"
    kept_file = inbox_dir / f"m_{recs['kept there']['_id']}.dat"
    held_bytes = held_file.read_bytes()
    assert kept_file.exists()

    # Two hours since the login and the last save: idle.
    idle_since = int(time.time()) - 7200
    set_user_value(servers, user, "last_login", idle_since)
    set_user_value(servers, user, "log_time", idle_since)
    with servers.settings({"manager_password": MANAGER_PW, "auto_logout_mins": "60"}):
        page = manager(servers, uwild=f"{user}@*", upurge="on")
    assert "I4: Purged cached messaged for 1 of 1 users" in page, page
    assert not kept_file.exists()
    assert held_file.read_bytes() == held_bytes
    recs = {r["subject:"]: r for r in inbox(servers, user)}
    assert set(recs) == {"held here", "kept there"}
    assert "new" in flags(recs["kept there"])

    # The next fetch brings the copy back, left on the server behind a
    # placeholder; the message held here stays as it was, once.
    with servers.settings({"set_status": "true"}):
        login(servers, user)
    recs = inbox(servers, user)
    assert sorted(r["subject:"] for r in recs) == ["held here", "kept there"]
    kept = next(r for r in recs if r["subject:"] == "kept there")
    assert "rbody" in flags(kept) and "new" not in flags(kept)
    assert b"Tarvel_flags: rbody," in (inbox_dir / f"m_{kept['_id']}.dat").read_bytes()
    assert held_file.read_bytes() == held_bytes


def test_sixteen_logins_with_the_purge_due_run_it_once(servers, fresh):
    users = [f"box{i}" for i in range(1, 7)]
    for user in users:
        new_user(servers, user)
    log = servers.dir / "weblog" / "tarvel.log"
    (servers.workarea / "manager.dat").write_text("last_purge 1\n")
    start = log.stat().st_size if log.exists() else 0
    errors = []

    def one(user):
        try:
            _, token, _ = login(servers, user)
            assert token
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(f"{user}: {e!r}")

    with servers.settings({"purge_mins": "60", "debug": "true"}):
        threads = [threading.Thread(target=one, args=(users[i % len(users)],)) for i in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(NET_TIMEOUT * 4)
        assert not errors, errors

        def new_lines():
            with open(log, "rb") as f:
                f.seek(start)
                return f.read().decode("utf-8", "replace")

        deadline = time.monotonic() + NET_TIMEOUT
        while "Purge complete updated" not in new_lines():
            assert time.monotonic() < deadline, new_lines()[-3000:]
            time.sleep(0.1)
        time.sleep(1)
        text = new_lines()
    assert text.count("Method is post, cmd=(login)") == 16
    assert text.count("Purge users=*") == 1, text[-3000:]
    assert len(re.findall(r"Purge complete updated \d+ user accounts", text)) == 1
    state = (servers.workarea / "manager.dat").read_text()
    assert int(re.search(r"^last_purge (\d+)$", state, re.M)[1]) > 1


def test_manager_pages_in_the_browser(servers, browser, fresh):
    from selenium.webdriver.common.by import By
    from test_pages import Pages, click

    new_user(servers, "box1")
    b = browser
    p = Pages(b)
    with servers.settings({"manager_password": MANAGER_PW}):
        b.get(f"{servers.url}?cmd=manager")
        assert b.find_element(By.ID, "manager_login")
        assert b.find_element(By.ID, "ip_open")
        p.check("manager login")

        b.find_element(By.ID, "mpass").send_keys("wrong")
        click(b, By.ID, "submit")
        assert "Manager login failed." in b.find_element(By.ID, "error").text
        p.check("manager login failed")

        b.find_element(By.ID, "mpass").send_keys(MANAGER_PW)
        click(b, By.ID, "submit")
        assert b.find_element(By.ID, "manager")
        p.check("manager")

        # A change through the page's own form, which takes the password again.
        b.find_element(By.ID, "uwild").clear()
        b.find_element(By.ID, "uwild").send_keys("box1@*")
        b.find_element(By.ID, "uset").send_keys("u_motto")
        b.find_element(By.ID, "uval").send_keys("<b>hi</b>")
        b.find_element(By.ID, "uadd").click()
        b.find_element(By.ID, "mpass").send_keys(MANAGER_PW)
        click(b, By.ID, "update")
        assert "I1: 1 lines from 1 user.dat files updated successfuly" in b.find_element(By.ID, "info").text
        assert b.find_element(By.ID, "uval").get_attribute("value") == "<b>hi</b>"
        assert b.find_element(By.ID, "r_matches").text == "1"
        p.check("manager results")
    assert "u_motto <b>hi</b>\n" in (work_dir(servers, "box1") / "user.dat").read_text()
    assert not p.faults, "\n".join(f"{page}: {f}" for page, fs in p.faults.items() for f in fs)
