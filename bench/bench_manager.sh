#!/bin/bash
# The manager's work over a large installation, in one run: a bulk change
# of one setting over N users (default 10000) by the manager's form, beside
# a shell doing the same line edit (find + sed -i over every user.dat), and
# the purge walk over 1000 and over N users, to the end of the page, with
# the hello-world CGI program as the floor. The work areas are made by
# bench/make_workarea.py (one user in ten idle, with five cached copies of
# mail still on the server) and copied afresh, untimed, before each round.
# Targets: the bulk change within 2x the find + sed -i pair; the purge walk
# linear in users (N against 1000). Not a test: it prints figures.
#
#   bench/bench_manager.sh [ROUNDS] [N]   ROUNDS of each (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
count=${2:-10000}
build=${TARVEL_BUILD:-build/release}
[ -x "$build/tarvel.cgi" ] || build=build/dev
[ -x "$build/tarvel.cgi" ] || { echo "build the program first (cmake --build --preset release)" >&2; exit 1; }
hello=$build/bench/bench_hello_cgi
[ -x "$hello" ] || { echo "no $hello: build the benchmarks" >&2; exit 1; }

/usr/bin/python3 - "$rounds" "$count" "$build/tarvel.cgi" "$hello" <<'PY'
import os, re, shutil, statistics, subprocess, sys, tempfile, time, urllib.parse
from pathlib import Path

rounds, count, cgi, hello = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
top = Path(tempfile.mkdtemp(prefix="bench_manager."))
try:
    site = top / "site"
    (site / "templates").mkdir(parents=True)
    shutil.copytree("templates", site / "templates", dirs_exist_ok=True)
    shutil.copy(cgi, site / "tarvel.cgi")
    work = site / "work"
    (site / "tarvel.ini").write_text(
        f"templates {site}/templates\nworkarea {work}\nlog_file {site}/tarvel.log\n"
        "manager_password bench-pw\nauto_logout_mins 60\nkeep_index true\n")
    fixtures = {}
    for n in sorted({1000, count}):
        fixtures[n] = top / f"fixture{n}"
        subprocess.run(["/usr/bin/python3", "bench/make_workarea.py", str(n), str(fixtures[n])], check=True)

    def fresh(n):
        if work.exists():
            shutil.rmtree(work)
        shutil.copytree(fixtures[n], work, symlinks=True)
        subprocess.run(["sync"], check=True)

    def env(method, query="", length=0):
        e = {"GATEWAY_INTERFACE": "CGI/1.1", "SCRIPT_NAME": "/cgi-bin/tarvel.cgi", "SERVER_NAME": "localhost",
             "SERVER_PORT": "80", "REMOTE_ADDR": "127.0.0.1", "PATH": "/usr/bin:/bin",
             "REQUEST_METHOD": method, "QUERY_STRING": query}
        if method == "POST":
            e.update(CONTENT_TYPE="application/x-www-form-urlencoded", CONTENT_LENGTH=str(length))
        return e

    def timed(argv, environ=None, body=b"", cwd=None):
        """Seconds to the end of the program's output; the output."""
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, env=environ, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        out, _ = p.communicate(body)
        t1 = time.perf_counter()
        p.wait()
        return t1 - t0, out.decode("utf-8", "replace")

    def manager(fields):
        _, page = timed([str(site / "tarvel.cgi")], env("GET", "cmd=manager"), cwd=site)
        code = re.search(r'name="tcode" value="([^"]*)"', page)[1]
        form = {"cmd": "domanager", "tcode": code, "pass": "bench-pw", "uwild": "*", "mcmd": "update"}
        form.update(fields)
        body = urllib.parse.urlencode(form).encode()
        secs, page = timed([str(site / "tarvel.cgi")], env("POST", "", len(body)), body, cwd=site)
        assert 'id="manager"' in page, page[-2000:]
        return secs, page

    floor = statistics.median(timed([hello])[0] for _ in range(20))
    bulk, shell, walk = [], [], {n: [] for n in fixtures}
    for r in range(rounds):
        value = str(20 + r)
        fresh(count)
        secs, page = manager({"uset": "page_size", "uval": value})
        assert f"I1: {count} lines from {count} user.dat files updated" in page, re.findall(r"I1:[^<]*", page)
        bulk.append(secs)
        fresh(count)
        secs, _ = timed(["/bin/sh", "-c", f"find {work} -name user.dat -exec sed -i 's/^page_size .*/page_size {value}/' {{}} +"])
        shell.append(secs)
        for n in fixtures:
            fresh(n)
            secs, page = manager({"upurge": "on"})
            assert f"I4: Purged cached messaged for {n // 10} of {n} users" in page, re.findall(r"I4:[^<]*", page)
            walk[n].append(secs)
    m = statistics.median
    print(f"rounds {rounds}, users {count} (seconds to the end of the page, median)")
    print(f"  hello-world CGI (floor)             {m([floor]):10.4f}")
    print(f"  bulk change, manager's form         {m(bulk):10.3f}  ({m(bulk) / floor:8.0f}x floor)")
    print(f"  find + sed -i, same edit            {m(shell):10.3f}")
    ratio = m(bulk) / m(shell)
    print(f"  bulk change / find + sed -i         {ratio:10.2f}  target 2.00: {'met' if ratio <= 2 else 'missed'}")
    for n in sorted(walk):
        print(f"  purge walk, {n:6d} users            {m(walk[n]):10.3f}  ({m(walk[n]) / n * 1e6:8.1f} us a user)")
    if len(walk) == 2:
        small, large = sorted(walk)
        lin = (m(walk[large]) / large) / (m(walk[small]) / small)
        print(f"  per user, {large} against {small}     {lin:10.2f}  (1.00 is linear)")
finally:
    shutil.rmtree(top, ignore_errors=True)
PY
