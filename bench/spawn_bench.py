#!/usr/bin/env python3
"""Time from POST /start to the child running, against a bare posix_spawn of the same program.

Native only. The server accepts the demonstration child of its own tree (the default build), so
a start hashes it, spawns it and replies. bench/spawn_probe.c (compiled here with cc) times both
ways with one clock and one check of "running": the process's /proc/PID/exe is the program and
its /proc/PID/cmdline holds the two expected arguments, i.e. exec has set up the new image.
  server:  POST /stop (not timed, so no earlier child is in the way), then the clock starts, POST
           /start goes out on a kept-alive connection, and the probe polls /proc for the server's
           new child until it runs (and reads the reply);
  bare:    the clock starts, posix_spawn() starts the same program with stdout and stderr on
           /dev/null as the server does, and the probe polls until it runs; then SIGKILL, waitpid.
The two ways alternate in blocks; figures are medians over all rounds.

  bench/spawn_bench.py                       # build/native: helper and demo_child
  bench/spawn_bench.py --build build/other-native
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

import benchlib

ARG = "bench argument"
BLOCK = 5


def build_probe(work):
    probe = os.path.join(work, "spawn_probe")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spawn_probe.c")
    subprocess.run(["cc", "-O2", "-o", probe, source], check=True)
    return probe


def probe_rounds(cmd):
    run = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
    if run.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed: {run.stderr}")
    return [tuple(float(x) / 1000.0 for x in line.split()) for line in run.stdout.splitlines()]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=benchlib.default_build("native"), help="native build tree (default build/native)")
    ap.add_argument("--rounds", type=int, default=50, help="starts of each kind (default 50)")
    args = ap.parse_args()
    exe = benchlib.require_file(benchlib.native_helper(args.build), "server program")
    program = os.path.realpath(benchlib.require_file(benchlib.native_demo_child(args.build), "demo child"))
    with open(program, "rb") as f:
        program_digest = hashlib.sha256(f.read()).hexdigest()

    work = tempfile.mkdtemp(prefix="spawn-bench-")
    server, bare = [], []
    try:
        probe = build_probe(work)
        with benchlib.Helper(exe) as helper:
            if helper.expected_sha256 != program_digest:
                sys.exit("this build does not accept its demo child (built with EXPECTED_SHA256 or HELPER_ALLOWED_PROGRAM?)")
            server_cmd = [probe, "server", str(benchlib.HELPER_PORT), str(helper.pid), program, ARG]
            bare_cmd = [probe, "bare", program, ARG]
            probe_rounds(server_cmd + ["2"])  # warm-up: the first hash, the first spawns
            probe_rounds(bare_cmd + ["2"])
            done = 0
            while done < args.rounds:
                n = min(BLOCK, args.rounds - done)
                server += probe_rounds(server_cmd + [str(n)])
                bare += probe_rounds(bare_cmd + [str(n)])
                done += n
    finally:
        shutil.rmtree(work, ignore_errors=True)

    med = lambda rows, i: benchlib.median([row[i] for row in rows])
    print(f"spawn: {os.path.relpath(exe, benchlib.ROOT)} starting {os.path.relpath(program, benchlib.ROOT)} "
          f"({os.path.getsize(program)} bytes), median of {args.rounds} rounds, ms")
    print(f"  POST /start -> child running   {med(server, 0):7.3f}   (whole reply after {med(server, 1):.3f})")
    print(f"  posix_spawn -> child running   {med(bare, 0):7.3f}   (posix_spawn returned after {med(bare, 1):.3f})")
    print(f"  ratio server/bare {med(server, 0) / med(bare, 0):.2f}; the server's path adds "
          f"{med(server, 0) - med(bare, 0):.3f} ms")


if __name__ == "__main__":
    main()
