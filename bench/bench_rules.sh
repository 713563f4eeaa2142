#!/bin/bash
# The fetch from the test bed's Dovecot through filter rules and a reject
# list, beside the same fetch without them, in one run over one mailbox of
# N messages of about 20 KB each (default 1000, 20 MB): the check-mail
# request of tarvel.cgi through lighttpd into an empty inbox (the account
# keeps mail on the server), with no rules and an empty reject list, and
# with 50 rules (40 on header fields, 10 on the body) and a reject list of
# 500 entries (450 addresses, 50 patterns), none of which matches, so that
# every message meets every rule and every entry and both fetches file the
# same messages. Rounds alternate between the two. Target: within 1.2x.
# Not a test: it prints figures.
#
#   bench/bench_rules.sh [ROUNDS] [N]   ROUNDS of each (default 3)
#
# Uses the running test bed named by TARVEL_SERVERS_ENV, or starts one (root).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
count=${2:-1000}
# shellcheck source=bench/testbed.sh
. bench/testbed.sh

/usr/bin/python3 - "$rounds" "$count" <<'PY'
import statistics, sys, time

rounds, count = int(sys.argv[1]), int(sys.argv[2])
sys.path.insert(0, "bench")
from testbed import FetchBench

# A fresh mailbox of `count` messages of about 20 KB of text each.
bench = FetchBench("box2", "box-pw", count,
                   lambda i: f"Cc: team{i % 7}@example.org\nSender: list{i % 3}@lists.example.org\n")
total = bench.total

# 50 rules and 500 reject entries that match nothing in the mailbox.
headers = ["From", "Subject", "To", "Sender", "CC"]
rules = [f"rule {k} {headers[k % 5]}\tno-such-text-{k}\tMove\tFiled\t\t{k % 2}" for k in range(40)]
rules += [f"rule {k} Body\tnowhere-in-the-body-{k}\tCopy\tFiled\t\t{k % 2}" for k in range(40, 50)]
rejects = [f"rf: Spammer {k} <spammer{k}@bulk{k % 17}.example>" for k in range(450)]
rejects += [f"rf: *@*.junk{k}.example" for k in range(50)]
with_rules = "folder 3 Filed\n" + "\n".join(rules + rejects) + "\nhas_checksum 0\n"

with bench:
    dat = bench.user_dir() / "user.dat"
    plain = dat.read_text()

    def one(settings):
        bench.empty_inbox()
        dat.write_text(plain + settings)
        t0 = time.perf_counter()
        bench.check_mail()
        took = time.perf_counter() - t0
        assert bench.inbox_count() == count, bench.inbox_count()
        return took

    without, through = [], []
    for _ in range(rounds):
        without.append(one(""))
        through.append(one(with_rules))
    text = dat.read_text()
    assert text.count("\nrule ") == 50 and text.count("\nrf: ") == 500, "the rules did not stay"
    filed = bench.user_dir() / "3" / "index.dat"
    assert not filed.exists() or filed.read_text() == "", "a rule matched"

a, b = statistics.median(without), statistics.median(through)
print(f"mailbox: {count} messages, {total / 1e6:.1f} MB; median of {rounds} rounds (seconds)")
print(f"  fetch of {count} new, no rules                        {a:8.3f}")
print(f"  fetch of {count} new, 50 rules and 500 reject entries  {b:8.3f}  {b / a:5.2f}x"
      f"  target 1.2x {'met' if b <= 1.2 * a else 'missed'}")
PY
