"""What the benchmarks share: finding the builds, running the server under test, plain HTTP/1.1 calls.

The server always listens on 127.0.0.1:47890, which the black-box tests use too: run the
benchmarks in a network namespace of their own (bench/run_all.sh --netns does) when tests may run
at the same time.
"""
import http.client
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HELPER_PORT = 47890


def native_helper(build_dir):
    return os.path.join(build_dir, "helper", "helper")


def native_demo_child(build_dir):
    return os.path.join(build_dir, "helper", "demo_child", "demo_child")


def console_helper(build_dir):
    return os.path.join(build_dir, "helper", "test", "server", "helper_console.exe")


def default_build(kind):
    return os.path.join(ROOT, "build", kind)


def add_server_arguments(parser):
    parser.add_argument("--build", help="build tree (default build/native, or build/windows with --wine)")
    parser.add_argument("--helper", help="the server program itself (overrides --build)")
    parser.add_argument("--wine", action="store_true", help="run helper_console.exe of a Windows tree under wine")


def server_program(args):
    """The program that add_server_arguments()' options name."""
    if args.helper:
        exe = args.helper
    elif args.wine:
        exe = console_helper(args.build or default_build("windows"))
    else:
        exe = native_helper(args.build or default_build("native"))
    return require_file(exe, "server program")


def require_file(path, what):
    if not os.path.isfile(path):
        sys.exit(f"{what} not found: {path} (build it first, e.g. ./scripts/build)")
    return path


def wine_prefix_for(exe):
    """WINEPREFIX if set, else the benchmarks' own prefix in the build tree holding `exe` (wine's
    sockets belong to its wineserver: one shared with the tests could serve from elsewhere)."""
    if os.environ.get("WINEPREFIX"):
        return os.environ["WINEPREFIX"]
    path = os.path.abspath(exe)
    marker = os.sep + "helper" + os.sep
    tree = path[: path.rfind(marker)] if marker in path else os.path.dirname(path)
    return os.path.join(tree, "wineprefix-bench")


def windows_path(path):
    """A Linux path as a wine program sees it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_port(port, timeout=60.0, proc=None):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def port_is_free(port):
    s = socket.socket()
    try:
        s.connect(("127.0.0.1", port))
        return False
    except OSError:
        return True
    finally:
        s.close()


class Helper:
    """The server under test, natively or (wine=True) a Windows console build under wine."""

    def __init__(self, exe, wine=False):
        self.exe = exe
        self.wine = wine
        self.proc = None

    def __enter__(self):
        if not port_is_free(HELPER_PORT):
            sys.exit(f"127.0.0.1:{HELPER_PORT} is taken: run the benchmark in a network namespace of its own "
                     "(bench/run_all.sh --netns)")
        env = dict(os.environ)
        if self.wine:
            env["WINEPREFIX"] = wine_prefix_for(self.exe)
            env["WINEDEBUG"] = "-all"
            env.pop("DISPLAY", None)
            cmd = [os.path.join(ROOT, "scripts", "wine-run"), self.exe]
        else:
            cmd = [self.exe]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                                     start_new_session=True)
        if not wait_port(HELPER_PORT, 120 if self.wine else 20, self.proc):
            self.stop()
            sys.exit(f"the server did not start listening: {' '.join(cmd)}")
        digest = self.ping()
        if len(digest) != 64 or any(c not in "0123456789abcdef" for c in digest):
            self.stop()
            sys.exit(f"unexpected ping reply: {digest!r}")
        self.expected_sha256 = digest
        return self

    @property
    def pid(self):
        return self.proc.pid

    def ping(self):
        return request("GET", "/ping")[1]

    def stop(self):
        if self.proc and self.proc.poll() is None:
            # Its own session: the wine loader and what it started go together.
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.proc:
            self.proc.wait()

    def __exit__(self, *exc):
        self.stop()


def request(method, path, body=None, timeout=600):
    conn = http.client.HTTPConnection("127.0.0.1", HELPER_PORT, timeout=timeout)
    try:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        conn.request(method, path, body=body, headers=headers)
        reply = conn.getresponse()
        return reply.status, reply.read().decode("utf-8")
    finally:
        conn.close()


def start_body(path, arg=""):
    return json.dumps({"path": path, "arg": arg})


REFUSAL_HEAD = "The SHA256 hash of the program requesting execution is: "
REFUSAL_MIDDLE = ". The helper program only allows execution of applications with the SHA256 hash: "


def refused_digest(reply_body):
    """The computed digest quoted in a refusal, or None if the body is no refusal."""
    if not reply_body.startswith(REFUSAL_HEAD) or REFUSAL_MIDDLE not in reply_body:
        return None
    return reply_body[len(REFUSAL_HEAD): reply_body.index(REFUSAL_MIDDLE)]


def proc_status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def kib(field):
    """A /proc status size field ("1234 kB") in KiB."""
    return int(field.split()[0])


def median(values):
    return statistics.median(values)


def machine_line():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{os.cpu_count()} logical CPUs (nproc), {model}, {time.strftime('%Y-%m-%d')}"
