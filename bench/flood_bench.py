#!/usr/bin/python3
"""Peak resident memory of the native server under the floods a local client can send, next to
nginx's under the same load, and whether a fresh ping is answered meanwhile.

  body-h1  2000 HTTP/1.1 connections, each sending POST /start with Content-Length 1048576 and
           all of the body but its last 64 KiB, then holding
  body-h2  4 h2c connections x 256 streams (as many as the server admits), each stream sending
           1 MiB less one byte of DATA without END_STREAM, then holding
  idle     20,000 connections that have each had one ping answered, held open (HTTP/1.1 keep-alive)

Each load runs against a fresh server (VmHWM is then the load's peak) and a fresh nginx (the
sum of its processes' resident memory, sampled; nginx reads and drops the bodies it is sent).
Target: server peak RSS < 256 MiB under each body flood, the ping answered under every load.
Run as root in a network namespace of its own (bench/run_all.sh --netns), since 20,000
connections need the descriptor limit raised on both sides.

  bench/flood_bench.py [--build DIR | --helper PROG] [--loads body-h1,body-h2,idle] [--scale F]
"""
import argparse
import asyncio
import os
import resource
import select
import struct
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import h2.config
import h2.connection
import h2.events
import h2.exceptions

import benchlib
import ping_bench

MiB = 1024 * 1024


def rss_kib(pids):
    total = 0
    for pid in pids:
        try:
            total += benchlib.kib(benchlib.proc_status(pid)["VmRSS"])
        except (OSError, KeyError):
            pass
    return total


def nginx_pids(master):
    pids = [master]
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == master:
                        pids.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return pids


class Sampler:
    """Samples the resident memory of `pids()` every 50 ms; keeps the peak."""

    def __init__(self, pids):
        self.pids = pids
        self.peak = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.done.is_set():
            self.peak = max(self.peak, rss_kib(self.pids()))
            time.sleep(0.05)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()


def close_at_once(writer):
    """Closes with a reset: 20,000 closes would otherwise leave as many local ports in TIME_WAIT,
    and the next load could not connect."""
    sock = writer.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
    writer.close()


def fresh_ping(port):
    """A new connection's GET /ping: its status, or the error."""
    try:
        conn = socket.create_connection(("127.0.0.1", port), timeout=30)
        conn.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
        conn.close()
        parts = data.split(b" ", 2)
        return parts[1].decode(errors="replace") if len(parts) > 1 else f"reply {data[:40]!r}"
    except OSError as e:
        return repr(e)


# ---- loads ---------------------------------------------------------------------------------

async def body_h1(port, ping_port, connections, hold):
    body = b" " * (MiB - 64 * 1024)
    head = (b"POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n\r\n" % MiB)
    outcome = {"refused": 0, "held": 0}

    async def one():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            outcome["refused"] += 1
            return None
        try:
            writer.write(head + body)
            await writer.drain()
        except OSError:
            pass
        return reader, writer

    clients = [c for c in await asyncio.gather(*(one() for _ in range(connections))) if c]
    await asyncio.sleep(1)
    ping = await asyncio.get_running_loop().run_in_executor(None, fresh_ping, ping_port)
    await asyncio.sleep(hold)
    for reader, writer in clients:
        if reader.at_eof() or len(reader._buffer):  # answered (refused) or closed by the server
            outcome["refused"] += 1
        else:
            outcome["held"] += 1
        close_at_once(writer)
    return ping, f"{outcome['held']} held, {outcome['refused']} answered or closed by the server"


def h2_flood_connection(port, streams, per_stream, results, stop):
    try:
        h2_flood(port, streams, per_stream, results, stop)
    except Exception as e:  # the server may end the connection in ways the library does not expect
        results.append((0, 0, repr(e)))


def h2_flood(port, streams, per_stream, results, stop):
    sock = socket.create_connection(("127.0.0.1", port))
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True, header_encoding=None))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    left, answered, reset, ended = {}, 0, 0, False

    def pump(timeout):
        nonlocal answered, reset, ended
        ready, _, _ = select.select([sock], [], [], timeout)
        if not ready:
            return
        data = sock.recv(1 << 16)
        if not data:
            ended = True
            return
        for event in conn.receive_data(data):
            if isinstance(event, h2.events.ResponseReceived):
                answered += 1
                left.pop(event.stream_id, None)
            elif isinstance(event, h2.events.StreamReset):
                reset += 1
                left.pop(event.stream_id, None)
            elif isinstance(event, h2.events.DataReceived):
                conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, h2.events.ConnectionTerminated):
                ended = True
        out = conn.data_to_send()
        if out:
            sock.sendall(out)

    # The server's SETTINGS (its stream limit) first.
    deadline = time.monotonic() + 10
    while conn.remote_settings.max_concurrent_streams > 10**6 and time.monotonic() < deadline and not ended:
        pump(0.1)
    fields = [(b":method", b"POST"), (b":scheme", b"http"), (b":path", b"/start"), (b":authority", b"127.0.0.1"),
              (b"content-type", b"application/json")]
    for _ in range(streams):
        try:
            sid = conn.get_next_available_stream_id()
            conn.send_headers(sid, fields)
        except (h2.exceptions.TooManyStreamsError, h2.exceptions.ProtocolError):
            break
        left[sid] = per_stream
    sock.sendall(conn.data_to_send())
    deadline = time.monotonic() + 120
    while left and not ended and time.monotonic() < deadline:
        progress = False
        for sid in list(left):
            try:
                room = min(conn.local_flow_control_window(sid), conn.max_outbound_frame_size, left[sid])
            except h2.exceptions.StreamClosedError:
                left.pop(sid)
                continue
            if room > 0:
                conn.send_data(sid, b" " * room)
                left[sid] -= room
                progress = True
                if left[sid] == 0:
                    left.pop(sid)
        out = conn.data_to_send()
        if out:
            try:
                sock.sendall(out)
            except OSError:
                ended = True
        try:
            pump(0 if progress else 0.05)
        except (h2.exceptions.ProtocolError, OSError):
            ended = True
    results.append((answered, reset, ended))
    stop.wait()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


async def body_h2(port, ping_port, connections, hold):
    results, stop = [], threading.Event()
    threads = [threading.Thread(target=h2_flood_connection, args=(port, 256, MiB - 1, results, stop))
               for _ in range(connections)]
    for t in threads:
        t.start()
    while len(results) < connections:
        await asyncio.sleep(0.2)
    ping = await asyncio.get_running_loop().run_in_executor(None, fresh_ping, ping_port)
    await asyncio.sleep(hold)
    stop.set()
    for t in threads:
        t.join()
    answered = sum(r[0] for r in results)
    reset = sum(r[1] for r in results)
    ended = sum(1 for r in results if r[2])
    return ping, f"{answered} streams answered, {reset} reset, {ended} of {connections} connections ended by the server"


async def idle(port, ping_port, connections, hold):
    clients = []
    failed = 0

    async def one():
        nonlocal failed
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 60)
            writer.write(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 60)
            clients.append(writer)
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError):
            failed += 1

    for i in range(0, connections, 500):
        await asyncio.gather(*(one() for _ in range(min(500, connections - i))))
    await asyncio.sleep(1)
    ping = await asyncio.get_running_loop().run_in_executor(None, fresh_ping, ping_port)
    await asyncio.sleep(hold)
    for writer in clients:
        close_at_once(writer)
    return ping, f"{len(clients)} of {connections} held, {failed} failed"


LOADS = {"body-h1": (body_h1, 2000), "body-h2": (body_h2, 4), "idle": (idle, 20000)}


def run_load(name, scale, port, ping_port, pids):
    load, count = LOADS[name]
    count = max(1, int(count * scale))
    # Both ends need a descriptor per connection; where the hard limit cannot be raised, the
    # load is what it allows (noted in the output).
    count = min(count, resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 256)
    with Sampler(pids) as sampler:
        ping, note = asyncio.run(load(port, ping_port, count, hold=2))
    return sampler.peak, ping, note


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=benchlib.default_build("native"), help="native build tree (default build/native)")
    ap.add_argument("--helper", help="the server program itself (overrides --build)")
    ap.add_argument("--loads", default=",".join(LOADS))
    ap.add_argument("--scale", type=float, default=1.0, help="fraction of the connection counts (smoke runs)")
    ap.add_argument("--no-nginx", action="store_true")
    args = ap.parse_args()
    exe = benchlib.require_file(args.helper or benchlib.native_helper(args.build), "server program")
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (65536, 65536))
    except (ValueError, OSError):
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        print(f"flood: the open-file limit stays at {hard}: at most {hard - 256} connections per load")

    rows = []
    for name in args.loads.split(","):
        with benchlib.Helper(exe) as helper:
            peak, ping, note = run_load(name, args.scale, benchlib.HELPER_PORT, benchlib.HELPER_PORT,
                                        lambda: [helper.pid])
            hwm = benchlib.kib(benchlib.proc_status(helper.pid)["VmHWM"])
            alive = helper.proc.poll() is None
        row = {"load": name, "helper": max(peak, hwm), "ping": ping, "note": note, "alive": alive}
        print(f"{name}: helper peak RSS {row['helper'] / 1024:.1f} MiB, fresh ping {ping}, {note}"
              f"{'' if alive else ', SERVER DIED'}", flush=True)
        if not args.no_nginx:
            work = tempfile.mkdtemp(prefix="flood-bench-")
            os.chmod(work, 0o755)
            nginx = ping_bench.start_nginx(work, os.cpu_count() or 1)
            try:
                port = ping_bench.NGINX_H2_PORT if name == "body-h2" else ping_bench.NGINX_H1_PORT
                npeak, nping, nnote = run_load(name, args.scale, port, ping_bench.NGINX_H1_PORT,
                                               lambda: nginx_pids(nginx.pid))
            finally:
                nginx.terminate()
                nginx.wait()
                # Its workers close their connections after the master has gone.
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and not (benchlib.port_is_free(ping_bench.NGINX_H1_PORT)
                                                           and benchlib.port_is_free(ping_bench.NGINX_H2_PORT)):
                    time.sleep(0.2)
                shutil.rmtree(work, ignore_errors=True)
            row.update(nginx=npeak, nginx_ping=nping, nginx_note=nnote)
        rows.append(row)
        if "nginx" in row:
            print(f"{name}: nginx  peak RSS {row['nginx'] / 1024:.1f} MiB, fresh ping {row['nginx_ping']}, "
                  f"{row['nginx_note']}", flush=True)

    print(f"\nflood: {os.path.relpath(exe, benchlib.ROOT)} (peak RSS MiB; target < 256 under the body floods)")
    print(f"  {'load':8} {'helper':>8} {'nginx':>8} {'ratio':>6}  fresh ping (helper / nginx)")
    for r in rows:
        n = r.get("nginx")
        print(f"  {r['load']:8} {r['helper'] / 1024:8.1f} {n / 1024 if n else float('nan'):8.1f} "
              f"{r['helper'] / n if n else float('nan'):6.2f}  {r['ping']} / {r.get('nginx_ping', '-')}")


if __name__ == "__main__":
    main()
