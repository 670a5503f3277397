#!/usr/bin/env python3
"""HTTP/1.1 cost of the control API against nginx serving a fixed 64-byte text, per request and per connection.

Both servers run natively on loopback, nginx with one worker per logical CPU (the helper serves
on half as many workers, its own choice). Every figure is a median over alternating rounds and is reported as the ratio
helper/nginx measured in the same run:

  keep-alive   GET /ping over persistent connections (h2load --h1) at 1, 64 and 512 connections:
               req/s, p50 latency at 1 connection (the only load that writes h2load's
               per-request log), CPU per request (utime+stime of every process of the server, from
               /proc), and the CPUs h2load kept busy; one connection over a fixed number of
               requests, 64 and 512 over h2load's main phase after a warm-up (one h2load thread
               per logical CPU)
  close        a new connection per request (wrk, "Connection: close") at 1 and 64 connections:
               req/s and CPU per connection
  syscalls     system calls of the server per keep-alive request (64 connections) and per new
               connection (64 connections), counted by perf on the raw_syscalls tracepoint, with
               the calls that matter named
  memory       RSS growth per idle keep-alive connection (10 000 connections, each after one
               request), and RSS 2 s after they all closed, against the RSS before they opened

  bench/h1_bench.py                          # build/native/helper/helper
  bench/h1_bench.py --helper build/before/helper --rounds 3
"""
import argparse
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import benchlib
import ping_bench

NGINX_PORT = ping_bench.NGINX_H1_PORT
TICKS = os.sysconf("SC_CLK_TCK")
# The system calls named in the breakdown; the total counts every call.
NAMED_CALLS = ["accept", "accept4", "read", "recvfrom", "recvmsg", "readv", "write", "writev", "sendto",
               "sendmsg", "epoll_wait", "epoll_pwait", "epoll_ctl", "ioctl", "fcntl", "setsockopt",
               "shutdown", "close", "futex", "timerfd_settime", "madvise", "munmap", "mmap", "brk"]


def server_pids(pid):
    """The process and its children (nginx's workers)."""
    pids = [pid]
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            pids += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return pids


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15)
    return total / TICKS


def rss_kib(pids):
    return sum(benchlib.kib(benchlib.proc_status(pid)["VmRSS"]) for pid in pids)


def keep_alive(url, requests, log, pids):
    """One connection: h2load's req/s over `requests` requests, the p50 latency from its
    per-request log, the server's CPU per request and the CPU h2load kept busy."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = cpu_seconds(pids)
    start = time.monotonic()
    run = ping_bench.h2load(url, True, requests, 1, 1, 1, log)
    wall = time.monotonic() - start
    run["cpu_us"] = (cpu_seconds(pids) - cpu) * 1e6 / requests
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    run["client_cpus"] = (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) / wall
    run["threads"] = 1
    return run


def keep_alive_timed(url, clients, seconds, pids):
    """Many connections: req/s, the server's CPU per request and the CPUs h2load kept busy, all
    over h2load's main phase, after a warm-up in which every connection has been opened. Opening
    them is what the new-connection loads measure; here it would count a burst's connections
    that found a full listen queue (128 for the helper, 511 for nginx) and waited a second for
    their SYN to be sent again.

    An h2load thread per logical CPU: with half as many, h2load kept its threads busy against
    either server (3.4-3.9 of 4 CPUs) and measured itself, both servers level within noise. With
    a thread per CPU client and server share the machine, as every client of the service does,
    and a server that needs less CPU per request leaves more of it to the client."""
    threads = min(clients, os.cpu_count() or 1)
    cmd = ["h2load", "--h1", "-c", str(clients), "-t", str(threads), "-D", str(seconds),
           "--warm-up-time", "1500ms", url]
    client = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out = []
    window = {}
    for line in client.stdout:
        out.append(line)
        # One thread's phase begins and ends a little before or after another's; the first start
        # and the first stop bound the window every thread was measuring in.
        if "Main benchmark duration is started" in line and "start" not in window:
            window["start"] = (time.monotonic(), cpu_seconds(pids), cpu_seconds([client.pid]))
        elif "Main benchmark duration is over" in line and "stop" not in window:
            window["stop"] = (time.monotonic(), cpu_seconds(pids), cpu_seconds([client.pid]))
    client.wait(timeout=120)
    rps, done, ok = ping_bench.h2load_totals(out)
    if rps is None or not done or ok != done or len(window) != 2:
        sys.exit(f"h2load against {url} failed:\n{''.join(out)}")
    (t0, server0, client0), (t1, server1, client1) = window["start"], window["stop"]
    return {"rps": rps, "cpu_us": (server1 - server0) * 1e6 / (rps * (t1 - t0)),
            "client_cpus": (client1 - client0) / (t1 - t0), "threads": threads}


def close_each(url, clients, seconds):
    threads = 1 if clients == 1 else min(clients, max(1, (os.cpu_count() or 2) // 2))
    cmd = ["wrk", "-t", str(threads), "-c", str(clients), "-d", f"{seconds}s", "-H", "Connection: close", url]
    run = subprocess.run(cmd, capture_output=True, text=True, timeout=seconds + 120)
    done = None
    rps = None
    for line in run.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[1] == "requests" and parts[0].isdigit():
            done = int(parts[0])
        elif line.startswith("Requests/sec:"):
            rps = float(parts[1])
    if done is None or rps is None or "Non-2xx" in run.stdout:
        sys.exit(f"wrk against {url} failed:\n{run.stdout}{run.stderr}")
    return {"rps": rps, "requests": done}


def count_syscalls(pids, load):
    """Runs `load` while perf counts the system calls of `pids`; returns (result of load, counts)."""
    events = ["raw_syscalls:sys_enter"] + [f"syscalls:sys_enter_{c}" for c in NAMED_CALLS]
    perf = subprocess.Popen(["perf", "stat", "-x", ",", "-e", ",".join(events), "-p", ",".join(map(str, pids))],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    time.sleep(0.3)  # attached
    result = load()
    perf.send_signal(2)
    _, err = perf.communicate(timeout=60)
    counts = {}
    for line in err.splitlines():
        parts = line.split(",")
        if len(parts) >= 3 and parts[0].strip().isdigit():
            name = parts[2].split(":")[-1].replace("sys_enter_", "")
            counts["total" if name == "sys_enter" else name] = int(parts[0])
    if "total" not in counts:
        sys.exit(f"perf stat counted nothing:\n{err}")
    return result, counts


def http_get(sock):
    sock.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    data = b""
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            raise OSError("closed before the reply ended")
        data += chunk
        head, sep, body = data.partition(b"\r\n\r\n")
        if sep:
            length = next(int(l.split(b":", 1)[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:"))
            if len(body) >= length:
                return


def memory(port, pids, connections):
    """RSS (KiB) before, with `connections` idle keep-alive connections, and 2 s after they closed."""
    time.sleep(0.5)
    before = rss_kib(pids)
    socks = []
    try:
        for _ in range(connections):
            s = socket.create_connection(("127.0.0.1", port))
            http_get(s)
            socks.append(s)
        time.sleep(1.0)
        held = rss_kib(pids)
    finally:
        for s in socks:
            s.close()
    time.sleep(2.0)
    after = rss_kib(pids)
    return {"before": before, "held": held, "after": after, "per_conn": (held - before) * 1024 / connections}


def per_request(counts, requests):
    return {k: v / requests for k, v in counts.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    benchlib.add_server_arguments(ap)
    ap.add_argument("--requests", type=int, default=200000,
                    help="requests of a counted keep-alive run; a quarter of them at one connection (default 200000)")
    ap.add_argument("--seconds", type=int, default=3,
                    help="seconds per timed run: keep-alive at 64 and 512 connections, new connections (default 3)")
    ap.add_argument("--rounds", type=int, default=5, help="alternating rounds (default 5)")
    ap.add_argument("--idle", type=int, default=10000, help="idle connections held for the memory figures (default 10000)")
    args = ap.parse_args()
    if args.wine:
        sys.exit("h1_bench.py measures the native build only")
    exe = benchlib.server_program(args)
    for tool in ("perf", "wrk", "h2load", "nginx"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run ./scripts/setup")
    # The client's ends of the idle connections here, the servers' ends in each server.
    want = args.idle + 1024
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < want:
        if hard < want:
            sys.exit(f"--idle {args.idle} needs {want} descriptors; the hard limit is {hard}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))

    workers = os.cpu_count() or 1
    work = tempfile.mkdtemp(prefix="h1-bench-")
    os.chmod(work, 0o755)
    nginx = ping_bench.start_nginx(work, workers, args.idle + 512)
    log = os.path.join(work, "latency.log")
    res = {}

    def add(key, value):
        res.setdefault(key, []).append(value)

    try:
        with benchlib.Helper(exe) as helper:
            servers = {
                "helper": (f"http://127.0.0.1:{benchlib.HELPER_PORT}/ping", [helper.pid], benchlib.HELPER_PORT),
                "nginx": (f"http://127.0.0.1:{NGINX_PORT}/ping", server_pids(nginx.pid), NGINX_PORT),
            }
            threads = min(64, os.cpu_count() or 1)
            for name, (url, _, _) in servers.items():  # warm-up, not counted
                ping_bench.h2load(url, True, 20000, 64, threads, 1, None)
                close_each(url, 64, 1)
            for r in range(args.rounds):
                order = ("helper", "nginx") if r % 2 == 0 else ("nginx", "helper")
                for name in order:
                    url, pids, _ = servers[name]
                    add(("ka", 1, name), keep_alive(url, args.requests // 4, log, pids))
                for clients in (64, 512):
                    for name in order:
                        url, pids, _ = servers[name]
                        add(("ka", clients, name), keep_alive_timed(url, clients, args.seconds, pids))
                for clients in (1, 64):
                    for name in order:
                        url, pids, _ = servers[name]
                        cpu = cpu_seconds(pids)
                        run = close_each(url, clients, args.seconds)
                        run["cpu_us"] = (cpu_seconds(pids) - cpu) * 1e6 / run["requests"]
                        add(("close", clients, name), run)
            # System calls: one counted run of each kind, alternating who goes first.
            for i, name in enumerate(("helper", "nginx", "nginx", "helper")):
                url, pids, _ = servers[name]
                if i < 2:
                    n = args.requests // 2
                    _, counts = count_syscalls(pids, lambda: ping_bench.h2load(url, True, n, 64, threads, 1, None))
                    add(("sys_ka", name), per_request(counts, n))
                else:
                    run, counts = count_syscalls(pids, lambda: close_each(url, 64, args.seconds))
                    add(("sys_close", name), per_request(counts, run["requests"]))
            for name in ("helper", "nginx"):
                _, pids, port = servers[name]
                add(("mem", name), memory(port, pids, args.idle))
    finally:
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)

    def med(key, field):
        return benchlib.median([r[field] for r in res[key]])

    print(f"http/1.1: {os.path.relpath(exe, benchlib.ROOT)} vs nginx with {workers} workers; "
          f"median of {args.rounds} alternating rounds; ratio = helper/nginx")
    print(f"{'figure':44} {'helper':>10} {'nginx':>10} {'ratio':>7}")

    def row(label, h, n, fmt="10.0f"):
        print(f"{label:44} {h:{fmt}} {n:{fmt}} {h / n if n else float('inf'):7.2f}")

    for clients in (1, 64, 512):
        row(f"keep-alive c{clients} req/s", med(("ka", clients, "helper"), "rps"), med(("ka", clients, "nginx"), "rps"))
        row(f"keep-alive c{clients} CPU us/request", med(("ka", clients, "helper"), "cpu_us"),
            med(("ka", clients, "nginx"), "cpu_us"), "10.2f")
        row(f"  h2load CPUs busy (of {res[('ka', clients, 'helper')][0]['threads']} threads)",
            med(("ka", clients, "helper"), "client_cpus"), med(("ka", clients, "nginx"), "client_cpus"), "10.2f")
    row("keep-alive c1 p50 ms", med(("ka", 1, "helper"), "p50"), med(("ka", 1, "nginx"), "p50"), "10.3f")
    for clients in (1, 64):
        row(f"new connection c{clients} req/s", med(("close", clients, "helper"), "rps"),
            med(("close", clients, "nginx"), "rps"))
        row(f"new connection c{clients} CPU us/connection", med(("close", clients, "helper"), "cpu_us"),
            med(("close", clients, "nginx"), "cpu_us"), "10.2f")
    for key, label in (("sys_ka", "keep-alive c64 system calls/request"), ("sys_close", "new connection c64 system calls/connection")):
        h, n = res[(key, "helper")][0], res[(key, "nginx")][0]
        row(label, h["total"], n["total"], "10.2f")
        named = sorted((c for c in NAMED_CALLS if h.get(c, 0) >= 0.05 or n.get(c, 0) >= 0.05),
                       key=lambda c: -(h.get(c, 0) + n.get(c, 0)))
        print("    " + ", ".join(f"{c} {h.get(c, 0):.2f}/{n.get(c, 0):.2f}" for c in named))
    mh, mn = res[("mem", "helper")][0], res[("mem", "nginx")][0]
    row(f"bytes per idle connection ({args.idle})", mh["per_conn"], mn["per_conn"])
    print(f"{'RSS KiB before / held / 2 s after close':44} helper {mh['before']} / {mh['held']} / {mh['after']}, "
          f"nginx {mn['before']} / {mn['held']} / {mn['after']} (all processes)")
    print(f"{'RSS 2 s after close minus before, KiB':44} {mh['after'] - mh['before']:10} {mn['after'] - mn['before']:10}"
          "   (target: helper within 12 MiB)")


if __name__ == "__main__":
    main()
