"""Pages over the shared work area: the session page (cmd=check) and the
first list page of a 1000-message folder, for one host on the local disk,
one host on the GlusterFS volume and two hosts on it, with 1 and 32
parallel clients; requests per second and the median page time, each
beside the hello-world CGI program through the same web server (the
floor). Run by bench/bench_cluster.sh against the test bed's cluster part.

Eight users share the load; every request is a new connection, as a
browser's request through a load balancer would be; two hosts take turns
request by request."""
import os
import statistics
import sys
import threading
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from cluster import Client, Cluster  # noqa: E402
from testbed import servers_env  # noqa: E402

USERS = [f"load{n}" for n in range(1, 9)]
MESSAGES = 1000


def index_line(i):
    """An index record as a fetch writes it; arrival order is not date order."""
    s = (i * 7919) % (27 * 86400)
    date = f"Tue, {1 + s // 86400 % 28} Dec 2026 {s // 3600 % 24:02d}:{s // 60 % 60:02d}:{s % 60:02d} +0000"
    f = [str(i), f"uidl-{i}", "read," if i % 3 else "unseen,", f"<{i}@bench.example>",
         f"Message number {i} about the quarterly figures", f"Sender {i} <sender{i}@bench.example>", "42",
         "load@tarvel.test", date, "", "3", "127.0.0.1", "0", "load", "4711", "text/plain; charset=utf-8",
         "", "", "", "", "", "", "110", ""]
    return "".join(x + "\t" for x in f) + "\n"


class Site:
    """One configuration: its hosts (names into the client's URL table) and
    where its work area is."""

    def __init__(self, name, urls, work):
        self.name, self.urls, self.work = name, urls, Path(work)


def prepare(site, cluster):
    """Logs the users in on the site and gives each a 1000-message folder;
    returns a client per user."""
    clients = {}
    index = "".join(index_line(i) for i in range(1, MESSAGES + 1))
    for u in USERS:
        c = Client(cluster)
        c.cluster = site
        page = c.login(0, u, "load-pw")
        assert c.token, page.text[:500]
        c.create_folder(0, "Big")
        big = c.list(0).folders()["Big"]
        d = next(site.work.glob(f"*/{u}@*"))
        p = d / str(big) / "index.dat"
        p.parent.mkdir(exist_ok=True)
        p.write_text(index)
        os.chown(p, 33, 33)
        os.chown(p.parent, 33, 33)
        page = c.list(0, big)
        assert 'id="row_' in page.text, page.text[:500]
        c.big = big
        clients[u] = c
    return clients


def run(site, clients, what, nclients, total):
    """(requests per second, median ms) of `total` requests of kind `what`
    by `nclients` threads, hosts taken in turn."""
    times, lock = [], threading.Lock()
    counter = iter(range(total))

    def worker(k):
        mine = []
        for n in counter:
            c = clients[USERS[(k + n) % len(USERS)]]
            host = n % len(site.urls)
            t = time.perf_counter()
            if what == "session":
                page = c.get(host, cmd="check")
                ok = page.text.startswith("+OK")
            elif what == "list":
                page = c.list(host, c.big)
                ok = 'id="row_' in page.text
            else:
                page = c.request(host, "GET")
                ok = "Hello" in page.text or page.status == 200
            mine.append(time.perf_counter() - t)
            if not ok or page.status != 200:
                raise SystemExit(f"{site.name} {what}: bad page {page.status} {page.text[:200]!r}")
        with lock:
            times.extend(mine)

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(nclients)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.perf_counter() - start
    assert len(times) == total
    return total / wall, statistics.median(times) * 1000


def main():
    env = servers_env()
    if env.get("TARVEL_CLUSTER") != "1":
        raise SystemExit("no shared work area: " + env.get("TARVEL_CLUSTER_REASON", "started without it"))
    cluster = Cluster(env)
    local = env["TARVEL_URL"]
    sites = [Site("local disk, one host", [local], env["TARVEL_WORKAREA"]),
             Site("volume, one host", [cluster.urls["a"]], cluster.work["a"]),
             Site("volume, two hosts", [cluster.urls["a"], cluster.urls["b"]], cluster.work["a"])]
    hello = {s.name: [u.replace("tarvel.cgi", "hello.cgi") for u in s.urls] for s in sites}
    one = int(os.environ.get("BENCH_ONE", "300"))
    many = int(os.environ.get("BENCH_MANY", "3200"))
    prepared = {}
    for s in sites[:2]:
        prepared[s.work] = prepare(s, cluster)
    results = {}
    for s in sites:
        clients = prepared[s.work]
        for c in clients.values():
            c.cluster = s
        for what in ("hello", "session", "list"):
            for n, total in ((1, one), (32, many)):
                if what == "hello":
                    hs = Site(s.name, hello[s.name], s.work)
                    for c in clients.values():
                        c.cluster = hs
                    r = run(hs, clients, what, n, total)
                    for c in clients.values():
                        c.cluster = s
                else:
                    r = run(s, clients, what, n, total)
                results[(s.name, what, n)] = r
                print(f"{s.name:22} {what:8} {n:2} clients: {r[0]:8.1f} req/s  median {r[1]:7.2f} ms",
                      flush=True)

    print()
    print("| page | clients | local disk, 1 host | volume, 1 host | volume, 2 hosts |")
    print("|---|---|---|---|---|")
    for what in ("hello", "session", "list"):
        for n in (1, 32):
            cells = [f"{results[(s.name, what, n)][0]:.0f}/s, {results[(s.name, what, n)][1]:.1f} ms"
                     for s in sites]
            print(f"| {what} | {n} | " + " | ".join(cells) + " |")
    print()
    for what in ("session", "list"):
        loc, vol, two = (results[(s.name, what, 1)][1] for s in sites)
        print(f"{what}: page time on the volume / local disk, 1 client: {vol / loc:.2f} (target <= 3)")
        t1, t2 = results[(sites[1].name, what, 32)][0], results[(sites[2].name, what, 32)][0]
        print(f"{what}: throughput two hosts / one host on the volume, 32 clients: {t2 / t1:.2f} "
              "(target >= 0.9)")


if __name__ == "__main__":
    main()
