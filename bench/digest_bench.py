#!/usr/bin/env python3
"""Digest throughput of the start handler's refusal path against sha256sum and openssl.

A file of random content (1 GiB by default) is written to /tmp and read once, so that every
contender reads it from the page cache. Each round then times, in turns: POST /start naming the
file (the server hashes it and answers with the refusal message, since the digest differs from
the accepted one), `sha256sum FILE` and `openssl dgst -sha256 FILE`. The digest quoted in the
refusal must equal sha256sum's. Figures are medians over the rounds; the ratio is the server's
throughput over the faster tool's. The file is deleted at the end.

  bench/digest_bench.py                       # native: build/native/helper/helper
  bench/digest_bench.py --wine                # helper_console.exe of build/windows under wine
"""
import argparse
import http.client
import os
import shutil
import subprocess
import sys
import tempfile
import time

import benchlib

CHUNK = 8 * 1024 * 1024


def write_random_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(CHUNK, left)
            f.write(os.urandom(n))
            left -= n


def read_through(path):
    with open(path, "rb", buffering=0) as f:
        while f.read(CHUNK):
            pass


def time_tool(cmd):
    start = time.perf_counter()
    run = subprocess.run(cmd, capture_output=True, text=True, check=True)
    elapsed = time.perf_counter() - start
    return elapsed, run.stdout


def time_helper(conn, path_for_server):
    body = benchlib.start_body(path_for_server)
    start = time.perf_counter()
    conn.request("POST", "/start", body=body, headers={"Content-Type": "application/json"})
    reply = conn.getresponse()
    text = reply.read().decode("utf-8")
    elapsed = time.perf_counter() - start
    if reply.status != 200:
        sys.exit(f"POST /start answered {reply.status}: {text}")
    return elapsed, text


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    benchlib.add_server_arguments(ap)
    ap.add_argument("--size-mib", type=int, default=1024, help="file size in MiB (default 1024)")
    ap.add_argument("--rounds", type=int, default=5, help="rounds, each timing every contender once (default 5)")
    args = ap.parse_args()

    exe = benchlib.server_program(args)
    for tool in ("sha256sum", "openssl"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing")

    size = args.size_mib * 1024 * 1024
    work = tempfile.mkdtemp(prefix="digest-bench-", dir="/tmp")
    data = os.path.join(work, "data.bin")
    try:
        write_random_file(data, size)
        read_through(data)  # into the page cache, for everyone alike
        expected = subprocess.run(["sha256sum", data], capture_output=True, text=True, check=True).stdout.split()[0]
        server_path = benchlib.windows_path(data) if args.wine else data
        times = {"helper": [], "sha256sum": [], "openssl": []}
        with benchlib.Helper(exe, wine=args.wine):
            conn = http.client.HTTPConnection("127.0.0.1", benchlib.HELPER_PORT, timeout=900)
            conn.connect()

            def helper_run():
                elapsed, text = time_helper(conn, server_path)
                digest = benchlib.refused_digest(text)
                if digest != expected:
                    sys.exit(f"the server's digest {digest!r} differs from sha256sum's {expected!r}: {text[:200]}")
                return elapsed

            def tool_run(cmd):
                elapsed, out = time_tool(cmd + [data])
                if expected not in out:
                    sys.exit(f"{cmd[0]} disagrees: {out}")
                return elapsed

            contenders = [("helper", helper_run),
                          ("sha256sum", lambda: tool_run(["sha256sum"])),
                          ("openssl", lambda: tool_run(["openssl", "dgst", "-sha256"]))]
            for r in range(args.rounds):
                # Each round starts with another contender.
                for name, run in contenders[r % 3:] + contenders[:r % 3]:
                    times[name].append(run())
            conn.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    mib = size / (1024 * 1024)
    rate = {name: mib / benchlib.median(t) for name, t in times.items()}
    print(f"digest: {'wine ' if args.wine else ''}{os.path.relpath(exe, benchlib.ROOT)}, {mib:.0f} MiB file of random "
          f"bytes in the page cache, median of {args.rounds} rounds (wall time to the reply / to exit)")
    for name in ("helper", "sha256sum", "openssl"):
        print(f"  {name:10} {benchlib.median(times[name]):7.3f} s  {rate[name]:8.0f} MiB/s")
    faster = max(("sha256sum", "openssl"), key=lambda n: rate[n])
    slower = "sha256sum" if faster == "openssl" else "openssl"
    target = "" if args.wine else "   (target >= 0.90)"
    print(f"  ratio helper/{faster} {rate['helper'] / rate[faster]:.2f}{target};  "
          f"helper/{slower} {rate['helper'] / rate[slower]:.2f}")


if __name__ == "__main__":
    main()
