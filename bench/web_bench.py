"""The web office's benchmark (make bench-web): one table.

  web_bench.py --build BUILD [--source DIR] [--loans 10000] [--runs 30]
               [--backends SQLite,PostgreSQL] [--requests 100000] [--seconds 20]
               [--connections 64] [--threads N] [--serve-arg ARG ...]

(a) The statement page of a typical loan (the demo's 1001/P-2026-001),
    its HTML and then its page images on one kept connection, against
    `qelba statement` of the same loan (page files and PDF), in turns on
    the same database: medians and their ratio (goal <= 3).
(b) wrk against the demo fund grown to --loans loans, every request the
    statement page of the next loan: views per second with every core
    (goal >= 1,000/s on SQLite); then at half that rate with fixed
    connections and a pause between a connection's requests, the p99
    latency (goal < 50 ms); then slices of full load until --requests
    requests, the server's resident memory (its processes' VmRSS) after
    each slice (goal: flat).
(c) (a) and (b) again on a private PostgreSQL server
    (tests/support/pg_server.sh), the same fund grown the same way.

Everything runs in a temporary folder; the servers it starts are stopped
by their process ids at the end, whatever happens.
"""

import argparse
import datetime
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web", "browser"))

import office  # noqa: E402

LOAN = ("1001", "P-2026-001")


def loan_path(employee, loan):
    return "/loans/%s/%s" % (urllib.parse.quote(employee, safe=""), urllib.parse.quote(loan, safe=""))


def rss_kib(pid):
    """The resident memory of a process and its descendants, in KiB."""
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/status") as f:
                total += int(re.search(r"^VmRSS:\s+(\d+)", f.read(), re.M).group(1))
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except (OSError, AttributeError):
            pass
    return total


def page_in_turns(server, db, work, runs):
    """(a): medians in seconds of the page (HTML, images) and of the command.
    Each turn asks both for a moment not asked before, so the server runs
    the statement afresh (it keeps a run for the page's images, as it is
    meant to)."""
    client = office.Client(server)
    client.sign_in()
    moments = (datetime.datetime(2026, 6, 1, 10, 0, 0) + datetime.timedelta(seconds=i) for i in range(10**6))

    def page(moment):
        address = loan_path(*LOAN) + "?as-of=" + urllib.parse.quote(moment)
        start = time.perf_counter()
        status, _, body = client.get(address)
        html = time.perf_counter()
        if status != 200:
            raise AssertionError(f"{address}: {status}")
        sources = re.findall(r'<img class="page" src="([^"]+)"', body.decode())
        if not sources:
            raise AssertionError(f"{address}: no img.page")
        for src in sources:
            status, _, _ = client.get(src.replace("&amp;", "&"))
            if status != 200:
                raise AssertionError(f"{src}: {status}")
        return time.perf_counter() - start, html - start, len(sources)

    def command(moment):
        args = [office.PATHS.qelba, "statement", "--db", db, "--employee", LOAN[0], "--loan", LOAN[1],
                "--as-of", moment, "--user", "bench", "--destination", "MetaFile",
                "--stem", os.path.join(work.path, "cmd"), "--pdf", os.path.join(work.path, "cmd.pdf"),
                "--preview", "none", "--print", "no"]
        start = time.perf_counter()
        subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return time.perf_counter() - start

    def next_moment():
        return next(moments).strftime("%Y-%m-%dT%H:%M:%S")

    page(next_moment()), command(next_moment())  # caches warmed for both
    pages, htmls, commands, images = [], [], [], 0
    for _ in range(runs):  # in turns: a machine whose speed moves slows both alike
        whole, html, images = page(next_moment())
        pages.append(whole)
        htmls.append(html)
        commands.append(command(next_moment()))
    return statistics.median(pages), statistics.median(htmls), statistics.median(commands), images


def cpu_seconds(pid):
    """The processor time a process has used (user and system), in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Wrk:
    def __init__(self, server, paths_file, threads, connections):
        client = office.Client(server)
        if client.sign_in() not in (302, 303):
            raise AssertionError("the token sign-in failed")
        self.cookie = "; ".join(f"{k}={v}" for k, v in client.cookies.items())
        self.url = server.base + "/"
        self.paths_file, self.threads, self.connections = paths_file, threads, connections

    def run(self, seconds, connections=None, pause_ms=None):
        """wrk's figures of one run: a dict of the QELBA line's numbers."""
        connections = connections or self.connections
        env = {**os.environ, "QELBA_WRK_PATHS": self.paths_file, "QELBA_WRK_COOKIE": self.cookie}
        if pause_ms is not None:
            env["QELBA_WRK_DELAY_MS"] = f"{pause_ms:.3f}"
        said = subprocess.run(["wrk", "-t", str(min(self.threads, connections)), "-c", str(connections),
                               "-d", f"{seconds}s", "--timeout", "10s", "-s", os.path.join(HERE, "web_wrk.lua"),
                               self.url], env=env, capture_output=True, text=True, timeout=seconds + 120)
        line = re.search(r"^QELBA (.*)$", said.stdout, re.M)
        if said.returncode != 0 or not line:
            raise AssertionError(f"wrk failed ({said.returncode}):\n{said.stdout}{said.stderr}")
        figures = {k: float(v) for k, v in (kv.split("=") for kv in line.group(1).split())}
        figures["rate"] = figures["requests"] / figures["seconds"]
        return figures


def load_figures(server, paths_file, args):
    """(b) on one server: the dict of figures the table shows."""
    wrk = Wrk(server, paths_file, args.threads, args.connections)
    wrk.run(3)  # every thread's connection and statement caches warmed
    pid = server.process.pid
    cpu = cpu_seconds(pid)
    full = wrk.run(args.seconds)
    cores_busy = (cpu_seconds(pid) - cpu) / full["seconds"]
    half_rate = full["rate"] / 2
    # Fixed connections, each pausing between an answer and its next
    # request: the pause set from the wanted rate, then corrected once
    # from the rate it gave.
    conns = max(4, min(args.connections, int(half_rate * 0.02) + 4))
    pause = conns / half_rate * 1000
    half = wrk.run(min(args.seconds, 10), connections=conns, pause_ms=pause)
    if half["rate"] > 0:
        pause = max(0.0, (pause + half["mean_ms"]) * half["rate"] / half_rate - half["mean_ms"])
    half = wrk.run(args.seconds, connections=conns, pause_ms=pause)
    memory, served, not_ok = [(0, rss_kib(pid))], full["requests"] + half["requests"], full["not_ok"] + half["not_ok"]
    total = 0
    while total < args.requests:
        one = wrk.run(max(2, min(args.seconds, 10)))
        total += one["requests"]
        not_ok += one["not_ok"] + one["socket_errors"]
        memory.append((int(total), rss_kib(pid)))
    served += total
    return {"rate": full["rate"], "full_p99": full["p99_ms"], "cores_busy": cores_busy, "half_target": half_rate,
            "half_rate": half["rate"], "half_conns": conns, "half_p50": half["p50_ms"], "half_p99": half["p99_ms"],
            "memory": memory, "served": served,
            "not_ok": not_ok + full["socket_errors"] + half["socket_errors"]}


def grow(work, backend, loans):
    """The demo fund grown to `loans` loans: its --db text and its loans."""
    copies = subprocess.run(["sh", "-c", f'. "{HERE}/grow_fund.sh"; grow_fund_copies {loans}'],
                            capture_output=True, text=True, check=True).stdout.strip()
    sql = subprocess.run(["sh", "-c", f'. "{HERE}/grow_fund.sh"; grow_fund_sql {copies}'],
                         capture_output=True, text=True, check=True).stdout
    if backend == "SQLite":
        db = work.file("grown.db")
        office.demo_database(db)
        subprocess.run(["sqlite3", db], input=sql + "ANALYZE;\n", text=True, check=True)
        listed = subprocess.run(["sqlite3", "-separator", "\t", db, "SELECT EMPLEADO, N_PRESTAMO FROM MSP"],
                                capture_output=True, text=True, check=True).stdout
        return db, [tuple(line.split("\t")) for line in listed.splitlines()]
    folder = work.file("pg")
    conninfo = subprocess.run(["sh", office.PATHS.pg_script, "start", folder], capture_output=True, text=True,
                              check=True).stdout.strip().splitlines()[-1]
    with open(os.path.join(folder, "port")) as f:
        port = f.read().strip()
    office.run([office.PATHS.qelba, "init-db", "--demo", conninfo])
    psql = (["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []) + [
        "/usr/lib/postgresql/15/bin/psql", "-q", "-X", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", port,
        "-U", "postgres", "-d", "qelba"]
    subprocess.run(psql, input=sql, text=True, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(psql + ["-c", "VACUUM ANALYZE"], check=True, stdout=subprocess.DEVNULL)
    listed = subprocess.run(psql + ["-A", "-t", "-F", "\t", "-c", "SELECT EMPLEADO, N_PRESTAMO FROM MSP"],
                            capture_output=True, text=True, check=True)
    return conninfo, [tuple(line.split("\t")) for line in listed.stdout.splitlines() if line]


def mib(kib):
    return kib / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", default=os.path.join(HERE, ".."))
    parser.add_argument("--loans", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--backends", default="SQLite,PostgreSQL")
    parser.add_argument("--requests", type=int, default=100000)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--threads", type=int, default=max(1, (os.cpu_count() or 2) // 3))
    parser.add_argument("--serve-arg", action="append", default=[], help="one more argument of qelba serve")
    args = parser.parse_args()
    office.PATHS = office.Paths(args.build, args.source)
    try:
        office.serve_available()
    except office.Skip as why:
        raise SystemExit(f"web_bench: {why}")
    if shutil.which("wrk") is None:
        raise SystemExit("web_bench: wrk is not installed (package wrk)")
    work = office.Workdir("qelba-web-bench-")
    stops = []
    rows = []
    try:
        for backend in args.backends.split(","):
            print(f"web_bench: {backend}: growing the demo fund to {args.loans} loans ...", file=sys.stderr)
            db, loans = grow(work, backend, args.loans)
            if backend == "PostgreSQL":
                stops.append(lambda: subprocess.run(["sh", office.PATHS.pg_script, "stop", work.file("pg")],
                                                    capture_output=True))
            paths_file = work.file(f"paths-{backend}")
            with open(paths_file, "w") as f:
                f.write("".join(loan_path(e, n) + "\n" for e, n in loans))
            server = office.Server(work, db, extra=args.serve_arg)
            try:
                print(f"web_bench: {backend}: the page against the command, {args.runs} turns ...", file=sys.stderr)
                page, html, command, images = page_in_turns(server, db, work, args.runs)
                print(f"web_bench: {backend}: wrk against {len(loans)} loans ...", file=sys.stderr)
                load = load_figures(server, paths_file, args)
            finally:
                server.close()
            rows.append((backend, len(loans), page, html, command, images, load))
            print(f"web_bench: {backend}: page {page * 1000:.1f} ms, command {command * 1000:.1f} ms; "
                  f"{load['rate']:.0f} views/s; p99 {load['half_p99']:.1f} ms at {load['half_rate']:.0f}/s; "
                  f"memory {mib(load['memory'][0][1]):.1f} -> {mib(load['memory'][-1][1]):.1f} MiB",
                  file=sys.stderr)
    finally:
        for stop in reversed(stops):
            stop()
        work.close()
    report(rows, args)


def report(rows, args):
    print(f"\n(a) the statement page of {LOAN[0]}/{LOAN[1]} against `qelba statement` (page files and PDF), "
          f"medians of {args.runs} turns")
    print(f"{'backend':<11}{'page ms':>9}{'(HTML)':>9}{'images':>8}{'command ms':>12}{'ratio':>8}  goal <= 3")
    for backend, _, page, html, command, images, _ in rows:
        print(f"{backend:<11}{page * 1000:>9.1f}{html * 1000:>9.1f}{images:>8}{command * 1000:>12.1f}"
              f"{page / command:>8.2f}")
    print(f"\n(b) wrk, {args.threads} threads, the statement page of every loan in turn; {os.cpu_count()} cores")
    print(f"{'backend':<11}{'loans':>7}{'views/s':>9}{'p99 ms':>8}{'cores':>6}{'target':>7}{'half rate':>10}"
          f"{'conns':>6}{'p50 ms':>8}{'p99 ms':>8}{'served':>9}{'not 200':>8}")
    for backend, loans, _, _, _, _, load in rows:
        print(f"{backend:<11}{loans:>7}{load['rate']:>9.0f}{load['full_p99']:>8.1f}{load['cores_busy']:>6.1f}"
              f"{load['half_target']:>7.0f}{load['half_rate']:>10.0f}"
              f"{load['half_conns']:>6}{load['half_p50']:>8.1f}{load['half_p99']:>8.1f}{load['served']:>9.0f}"
              f"{load['not_ok']:>8.0f}")
    print("    cores: the server's processor time over the full-rate run's time")
    print("    goals: >= 1,000 views/s on SQLite; p99 < 50 ms at half the rate")
    print(f"\n(b) the server's resident memory (MiB) after each slice of full load, up to {args.requests} requests")
    for backend, _, _, _, _, _, load in rows:
        points = load["memory"]
        # Caches fill during the first requests; flat means no growth after.
        middle = min(points, key=lambda p: abs(p[0] - points[-1][0] / 2))
        step = max(1, (len(points) - 1) // 10)
        shown = points[::step] + ([points[-1]] if (len(points) - 1) % step else [])
        print(f"{backend:<11}" + "  ".join(f"{n // 1000}k:{mib(k):.1f}" for n, k in shown))
        print(f"{'':<11}over the second half, {middle[0]} to {points[-1][0]} requests: "
              f"{mib(points[-1][1] - middle[1]):+.1f} MiB (goal: flat); "
              f"from the start {mib(points[-1][1] - points[0][1]):+.1f}")
    load = os.getloadavg()
    print(f"\nload average at the end: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")


if __name__ == "__main__":
    main()
