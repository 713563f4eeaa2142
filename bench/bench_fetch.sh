#!/bin/bash
# Fetching from the test bed's Dovecot, in one run over one mailbox of N
# messages of about 20 KB each (default 1000, 20 MB):
#   - a bare POP3 client loop (Python's poplib: STAT, UIDL, then RETR of
#     each message), the floor any fetch stands on;
#   - the check-mail request of tarvel.cgi through lighttpd that fetches
#     all N into an empty inbox (the account keeps mail on the server);
#   - the same request again with nothing new;
#   - once, a fetch by an account that deletes after fetching, whose
#     copies go to disk before the DELE commands (no target).
# Each fetch must open one POP3 session (counted in Dovecot's log). Not a
# test: it prints figures.
#
#   bench/bench_fetch.sh [ROUNDS] [N]   ROUNDS of each (default 3)
#
# Uses the running test bed named by TARVEL_SERVERS_ENV, or starts one (root).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
count=${2:-1000}
# shellcheck source=bench/testbed.sh
. bench/testbed.sh

/usr/bin/python3 - "$rounds" "$count" <<'PY'
import poplib, re, statistics, sys, time

rounds, count = int(sys.argv[1]), int(sys.argv[2])
sys.path.insert(0, "bench")
from testbed import FetchBench

user, password = "box1", "box-pw"
# A fresh mailbox of `count` messages of about 20 KB of text each.
bench = FetchBench(user, password, count)
addr, port = bench.env["TARVEL_ADDR"], int(bench.env["TARVEL_POP3_PORT"])
maildir, total = bench.maildir, bench.total
dovelog = bench.tbdir / "log" / "dovecot.log"

def logins():
    deadline = time.monotonic() + 5
    n = dovelog.read_text().count(f"Login: user=<{user}>")
    # Dovecot's log process writes a moment after the login.
    while time.monotonic() < deadline:
        time.sleep(0.05)
        m = dovelog.read_text().count(f"Login: user=<{user}>")
        if m == n:
            return n
        n = m
    return n

with bench:
    def bare_loop():
        conn = poplib.POP3(addr, port, timeout=300)
        conn.user(user)
        conn.pass_(password)
        n, _ = conn.stat()
        conn.uidl()
        got = 0
        for k in range(1, n + 1):
            _, lines, _ = conn.retr(k)
            got += sum(len(l) + 1 for l in lines)
        conn.quit()
        return got

    def timed(setup, run):
        times, sessions = [], []
        for _ in range(rounds):
            setup()
            before = logins()
            t0 = time.perf_counter()
            run()
            times.append(time.perf_counter() - t0)
            sessions.append(logins() - before)
        return statistics.median(times), sessions

    bare, bare_sessions = timed(lambda: None, bare_loop)
    full, full_sessions = timed(bench.empty_inbox, bench.check_mail)
    assert bench.inbox_count() == count, bench.inbox_count()
    again, again_sessions = timed(lambda: None, bench.check_mail)
    assert bench.inbox_count() == count

    # An account that deletes after fetching: once, the mailbox is emptied.
    bench.empty_inbox()
    dat = bench.user_dir() / "user.dat"
    dat.write_text(re.sub(r"^(pophost 0 [^\t]*\t[^\t]*\t[^\t]*\t)0", r"\g<1>1", dat.read_text(), flags=re.M))
    before = logins()
    t0 = time.perf_counter()
    bench.check_mail()
    dele = time.perf_counter() - t0
    dele_sessions = logins() - before
    assert bench.inbox_count() == count and not any((maildir / "cur").iterdir()) and not any((maildir / "new").iterdir())

print(f"mailbox: {count} messages, {total / 1e6:.1f} MB; median of {rounds} rounds (seconds)")
print(f"  bare POP3 loop (poplib STAT, UIDL, RETR each)  {bare:8.3f}  sessions {bare_sessions}")
print(f"  fetch of {count} new (check-mail request)      {full:8.3f}  {full / bare:5.2f}x  sessions {full_sessions}"
      f"  target 1.3x {'met' if full <= 1.3 * bare else 'missed'}")
print(f"  second fetch, nothing new                    {again:8.3f}  {again / bare:5.2f}x  sessions {again_sessions}"
      f"  target 0.2x {'met' if again <= 0.2 * bare else 'missed'}")
print(f"  fetch of {count} by a delete-after-fetch account {dele:8.3f}  {dele / bare:5.2f}x  sessions [{dele_sessions}]"
      "  (copies flushed to disk before the DELE commands)")
ok = all(s == 1 for s in full_sessions + again_sessions + [dele_sessions])
print(f"  one POP3 session per fetch: {'yes' if ok else 'no'}")
PY
