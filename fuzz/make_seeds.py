#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target into fuzz/corpus/<target>/.

A handful of meaningful inputs per target: the requests and messages the system is built for,
and the edge cases its readers must get right. Run it again after changing it; the fuzzers'
own findings are never written here (./scripts/fuzz works in a scratch copy).
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = b"Host: 127.0.0.1:47890\r\n"


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


# ---- start body -------------------------------------------------------------------------
start_params = {
    "object": b'{"path": "C:\\\\Program Files\\\\app.exe", "arg": "--port 1080"}',
    "array": b'["right", "x"]',
    "extra_key": b'{"x": [1, {"y": null}, -2.5e3, true], "arg": "", "path": "p"}',
    "missing_arg": b'{"path": "p"}',
    "duplicate": b'{"path": "a", "path": "b", "arg": ""}',
    "not_string": b'{"path": 5, "arg": "x"}',
    "escapes": b'{"path": "\\u00e9\\ud83d\\ude00\\n\\t\\"", "arg": "\\/"}',
    "lines": b'{\n  "path": "a",\n  "arg": [1e400]\n}',
    "short_array": b'["only"]',
    "trailing": b'{"path":"a","arg":"b"} x',
    "empty": b"",
    "float_shown": b'[0.30000000000000004, 1]',
}

# ---- HTTP/1 ------------------------------------------------------------------------------
def post_start(body, extra=b""):
    return (b"POST /start HTTP/1.1\r\n" + HOST + b"Content-Type: application/json\r\n" + extra +
            b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)

http1 = {
    "ping": b"GET /ping HTTP/1.1\r\n" + HOST + b"\r\n",
    "start_right": post_start(b'{"path":"right","arg":"x"}'),
    "start_refused": post_start(b'["elsewhere","x"]'),
    "start_fail": post_start(b'{"path":"right","arg":"fail"}'),
    "start_bad_json": post_start(b'{"path":'),
    "start_chunked_continue": (b"POST /start HTTP/1.1\r\n" + HOST + b"Expect: 100-continue\r\n"
                               b"Transfer-Encoding: chunked\r\n\r\n"
                               b"a\r\n{\"path\":\"r\r\nf\r\night\",\"arg\":\"\"}\r\n0\r\n\r\n"),
    "start_text_plain": (b"POST /start HTTP/1.1\r\n" + HOST + b"Content-Type: text/plain\r\n"
                         b"Content-Length: 2\r\n\r\n{}"),
    "stop_http10": b"POST /stop HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc",
    "pipelined": (b"GET /ping/x?y=1 HTTP/1.1\r\n" + HOST + b"\r\n"
                  b"HEAD /ping HTTP/1.1\r\n" + HOST + b"\r\n"
                  b"DELETE /stop HTTP/1.1\r\n" + HOST + b"\r\n"
                  b"POST /start HTTP/1.1\r\n" + HOST + b"Content-Type: Application/JSON; charset=UTF-8\r\n"
                  b"Content-Length: 14\r\n\r\n[\"unreadable\""
                  b"GET / HTTP/1.1\r\nConnection: close\r\n\r\n"),
    "foreign": (b"GET /ping HTTP/1.1\r\nHost: example.com\r\n\r\n"
                b"POST /stop HTTP/1.1\r\n" + HOST + b"Origin: http://a\r\nContent-Length: 0\r\n\r\n"
                b"GET http://localhost/ping HTTP/1.1\r\nSec-Fetch-Site: none\r\n\r\n"),
    "unparseable": b"GET /ping HTTP/1.1\r\nBad Header\r\n\r\n",
    "continue_refused": (b"POST /start HTTP/1.1\r\n" + HOST + b"Expect: 100-continue\r\n"
                         b"Content-Type: text/xml\r\nContent-Length: 5\r\n\r\n"),
}

# ---- HTTP/2: frames after the preface (which the target adds) ------------------------------
def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload

def hpack_int(value, prefix_bits, first):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = bytearray([first | limit])
    value -= limit
    while value >= 128:
        out.append((value & 127) | 128)
        value >>= 7
    out.append(value)
    return bytes(out)

def literal(name, value):
    # Literal header field without indexing, new name, no Huffman.
    return (b"\x00" + hpack_int(len(name), 7, 0) + name + hpack_int(len(value), 7, 0) + value)

def headers(method, path, extra=()):
    block = (literal(b":method", method) + literal(b":scheme", b"http") +
             literal(b":path", path) + literal(b":authority", b"127.0.0.1:47890"))
    for name, value in extra:
        block += literal(name, value)
    return block

SETTINGS = frame(4, 0, 0)
SETTINGS_ACK = frame(4, 1, 0)
END_STREAM, END_HEADERS = 0x1, 0x4

http2 = {
    "ping_route": SETTINGS + frame(1, END_HEADERS | END_STREAM, 1, headers(b"GET", b"/ping")),
    "start_right": (SETTINGS + frame(1, END_HEADERS, 1, headers(b"POST", b"/start",
                                                                [(b"content-type", b"application/json")]))
                    + frame(0, 0, 1, b'{"path":"right",') + frame(0, END_STREAM, 1, b'"arg":"x"}')),
    "start_bad_and_stop": (SETTINGS + SETTINGS_ACK
                           + frame(1, END_HEADERS, 1, headers(b"POST", b"/start"))
                           + frame(0, END_STREAM, 1, b'{"arg":1}')
                           + frame(1, END_HEADERS | END_STREAM, 3, headers(b"POST", b"/stop"))),
    "continuation": (SETTINGS + frame(1, END_STREAM, 1, headers(b"HEAD", b"/ping")[:10])
                     + frame(9, END_HEADERS, 1, headers(b"HEAD", b"/ping")[10:])),
    "control_frames": (SETTINGS + frame(6, 0, 0, b"12345678") + frame(8, 0, 0, struct.pack(">I", 1000))
                       + frame(1, END_HEADERS, 1, headers(b"POST", b"/start", [(b"content-type", b"text/plain")]))
                       + frame(3, 0, 1, struct.pack(">I", 8))
                       + frame(1, END_HEADERS | END_STREAM, 3, headers(b"DELETE", b"/x", [(b"origin", b"http://a")]))
                       + frame(7, 0, 0, struct.pack(">II", 0, 0))),
    "settings_values": (frame(4, 0, 0, struct.pack(">HI", 1, 0) + struct.pack(">HI", 4, 1)
                              + struct.pack(">HI", 5, 1 << 20))
                        + frame(1, END_HEADERS | END_STREAM, 1, headers(b"GET", b"/ping"))
                        + frame(8, 0, 1, struct.pack(">I", 100))),
}

# ---- standard codec ------------------------------------------------------------------------
class Enc:
    """The standard codec's writer: typed-list elements and float64 aligned from the message start."""

    def __init__(self, prefix=b""):
        self.out = bytearray(prefix)

    def size(self, n):
        if n < 254:
            self.out.append(n)
        elif n <= 0xFFFF:
            self.out += b"\xfe" + struct.pack("<H", n)
        else:
            self.out += b"\xff" + struct.pack("<I", n)

    def align(self, n):
        while len(self.out) % n:
            self.out.append(0)

    def value(self, v):
        if v is None:
            self.out.append(0)
        elif v is True or v is False:
            self.out.append(1 if v else 2)
        elif isinstance(v, tuple) and v[0] in ("i64", "u8", "i32", "i64s", "f64s", "f32"):
            kind, items = v
            if kind == "i64":
                self.out.append(4)
                self.out += struct.pack("<q", items)
                return
            code, fmt, width = {"u8": (8, "B", 1), "i32": (9, "i", 4), "i64s": (10, "q", 8),
                                "f64s": (11, "d", 8), "f32": (14, "f", 4)}[kind]
            self.out.append(code)
            self.size(len(items))
            self.align(width)
            for item in items:
                self.out += struct.pack("<" + fmt, item)
        elif isinstance(v, int):
            self.out.append(3)
            self.out += struct.pack("<i", v)
        elif isinstance(v, float):
            self.out.append(6)
            self.align(8)
            self.out += struct.pack("<d", v)
        elif isinstance(v, bytes):
            self.out.append(7)
            self.size(len(v))
            self.out += v
        elif isinstance(v, list):
            self.out.append(12)
            self.size(len(v))
            for item in v:
                self.value(item)
        elif isinstance(v, dict):
            self.out.append(13)
            self.size(len(v))
            for key, item in v.items():
                self.value(key)
                self.value(item)
        return self


def enc(*values, prefix=b""):
    e = Enc(prefix)
    for v in values:
        e.value(v)
    return bytes(e.out)


codec = {
    "start_proxy_call": enc(b"StartProxy", {b"port": 1080, b"bypassDomain": [b"localhost", b"*.local"]}),
    "stop_proxy_call": enc(b"StopProxy", None),
    "success_true": enc(True, prefix=b"\x00"),
    "error_envelope": enc(b"bad_arguments", b"argument missing", None, prefix=b"\x01"),
    "typed_lists": enc([("u8", b"abc"), ("i32", [-1, 7]), ("f64s", [2.5]), ("f32", [1.5]), ("i64s", [-9])]),
    "floats_and_sizes": enc([-0.0, ("i64", 1 << 40), b"x" * 300, {1.5: None, b"k": [True, False]}]),
    "large_int": b"\x05\x14" + b"12345678901234567890",
    "nested_map": enc({None: {1: [False]}}),
}

# ---- the plugin's handler: two enumeration answers, then a method call ----------------------
def ras(result, entries, whole_entries, extra=0):
    return bytes([result, entries, whole_entries]) + struct.pack("<h", extra)

ONE_ENTRY = ras(0, 1, 1) + ras(0, 0, 0)
proxy_call = {
    "start_one_entry": ONE_ENTRY + codec["start_proxy_call"],
    "start_second_buffer": ras(1, 3, 3) + ras(0, 3, 3) + codec["start_proxy_call"],
    "start_inconsistent_size": ras(1, 2, 2, 5) + ras(0, 2, 2) + codec["start_proxy_call"],
    "stop_enumeration_fails": ras(7, 0, 1) + ras(0, 0, 0) + codec["stop_proxy_call"],
    "start_unicode": ONE_ENTRY + enc(b"StartProxy", {b"port": -1, b"x": None,
                                                    b"bypassDomain": [b"", "b\u00fccher.example".encode(),
                                                                      b"a\x00b", b"\xff\xc3", "\U0001F600".encode()]}),
    "start_port_int64": ONE_ENTRY + enc(b"StartProxy", {b"port": ("i64", 1080), b"bypassDomain": []}),
    "start_domain_not_string": ONE_ENTRY + enc(b"StartProxy", {b"port": 1, b"bypassDomain": [b"a", 5]}),
    "other_method": ONE_ENTRY + enc(b"startProxy", None),
}

write("start_params", start_params)
write("http1", http1)
write("http2", http2)
write("standard_codec", codec)
write("proxy_call", proxy_call)
