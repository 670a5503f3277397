#!/usr/bin/env python3
"""Load, soak and fault runs against the control API server.

A real server process (the Linux `helper`, or `helper_console.exe` under wine) on 127.0.0.1:47890
and asyncio clients: HTTP/1.1 on plain streams, h2c through python3-h2, raw frames where a
well-behaved client cannot show the fault.

    stress.py --server PATH --demo-child PATH [--wine-run PATH] load [--connections N] [--requests N]
    stress.py ... soak [--seconds S] [--connections N]
    stress.py ... faults [--idle N] [--scale F] [NAME ...]
    stress.py ... attacks [NAME ...]

Every reply is checked byte for byte (status line or :status, each header, the body; the Date
value by its form). Exits non-zero on any wrong, lost or failed request.
"""

import argparse
import asyncio
import hashlib
import json
import os
import random
import re
import resource
import signal
import socket
import struct
import sys
import tempfile
import threading
import time
import uuid

import h2.config
import h2.connection
import h2.events
import h2.exceptions
import h2.settings
import hpack

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))
import control_api_test as api  # noqa: E402
from control_api_test import (CONFIG, H2_PREFACE, HOST, MiB, PORT, h2_frame,  # noqa: E402
                              processes_with, program_path, refusal, wait_for)

AUTHORITY = f"{HOST}:{PORT}"
CONTENT_TYPE = b"text/plain; charset=utf-8"
READ_ERROR_TOO_LARGE = b"Request body read error: the body is larger than the limit of 1048576 bytes"
READ_ERROR_BUSY = b"Request body read error: the service is busy receiving other request bodies"
TRANSFER_CODING_REFUSED = b"The request's transfer coding is not supported"
HOST_MISSING = b"The request's host is missing"


def start_head(framing):
    """The head of a JSON POST /start whose framing lines (each ending CRLF) are `framing`."""
    return b"POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Type: application/json\r\n" + framing + b"\r\n"
# What the service holds of request bodies at most, all connections together.
BODY_BUDGET = 64 * 1024 * 1024
# How long a begun request may stall before the server closes its connection.
STALL_SECONDS = 20
DATE = re.compile(rb"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                  rb"\d{4} \d\d:\d\d:\d\d GMT")
REASONS = {200: b"OK", 400: b"Bad Request", 405: b"Method Not Allowed", 431: b"Request Header Fields Too Large"}
# A request that has had no reply for this long counts as lost: a bound on the run, not a check.
LOST_AFTER = 120.0

# h2 frame types and flags used by the raw-frame faults.
DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = 0, 1, 3, 4, 6, 7, 8, 9
END_STREAM, END_HEADERS, ACK = 0x1, 0x4, 0x1
REFUSED_STREAM = 7
CANCEL = 8


# ---- requests and their exact replies ------------------------------------------------------

class Req:
    """One request and the one reply it must get."""

    def __init__(self, kind, method, path, body, status, reply, headers=()):
        self.kind = kind
        self.method = method
        self.path = path
        self.body = body  # bytes or None
        self.status = status
        self.reply = reply  # bytes
        self.headers = list(headers)  # (name, value) as str


class Catalog:
    """The load mix: pings, starts of a wrong file (refused with its digest), stops."""

    def __init__(self, expected, wrong_file):
        with open(wrong_file, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        start = json.dumps({"path": program_path(wrong_file), "arg": "x"}).encode()
        self.ping = Req("ping", "GET", "/ping", None, 200, expected.encode())
        self.start = Req("start", "POST", "/start", start, 200, refusal(digest, expected).encode(),
                         [("Content-Type", "application/json")])
        self.stop = Req("stop", "POST", "/stop", None, 200, b"")

    def pick(self, index):
        slot = index % 10
        return self.start if slot == 3 else self.stop if slot == 7 else self.ping


def h1_bytes(req, extra=()):
    lines = [f"{req.method} {req.path} HTTP/1.1", f"Host: {AUTHORITY}"]
    lines += [f"{n}: {v}" for n, v in list(req.headers) + list(extra)]
    body = req.body or b""
    if req.method == "POST" and not any(n.lower() == "transfer-encoding" for n, _ in req.headers):
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def check_h1(head, body, status, reply, close=False):
    """None if the reply is exactly what it must be, else what differs."""
    lines = head[:-4].split(b"\r\n")
    want_status = b"HTTP/1.1 %d %s" % (status, REASONS[status])
    if lines[0] != want_status:
        return f"status line {lines[0]!r}, expected {want_status!r}"
    want = sorted([b"Content-Type: " + CONTENT_TYPE, b"Content-Length: %d" % len(reply), b"Date"]
                  + ([b"Connection: close"] if close else []))
    got = sorted(b"Date" if line.startswith(b"Date: ") and DATE.fullmatch(line[6:]) else line for line in lines[1:])
    if got != want:
        return f"headers {lines[1:]!r}"
    if body != reply:
        return f"body {body[:120]!r}, expected {reply[:120]!r}"
    return None


def check_h2(headers, body, status, reply):
    got = sorted((n, b"date" if n == b"date" and DATE.fullmatch(v) else v) for n, v in headers)
    want = sorted([(b":status", str(status).encode()), (b"content-type", CONTENT_TYPE),
                   (b"content-length", str(len(reply)).encode()), (b"date", b"date")])
    if got != want:
        return f"headers {headers!r}"
    if body != reply:
        return f"body {body[:120]!r}, expected {reply[:120]!r}"
    return None


# ---- clients -------------------------------------------------------------------------------

class H1Client:
    """HTTP/1.1 over one connection; requests may be pipelined."""

    proto = "h1"

    async def open(self):
        self.reader, self.writer = await asyncio.open_connection(HOST, PORT, limit=4 * MiB)
        return self

    async def read_reply(self, head_only=False):
        head = await self.reader.readuntil(b"\r\n\r\n")
        match = re.search(rb"\r\nContent-Length: (\d+)\r\n", head)
        length = int(match.group(1)) if match else 0
        body = b"" if head_only else await self.reader.readexactly(length)
        return head, body

    async def exchange(self, reqs):
        """Sends the requests in one write, reads their replies in order: errors or None each."""
        self.writer.write(b"".join(h1_bytes(r) for r in reqs))
        await self.writer.drain()
        results = []
        for req in reqs:
            head, body = await self.read_reply()
            results.append(check_h1(head, body, req.status, req.reply))
        return results

    async def close(self):
        self.writer.close()
        try:
            await self.writer.wait_closed()
        except OSError:
            pass


class H2Client:
    """h2c with prior knowledge through python3-h2; concurrent streams on one connection."""

    proto = "h2"

    async def open(self):
        self.reader, self.writer = await asyncio.open_connection(HOST, PORT)
        config = h2.config.H2Configuration(client_side=True, header_encoding=None)
        self.conn = h2.connection.H2Connection(config)
        self.conn.initiate_connection()
        self.conn.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 4 * MiB})
        self.conn.increment_flow_control_window(16 * MiB)
        self.streams = {}
        self.window = asyncio.Event()
        self.failure = None
        self.writer.write(self.conn.data_to_send())
        self.pump = asyncio.create_task(self._pump())
        return self

    async def _pump(self):
        try:
            while True:
                data = await self.reader.read(65536)
                if not data:
                    raise EOFError("connection closed by the server")
                for event in self.conn.receive_data(data):
                    self._on_event(event)
                out = self.conn.data_to_send()
                if out:
                    self.writer.write(out)
        except Exception as e:  # every pending stream learns why
            self.failure = e
            for stream in self.streams.values():
                if not stream["done"].done():
                    stream["done"].set_exception(ConnectionError(f"h2 connection failed: {e!r}"))
            self.window.set()

    def _on_event(self, event):
        stream = self.streams.get(getattr(event, "stream_id", None))
        if isinstance(event, h2.events.ResponseReceived) and stream:
            stream["headers"] = event.headers
        elif isinstance(event, h2.events.DataReceived):
            if stream:
                stream["body"] += event.data
            self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
        elif isinstance(event, h2.events.StreamEnded) and stream:
            stream["done"].set_result(None)
        elif isinstance(event, h2.events.StreamReset) and stream and not stream["done"].done():
            stream["done"].set_exception(ConnectionError(f"stream reset, error {event.error_code}"))
        elif isinstance(event, h2.events.WindowUpdated):
            self.window.set()
        elif isinstance(event, h2.events.ConnectionTerminated):
            raise ConnectionError(f"GOAWAY {event.error_code}")

    async def _send_body(self, sid, body, end_stream=True):
        offset = 0
        while offset < len(body):
            if self.failure:
                raise ConnectionError(f"h2 connection failed: {self.failure!r}")
            room = min(self.conn.local_flow_control_window(sid), self.conn.max_outbound_frame_size)
            if room <= 0:
                self.window.clear()
                await self.window.wait()
                continue
            piece = body[offset:offset + room]
            self.conn.send_data(sid, piece)
            offset += len(piece)
            self.writer.write(self.conn.data_to_send())
            await self.writer.drain()
        if end_stream:
            self.conn.end_stream(sid)

    async def send(self, method, path, headers=(), body=None, end_stream=True):
        """Starts one request; returns its stream record (headers, body, done)."""
        if self.failure:
            raise ConnectionError(f"h2 connection failed: {self.failure!r}")
        sid = self.conn.get_next_available_stream_id()
        stream = {"headers": [], "body": b"", "done": asyncio.get_running_loop().create_future()}
        self.streams[sid] = stream
        fields = [(b":method", method.encode()), (b":scheme", b"http"), (b":path", path.encode()),
                  (b":authority", AUTHORITY.encode())] + [(n.lower().encode(), v.encode()) for n, v in headers]
        self.conn.send_headers(sid, fields, end_stream=body is None and end_stream)
        self.writer.write(self.conn.data_to_send())
        if body is not None:
            await self._send_body(sid, body, end_stream)
            self.writer.write(self.conn.data_to_send())
        return sid, stream

    async def request(self, method, path, headers=(), body=None):
        sid, stream = await self.send(method, path, headers, body)
        try:
            await stream["done"]
        finally:
            del self.streams[sid]
        return stream["headers"], stream["body"]

    async def exchange(self, reqs):
        async def one(req):
            headers, body = await self.request(req.method, req.path, req.headers, req.body)
            return check_h2(headers, body, req.status, req.reply)
        return list(await asyncio.gather(*(one(r) for r in reqs)))

    async def close(self):
        self.pump.cancel()
        self.writer.close()
        try:
            await self.writer.wait_closed()
        except OSError:
            pass


# ---- the server under test and its figures ----------------------------------------------------

def raise_open_file_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft >= wanted:
        return soft
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, max(hard, wanted)))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def wineserver_pid():
    """The wineserver of our prefix: its working directory is the prefix's server directory."""
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        return None
    st = os.stat(prefix)
    want = f"/server-{st.st_dev:x}-{st.st_ino:x}"
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/cwd").endswith(want):
                    with open(f"/proc/{entry}/comm") as f:
                        if f.read().startswith("wineserver"):
                            return int(entry)
            except OSError:
                continue
    return None


def tcp_sockets():
    """The fields of every row of the kernel's TCP tables (IPv4 and IPv6)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                rows = [line.split() for line in f]
        except OSError:
            continue
        yield from rows


# How the kernel's TCP tables end an address on the server's port.
SERVER_END = f":{PORT:04X}"


def port_of(address):
    """The port of an address as the kernel's TCP tables write it ("0100007F:B7D2")."""
    return int(address.rsplit(":", 1)[1], 16)


def server_connections():
    """Accepted connections on the port that the server still holds (ESTABLISHED or CLOSE_WAIT)."""
    return sum(1 for fields in tcp_sockets() if fields[1].endswith(SERVER_END) and fields[3] in ("01", "08"))


def bytes_to_server():
    """Bytes clients have sent to the port that the server has not read yet: what their
    sockets still hold to send, and what the server's sockets hold unread."""
    total = 0
    for fields in tcp_sockets():
        tx, rx = fields[4].split(":")
        if fields[1].endswith(SERVER_END):
            total += int(rx, 16)
        elif fields[2].endswith(SERVER_END):
            total += int(tx, 16)
    return total


class Figures:
    """Resident memory and descriptors of the server (and, under wine, of its wineserver, which
    owns the sockets)."""

    def __init__(self, pid):
        self.pid = pid
        self.wineserver = wineserver_pid() if api.under_wine() else None

    @staticmethod
    def rss_kib(pid):
        with open(f"/proc/{pid}/status") as f:
            return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1))

    def sample(self):
        fds = len(os.listdir(f"/proc/{self.pid}/fd"))
        result = {"rss_kib": self.rss_kib(self.pid), "fds": fds}
        # The descriptors that connections take. Under wine the sockets are the wineserver's, which
        # serves other wine programs too: count the server's open connections on the port instead.
        result["conn_fds"] = fds
        if self.wineserver:
            result["wineserver_fds"] = len(os.listdir(f"/proc/{self.wineserver}/fd"))
            result["wineserver_rss_kib"] = self.rss_kib(self.wineserver)
            result["conn_fds"] = server_connections()
        return result


def show(sample):
    text = f"RSS {sample['rss_kib'] / 1024:.1f} MiB, {sample['fds']} fds"
    if "wineserver_fds" in sample:
        text += (f" (wineserver RSS {sample['wineserver_rss_kib'] / 1024:.1f} MiB, {sample['wineserver_fds']} fds;"
                 f" {sample['conn_fds']} connections held)")
    return text


class Run:
    """The server for one run of this tool, its expected digest and a wrong file to start."""

    def __init__(self, scratch):
        self.server = api.Server()
        self.server.start()
        self.figures = Figures(self.server.proc.pid)
        self.expected = None
        self.wrong_file = os.path.join(scratch, "not-the-program.bin")
        with open(self.wrong_file, "wb") as f:
            f.write(b"not the program " * 64)
        self.tokens = []

    async def prepare(self):
        client = await H1Client().open()
        client.writer.write(h1_bytes(Req("ping", "GET", "/ping", None, 200, b"")))
        _, body = await client.read_reply()
        await client.close()
        self.expected = body.decode()
        self.catalog = Catalog(self.expected, self.wrong_file)

    def alive(self):
        return self.server.proc.poll() is None

    def stop(self):
        self.server.stop(children=self.tokens)


# ---- load -----------------------------------------------------------------------------------

class Tally:
    def __init__(self):
        self.sent = 0
        self.correct = 0
        self.wrong = 0
        self.failed = 0
        self.reconnects = 0
        self.by_kind = {}
        self.problems = []

    def note(self, what):
        if len(self.problems) < 20:
            self.problems.append(what)

    @property
    def lost(self):
        return self.sent - self.correct - self.wrong

    def line(self):
        kinds = ", ".join(f"{k} {v}" for k, v in sorted(self.by_kind.items()))
        return (f"{self.sent} requests ({kinds}): {self.correct} correct, {self.wrong} wrong, "
                f"{self.lost} lost ({self.failed} failed exchanges, {self.reconnects} reconnects)")


async def drive(run, connections, tally, total=None, until=None, depth=3, reopen_every=None):
    """`connections` clients, alternately HTTP/1.1 and h2c, each sending batches of up to
    `depth` requests (pipelined on HTTP/1.1, concurrent streams on h2c), until `total` requests
    have been sent or the clock passes `until`."""
    counter = iter(range(total if total is not None else 1 << 62))

    async def worker(i):
        kind = H2Client if i % 2 else H1Client
        client = None
        done_here = 0
        while True:
            if until is not None and time.monotonic() >= until:
                break
            batch = [run.catalog.pick(n) for _, n in zip(range(1 + (i + done_here) % depth), counter)]
            if not batch:
                break
            tally.sent += len(batch)
            for req in batch:
                tally.by_kind[f"{kind.proto} {req.kind}"] = tally.by_kind.get(f"{kind.proto} {req.kind}", 0) + 1
            try:
                if client is None:
                    client = await asyncio.wait_for(kind().open(), LOST_AFTER)
                results = await asyncio.wait_for(client.exchange(batch), LOST_AFTER)
            except Exception as e:
                tally.failed += 1
                tally.note(f"{kind.proto} connection {i}: {e!r}")
                if client:
                    await client.close()
                client = None
                tally.reconnects += 1
                continue
            for req, problem in zip(batch, results):
                if problem is None:
                    tally.correct += 1
                else:
                    tally.wrong += 1
                    tally.note(f"{kind.proto} {req.kind}: {problem}")
            done_here += len(batch)
            if reopen_every and done_here % reopen_every < len(batch):
                await client.close()
                client = None
        if client:
            await client.close()

    await asyncio.gather(*(worker(i) for i in range(connections)))


async def load(run, connections, total):
    tally = Tally()
    before = run.figures.sample()
    began = time.monotonic()
    await drive(run, connections, tally, total=total)
    elapsed = time.monotonic() - began
    after = run.figures.sample()
    print(f"load: {connections} connections, {tally.line()}")
    print(f"load: {elapsed:.1f} s, {tally.sent / elapsed:.0f} requests/s; server {show(before)} -> {show(after)}")
    for p in tally.problems:
        print(f"load:   {p}")
    ok = tally.sent == total and tally.correct == total and run.alive()
    return ok


# ---- soak -----------------------------------------------------------------------------------

async def soak(run, connections, seconds, interval=None):
    """Steady load for `seconds`; memory and descriptors sampled throughout. After warm-up they
    must stay flat, and once the clients have gone the descriptors return to where they began."""
    interval = interval or max(1.0, min(10.0, seconds / 60))
    warm_up = min(60.0, seconds / 5)
    baseline = run.figures.sample()
    tally = Tally()
    samples = []
    began = time.monotonic()
    until = began + seconds

    async def sampler():
        while time.monotonic() + interval < until:
            await asyncio.sleep(interval)
            samples.append((time.monotonic() - began, run.figures.sample()))

    await asyncio.gather(drive(run, connections, tally, until=until, reopen_every=500), sampler())
    elapsed = time.monotonic() - began
    after_load = [s for t, s in samples if t >= warm_up] or [s for _, s in samples]
    warm, end = after_load[0], after_load[-1]
    peak = max(s["rss_kib"] for s in after_load)
    try:
        settled = wait_for(lambda: run.figures.sample()["conn_fds"] <= baseline["conn_fds"] and run.figures.sample(),
                           "the server's descriptors to return to their baseline", limit=60)
    except AssertionError:
        settled = None
    final = settled or run.figures.sample()
    print(f"soak: {connections} connections for {elapsed:.0f} s, {tally.line()}, {tally.sent / elapsed:.0f} requests/s")
    print(f"soak: before load {show(baseline)}; after {warm_up:.0f} s warm-up {show(warm)}; "
          f"end of load {show(end)}; peak RSS after warm-up {peak / 1024:.1f} MiB; clients gone {show(final)}")
    step = max(1, len(samples) // 10)
    trend = ", ".join(f"{t:.0f} s {smp['rss_kib'] / 1024:.1f}" for t, smp in samples[::step] + samples[-1:])
    print(f"soak: RSS in MiB over the run: {trend}")
    for p in tally.problems:
        print(f"soak:   {p}")
    # Flat: allocator slack only, no growth with the number of requests served.
    rss_flat = end["rss_kib"] <= warm["rss_kib"] * 1.10 + 8 * 1024
    fds_flat = settled is not None
    if not rss_flat:
        print("soak: resident memory grew after warm-up")
    if not fds_flat:
        print("soak: descriptors did not return to their baseline")
    return tally.wrong == 0 and tally.lost == 0 and tally.failed == 0 and rss_flat and fds_flat and run.alive()


# ---- faults ---------------------------------------------------------------------------------

def raw_connect():
    sock = socket.create_connection((HOST, PORT), timeout=60)
    return sock


def read_to_end(sock):
    """Everything the server sends until it closes the connection (a reset counts as a close)."""
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data
            data += chunk
    except ConnectionResetError:
        return data


def closed_by_server(sock):
    """Whether the server has closed (or reset) the connection; never waits."""
    sock.setblocking(False)
    try:
        return sock.recv(65536) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True
    finally:
        sock.setblocking(True)


def one_h1_reply(data):
    """(status, body, rest) of the first HTTP/1 reply in `data`."""
    head, _, rest = data.partition(b"\r\n\r\n")
    match = re.search(rb"\r\nContent-Length: (\d+)\r\n", head + b"\r\n")
    length = int(match.group(1)) if match else 0
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/1.") else None
    return status, rest[:length], rest[length:]


def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def hpack_int(value, prefix_bits, first=0):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = [first | limit]
    value -= limit
    while value >= 128:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def hpack_string(data):
    return hpack_int(len(data), 7) + data


def literal(name, value, indexed=False):
    """A header field as a literal with a new name; with incremental indexing if asked."""
    return (b"\x40" if indexed else b"\x00") + hpack_string(name.encode()) + hpack_string(value.encode())


def request_block(method, path, extra=()):
    return b"".join(literal(n, v) for n, v in [(":method", method), (":scheme", "http"), (":path", path),
                                                (":authority", AUTHORITY)] + list(extra))


class FrameReader:
    """Reads a raw h2c connection's frames; decodes header blocks."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.decoder = hpack.Decoder()
        self.decoder.max_header_list_size = 1 << 20

    def frame(self):
        while True:
            if len(self.buffer) >= 9:
                length = int.from_bytes(self.buffer[:3], "big")
                if len(self.buffer) >= 9 + length:
                    kind, flags = self.buffer[3], self.buffer[4]
                    sid = int.from_bytes(self.buffer[5:9], "big") & 0x7FFFFFFF
                    payload = self.buffer[9:9 + length]
                    self.buffer = self.buffer[9 + length:]
                    return kind, flags, sid, payload
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                return None
            self.buffer += chunk

    def responses(self, wanted, last=None):
        """Reads until `wanted` streams (or stream `last`) have ended or been reset, or the
        connection ends. Returns {stream: (headers, body)} or {stream: ("reset", code)}, and the
        GOAWAY code or None."""
        result, partial, goaway = {}, {}, None
        while len(result) < wanted and last not in result:
            frame = self.frame()
            if frame is None:
                break
            kind, flags, sid, payload = frame
            if kind == SETTINGS and not flags & ACK:
                try:
                    self.sock.sendall(h2_frame(SETTINGS, ACK, 0))
                except OSError:
                    pass  # the server has ended the connection (GOAWAY) with the SETTINGS still unread here
            elif kind == HEADERS:
                partial[sid] = [self.decoder.decode(payload, raw=True), b""]
                if flags & END_STREAM:
                    result[sid] = tuple(partial.pop(sid))
            elif kind == DATA:
                partial[sid][1] += payload
                if flags & END_STREAM:
                    result[sid] = tuple(partial.pop(sid))
            elif kind == RST_STREAM:
                result[sid] = ("reset", int.from_bytes(payload, "big"))
            elif kind == GOAWAY:
                goaway = int.from_bytes(payload[4:8], "big")
        return result, goaway


def h2_open(sock, window=None):
    """Preface and SETTINGS; with `window`, the connection's receive window raised that far."""
    data = H2_PREFACE + h2_frame(SETTINGS, 0, 0)
    if window:
        data += h2_frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", window))
    sock.sendall(data)


class Faults:
    def __init__(self, run, idle, scale):
        self.run = run
        self.idle = idle
        self.scale = scale  # 1.0 for the full runs

    def n(self, full):
        return max(1, int(full * self.scale))

    async def serving(self):
        """A ping over each protocol is answered exactly."""
        problems = []
        for kind in (H1Client, H2Client):
            client = await asyncio.wait_for(kind().open(), LOST_AFTER)
            try:
                problems += await asyncio.wait_for(client.exchange([self.run.catalog.ping]), LOST_AFTER)
            finally:
                await client.close()
        return [p for p in problems if p]

    def token(self):
        token = "stress-" + uuid.uuid4().hex
        self.run.tokens.append(token)
        return token

    def start_body(self, token):
        return json.dumps({"path": program_path(CONFIG.demo_child), "arg": token}).encode()

    async def call(self, method, path, body=None, proto="h1", headers=()):
        client = await (H2Client if proto == "h2" else H1Client)().open()
        try:
            if proto == "h2":
                return await asyncio.wait_for(client.request(method, path, headers, body), LOST_AFTER)
            client.writer.write(h1_bytes(Req("call", method, path, body, 200, b"", headers)))
            return await asyncio.wait_for(client.read_reply(), LOST_AFTER)
        finally:
            await client.close()

    async def start_child(self, token, proto="h1"):
        head, body = await self.call("POST", "/start", self.start_body(token), proto,
                                     [("Content-Type", "application/json")])
        problem = (check_h1(head, body, 200, b"") if proto == "h1" else check_h2(head, body, 200, b""))
        assert problem is None, f"start: {problem}"
        return wait_for(lambda: processes_with(token), "the child")

    async def stop_child(self, proto="h1"):
        head, body = await self.call("POST", "/stop", None, proto)
        problem = check_h1(head, body, 200, b"") if proto == "h1" else check_h2(head, body, 200, b"")
        assert problem is None, f"stop: {problem}"

    # -- clients that go away mid-request

    async def reset_mid_headers(self):
        for i in range(self.n(200)):
            sock = raw_connect()
            if i % 3 == 0:
                sock.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nAccept: */")
            elif i % 3 == 1:
                sock.sendall(H2_PREFACE[:i % len(H2_PREFACE) + 1])
            else:
                # A header block left open for its CONTINUATION.
                h2_open(sock)
                sock.sendall(h2_frame(HEADERS, END_STREAM, 1, request_block("GET", "/ping")[:20]))
            reset(sock)
        return "h1 heads, h2 prefaces and h2 header blocks cut off by a reset"

    async def reset_mid_body(self):
        for i in range(self.n(200)):
            sock = raw_connect()
            start = self.run.catalog.start.body
            if i % 3 == 0:
                sock.sendall(start_head(b"Content-Length: 1000\r\n") + start[:10])
            elif i % 3 == 1:
                sock.sendall(start_head(b"Transfer-Encoding: chunked\r\n") + b"40\r\n" + start[:20])
            else:
                sock.sendall(start_head(b"Expect: 100-continue\r\nContent-Length: 1000\r\n"))
                sock.recv(100)  # the interim 100
                sock.sendall(start[:10])
            reset(sock)
        return "h1 start bodies (length, chunked, after 100-continue) cut off by a reset"

    async def reset_mid_h2_stream(self):
        start = self.run.catalog.start.body
        fields = request_block("POST", "/start", [("content-type", "application/json")])
        for _ in range(self.n(100)):
            sock = raw_connect()
            h2_open(sock)
            sock.sendall(h2_frame(HEADERS, END_HEADERS, 1, fields) + h2_frame(DATA, 0, 1, start[:12]))
            reset(sock)
        # A stream reset mid-body on a connection that goes on: the next stream is served.
        sock = raw_connect()
        h2_open(sock)
        reader = FrameReader(sock)
        sock.sendall(h2_frame(HEADERS, END_HEADERS, 1, fields) + h2_frame(DATA, 0, 1, start[:12])
                     + h2_frame(RST_STREAM, 0, 1, struct.pack(">I", 8))
                     + h2_frame(HEADERS, END_HEADERS | END_STREAM, 3, request_block("GET", "/ping")))
        replies, goaway = reader.responses(1)
        sock.close()
        assert 3 in replies and replies[3][0] != "reset", f"ping after a reset stream: {replies} goaway {goaway}"
        headers, body = replies[3]
        problem = check_h2(headers, body, 200, self.run.expected.encode())
        assert problem is None, problem
        # Rapid reset: streams opened and cancelled at once, many of them.
        count = self.n(2000)
        sock = raw_connect()
        h2_open(sock)
        reader = FrameReader(sock)
        burst = b"".join(h2_frame(HEADERS, END_HEADERS | END_STREAM, 2 * i + 1, request_block("GET", "/ping"))
                         + h2_frame(RST_STREAM, 0, 2 * i + 1, struct.pack(">I", 8)) for i in range(count))
        last = 2 * count + 1
        burst += h2_frame(HEADERS, END_HEADERS | END_STREAM, last, request_block("GET", "/ping"))
        writer = threading.Thread(target=lambda: sock.sendall(burst))
        writer.start()
        replies, goaway = reader.responses(count + 1, last)
        writer.join()
        sock.close()
        # Either the last ping is answered, or the server has had enough of the resets (GOAWAY).
        if goaway is None:
            assert last in replies and replies[last][0] != "reset", f"last stream: {replies.get(last)}"
            problem = check_h2(*replies[last], 200, self.run.expected.encode())
            assert problem is None, problem
        return (f"h2 streams cut off by a connection reset; a stream reset mid-body then a ping served; "
                f"{count} opened-and-cancelled streams then a ping: {len(replies)} streams answered, GOAWAY {goaway}")

    # -- clients that stay and say nothing more

    async def idle_half_requests(self):
        wait_for(lambda: server_connections() == 0, "earlier connections to be gone")
        before = self.run.figures.sample()
        held = []
        start = self.run.catalog.start.body
        fields = request_block("POST", "/start", [("content-type", "application/json")])
        for i in range(self.idle):
            sock = raw_connect()
            shape = i % 4
            if shape == 0:
                sock.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47")
            elif shape == 1:
                sock.sendall(b"POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Length: 500\r\n\r\n" + start[:9])
            elif shape == 2:
                sock.sendall(H2_PREFACE[:10])
            else:
                h2_open(sock)
                sock.sendall(h2_frame(HEADERS, END_HEADERS, 1, fields) + h2_frame(DATA, 0, 1, start[:9]))
            held.append(sock)
        wait_for(lambda: server_connections() >= self.idle, "the server to hold the idle connections", limit=120)
        holding = self.run.figures.sample()
        tally = Tally()
        requests = self.n(5000)
        await drive(self.run, min(50, self.n(50)), tally, total=requests)
        assert tally.correct == requests and tally.sent == requests, tally.line() + " " + repr(tally.problems)
        for sock in held:
            sock.close()
        wait_for(lambda: self.run.figures.sample()["conn_fds"] <= before["conn_fds"], "the idle connections to be closed")
        return (f"{self.idle} idle half requests held while {tally.line()}; server {show(before)} -> "
                f"holding {show(holding)} -> {show(self.run.figures.sample())}")

    # -- sizes

    async def oversized_start_body(self):
        expected_refusal = self.run.catalog.start.reply
        base = self.run.catalog.start.body
        exact = base + b" " * (MiB - len(base))
        over = b" " * (MiB + 1)
        ct = [("Content-Type", "application/json")]
        cases = [("h1", over, ct, 400, READ_ERROR_TOO_LARGE, True),
                 ("h1", over, ct + [("Transfer-Encoding", "chunked")], 400, READ_ERROR_TOO_LARGE, True),
                 ("h2", over, ct, 400, READ_ERROR_TOO_LARGE, False),
                 ("h1", exact, ct, 200, expected_refusal, False),
                 ("h2", exact, ct, 200, expected_refusal, False)]
        for proto, body, headers, status, reply, close in cases:
            if proto == "h2":
                got_headers, got = await self.call("POST", "/start", body, "h2", headers)
                problem = check_h2(got_headers, got, status, reply)
            else:
                client = await H1Client().open()
                try:
                    data = body
                    if any(n == "Transfer-Encoding" for n, _ in headers):
                        data = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + 65536]), body[i:i + 65536])
                                        for i in range(0, len(body), 65536)) + b"0\r\n\r\n"
                    client.writer.write(h1_bytes(Req("x", "POST", "/start", data, 0, b"", headers)))
                    head, got = await asyncio.wait_for(client.read_reply(), LOST_AFTER)
                finally:
                    await client.close()
                problem = check_h1(head, got, status, reply, close=close)
            assert problem is None, f"{proto} {len(body)} bytes {headers}: {problem}"
        return "1 MiB + 1 refused with 400 over length, chunked and h2; exactly 1 MiB decoded"

    async def oversized_headers(self):
        before = self.run.figures.sample()
        outcomes = []
        # HTTP/1: one header past the limit, and a great many small ones.
        for extra in [b"X-Big: " + b"a" * (70 * 1024) + b"\r\n", b"".join(b"X-%d: v\r\n" % i for i in range(20000))]:
            sock = raw_connect()
            sock.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n" + extra + b"\r\n")
            data = b""
            try:
                while True:
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            except ConnectionResetError:
                pass
            sock.close()
            status = data.split(b"\r\n", 1)[0]
            assert data == b"" or re.match(rb"HTTP/1\.1 4\d\d ", status), f"h1 oversized headers: {data[:200]!r}"
            outcomes.append(status.decode() or "closed")
        # h2: header blocks of eight CONTINUATIONs (nghttp2 takes no more): literal fields, and
        # one indexed 4000-byte field repeated 147,000 times (each byte decodes to 4000).
        for name, shape in (("x-fill", "literals"), ("sec-fetch-site", "indexed")):
            sock = raw_connect()
            h2_open(sock)
            reader = FrameReader(sock)
            head = request_block("GET", "/ping")
            if shape == "literals":
                filler = b"".join(literal(name, "v" * 1000) for _ in range(16 * 9))
            else:
                head += literal(name, "h" * 4000, indexed=True)
                filler = b"\xbe" * (16384 * 9 - len(head))
            block = (head + filler)[:16384 * 9]
            pieces = [block[i:i + 16384] for i in range(0, len(block), 16384)]
            frames = h2_frame(HEADERS, END_STREAM, 1, pieces[0])
            for j, piece in enumerate(pieces[1:], 1):
                frames += h2_frame(CONTINUATION, END_HEADERS if j == len(pieces) - 1 else 0, 1, piece)
            sock.sendall(frames + h2_frame(HEADERS, END_HEADERS | END_STREAM, 3, request_block("GET", "/ping")))
            replies, goaway = reader.responses(2)
            sock.close()
            assert 1 in replies and replies[1][0] != "reset", f"h2 {shape}: {replies.get(1)} GOAWAY {goaway}"
            problem = check_h2(*replies[1], 431, b"")
            assert problem is None, f"h2 {shape}: {problem}"
            problem = check_h2(*replies.get(3, ([], b"")), 200, self.run.expected.encode())
            assert problem is None, f"h2 ping after {shape}: {problem}"
            outcomes.append(f"h2 {shape}: 431")
        after = self.run.figures.sample()
        grown = after["rss_kib"] - before["rss_kib"]
        assert grown < 32 * 1024, f"resident memory grew by {grown} KiB"
        return "; ".join(outcomes) + f"; server {show(before)} -> {show(after)}"

    # -- HTTP/2 clients that take more than they give

    async def h2_many_streams(self):
        count = self.n(5000)
        sock = raw_connect()
        h2_open(sock, window=1 << 30)
        reader = FrameReader(sock)
        # All at once, past the server's concurrent-stream limit.
        burst = b"".join(h2_frame(HEADERS, END_HEADERS | END_STREAM, 2 * i + 1, request_block("GET", "/ping"))
                         for i in range(count))
        writer = threading.Thread(target=lambda: sock.sendall(burst))
        writer.start()
        replies, goaway = reader.responses(count)
        writer.join()
        sock.close()
        answered = refused = 0
        for sid, (headers, body) in replies.items():
            if headers == "reset":
                assert body == REFUSED_STREAM, f"stream {sid} reset with {body}"
                refused += 1
            else:
                problem = check_h2(headers, body, 200, self.run.expected.encode())
                assert problem is None, f"stream {sid}: {problem}"
                answered += 1
        assert answered + refused == count or goaway is not None, f"{answered} + {refused} of {count}"
        return f"{count} streams at once: {answered} answered exactly, {refused} refused, GOAWAY {goaway}"

    async def h2_never_reads(self):
        """Clients that send requests and never read: what the server holds for them must stay
        bounded. Past its concurrent-stream limit every request is refused with a RST_STREAM the
        server has to queue, and an indexed request costs the client 13 bytes."""
        before = self.run.figures.sample()
        clients = self.n(10)
        per_client = 64 * MiB if self.scale >= 1 else 16 * MiB
        first = (literal(":method", "GET") + literal(":scheme", "http") + literal(":path", "/ping", indexed=True)
                 + literal(":authority", AUTHORITY, indexed=True))
        compact = b"\x82\x86\xbf\xbe"  # GET, http, then the two indexed fields
        socks = []
        for _ in range(clients):
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # before connecting: a small window
            sock.connect((HOST, PORT))
            h2_open(sock)
            sock.sendall(h2_frame(HEADERS, END_HEADERS | END_STREAM, 1, first))
            sock.setblocking(False)
            socks.append({"sock": sock, "sent": 0, "next": 3, "pending": b"", "ended": False})
        peak = before["rss_kib"]
        idle_rounds = 0
        deadline = time.monotonic() + (120 if self.scale >= 1 else 30)
        while time.monotonic() < deadline and idle_rounds < 300:
            progress = False
            for c in socks:
                if c["ended"] or (c["sent"] >= per_client and not c["pending"]):
                    continue
                if not c["pending"]:
                    c["pending"] = b"".join(h2_frame(HEADERS, END_HEADERS | END_STREAM, c["next"] + 2 * i, compact)
                                            for i in range(5000))
                    c["next"] += 10000
                try:
                    n = c["sock"].send(c["pending"])
                except (BlockingIOError, InterruptedError):
                    n = 0
                except OSError:
                    c["ended"] = True  # the server ended it
                    continue
                c["pending"] = c["pending"][n:]
                c["sent"] += n
                progress = progress or n > 0
            peak = max(peak, self.run.figures.sample()["rss_kib"])
            if all(c["ended"] or (c["sent"] >= per_client and not c["pending"]) for c in socks):
                break
            idle_rounds = 0 if progress else idle_rounds + 1  # ~3 s without progress: the server holds back
            await asyncio.sleep(0.01)
        sent_total = sum(c["sent"] for c in socks)
        held_back = sum(1 for c in socks if not c["ended"] and (c["pending"] or c["sent"] < per_client))
        grown = peak - before["rss_kib"]
        problems = await self.serving()
        for c in socks:
            c["sock"].close()
        wait_for(lambda: self.run.figures.sample()["conn_fds"] <= before["conn_fds"], "the clients' connections to be closed")
        after = self.run.figures.sample()
        assert not problems, problems
        assert grown < 64 * 1024, f"resident memory grew by {grown / 1024:.0f} MiB for {sent_total / MiB:.0f} MiB of requests"
        return (f"{clients} clients sent {sent_total / MiB:.1f} MiB ({sent_total // 13} requests) without reading, "
                f"{held_back} of them held back by the server; peak RSS +{grown / 1024:.1f} MiB; "
                f"server {show(before)} -> {show(after)}")

    # -- abuse: what a hostile local client gets; the service answers a fresh ping after each

    async def framing_abuse(self):
        """Request smuggling shapes and a missing Host: one 400 and the connection closed, so the
        bytes that follow (a hidden stop) are never taken for a request."""
        hidden = b"POST /stop HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n"

        def start(fields, version=b"1.1"):
            return (b"POST /start HTTP/" + version + b"\r\nHost: 127.0.0.1:47890\r\n"
                    b"Content-Type: application/json\r\n" + fields + b"\r\n" + hidden)

        cases = [
            ("xchunked", start(b"Transfer-Encoding: xchunked\r\n"), 400, TRANSFER_CODING_REFUSED),
            ("chunked, identity", start(b"Transfer-Encoding: chunked, identity\r\n"), 400, TRANSFER_CODING_REFUSED),
            ("identity", start(b"Transfer-Encoding: identity\r\n"), 400, TRANSFER_CODING_REFUSED),
            ("chunked twice", start(b"Transfer-Encoding: chunked, chunked\r\n"), 400, TRANSFER_CODING_REFUSED),
            ("chunked in HTTP/1.0", start(b"Transfer-Encoding: chunked\r\n", b"1.0"), 400, TRANSFER_CODING_REFUSED),
            ("HTTP/1.1 without Host", b"GET /ping HTTP/1.1\r\n\r\n" + hidden, 400, HOST_MISSING),
            ("HTTP/1.0 without Host", b"GET /ping HTTP/1.0\r\n\r\n", 200, self.run.expected.encode()),
        ]
        for name, data, status, body in cases:
            sock = raw_connect()
            sock.sendall(data)
            got = read_to_end(sock)
            sock.close()
            got_status, got_body, rest = one_h1_reply(got)
            assert (got_status, got_body, rest) == (status, body, b""), f"{name}: {got[:300]!r}"
            problems = await self.serving()
            assert not problems, f"after {name}: {problems}"
        return f"{len(cases)} shapes: each one reply, then the connection closed; pings answered after each"

    async def body_floods(self):
        """More body than the service may hold, over many HTTP/1.1 connections and over h2c streams:
        what cannot get room is refused as a read error (and its connection ended), the rest is
        held, the peak stays bounded, a fresh ping is answered meanwhile, and once the senders go
        a well-behaved start is served again."""
        before = self.run.figures.sample()
        peak = before["rss_kib"]
        count = max(80, self.n(1000))
        head = start_head(b"Content-Length: %d\r\n" % MiB)
        part = b" " * (MiB - 64 * 1024)

        async def flood_h1():
            try:
                reader, writer = await asyncio.open_connection(HOST, PORT, limit=MiB)
            except OSError as e:
                return None, repr(e)
            try:
                writer.write(head + part)
                await writer.drain()
            except OSError:
                pass
            return (reader, writer, time.monotonic()), None

        opened = await asyncio.gather(*(flood_h1() for _ in range(count)))
        clients = [c for c, _ in opened if c]
        assert len(clients) == count, [e for _, e in opened if e][:3]
        peak = max(peak, self.run.figures.sample()["rss_kib"])
        problems = await self.serving()
        assert not problems, f"pings during the HTTP/1.1 flood: {problems}"

        async def outcome(reader, sent):
            try:
                head_bytes = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 3)
            except asyncio.TimeoutError:
                return "held"
            except (asyncio.IncompleteReadError, ConnectionError) as e:
                # A body held past the stall time is closed without a reply (a slow machine).
                if time.monotonic() - sent >= STALL_SECONDS - 1:
                    return "held"
                return f"closed without a reply: {e!r}"
            body = await reader.readexactly(int(re.search(rb"Content-Length: (\d+)", head_bytes).group(1)))
            return check_h1(head_bytes, body, 400, READ_ERROR_BUSY, close=True) or "busy"

        # Once the server has read everything sent, each body is either held or answered.
        wait_for(lambda: bytes_to_server() == 0, "the server to read the bodies", limit=LOST_AFTER)
        outcomes = await asyncio.gather(*(outcome(reader, sent) for reader, _, sent in clients))
        for _, writer, _ in clients:
            writer.close()
        busy, held = outcomes.count("busy"), outcomes.count("held")
        assert busy > 0 and busy + held == count, f"{busy} refused, {held} held of {count}: {set(outcomes)}"
        assert held * MiB <= BODY_BUDGET + 64 * MiB, f"{held} bodies of 1 MiB held"

        # h2c: streams of just under 1 MiB each without END_STREAM, more than the budget in all.
        h2_clients = [await H2Client().open() for _ in range(2)]
        fields = [("content-type", "application/json")]
        records = []

        async def stream_flood(client):
            sid, record = await client.send("POST", "/start", fields, None, end_stream=False)
            records.append(record)
            await client._send_body(sid, b" " * (MiB - 1), end_stream=False)

        senders = [asyncio.ensure_future(stream_flood(c)) for c in h2_clients for _ in range(64)]
        await asyncio.wait(senders, timeout=LOST_AFTER)
        for task in senders:
            if not task.done():
                task.cancel()
            elif not task.cancelled():
                task.exception()  # a stream cut off with its connection: expected here
        peak = max(peak, self.run.figures.sample()["rss_kib"])
        problems = await self.serving()
        assert not problems, f"pings during the h2c flood: {problems}"
        refused = 0
        for record in records:
            if record["done"].done() and not record["done"].exception():
                problem = check_h2(record["headers"], record["body"], 400, READ_ERROR_BUSY)
                assert problem is None, f"h2c flood reply: {problem}"
                refused += 1
        ended = sum(1 for c in h2_clients if c.failure)
        for c in h2_clients:
            await c.close()
        assert refused > 0 and ended > 0, f"h2c: {refused} streams refused, {ended} connections ended"

        # Everything given back: a well-behaved start is served.
        wait_for(lambda: server_connections() <= 1, "the flood's connections to be closed")
        [problem] = await (await H1Client().open()).exchange([self.run.catalog.start])
        assert problem is None, f"start after the floods: {problem}"
        grown = peak - before["rss_kib"]
        if not api.under_wine():
            # The budget, the connections' own buffers and the allocator's slack; without a
            # budget the HTTP/1.1 flood alone holds a MiB per connection.
            assert grown < 160 * 1024, f"resident memory grew by {grown / 1024:.0f} MiB"
        return (f"HTTP/1.1: {count} connections of {len(part) / MiB:.2f} MiB each: {held} held, {busy} refused busy; "
                f"h2c: 128 streams of 1 MiB: {refused} refused busy, {ended} connections ended; "
                f"peak RSS +{grown / 1024:.1f} MiB; then a start served")

    async def stalled_requests(self):
        """Requests begun and then stalled are closed after the stall time (an h2c stream is reset,
        its connection goes on); idle keep-alive connections, and new ones that have sent nothing,
        are kept."""
        start = self.run.catalog.start.body
        stalled = []
        sock = raw_connect()
        sock.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47")
        stalled.append(("h1 head", sock))
        sock = raw_connect()
        sock.sendall(b"POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Length: 500\r\n\r\n" + start[:9])
        stalled.append(("h1 body", sock))
        sock = raw_connect()
        sock.sendall(H2_PREFACE[:10])
        stalled.append(("h2 preface", sock))
        h2_sock = raw_connect()
        h2_open(h2_sock)
        h2_sock.sendall(h2_frame(HEADERS, END_HEADERS, 1, request_block("POST", "/start",
                                                                         [("content-type", "application/json")]))
                        + h2_frame(DATA, 0, 1, start[:9]))

        kept_h1 = await H1Client().open()
        assert await kept_h1.exchange([self.run.catalog.ping]) == [None]
        kept_h2 = await H2Client().open()
        assert await kept_h2.exchange([self.run.catalog.ping]) == [None]
        silent = raw_connect()

        for name, sock in stalled:
            wait_for(lambda: closed_by_server(sock), f"the stalled {name} to be closed", limit=STALL_SECONDS * 4)
            sock.close()
        h2_sock.settimeout(STALL_SECONDS * 4)
        reader = FrameReader(h2_sock)
        replies, goaway = reader.responses(1)
        assert replies.get(1) == ("reset", CANCEL) and goaway is None, f"the stalled h2 stream: {replies}, {goaway}"
        h2_sock.sendall(h2_frame(HEADERS, END_HEADERS | END_STREAM, 3, request_block("GET", "/ping")))
        replies, _ = reader.responses(1, 3)
        h2_sock.close()
        assert 3 in replies and check_h2(*replies[3], 200, self.run.expected.encode()) is None, replies
        # Idle for as long as the stalled ones stalled, and still served.
        problems = await kept_h1.exchange([self.run.catalog.ping]) + await kept_h2.exchange([self.run.catalog.ping])
        silent.sendall(h1_bytes(self.run.catalog.ping))
        status, body, _ = one_h1_reply(silent.recv(65536))
        await kept_h1.close()
        await kept_h2.close()
        silent.close()
        assert problems == [None, None] and (status, body) == (200, self.run.expected.encode()), (problems, status)
        return (f"{len(stalled)} stalled requests closed, a stalled h2c stream reset and its connection served on; "
                "idle h1, h2c and silent connections kept and served")

    async def descriptors_run_out(self):
        """With the server's descriptors nearly used up, new clients are still served: the
        connections idle longest are closed to make room."""
        if api.under_wine():
            return "skipped under wine (the sockets are the wineserver's)"
        pid = self.run.server.proc.pid
        limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        room = 40
        in_use = len(os.listdir(f"/proc/{pid}/fd"))
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (in_use + room, limits[1]))
        clients = []
        try:
            for i in range(3 * room):
                client = await asyncio.wait_for(H1Client().open(), LOST_AFTER)
                [problem] = await asyncio.wait_for(client.exchange([self.run.catalog.ping]), LOST_AFTER)
                assert problem is None, f"client {i}: {problem}"
                clients.append(client)
            await asyncio.sleep(0.2)
            closed = [i for i, c in enumerate(clients) if c.reader.at_eof()]
        finally:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)
            for c in clients:
                await c.close()
        assert closed and closed == list(range(len(closed))), f"closed: {closed}"
        assert len(closed) >= 2 * room - 10, f"only {len(closed)} closed"
        return f"{len(clients)} keep-alive clients with room for {room}: all served; the {len(closed)} idle longest closed"

    # -- children

    async def child_exits_by_itself(self):
        token = self.token()
        [pid] = await self.start_child(token)
        os.kill(pid, signal.SIGKILL)
        wait_for(lambda: not processes_with(token), "the killed child to be gone")
        await self.stop_child()
        await self.stop_child("h2")
        assert processes_with(token) == []
        # The slot is usable again.
        [pid2] = await self.start_child(token, "h2")
        await self.stop_child()
        wait_for(lambda: not processes_with(token), "the second child to be gone")
        return f"child {pid} killed from outside, then stop -> 200 empty twice; a new child {pid2} started and stopped"

    async def child_frozen(self):
        token = self.token()
        [pid] = await self.start_child(token)
        os.kill(pid, signal.SIGSTOP)
        await self.stop_child()
        wait_for(lambda: not processes_with(token), "the frozen child to be gone")
        return (f"child {pid} stopped with SIGSTOP, then stop -> 200 empty and it is gone "
                "(a child cannot ignore SIGKILL or TerminateProcess)")

    async def start_stop_storm(self):
        token = self.token()
        ops = self.n(2000)
        workers = 12
        body = self.start_body(token)
        seen = {"max": 0, "samples": 0}
        stop_watch = threading.Event()

        def watch():
            while not stop_watch.is_set():
                seen["max"] = max(seen["max"], len(processes_with(token)))
                seen["samples"] += 1
                time.sleep(0.005)

        watcher = threading.Thread(target=watch)
        watcher.start()
        tally = Tally()
        counter = iter(range(ops))
        start_req = Req("start", "POST", "/start", body, 200, b"", [("Content-Type", "application/json")])
        stop_req = Req("stop", "POST", "/stop", None, 200, b"")

        async def worker(i):
            client = await (H2Client if i % 2 else H1Client)().open()
            try:
                for n in counter:
                    req = start_req if random.random() < 0.6 else stop_req
                    tally.sent += 1
                    [problem] = await asyncio.wait_for(client.exchange([req]), LOST_AFTER)
                    if problem is None:
                        tally.correct += 1
                    else:
                        tally.wrong += 1
                        tally.note(f"{req.kind}: {problem}")
            finally:
                await client.close()

        try:
            await asyncio.gather(*(worker(i) for i in range(workers)))
        finally:
            settle = time.monotonic() + 1
            while time.monotonic() < settle:
                time.sleep(0.05)
            stop_watch.set()
            watcher.join()
        end_state = processes_with(token)
        await self.stop_child()
        wait_for(lambda: not processes_with(token), "the last child to be gone")
        assert tally.correct == ops, tally.line() + repr(tally.problems)
        assert len(end_state) <= 1, f"{len(end_state)} children alive after the storm"
        # Under wine a terminated process's Unix side may outlive the wait by a moment.
        if not api.under_wine():
            assert seen["max"] <= 1, f"{seen['max']} children alive at once"
        return (f"{ops} concurrent starts/stops from {workers} clients: all 200 empty; at most {seen['max']} "
                f"alive at once over {seen['samples']} samples; {len(end_state)} alive at the end, none after a stop")

    async def run_all(self, names):
        cases = [self.reset_mid_headers, self.reset_mid_body, self.reset_mid_h2_stream, self.idle_half_requests,
                 self.oversized_start_body, self.oversized_headers, self.h2_many_streams, self.h2_never_reads,
                 self.framing_abuse, self.body_floods, self.stalled_requests, self.descriptors_run_out,
                 self.child_exits_by_itself, self.child_frozen, self.start_stop_storm]
        return await run_cases(self.run, "fault", cases, names, after=self.afterwards)

    async def afterwards(self):
        """A fault leaves the server serving, and at most one child per token."""
        problems = await self.serving()
        if problems:
            raise AssertionError(f"pings afterwards: {problems}")
        for token in self.run.tokens:
            alive = processes_with(token)
            if len(alive) > 1:
                raise AssertionError(f"{len(alive)} children alive for {token}")


async def run_cases(run, kind, cases, names, before=None, after=None):
    """Runs the cases named (all without names) one after the other, each between `before` and
    `after`; prints a line for each. Returns (passed, failed); stops early if the server dies."""
    if names:
        cases = [c for c in cases if c.__name__ in names]
    passed = failed = 0
    for case in cases:
        try:
            if before:
                await before()
            began = time.monotonic()
            note = await case()
            if not run.alive():
                raise AssertionError(f"the server died with {run.server.proc.returncode}")
            if after:
                await after()
            print(f"{kind} {case.__name__}: ok ({time.monotonic() - began:.0f} s): {note}", flush=True)
            passed += 1
        except Exception as e:
            print(f"{kind} {case.__name__}: FAILED: {e!r}", flush=True)
            failed += 1
            if not run.alive():
                break
    return passed, failed


# ---- attacks: what one local client may hold while the application is served ------------------

# The application's own requests are answered within this, whatever one local client does: a
# bound the service promises its user, so a test checks it (with the requests made one by one).
APP_BOUND = 2.0


def ports_of(socks):
    return {s.getsockname()[1] for s in socks}


def unread_by_server(ports):
    """Bytes the clients on `ports` have sent that the server has not read yet."""
    total = 0
    for fields in tcp_sockets():
        local, remote = fields[1], fields[2]
        tx, rx = fields[4].split(":")
        if remote.endswith(SERVER_END) and port_of(local) in ports:
            total += int(tx, 16)
        elif local.endswith(SERVER_END) and port_of(remote) in ports:
            total += int(rx, 16)
    return total


def gone(sock):
    """Whether the server has closed (or reset) a raw connection; reads and drops what it sent."""
    sock.setblocking(False)
    try:
        while True:
            data = sock.recv(1 << 16)
            if not data:
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        sock.setblocking(True)


async def ticking(seconds, action):
    """Calls `action` every `seconds` until cancelled or it raises (the server ended the attack)."""
    try:
        while True:
            await asyncio.sleep(seconds)
            action()
    except OSError:
        pass


class H2Pings:
    """Shape 1: one h2c connection opens 64 streams, sends (1 MiB - 1) of start body on each, then
    only a PING every 5 s. Beside it a second connection holds one stream the same way and
    advances another a byte every 2 s: the held stream is reset after the stall time, its
    neighbour goes on and is answered."""

    name = "h2c streams held by PINGs"
    client = mixed = ticker = None

    async def begin(self):
        self.client = await H2Client().open()
        fields = [("content-type", "application/json")]

        async def stream():
            sid, _ = await self.client.send("POST", "/start", fields, None, end_stream=False)
            try:
                await self.client._send_body(sid, b" " * (MiB - 1), end_stream=False)
            except (h2.exceptions.StreamClosedError, ConnectionError):
                pass  # refused for want of room (with the other shapes, its own bodies fill the budget)

        await asyncio.gather(*(stream() for _ in range(64)))
        self.mixed = await H2Client().open()
        _, self.held = await self.mixed.send("POST", "/start", fields, b" " * 1024, end_stream=False)
        self.live_sid, self.live = await self.mixed.send("POST", "/start", fields, b" ", end_stream=False)
        self.since = time.monotonic()
        self.socks = [c.writer.get_extra_info("socket") for c in (self.client, self.mixed)]
        self.ticker = asyncio.ensure_future(ticking(1, self.tick))
        self.ticks = 0

    def tick(self):
        self.ticks += 1
        for client in (self.client, self.mixed):
            if self.ticks % 5 == 0 and not client.failure:
                client.conn.ping(os.urandom(8))
        if self.ticks % 2 == 0 and not self.mixed.failure:
            self.mixed.conn.send_data(self.live_sid, b" ")
        for client in (self.client, self.mixed):
            if not client.failure:
                client.writer.write(client.conn.data_to_send())

    def ports(self):
        return ports_of(self.socks)

    def settled(self):
        return self.held["done"].done()

    async def verdict(self, catalog):
        self.ticker.cancel()
        try:
            await asyncio.wait_for(asyncio.shield(self.held["done"]), 1)
            fate = "answered"
        except ConnectionError as e:
            fate = str(e)
        except asyncio.TimeoutError:
            fate = "still open"
        if fate != f"stream reset, error {CANCEL}":
            return f"the h2c stream held by PINGs: {fate}"
        if self.live["done"].done():
            return f"the advancing h2c stream: {self.live['done']}"
        self.mixed.conn.send_data(self.live_sid, catalog.start.body, end_stream=True)
        self.mixed.writer.write(self.mixed.conn.data_to_send())
        await asyncio.wait_for(asyncio.shield(self.live["done"]), LOST_AFTER)
        problem = check_h2(self.live["headers"], self.live["body"], 200, catalog.start.reply)
        return problem and f"the advancing h2c stream: {problem}"

    async def end(self):
        if self.ticker:
            self.ticker.cancel()
        for client in (self.client, self.mixed):
            if not client:
                continue
            for stream in client.streams.values():
                if stream["done"].done():
                    stream["done"].exception()  # refused or cut off with the connection: what it may get
            await client.close()


class H1Trickles:
    """Shape 2: 66 HTTP/1.1 connections each announce a 1 MiB start body, send all but 64 bytes,
    then one byte every 12 s."""

    name = "HTTP/1.1 bodies held by trickles"
    ticker = None

    def __init__(self, count=66):
        self.count = count
        self.clients = []

    async def begin(self):
        head = start_head(b"Content-Length: %d\r\n" % MiB)

        async def one():
            reader, writer = await asyncio.open_connection(HOST, PORT)
            writer.write(head + b" " * (MiB - 64))
            try:
                await writer.drain()
            except OSError:
                pass  # refused for want of room, and closed
            return reader, writer

        self.clients = await asyncio.gather(*(one() for _ in range(self.count)))
        self.ticker = asyncio.ensure_future(ticking(12, self.trickle))

    def trickle(self):
        for _, writer in self.clients:
            if not writer.is_closing():
                writer.write(b" ")

    def ports(self):
        return ports_of([w.get_extra_info("socket") for _, w in self.clients])

    def settled(self):
        return True  # a byte every 12 s is progress: what the budget does with them is the test

    async def verdict(self, catalog):
        return None

    async def end(self):
        if self.ticker:
            self.ticker.cancel()
        for _, writer in self.clients:
            writer.close()


class ChunkExtensions:
    """Shape 3: a chunked start body whose first chunk is followed only by chunk-extension bytes,
    one every 5 s; no body byte. Closed after the stall time."""

    name = "chunk extensions without body bytes"
    sock = ticker = None

    async def begin(self):
        self.sock = raw_connect()
        self.sock.sendall(start_head(b"Transfer-Encoding: chunked\r\n") + b"10\r\n" + b" " * 16 + b"\r\n10;")
        self.since = time.monotonic()  # the last body byte
        self.ticker = asyncio.ensure_future(ticking(5, lambda: self.sock.send(b"a")))

    def ports(self):
        return ports_of([self.sock])

    def settled(self):
        return gone(self.sock)

    async def verdict(self, catalog):
        return None if self.settled() else "the chunk-extension body is still open"

    async def end(self):
        if self.ticker:
            self.ticker.cancel()
        if self.sock:
            self.sock.close()


class SmallSendBuffers:
    """While in effect, new TCP sockets of this network namespace get send buffers of at most
    16 KiB, so that a server's write blocks after a hundred unread replies instead of thousands.
    Only in a private namespace (no interface but the loopback), as scripts/netns makes."""

    path = "/proc/sys/net/ipv4/tcp_wmem"

    saved = None

    @staticmethod
    def private_namespace():
        with open("/proc/net/dev") as f:
            return [line.split(":")[0].strip() for line in f.readlines()[2:]] == ["lo"]

    def __enter__(self):
        if self.private_namespace():
            with open(self.path) as f:
                self.saved = f.read()
            with open(self.path, "w") as f:
                f.write("4096 16384 16384")
        return self

    def __exit__(self, *exc):
        if self.saved:
            with open(self.path, "w") as f:
                f.write(self.saved)
            self.saved = None


class RepliesUnread:
    """Shape 4: connections that pipeline pings and never read the replies, until the server's
    writes to them block. Closed after the stall time, and closed first when connections or
    descriptors run out."""

    name = "replies never read"

    def __init__(self, count):
        self.count = count
        self.socks = []
        self.small_buffers = SmallSendBuffers()

    def server_sending(self):
        """What the server's sockets of these connections hold to send."""
        return {port_of(f[2]): int(f[4].split(":")[0], 16) for f in tcp_sockets()
                if f[1].endswith(SERVER_END) and f[3] == "01" and port_of(f[2]) in self.ports()}

    async def begin(self):
        self.small_buffers.__enter__()
        burst = b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n" * 2000
        self.socks = []
        for _ in range(self.count):
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # before connecting: a small window
            try:
                sock.connect((HOST, PORT))
            except OSError:
                sock.close()
                break
            sock.setblocking(False)
            self.socks.append(sock)
        # Pipelines until, for a second, no socket has taken a byte and what the server has to
        # send to each has not moved: its writes block.
        still, last = 0.0, None
        while still < 1.0:
            progress = False
            for sock in self.socks:
                try:
                    progress = sock.send(burst) > 0 or progress
                except BlockingIOError:
                    pass
                except OSError:
                    pass  # closed by the server
            sending = self.server_sending()
            progress = progress or sending != last or 0 in sending.values()
            last = sending
            still = 0.0 if progress else still + 0.05
            await asyncio.sleep(0.05)
        self.blocked = time.monotonic()

    def ports(self):
        if not hasattr(self, "_ports"):
            self._ports = ports_of(self.socks)
        return self._ports

    def ended(self):
        """How many the server has ended, seen without reading (which would take replies): the
        client's side is no longer an established connection."""
        open_ports = {port_of(f[1]) for f in tcp_sockets() if f[2].endswith(SERVER_END) and f[3] == "01"}
        return sum(1 for port in self.ports() if port not in open_ports)

    def settled(self):
        return self.ended() == len(self.socks)

    async def verdict(self, catalog):
        ended = self.ended()
        return None if ended == len(self.socks) else f"{ended} of {len(self.socks)} unread connections closed"

    async def end(self):
        self.small_buffers.__exit__()
        for sock in self.socks:
            sock.close()


class Attacks:
    """Each shape of what one local client can hold, then all at once: meanwhile the application's
    start and ping, each on a new connection, get the replies an idle service gives within
    APP_BOUND."""

    def __init__(self, run):
        self.run = run
        self.figures = []

    async def timed(self, req):
        client = await H1Client().open()
        try:
            began = time.monotonic()
            [problem] = await asyncio.wait_for(client.exchange([req]), LOST_AFTER)
            return time.monotonic() - began, problem
        finally:
            await client.close()

    async def app_served(self, during):
        """The application's start (about 100 bytes of body) and ping: exact replies, in time."""
        catalog = self.run.catalog
        assert len(catalog.start.body) < 200, len(catalog.start.body)
        start_took, start_problem = await self.timed(catalog.start)
        ping_took, ping_problem = await self.timed(catalog.ping)
        assert start_problem is None and ping_problem is None, f"during {during}: {start_problem}, {ping_problem}"
        assert start_took <= APP_BOUND and ping_took <= APP_BOUND, \
            f"during {during}: start answered in {start_took:.2f} s, ping in {ping_took:.2f} s"
        self.figures.append((during, start_took, ping_took))
        return f"start {start_took * 1000:.0f} ms, ping {ping_took * 1000:.0f} ms"

    async def established(self, attack):
        """Begins `attack` and waits until the server has read all it sent."""
        began = time.monotonic()
        await asyncio.wait_for(attack.begin(), LOST_AFTER)
        ports = attack.ports()
        wait_for(lambda: unread_by_server(ports) == 0 or getattr(attack, "blocked", None), f"{attack.name} to be read",
                 limit=LOST_AFTER)
        print(f"attack: {attack.name} established in {time.monotonic() - began:.1f} s", flush=True)

    async def watch(self, attacks, during):
        """The application served every few seconds until what makes no progress has been ended
        (the stall time and some), then each attack's verdict. Returns the notes and peak RSS."""
        notes = [await self.app_served(during)]
        peak = self.run.figures.sample()["rss_kib"]
        limit = time.monotonic() + STALL_SECONDS + 20
        while time.monotonic() < limit and not all(a.settled() for a in attacks):
            await asyncio.sleep(3)
            notes.append(await self.app_served(during))
            peak = max(peak, self.run.figures.sample()["rss_kib"])
        problems = [p for p in [await a.verdict(self.run.catalog) for a in attacks] if p]
        assert not problems, problems
        slowest = max(t for _, start, ping in self.figures[-len(notes):] for t in (start, ping))
        return f"{len(notes)} starts and pings answered, slowest {slowest * 1000:.0f} ms", peak

    async def shape(self, attack):
        try:
            await self.established(attack)
            note, peak = await self.watch([attack], attack.name)
        finally:
            await attack.end()
        return f"{note}; peak server RSS {peak / 1024:.0f} MiB"

    async def h2_pings(self):
        return await self.shape(H2Pings())

    async def h1_trickles(self):
        return await self.shape(H1Trickles())

    async def chunk_extensions(self):
        return await self.shape(ChunkExtensions())

    async def replies_unread(self):
        """Natively on a server started with 150 descriptors, where 125 of these connections are
        more than it keeps: only closing one of them lets the application in."""
        if api.under_wine():
            return await self.shape(RepliesUnread(50))
        self.run.server.stop()
        self.run.server = api.Server(open_files=150)
        self.run.server.start()
        self.run.figures = Figures(self.run.server.proc.pid)
        try:
            return await self.shape(RepliesUnread(125))
        finally:
            self.run.server.stop()
            self.run.server = api.Server()
            self.run.server.start()
            self.run.figures = Figures(self.run.server.proc.pid)

    async def all_at_once(self):
        """Every shape together (h2c last, so that its held stream is the newest body), and an
        honest slow client: its start body arriving at 10 KB/s and its replies read at 10 KB/s."""
        before = self.run.figures.sample()
        attacks = [H1Trickles(), ChunkExtensions(), RepliesUnread(50), H2Pings()]
        begun = []
        try:
            for attack in attacks:
                begun.append(attack)
                await self.established(attack)
            slow = asyncio.ensure_future(self.slow_client())
            note, peak = await self.watch(attacks, "all four shapes")
            slow_note = await asyncio.wait_for(slow, LOST_AFTER)
        finally:
            for attack in begun:
                await attack.end()
        if not api.under_wine():
            assert peak < 256 * 1024, f"peak RSS {peak / 1024:.0f} MiB"
        return f"{note}; {slow_note}; peak server RSS {peak / 1024:.0f} MiB (+{(peak - before['rss_kib']) / 1024:.0f})"

    async def slow_client(self):
        """A start body of 250 KB at 10 KB/s, then replies to 1500 pipelined pings read at 10 KB/s:
        both outlast the stall time, both are served."""
        catalog = self.run.catalog
        body = catalog.start.body + b" " * (250_000 - len(catalog.start.body))
        reader, writer = await asyncio.open_connection(HOST, PORT)
        writer.write(start_head(b"Content-Length: %d\r\n" % len(body)))
        for i in range(0, len(body), 1000):
            writer.write(body[i:i + 1000])
            await writer.drain()
            await asyncio.sleep(0.1)
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), LOST_AFTER)
        length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
        problem = check_h1(head, await reader.readexactly(length), 200, catalog.start.reply)
        assert problem is None, f"slow start: {problem}"
        count = 1500
        writer.write(h1_bytes(catalog.ping) * count)
        await writer.drain()
        data = b""
        began = time.monotonic()
        while data.count(b"\r\n\r\n") < count or not data.endswith(self.run.expected.encode()):
            chunk = await asyncio.wait_for(reader.read(1000), LOST_AFTER)
            assert chunk, f"slow reader cut off after {len(data)} bytes"
            data += chunk
            await asyncio.sleep(0.1)
        writer.close()
        took = time.monotonic() - began
        return (f"a slow client's 250 KB start body at 10 KB/s served, and {len(data) // 1000} KB of replies read "
                f"at 10 KB/s over {took:.0f} s")

    async def run_all(self, names):
        cases = [self.h2_pings, self.h1_trickles, self.chunk_extensions, self.replies_unread, self.all_at_once]

        async def no_connections():
            wait_for(lambda: server_connections() == 0, "earlier connections to be gone", limit=LOST_AFTER)

        return await run_cases(self.run, "attack", cases, names, before=no_connections)


# ---- entry ----------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--demo-child", required=True)
    parser.add_argument("--wine-run")
    sub = parser.add_subparsers(dest="mode", required=True)
    p = sub.add_parser("load")
    p.add_argument("--connections", type=int, default=1000)
    p.add_argument("--requests", type=int, default=100_000)
    p = sub.add_parser("soak")
    p.add_argument("--connections", type=int, default=200)
    p.add_argument("--seconds", type=float, default=600)
    p = sub.add_parser("faults")
    p.add_argument("--idle", type=int, default=500)
    p.add_argument("--scale", type=float, default=1.0, help="fraction of the full counts")
    p.add_argument("names", nargs="*")
    p = sub.add_parser("attacks")
    p.add_argument("names", nargs="*")
    options = parser.parse_args()
    CONFIG.server = options.server
    CONFIG.demo_child = options.demo_child
    CONFIG.wine_run = options.wine_run or None

    connections = getattr(options, "connections", 0) + getattr(options, "idle", 0)
    limit = raise_open_file_limit(2 * connections + 1024)
    with tempfile.TemporaryDirectory() as scratch:
        run = Run(scratch)  # started after the limit is raised, so the server has it too
        try:
            asyncio.run(run.prepare())
            print(f"server pid {run.server.proc.pid}{' under wine' if api.under_wine() else ''}, "
                  f"open-file limit {limit}, {show(run.figures.sample())}", flush=True)
            if options.mode == "load":
                ok = asyncio.run(load(run, options.connections, options.requests))
                passed, failed = (1, 0) if ok else (0, 1)
            elif options.mode == "soak":
                ok = asyncio.run(soak(run, options.connections, options.seconds))
                passed, failed = (1, 0) if ok else (0, 1)
            elif options.mode == "attacks":
                passed, failed = asyncio.run(Attacks(run).run_all(options.names))
            else:
                passed, failed = asyncio.run(Faults(run, options.idle, options.scale).run_all(options.names))
            if not run.alive():
                print(f"the server exited with {run.server.proc.returncode}: {run.server.stderr_text()}")
                passed, failed = 0, max(1, failed)
        finally:
            run.stop()
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
