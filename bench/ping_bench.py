#!/usr/bin/env python3
"""Ping throughput and latency of the control API against nginx serving a fixed 64-byte text.

Both servers run on loopback with the same number of workers (one per logical CPU); h2load
drives both, HTTP/1.1 keep-alive (--h1) and h2c with prior knowledge, in alternating rounds.
Latency percentiles come from h2load's per-request log. The figures are medians over the rounds,
reported as ratios helper/nginx measured in the same run.

  bench/ping_bench.py                                   # native: build/native/helper/helper
  bench/ping_bench.py --build build/other-native        # another native tree
  bench/ping_bench.py --wine                            # helper_console.exe of build/windows under wine
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import benchlib

NGINX_H1_PORT = 47990
NGINX_H2_PORT = 47991
BODY = "0123456789abcdef" * 4  # 64 bytes, the size of the ping reply


def start_nginx(workdir, workers, connections=4096):
    conf = os.path.join(workdir, "nginx.conf")
    location = f'location / {{ default_type "text/plain; charset=utf-8"; return 200 "{BODY}"; }}'
    with open(conf, "w") as f:
        f.write(f"""
worker_processes {workers};
daemon off;
master_process on;
worker_rlimit_nofile {connections + 64};
pid {workdir}/nginx.pid;
error_log {workdir}/error.log;
events {{ worker_connections {connections}; }}
http {{
  access_log off;
  client_body_temp_path {workdir}/body;
  proxy_temp_path {workdir}/proxy;
  fastcgi_temp_path {workdir}/fastcgi;
  uwsgi_temp_path {workdir}/uwsgi;
  scgi_temp_path {workdir}/scgi;
  keepalive_requests 100000000;
  keepalive_timeout 600s;
  server {{ listen 127.0.0.1:{NGINX_H1_PORT}; {location} }}
  server {{ listen 127.0.0.1:{NGINX_H2_PORT} http2; http2_max_requests 100000000; {location} }}
}}
""")
    for port in (NGINX_H1_PORT, NGINX_H2_PORT):
        if not benchlib.port_is_free(port):
            sys.exit(f"127.0.0.1:{port} is taken")
    # -e: its own error log from the start, not the system's.
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", workdir, "-e", os.path.join(workdir, "error.log")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not (benchlib.wait_port(NGINX_H1_PORT, 20, proc) and benchlib.wait_port(NGINX_H2_PORT, 20, proc)):
        proc.kill()
        proc.wait()
        sys.exit("nginx did not start")
    return proc


def h2load_totals(lines):
    """req/s, requests succeeded and 2xx replies from h2load's summary (None, 0, 0 if missing)."""
    rps = None
    succeeded = 0
    ok = 0
    for line in lines:
        if line.startswith("finished in"):
            rps = float(line.split(",")[1].split()[0])
        elif line.startswith("requests:"):
            succeeded = int(line.split(",")[3].split()[0])
        elif line.startswith("status codes:"):
            ok = int(line.split()[2])
    return rps, succeeded, ok


def h2load(url, h1, requests, clients, threads, streams, log):
    """req/s, and p50/p99 latency in ms from h2load's per-request log unless `log` is None (writing
    the log costs the client CPU of its own)."""
    cmd = ["h2load", "-n", str(requests), "-c", str(clients), "-t", str(threads), "-m", str(streams)]
    if log is not None:
        cmd += ["--log-file", log]
    cmd.append(url)
    if h1:
        cmd.insert(1, "--h1")
    run = subprocess.run(cmd, capture_output=True, text=True, timeout=900)
    rps, succeeded, ok = h2load_totals(run.stdout.splitlines())
    if rps is None or succeeded != requests or ok != requests:
        sys.exit(f"h2load against {url}: {succeeded} of {requests} succeeded, {ok} with 2xx\n{run.stdout}{run.stderr}")
    if log is None:
        return {"rps": rps}
    lat = []
    with open(log) as f:
        for row in f:  # start time (us), status, duration (us)
            parts = row.split()
            if len(parts) >= 3 and parts[1] == "200":
                lat.append(int(parts[2]))
    os.unlink(log)
    lat.sort()

    def pct(p):
        return lat[min(len(lat) - 1, int(p * len(lat)))] / 1000.0

    return {"rps": rps, "p50": pct(0.50), "p99": pct(0.99)}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    benchlib.add_server_arguments(ap)
    ap.add_argument("--requests", type=int, help="requests per h2load run (default 200000; 50000 under wine)")
    ap.add_argument("--clients", type=int, default=16, help="connections per run (default 16)")
    ap.add_argument("--threads", type=int, help="h2load threads (default half the logical CPUs)")
    ap.add_argument("--streams", type=int, default=10, help="concurrent streams per h2c connection (default 10)")
    ap.add_argument("--rounds", type=int, default=5, help="alternating rounds per protocol (default 5)")
    args = ap.parse_args()

    exe = benchlib.server_program(args)
    requests = args.requests or (50000 if args.wine else 200000)
    cpus = os.cpu_count() or 1
    threads = args.threads or max(1, min(args.clients, cpus // 2))
    workers = cpus  # the helper runs one worker per logical CPU

    work = tempfile.mkdtemp(prefix="ping-bench-")
    os.chmod(work, 0o755)  # nginx's workers run as another user
    nginx = start_nginx(work, workers)
    try:
        with benchlib.Helper(exe, wine=args.wine):
            urls = {
                ("h1", "helper"): f"http://127.0.0.1:{benchlib.HELPER_PORT}/ping",
                ("h1", "nginx"): f"http://127.0.0.1:{NGINX_H1_PORT}/ping",
                ("h2c", "helper"): f"http://127.0.0.1:{benchlib.HELPER_PORT}/ping",
                ("h2c", "nginx"): f"http://127.0.0.1:{NGINX_H2_PORT}/ping",
            }
            log = os.path.join(work, "latency.log")
            results = {key: [] for key in urls}
            for proto in ("h1", "h2c"):
                streams = 1 if proto == "h1" else args.streams
                for name in ("helper", "nginx"):  # warm-up, not counted
                    h2load(urls[(proto, name)], proto == "h1", max(1000, requests // 20), args.clients, threads,
                           streams, log)
                for r in range(args.rounds):
                    # Alternate who goes first, so a drift of the machine's load favours neither.
                    order = ("helper", "nginx") if r % 2 == 0 else ("nginx", "helper")
                    for name in order:
                        results[(proto, name)].append(
                            h2load(urls[(proto, name)], proto == "h1", requests, args.clients, threads, streams, log))
    finally:
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"ping: {'wine ' if args.wine else ''}{os.path.relpath(exe, benchlib.ROOT)} vs nginx, {workers} workers each; "
          f"h2load {requests} requests, {args.clients} connections, {threads} threads, h2c {args.streams} streams; "
          f"median of {args.rounds} alternating rounds")
    print(f"{'proto':6} {'server':7} {'req/s':>10} {'p50 ms':>8} {'p99 ms':>8}")
    for proto in ("h1", "h2c"):
        med = {}
        for name in ("helper", "nginx"):
            rs = results[(proto, name)]
            med[name] = {k: benchlib.median([r[k] for r in rs]) for k in ("rps", "p50", "p99")}
            print(f"{proto:6} {name:7} {med[name]['rps']:10.0f} {med[name]['p50']:8.3f} {med[name]['p99']:8.3f}")
        print(f"{proto:6} {'ratio':7} {med['helper']['rps'] / med['nginx']['rps']:10.2f} "
              f"{med['helper']['p50'] / med['nginx']['p50']:8.2f} {med['helper']['p99'] / med['nginx']['p99']:8.2f}"
              "   helper/nginx (target: req/s >= 1.00, p99 <= 1.00)")


if __name__ == "__main__":
    main()
