#!/usr/bin/env python3
"""Idle resident memory and thread count of the native server.

Reads VmRSS (with its anonymous and file-backed parts), VmHWM and Threads from /proc/<pid>/status
once the server listens and has settled, and again after a few requests of every kind: pings
over HTTP/1.1 and h2c, a refused start (hashing a small file on the blocking pool), a stop, and a
rejected request. Target: VmRSS under 8 MiB.

  bench/memory_bench.py                          # build/native/helper/helper
  bench/memory_bench.py --build build/other-native
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import benchlib

SETTLE = 0.5


def sample(pid):
    status = benchlib.proc_status(pid)
    return {
        "rss": benchlib.kib(status["VmRSS"]),
        "anon": benchlib.kib(status["RssAnon"]),
        "file": benchlib.kib(status["RssFile"]),
        "hwm": benchlib.kib(status["VmHWM"]),
        "threads": int(status["Threads"]),
    }


def exercise(work):
    program = os.path.join(work, "not-the-program")
    with open(program, "wb") as f:
        f.write(os.urandom(256 * 1024))
    for _ in range(20):
        benchlib.request("GET", "/ping")
    h2load = subprocess.run(["h2load", "-n", "200", "-c", "4", "-m", "4", f"http://127.0.0.1:{benchlib.HELPER_PORT}/ping"],
                            capture_output=True, text=True)
    if "200 succeeded" not in h2load.stdout:
        sys.exit(f"h2c pings failed:\n{h2load.stdout}{h2load.stderr}")
    for _ in range(4):
        status, text = benchlib.request("POST", "/start", benchlib.start_body(program))
        if status != 200 or benchlib.refused_digest(text) is None:
            sys.exit(f"unexpected start reply {status}: {text[:200]}")
    status, _ = benchlib.request("POST", "/stop")
    if status != 200:
        sys.exit(f"stop answered {status}")
    status, _ = benchlib.request("GET", "/nowhere")
    if status != 405:
        sys.exit(f"GET /nowhere answered {status}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=benchlib.default_build("native"), help="native build tree (default build/native)")
    ap.add_argument("--helper", help="the server program itself (overrides --build)")
    args = ap.parse_args()
    exe = benchlib.require_file(args.helper or benchlib.native_helper(args.build), "server program")

    work = tempfile.mkdtemp(prefix="memory-bench-")
    try:
        with benchlib.Helper(exe) as helper:
            time.sleep(SETTLE)
            idle = sample(helper.pid)
            exercise(work)
            time.sleep(SETTLE)
            used = sample(helper.pid)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"memory: {os.path.relpath(exe, benchlib.ROOT)} (KiB; target VmRSS < 8192)")
    print(f"  {'':22} {'VmRSS':>7} {'anon':>7} {'file':>7} {'VmHWM':>7} {'threads':>7}")
    for name, s in (("after start-up", idle), ("after a few requests", used)):
        print(f"  {name:22} {s['rss']:7} {s['anon']:7} {s['file']:7} {s['hwm']:7} {s['threads']:7}")
    print(f"  VmRSS / 8 MiB: {idle['rss'] / 8192:.3f} idle, {used['rss'] / 8192:.3f} after requests")


if __name__ == "__main__":
    main()
