#!/usr/bin/env python3
"""Black-box tests of the control API server.

A real server process (the Linux `helper`, or `helper_console.exe` under wine) on 127.0.0.1:47890,
real clients (curl for HTTP/1.0 and 1.1, curl --http2-prior-knowledge and nghttp for h2c) and raw
sockets where a client cannot show the behaviour (pipelining, 100-continue, resets); python-h2 where
an h2c exchange needs its frames in an order of the test's choosing (Debian's python3-h2, so run it
with Debian's /usr/bin/python3).

    control_api_test.py --server PATH --demo-child PATH [--wine-run PATH] [unittest arguments]
"""

import argparse
import errno
import hashlib
import os
import re
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

import h2.config
import h2.connection
import h2.events

HOST = "127.0.0.1"
PORT = 47890
BASE = f"http://{HOST}:{PORT}"
CONTENT_TYPE = "text/plain; charset=utf-8"
MiB = 1024 * 1024

CONFIG = argparse.Namespace(server=None, demo_child=None, wine_run=None)

REFUSAL_HEAD = "The SHA256 hash of the program requesting execution is: "
REFUSAL_MIDDLE = ". The helper program only allows execution of applications with the SHA256 hash: "


def under_wine():
    return CONFIG.wine_run is not None


def program_path(path):
    """A path as the server's file functions see it."""
    if under_wine():
        return "Z:" + os.path.abspath(path).replace("/", "\\")
    return os.path.abspath(path)


def refusal(digest, expected):
    return REFUSAL_HEAD + digest + REFUSAL_MIDDLE + expected + "."


def sha256_of_zeros(size):
    digest = hashlib.sha256()
    block = bytes(MiB)
    while size > 0:
        digest.update(block[: min(size, MiB)])
        size -= min(size, MiB)
    return digest.hexdigest()


def file_sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def wait_for(predicate, what, limit=60.0):
    """Polls `predicate` until it holds; a bounded wait, never a measured time."""
    deadline = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.05)


def port_accepts():
    try:
        with socket.create_connection((HOST, PORT), timeout=2):
            return True
    except OSError:
        return False


def port_free():
    """Nothing listens on the port and a listener could bind it."""
    if port_accepts():
        return False
    probe = socket.socket()
    try:
        # As the server binds (natively by itself, under wine by wine's doing): TIME_WAIT left
        # by earlier connections does not count, a listener does.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        probe.bind((HOST, PORT))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def processes_with(token):
    """PIDs of the processes whose command line holds `token` (the children's unique argument)."""
    found = []
    needle = token.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read()
            with open(f"/proc/{entry}/stat", "rb") as f:
                state = f.read().rsplit(b")", 1)[1].split()[0]
        except OSError:
            continue
        if needle in cmdline and state != b"Z":
            found.append(int(entry))
    return found


class Server:
    """The server under test, started and killed by PID; `open_files` caps its descriptors (soft
    and hard limit) from the start."""

    def __init__(self, open_files=None):
        self.proc = None
        self.stderr = None
        self.open_files = open_files

    def start(self, wait_listening=True):
        if wait_listening:
            wait_for(port_free, "port 47890 to be free")
        command = ([CONFIG.wine_run] if under_wine() else []) + [CONFIG.server]
        self.stderr = tempfile.TemporaryFile()
        cap = None
        if self.open_files:
            cap = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (self.open_files, self.open_files))  # noqa: E731
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr, start_new_session=True, preexec_fn=cap)
        if wait_listening:
            wait_for(lambda: self.proc.poll() is not None or port_accepts(), "the server to listen")
            if self.proc.poll() is not None:
                raise AssertionError(f"server exited with {self.proc.returncode}: {self.stderr_text()}")

    def stderr_text(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def stop(self, children=()):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            # A child survives its server: stop it while the server still can.
            try:
                curl("POST", "/stop", max_time=60)
            except Exception:
                pass
            self.proc.kill()
        self.proc.wait()
        self.proc = None
        self.stderr.close()
        for token in children:
            for pid in processes_with(token):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        wait_for(port_free, "port 47890 to be free after the server")


class Response:
    def __init__(self, status, headers, body, version=None):
        self.status = status
        self.headers = headers  # list of (lower-case name, value)
        self.body = body
        self.version = version

    def header(self, name):
        values = [v for n, v in self.headers if n == name]
        return values[0] if values else None

    def text(self):
        return self.body.decode()

    def __repr__(self):
        return f"Response({self.status}, {self.headers!r}, {self.body[:200]!r})"


def parse_head_block(block):
    lines = block.split("\r\n")
    version, status = lines[0].split(" ", 2)[:2]
    headers = []
    for line in lines[1:]:
        if line:
            name, _, value = line.partition(":")
            headers.append((name.strip().lower(), value.strip()))
    return version, int(status), headers


def curl(method, path, headers=(), body=None, http="1.1", max_time=120, keep_default_type=False):
    """One request with curl; the last (final) response's status, headers and body."""
    with tempfile.TemporaryDirectory() as scratch:
        body_file = os.path.join(scratch, "body")
        head_file = os.path.join(scratch, "head")
        args = ["curl", "-sS", "--max-time", str(max_time), "-o", body_file, "-D", head_file,
                {"1.0": "--http1.0", "1.1": "--http1.1", "2": "--http2-prior-knowledge"}[http]]
        if method == "HEAD":
            args.append("-I")
        else:
            args += ["-X", method]
        names = [h.split(":", 1)[0].strip().lower() for h in headers]
        if body is not None:
            data_file = os.path.join(scratch, "data")
            with open(data_file, "wb") as f:
                f.write(body if isinstance(body, bytes) else body.encode())
            args += ["--data-binary", "@" + data_file]
            if "content-type" not in names and not keep_default_type:
                args += ["-H", "Content-Type:"]  # curl's form type would be a content type of its own
        for h in headers:
            args += ["-H", h]
        args.append(BASE + path)
        done = subprocess.run(args, capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"curl {args} failed: {done.stderr}")
        with open(head_file, "rb") as f:
            blocks = [b for b in f.read().decode().split("\r\n\r\n") if b.strip()]
        version, status, response_headers = parse_head_block(blocks[-1])
        with open(body_file, "rb") as f:
            return Response(status, response_headers, f.read(), version)


class RawConnection:
    """An HTTP/1 connection on a plain socket, for what a client library hides."""

    def __init__(self):
        self.sock = socket.create_connection((HOST, PORT), timeout=120)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed")
        self.buffer += chunk

    def read_response(self, head_request=False):
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        block, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        version, status, headers = parse_head_block(block.decode())
        response = Response(status, headers, b"", version)
        if status < 200 or head_request:
            return response
        length = int(response.header("content-length"))
        while len(self.buffer) < length:
            self._fill()
        response.body, self.buffer = self.buffer[:length], self.buffer[length:]
        return response

    def closed_by_server(self):
        """True once the server has closed its side with nothing more to read."""
        if self.buffer:
            return False
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def reset(self):
        """Closes with a TCP reset instead of a FIN."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


def request(method, target, headers=(), body=b"", version="HTTP/1.1", host=True):
    lines = [f"{method} {target} {version}"]
    if host:
        lines.append(f"Host: {HOST}:{PORT}")
    lines += list(headers)
    if body and not any(h.lower().startswith(("content-length", "transfer-encoding")) for h in headers):
        lines.append(f"Content-Length: {len(body)}")
    head = ("\r\n".join(lines) + "\r\n\r\n").encode()
    return head + (body if isinstance(body, bytes) else body.encode())


def chunked(body, size=7):
    data = body.encode()
    out = b""
    for i in range(0, len(data), size):
        piece = data[i:i + size]
        out += f"{len(piece):x}\r\n".encode() + piece + b"\r\n"
    return out + b"0\r\n\r\n"


def h2_frame(kind, flags, stream_id, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream_id) + payload


def hpack_literal(name, value):
    """A header field as a literal without indexing, new name, no Huffman coding."""
    def string(s):
        data = s.encode()
        assert len(data) < 127
        return bytes([len(data)]) + data
    return b"\x00" + string(name) + string(value)


H2_PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


class H2Client:
    """An h2c connection driven by python-h2, which sends each frame when the test says so."""

    def __init__(self):
        self.sock = socket.create_connection((HOST, PORT), timeout=60)
        config = h2.config.H2Configuration(client_side=True, header_encoding="utf-8")
        self.conn = h2.connection.H2Connection(config)
        self.conn.initiate_connection()
        self.flush()
        self.replies = {}  # stream id -> {"status", "headers", "body", "ended"}
        self.resets = []  # (stream id, error code) of every RST_STREAM received
        self.goaway = None  # the error code of a GOAWAY received

    def close(self):
        self.sock.close()

    def flush(self):
        self.sock.sendall(self.conn.data_to_send())

    def receive(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("connection closed by the server")
        for event in self.conn.receive_data(data):
            if isinstance(event, h2.events.ResponseReceived):
                headers = [(n, v) for n, v in event.headers if not n.startswith(":")]
                status = int(dict(event.headers)[":status"])
                self.replies[event.stream_id] = {"status": status, "headers": headers, "body": b"", "ended": False}
            elif isinstance(event, h2.events.DataReceived):
                self.replies[event.stream_id]["body"] += event.data
                self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, h2.events.StreamEnded):
                self.replies[event.stream_id]["ended"] = True
            elif isinstance(event, h2.events.StreamReset):
                self.resets.append((event.stream_id, event.error_code))
            elif isinstance(event, h2.events.ConnectionTerminated):
                self.goaway = event.error_code
        self.flush()

    def request(self, method, path, headers=(), end_stream=True):
        """Sends a request's HEADERS; returns its stream id."""
        stream_id = self.conn.get_next_available_stream_id()
        fields = [(":method", method), (":scheme", "http"), (":path", path), (":authority", f"{HOST}:{PORT}")]
        for h in headers:
            name, _, value = h.partition(":")
            fields.append((name.strip().lower(), value.strip()))
        self.conn.send_headers(stream_id, fields, end_stream=end_stream)
        self.flush()
        return stream_id

    def send_body(self, stream_id, body):
        """All of `body` as the server's flow-control windows let it go, then the end of the stream."""
        while body:
            room = min(self.conn.local_flow_control_window(stream_id), self.conn.max_outbound_frame_size)
            if room == 0:
                self.receive()  # a WINDOW_UPDATE, or the test fails on the socket's timeout
                continue
            self.conn.send_data(stream_id, body[:room])
            body = body[room:]
            self.flush()
        self.conn.end_stream(stream_id)
        self.flush()

    def reply(self, stream_id):
        while not self.replies.get(stream_id, {}).get("ended"):
            self.receive()
        reply = self.replies[stream_id]
        return Response(reply["status"], reply["headers"], reply["body"], "HTTP/2")


def h2_exchange(method, path, headers=(), body=None):
    """One request over a connection of its own, body right behind the head, as curl sends it."""
    client = H2Client()
    try:
        data = None if body is None else (body if isinstance(body, bytes) else body.encode())
        headers = list(headers) + ([] if data is None else [f"content-length: {len(data)}"])
        stream_id = client.request(method, path, headers, end_stream=data is None)
        if data is not None:
            client.send_body(stream_id, data)
        return client.reply(stream_id)
    finally:
        client.close()


class ServerTestCase(unittest.TestCase):
    """One server for the whole class; killed when the class is done."""

    server = None
    expected = None

    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.addClassCleanup(cls.server.stop)
        cls.server.start()
        cls.expected = curl("GET", "/ping").text()

    def assertReply(self, response, status, body=None, prefix=None, what=""):
        self.assertEqual(response.status, status, f"{what}: {response!r}")
        self.assertEqual(response.header("content-type"), CONTENT_TYPE, what)
        self.assertEqual(response.header("content-length"), str(len(response.body)), what)
        self.assertIsNotNone(response.header("date"), what)
        if body is not None:
            self.assertEqual(response.text(), body, what)
        if prefix is not None:
            self.assertTrue(response.text().startswith(prefix), f"{what}: {response!r}")


M405 = "HTTP method not allowed"
M415 = "The request's content-type is not supported"
DESERIALIZE = "Request body deserialize error: "
READ_ERROR = "Request body read error: "
CROSS_ORIGIN = "Cross-origin requests are not accepted"
FOREIGN_HOST = "The request's host is not accepted"
JSON = "Content-Type: application/json"


class RouteReplies(ServerTestCase):
    """Every reply row and edge case of the route table, over HTTP/1.1 and over h2c."""

    def rows(self):
        missing = program_path("/nonexistent/quillmar/program")
        start_missing = '{"path": %s, "arg": "x"}' % json_string(missing)
        empty_digest_refusal = refusal("", self.expected)
        # (method, path, headers, body, status, exact body or None, body prefix)
        return [
            ("GET", "/ping", [], None, 200, self.expected, None),
            ("GET", "/ping/anything?x=1", [], None, 200, self.expected, None),
            ("GET", "/ping?x=1", [], None, 200, self.expected, None),
            ("POST", "/ping", [], None, 405, M405, None),
            ("GET", "/PING", [], None, 405, M405, None),
            ("GET", "/", [], None, 405, M405, None),
            ("GET", "/nothing/here", [], None, 405, M405, None),
            ("GET", "//ping", [], None, 405, M405, None),
            ("DELETE", "/stop", [], None, 405, M405, None),
            ("PUT", "/start", [JSON], start_missing, 405, M405, None),
            ("GET", "/start", [], None, 405, M405, None),
            ("GET", "/stop", [], None, 405, M405, None),
            ("POST", "/stop", [], None, 200, "", None),
            ("POST", "/stop", ["Content-Type: text/plain"], "some body", 200, "", None),
            ("POST", "/stop/x?y=1", [], None, 200, "", None),
            ("POST", "/start", ["Content-Type: text/plain"], start_missing, 415, M415, None),
            ("POST", "/start", ["Content-Type: application/jsonx"], start_missing, 415, M415, None),
            ("POST", "/start", ["Content-Type: Application/JSON; charset=UTF-8"], start_missing, 200,
             empty_digest_refusal, None),
            ("POST", "/start", [], start_missing, 200, empty_digest_refusal, None),
            ("POST", "/start/more?q", [JSON], start_missing, 200, empty_digest_refusal, None),
            ("POST", "/start", [JSON, "Transfer-Encoding: chunked"], start_missing, 200, empty_digest_refusal, None),
            ("POST", "/start", [JSON], '[%s, "x"]' % json_string(missing), 200, empty_digest_refusal, None),
            ("POST", "/start", [JSON], "", 400, DESERIALIZE + "EOF while parsing a value at line 1 column 0", None),
            ("POST", "/start", [JSON], '{"path": "x"}', 400, None, DESERIALIZE + "missing field `arg`"),
            ("POST", "/start", [JSON], '{"path": 5, "arg": "x"}', 400, None,
             DESERIALIZE + "invalid type: integer `5`, expected a string"),
            ("POST", "/start", [JSON], "not json", 400, None, DESERIALIZE),
            ("POST", "/starts", [JSON], start_missing, 405, M405, None),
        ]

    def check_rows(self, http):
        for method, path, headers, body, status, exact, prefix in self.rows():
            what = f"HTTP/{http} {method} {path} {headers} {body!r}"
            with self.subTest(what):
                if http == "2" and body is not None and exact == "":
                    # Debian's curl 7.88 waits forever once a complete reply with an empty body
                    # comes in before it has sent all of its request body, which our replies that
                    # do not read the body may well do.
                    response = h2_exchange(method, path, headers, body)
                else:
                    response = curl(method, path, headers, body, http=http)
                self.assertReply(response, status, exact, prefix, what)

    def test_http11(self):
        self.check_rows("1.1")

    def test_h2c(self):
        self.check_rows("2")

    def test_http10(self):
        missing = program_path("/nonexistent/quillmar/program")
        for method, path, headers, body, status, exact in [
            ("GET", "/ping", [], None, 200, self.expected),
            ("GET", "/ping", ["Host:"], None, 200, self.expected),
            ("POST", "/ping", [], None, 405, M405),
            ("POST", "/start", [JSON], '{"path": %s, "arg": ""}' % json_string(missing), 200,
             refusal("", self.expected)),
            ("POST", "/stop", [], None, 200, ""),
        ]:
            with self.subTest(f"{method} {path} {headers}"):
                self.assertReply(curl(method, path, headers, body, http="1.0"), status, exact)

    def test_refusal_shows_the_file_digest(self):
        with tempfile.TemporaryDirectory() as scratch:
            empty = os.path.join(scratch, "empty.exe")
            open(empty, "wb").close()
            body = '{"path": %s, "arg": "a"}' % json_string(program_path(empty))
            for http in ("1.1", "2"):
                response = curl("POST", "/start", [JSON], body, http=http)
                self.assertReply(response, 200, refusal(hashlib.sha256(b"").hexdigest(), self.expected), what=http)

    def test_head_request_gets_405_without_a_body(self):
        connection = RawConnection()
        try:
            connection.send(request("HEAD", "/ping") + request("GET", "/ping"))
            head = connection.read_response(head_request=True)
            self.assertEqual(head.status, 405)
            self.assertEqual(head.header("content-length"), str(len(M405)))
            # Had a body followed the head, this would not parse as the next reply.
            self.assertReply(connection.read_response(), 200, self.expected)
        finally:
            connection.close()

    def test_h2c_reply_before_the_body_leaves_the_connection_serving(self):
        missing = program_path("/nonexistent/quillmar/program")
        start_missing = ('{"path": %s, "arg": "x"}' % json_string(missing)).encode()
        # Bodies larger than both initial windows (65535 bytes) go through only if the server
        # gives back the window of a body it drops.
        large = bytes(200 * 1024)
        for method, path, headers, body, status, exact in [
            ("POST", "/stop", ["content-type: text/plain"], b"some body", 200, ""),
            ("POST", "/stop", [], large, 200, ""),
            ("PUT", "/start", [JSON], start_missing, 405, M405),
            ("POST", "/ping", [], large, 405, M405),
        ]:
            what = f"{method} {path} {headers} {len(body)} bytes"
            with self.subTest(what):
                client = H2Client()
                try:
                    stream_id = client.request(method, path, headers + [f"content-length: {len(body)}"],
                                               end_stream=False)
                    self.assertReply(client.reply(stream_id), status, exact, what=what)
                    client.send_body(stream_id, body)
                    ping = client.request("GET", "/ping")
                    self.assertReply(client.reply(ping), 200, self.expected, what=what)
                    self.assertEqual(client.resets, [], what)
                    self.assertIsNone(client.goaway, what)
                finally:
                    client.close()

    def test_h2c_streams_share_one_connection(self):
        missing = program_path("/nonexistent/quillmar/program")
        with tempfile.NamedTemporaryFile("w", suffix=".json") as data:
            data.write('{"path": %s, "arg": "x"}' % json_string(missing))
            data.flush()
            runs = [
                ([], ["/ping", "/ping/x?y=1", "/nothing", "/start", "/stop"], ["200", "200", "405", "405", "405"]),
                (["-d", data.name, "-H", "content-type: application/json"], ["/start", "/stop", "/ping"],
                 ["200", "200", "405"]),
            ]
            for options, paths, statuses in runs:
                done = subprocess.run(["nghttp", "-v", "--timeout=120"] + options + [BASE + p for p in paths],
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                # one connection: one client preface, one SETTINGS from us
                self.assertEqual(done.stdout.count("recv SETTINGS frame <length=6"), 1, done.stdout)
                found = dict(re.findall(r"recv \(stream_id=(\d+)\) :status: (\d+)", done.stdout))
                ids = sorted(found, key=int)
                self.assertEqual([found[i] for i in ids], statuses, done.stdout)
                if "-d" in options:
                    self.assertIn(refusal("", self.expected), done.stdout)


def json_string(text):
    import json
    return json.dumps(text)


class Http1Connections(ServerTestCase):
    """Connection handling of HTTP/1: persistence, pipelining, 100-continue, bad input."""

    def setUp(self):
        self.connections = []

    def tearDown(self):
        for connection in self.connections:
            connection.close()

    def connect(self):
        connection = RawConnection()
        self.connections.append(connection)
        return connection

    def mixed_requests(self):
        missing = program_path("/nonexistent/quillmar/program")
        start = '{"path": %s, "arg": "x"}' % json_string(missing)
        return [
            (request("GET", "/ping"), 200, self.expected),
            (request("POST", "/start", ["Content-Type: text/plain"], start), 415, M415),
            (request("POST", "/start", [JSON], "{oops"), 400, None),
            (request("POST", "/start", [JSON], start), 200, refusal("", self.expected)),
            (request("POST", "/start", [JSON, "Transfer-Encoding: chunked"], chunked(start)), 200,
             refusal("", self.expected)),
            (request("DELETE", "/nothing", ["Transfer-Encoding: chunked"], chunked("a body to skip")), 405, M405),
            (request("POST", "/stop", [], "ignored body"), 200, ""),
            (request("GET", "/ping"), 200, self.expected),
        ]

    def test_keep_alive_serves_several_requests_in_turn(self):
        connection = self.connect()
        for data, status, body in self.mixed_requests():
            connection.send(data)
            response = connection.read_response()
            self.assertReply(response, status, body, what=data[:40])
            self.assertNotEqual(response.header("connection"), "close")
        connection.send(request("GET", "/ping"))
        self.assertReply(connection.read_response(), 200, self.expected)

    def test_pipelined_requests_are_answered_in_order(self):
        connection = self.connect()
        requests = self.mixed_requests()
        connection.send(b"".join(data for data, _, _ in requests))
        for data, status, body in requests:
            self.assertReply(connection.read_response(), status, body, what=data[:40])

    def test_replies_wait_for_a_client_that_does_not_read(self):
        # Far more replies than the socket buffers hold (natively about 9 MB; Linux lets a send
        # buffer grow to 4 MB): the server must hold the rest until the client reads, then go on
        # reading the requests it left, and lose none. Fewer under wine, whose sockets are slow.
        count = 20000 if under_wine() else 60000
        connection = self.connect()
        sender = threading.Thread(target=connection.send, args=(request("GET", "/ping") * count,))
        sender.start()
        time.sleep(1)
        for _ in range(count):
            self.assertReply(connection.read_response(), 200, self.expected)
        sender.join()
        fresh = self.connect()
        fresh.send(request("GET", "/ping"))
        self.assertReply(fresh.read_response(), 200, self.expected)

    def test_client_ending_its_side_after_a_request_gets_the_reply_then_the_close(self):
        # The end comes with the request's bytes: the server answers, then closes too, rather
        # than keep a connection on which nothing more can arrive.
        for _ in range(20):
            connection = self.connect()
            connection.sock.settimeout(10)
            connection.send(request("GET", "/ping"))
            connection.sock.shutdown(socket.SHUT_WR)
            self.assertReply(connection.read_response(), 200, self.expected)
            self.assertTrue(connection.closed_by_server())

    def test_http10_without_keep_alive_is_closed_after_the_reply(self):
        connection = self.connect()
        connection.send(request("GET", "/ping", version="HTTP/1.0", host=False))
        response = connection.read_response()
        self.assertReply(response, 200, self.expected)
        self.assertTrue(connection.closed_by_server())

    def test_http10_keep_alive_when_asked(self):
        connection = self.connect()
        for _ in range(2):
            connection.send(request("GET", "/ping", ["Connection: keep-alive"], version="HTTP/1.0"))
            response = connection.read_response()
            self.assertReply(response, 200, self.expected)
            self.assertEqual(response.header("connection").lower(), "keep-alive")

    def test_http11_connection_close(self):
        connection = self.connect()
        connection.send(request("GET", "/ping", ["Connection: close"]))
        response = connection.read_response()
        self.assertReply(response, 200, self.expected)
        self.assertEqual(response.header("connection"), "close")
        self.assertTrue(connection.closed_by_server())

    def test_100_continue_only_when_the_start_body_is_read(self):
        missing = program_path("/nonexistent/quillmar/program")
        start = '{"path": %s, "arg": "x"}' % json_string(missing)
        connection = self.connect()
        head = request("POST", "/start", [JSON, "Expect: 100-continue", f"Content-Length: {len(start)}"])
        connection.send(head)
        interim = connection.read_response()
        self.assertEqual((interim.version, interim.status), ("HTTP/1.1", 100))
        connection.send(start)
        self.assertReply(connection.read_response(), 200, refusal("", self.expected))
        connection.send(request("GET", "/ping"))
        self.assertReply(connection.read_response(), 200, self.expected)

        # Refused before the body: the reply comes first, and the connection cannot go on
        # since the client may still send the body it announced.
        for headers, status, body in [
            (["Content-Type: text/plain"], 415, M415),
            ([JSON, "Origin: https://example.com"], 403, CROSS_ORIGIN),
        ]:
            connection = self.connect()
            connection.send(request("POST", "/start", headers + ["Expect: 100-continue", f"Content-Length: {len(start)}"]))
            response = connection.read_response()
            self.assertReply(response, status, body)
            self.assertEqual(response.header("connection"), "close")
            self.assertTrue(connection.closed_by_server())

    def test_unparseable_requests_get_400_and_are_closed(self):
        for data in [b"GARBAGE\r\n\r\n", b"GET /ping HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n",
                     b"GET /ping HTTP/9.9\r\n\r\n",
                     b"POST /start HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
                     b"POST /start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"]:
            with self.subTest(data):
                connection = self.connect()
                connection.send(data)
                response = connection.read_response()
                self.assertIn(response.status, (400,), data)
                self.assertEqual(response.header("connection"), "close")
                self.assertTrue(connection.closed_by_server())
        self.assertReply(curl("GET", "/ping"), 200, self.expected)

    def test_client_resetting_mid_body_leaves_the_server_serving(self):
        for headers, partial in [
            ([JSON, "Content-Length: 1000"], b'{"path": "abc'),
            ([JSON, "Transfer-Encoding: chunked"], b'20\r\n{"path": "abc'),
            (["Content-Length: 1000"], b"partial body of a stop"),
        ]:
            connection = RawConnection()
            path = "/stop" if headers == ["Content-Length: 1000"] else "/start"
            connection.send(request("POST", path, headers) + partial)
            connection.reset()
        # h2c: a stream's body cut off by a reset of the whole connection.
        raw = socket.create_connection((HOST, PORT), timeout=60)
        fields = b"".join(hpack_literal(n, v) for n, v in [
            (":method", "POST"), (":scheme", "http"), (":path", "/start"), (":authority", f"{HOST}:{PORT}"),
            ("content-type", "application/json")])
        raw.sendall(H2_PREFACE + h2_frame(4, 0, 0) + h2_frame(1, 4, 1, fields) + h2_frame(0, 0, 1, b'{"path": "ab'))
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        raw.close()
        for http in ("1.1", "2"):
            self.assertReply(curl("GET", "/ping", http=http), 200, self.expected)

    def test_start_body_over_1_mib_is_a_read_error(self):
        over = b" " * (MiB + 1)
        for http, headers in [("1.1", [JSON]), ("1.1", [JSON, "Transfer-Encoding: chunked"]),
                              ("1.1", [JSON, "Expect:"]), ("2", [JSON])]:
            with self.subTest(http=http, headers=headers):
                response = curl("POST", "/start", headers, over, http=http)
                self.assertReply(response, 400, prefix=READ_ERROR)
                self.assertIn("1048576", response.text())
        # Exactly 1 MiB is still read and decoded.
        missing = program_path("/nonexistent/quillmar/program")
        start = '{"path": %s, "arg": "x"}' % json_string(missing)
        exact = start + " " * (MiB - len(start))
        for http in ("1.1", "2"):
            response = curl("POST", "/start", [JSON], exact, http=http)
            self.assertReply(response, 200, refusal("", self.expected), what=http)


class ForeignRequests(ServerTestCase):
    """Requests a web page could make are refused before routing; a running child keeps running."""

    def test_refused_requests_leave_the_child_alone(self):
        if not os.path.exists(CONFIG.demo_child):
            self.skipTest("no demonstration child")
        if file_sha256(CONFIG.demo_child) != self.expected:
            self.skipTest("this build accepts another program than the demonstration child")
        token = "foreign-" + uuid.uuid4().hex
        self.addCleanup(lambda: [os.kill(p, signal.SIGKILL) for p in processes_with(token)])
        start = '{"path": %s, "arg": "%s"}' % (json_string(program_path(CONFIG.demo_child)), token)
        self.assertReply(curl("POST", "/start", [JSON], start), 200, "")
        child = wait_for(lambda: processes_with(token), "the child")
        self.assertEqual(len(child), 1)

        other = "other-" + uuid.uuid4().hex
        other_start = '{"path": %s, "arg": "%s"}' % (json_string(program_path(CONFIG.demo_child)), other)
        refused = [
            # no-cors form post from a page
            ("1.1", "POST", "/stop", ["Origin: https://example.com", "Content-Type: text/plain"], "x", CROSS_ORIGIN),
            ("1.1", "POST", "/start", ["Sec-Fetch-Site: cross-site"], other_start, CROSS_ORIGIN),
            ("1.1", "POST", "/stop", ["Sec-Fetch-Site: same-origin"], None, CROSS_ORIGIN),
            ("1.1", "GET", "/ping", ["Host: attacker.example:47890"], None, FOREIGN_HOST),
            ("1.1", "POST", "/stop", ["Host: attacker.example"], None, FOREIGN_HOST),
            ("1.0", "POST", "/stop", ["Host: 127.0.0.2:47890"], None, FOREIGN_HOST),
            ("2", "POST", "/stop", ["Host: attacker.example:47890"], None, FOREIGN_HOST),
            ("2", "POST", "/start", [JSON, "Origin: null"], other_start, CROSS_ORIGIN),
            ("2", "GET", "/ping", ["Sec-Fetch-Site: same-site"], None, CROSS_ORIGIN),
        ]
        for http, method, path, headers, body, text in refused:
            with self.subTest(f"HTTP/{http} {method} {path} {headers}"):
                self.assertReply(curl(method, path, headers, body, http=http), 403, text)
        self.assertEqual(processes_with(token), child, "the running child was touched")
        self.assertEqual(processes_with(other), [], "a refused start started a child")

        # h2c with a foreign :authority and no Host, on a stream of its own
        done = subprocess.run(["nghttp", "-v", "--timeout=60", "-H", ":method: POST", "-H",
                               ":authority: attacker.example", BASE + "/stop"], capture_output=True, text=True)
        self.assertIn(":status: 403", done.stdout)
        self.assertIn(FOREIGN_HOST, done.stdout)
        self.assertEqual(processes_with(token), child)

        # What the native client sends is served as before.
        accepted = [
            ("1.1", ["Host: 127.0.0.1:47890"]),
            ("1.1", ["Host: localhost:47890"]),
            ("1.1", ["Host: LOCALHOST"]),
            ("1.1", ["Host: 127.0.0.1"]),
            ("1.1", ["Sec-Fetch-Site: none"]),
            ("1.0", ["Host:"]),
            ("2", ["Host: localhost:47890"]),
        ]
        for http, headers in accepted:
            with self.subTest(f"HTTP/{http} GET /ping {headers}"):
                self.assertReply(curl("GET", "/ping", headers, http=http), 200, self.expected)
        connection = RawConnection()
        connection.send(request("GET", "/ping", version="HTTP/1.0", host=False))
        self.assertReply(connection.read_response(), 200, self.expected)
        connection.close()

        self.assertReply(curl("POST", "/stop", ["Host: localhost:47890"]), 200, "")
        wait_for(lambda: not processes_with(token), "the child to be gone")


class DemoChildCycle(ServerTestCase):
    """ping, start, start again, stop, stop again with the demonstration child."""

    def test_full_cycle(self):
        if file_sha256(CONFIG.demo_child) != self.expected:
            self.skipTest("this build accepts another program than the demonstration child")
        first, second = ("cycle-" + uuid.uuid4().hex for _ in range(2))
        self.addCleanup(lambda: [os.kill(p, signal.SIGKILL) for t in (first, second) for p in processes_with(t)])
        path = json_string(program_path(CONFIG.demo_child))

        self.assertReply(curl("GET", "/ping"), 200, self.expected)
        self.assertReply(curl("POST", "/start", [JSON], '{"path": %s, "arg": "%s with spaces"}' % (path, first)), 200, "")
        old = wait_for(lambda: processes_with(first), "the first child")
        self.assertEqual(len(old), 1)

        # over h2c this time; the old child is ended before the new one is created
        self.assertReply(curl("POST", "/start", [JSON], '[%s, "%s"]' % (path, second), http="2"), 200, "")
        new = wait_for(lambda: processes_with(second), "the second child")
        self.assertEqual(len(new), 1)
        self.assertNotEqual(new, old)
        wait_for(lambda: not processes_with(first), "the first child to be gone")

        self.assertReply(curl("POST", "/stop"), 200, "")
        wait_for(lambda: not processes_with(second), "the second child to be gone")
        self.assertReply(curl("POST", "/stop"), 200, "")
        self.assertReply(curl("POST", "/stop", http="2"), 200, "")


class BlockingWork(ServerTestCase):
    """Starts that hash large files run beside the connections, not on them."""

    def test_ping_and_stop_are_answered_while_large_files_hash(self):
        # More hashing starts than the server has connection workers and threads for blocking
        # work (16): were they run on the workers, the ping would wait for one of them; were
        # stops queued behind them, the stop would.
        count = max((os.cpu_count() or 1) + 1, 17)
        size = (512 if under_wine() else 1024) * MiB
        with tempfile.TemporaryDirectory() as scratch:
            paths = []
            for i in range(count):
                path = os.path.join(scratch, f"large-{i}.bin")
                with open(path, "wb") as f:
                    f.truncate(size)
                paths.append(path)
            expected = refusal(sha256_of_zeros(size), self.expected)
            connections = []
            for path in paths:
                connection = RawConnection()
                connections.append(connection)
                connection.send(request("POST", "/start", [JSON], '{"path": %s, "arg": ""}' % json_string(program_path(path))))
            try:
                for http in ("1.1", "2"):
                    self.assertReply(curl("GET", "/ping", http=http), 200, self.expected)
                    self.assertReply(curl("POST", "/stop", http=http), 200, "")
                    for connection in connections:
                        connection.sock.setblocking(False)
                        try:
                            early = connection.sock.recv(1)
                        except BlockingIOError:
                            early = None
                        connection.sock.setblocking(True)
                        self.assertIsNone(early, "a start was answered before the ping and the stop")
                for connection in connections:
                    self.assertReply(connection.read_response(), 200, expected)
            finally:
                for connection in connections:
                    connection.close()


class ListenerSetUp(unittest.TestCase):
    REPORT_PREFIX = "error binding to 127.0.0.1:47890: error creating server listener: "

    def refused_report(self, server, what):
        """Starts `server`, which must end unsuccessfully as the port is taken; its standard error."""
        server.start(wait_listening=False)
        try:
            server.proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.fail(what)
        self.assertNotEqual(server.proc.returncode, 0)
        return server.stderr_text()

    def test_port_taken_is_fatal(self):
        wait_for(port_free, "port 47890 to be free")
        holder = socket.socket()
        server = Server()
        try:
            # Another listener on the port; SO_REUSEADDR only steps over TIME_WAIT left by earlier tests.
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            holder.bind((HOST, PORT))
            holder.listen(1)
            text = self.refused_report(server, "the server kept running on a taken port")
            prefix = self.REPORT_PREFIX
            if under_wine():
                self.assertRegex(text, "^" + re.escape(prefix) + r".+ \(os error 10048\)\r?\n$")
            else:
                self.assertEqual(text, prefix + os.strerror(errno.EADDRINUSE) + f" (os error {errno.EADDRINUSE})\n")
        finally:
            holder.close()
            server.stop()

    def test_port_held_by_a_running_server_is_fatal(self):
        # The server's own listeners share the port among its workers; a second server must
        # still be refused it, as any other program would be.
        first = Server()
        second = Server()
        try:
            first.start()
            self.assertIn(self.REPORT_PREFIX,
                          self.refused_report(second, "a second server kept running on the port of the first"))
            self.assertEqual(curl("GET", "/ping").status, 200)
        finally:
            first.stop()
            second.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--demo-child", required=True)
    parser.add_argument("--wine-run")
    options, rest = parser.parse_known_args()
    CONFIG.server = options.server
    CONFIG.demo_child = options.demo_child
    CONFIG.wine_run = options.wine_run or None
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
