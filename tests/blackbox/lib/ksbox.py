"""Helpers for black-box tests of korin-selden-guard, run as a new user would run it.

Every test script calls enter_private_network() first: it re-runs the script inside a private
network namespace (unshare -n) with loopback up and the resolver's fixed addresses 1.1.1.3 and
1.0.0.3 on lo, so the program can reach nothing but the fakes the test starts there.
"""

import gzip
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_resolver import FakeResolver  # noqa: E402,F401

GUARD = os.environ.get("KS_GUARD_BIN", "korin-selden-guard")
RESOLVER_ADDRESSES = ("1.1.1.3", "1.0.0.3")
API_PORT = 47824


def enter_private_network():
    """Re-runs the calling script in a private network namespace; returns inside it."""
    if os.environ.get("KS_IN_PRIVATE_NET") == "1":
        _run(["ip", "link", "set", "lo", "up"])
        for addr in RESOLVER_ADDRESSES:
            _run(["ip", "addr", "add", addr + "/32", "dev", "lo"])
        shown = subprocess.run(["ip", "-6", "addr", "show", "dev", "lo"], capture_output=True,
                               text=True).stdout
        if "inet6 ::1/" not in shown:
            _run(["ip", "-6", "addr", "add", "::1/128", "dev", "lo"])
        return
    env = dict(os.environ, KS_IN_PRIVATE_NET="1")
    code = subprocess.run(["unshare", "-n", "--", sys.executable] + sys.argv, env=env).returncode
    sys.exit(code)


def _run(cmd):
    subprocess.run(cmd, check=True, capture_output=True)


def make_data_folder(data_dir):
    """The data folder as the service's own (root's, private), as a run before left it; one of
    any other kind is set aside at the next start."""
    os.makedirs(data_dir, mode=0o700, exist_ok=True)


def write_lists(data_dir, lists, version="2026.12.01", compresslevel=9):
    """Writes the gzip lists (category name to list of names) and version.txt."""
    make_data_folder(data_dir)
    folder = os.path.join(data_dir, "listas")
    os.makedirs(folder, exist_ok=True)
    for name in ("explicito", "evasion", "sugerente", "detonantes", "anuncios", "permitidos"):
        text = "\n".join(lists.get(name, [])) + "\n"
        with gzip.open(os.path.join(folder, name + ".txt.gz"), "wb", compresslevel=compresslevel) as f:
            f.write(text.encode())
    with open(os.path.join(folder, "version.txt"), "w") as f:
        f.write(version + "\n")


def write_state(data_dir, policy):
    make_data_folder(data_dir)
    with open(os.path.join(data_dir, "state.json"), "w") as f:
        json.dump({"policy": policy}, f)


def adapter(guid_name, status=1, if_type=6, automatic=("192.168.1.1",), ipv6=True, **extra):
    a = {"name": guid_name, "description": "Adaptador", "operStatus": status, "ifType": if_type,
         "ipv6": ipv6, "automaticDns": list(automatic), "dnsIpv4": None, "dnsIpv6": None}
    a.update(extra)
    return a


class Guard:
    """One korin-selden-guard run with a temporary data folder and stand-in root."""

    def __init__(self, adapters=None, registry=None):
        self.tmp = tempfile.mkdtemp(prefix="ks-blackbox-")
        self.data = os.path.join(self.tmp, "data")
        self.standin = os.path.join(self.tmp, "standin")
        os.makedirs(self.standin)
        if adapters is not None:
            self.write_adapters(adapters)
        if registry is not None:
            with open(os.path.join(self.standin, "registry.json"), "w") as f:
                json.dump({"keys": registry}, f)
        self.proc = None
        self.env = dict(os.environ, KS_DATA_DIR=self.data, KS_STANDIN_ROOT=self.standin)

    # --- the program ---------------------------------------------------------------------
    def start(self):
        for f in (getattr(self, "stdout", None), getattr(self, "stderr", None)):
            if f is not None:
                f.close()  # a restart's output starts afresh
        self.stdout = open(os.path.join(self.tmp, "stdout"), "wb")
        self.stderr = open(os.path.join(self.tmp, "stderr"), "wb")
        self.proc = subprocess.Popen([GUARD, "run"], env=self.env, stdout=self.stdout,
                                     stderr=self.stderr)
        # Ready once the first tick has published an effective level.
        self.wait_for(lambda: (self.status() or {}).get("effectiveLevel", 0) != 0,
                      "the first tick", 20)
        return self

    def command(self, *args, timeout=20):
        """Runs the program with a command; (exit code, stdout, stderr)."""
        r = subprocess.run([GUARD, *args], env=self.env, capture_output=True, timeout=timeout)
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    def stop(self):
        """Ctrl-C, then the exit code."""
        if self.proc is None:
            return None
        self.proc.send_signal(signal.SIGINT)
        try:
            code = self.proc.wait(timeout=30)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        return code

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (getattr(self, "stdout", None), getattr(self, "stderr", None)):
            if f is not None:
                f.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def stderr_text(self):
        with open(os.path.join(self.tmp, "stderr"), "rb") as f:
            return f.read().decode()

    # --- the machine the stand-in plays ---------------------------------------------------
    def write_adapters(self, adapters):
        path = os.path.join(self.standin, "adapters.json")
        with open(path + ".edit", "w") as f:
            json.dump({"adapters": adapters}, f)
        os.replace(path + ".edit", path)  # the service never sees a half-written file

    def adapters(self):
        with open(os.path.join(self.standin, "adapters.json")) as f:
            return json.load(f)["adapters"]

    def registry(self):
        with open(os.path.join(self.standin, "registry.json")) as f:
            return json.load(f)["keys"]

    # --- the data folder ------------------------------------------------------------------
    def events(self):
        path = os.path.join(self.data, "events.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def read(self, name):
        with open(os.path.join(self.data, name)) as f:
            return f.read()

    # --- the local API --------------------------------------------------------------------
    def status(self):
        try:
            c = http.client.HTTPConnection("127.0.0.1", API_PORT, timeout=2)
            c.request("GET", "/status")
            body = c.getresponse().read()
            c.close()
            return json.loads(body)
        except (OSError, ValueError):
            return None

    def wait_for(self, predicate, what, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.proc is not None and self.proc.poll() is not None:
                raise AssertionError(f"korin-selden-guard ended while waiting for {what}: "
                                     f"{self.stderr_text()}")
            if predicate():
                return
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what}")


def curl(method, path, headers=(), body=None, port=API_PORT):
    """(status, [(name, value), ...] in order, body text) of one request made with curl."""
    with tempfile.NamedTemporaryFile() as out:
        cmd = ["curl", "-sS", "--max-time", "10", "-o", out.name]
        cmd += ["-I"] if method == "HEAD" else ["-D", "-", "-X", method]
        for name, value in headers:
            cmd += ["-H", f"{name}: {value}"]
        if body is not None:
            cmd += ["--data-binary", "@-"]
        cmd.append(f"http://127.0.0.1:{port}{path}")
        data = body.encode() if isinstance(body, str) else body
        r = subprocess.run(cmd, input=data, capture_output=True, timeout=20)
        head = r.stdout.decode()
        with open(out.name, "rb") as f:
            payload = f.read()
    if method == "HEAD":
        head, payload = payload.decode(), b""
    lines = head.split("\r\n")
    status = int(lines[0].split()[1])
    headers_out = []
    for line in lines[1:]:
        if not line:
            break
        name, _, value = line.partition(":")
        headers_out.append((name, value.strip()))
    return status, headers_out, payload.decode()


def dig(name, qtype="A", server="127.0.0.1", tcp=False, timeout=8):
    """(status text, [(name, ttl, type, data), ...]) of one dig query."""
    cmd = ["dig", "+noedns", f"+time={timeout}", "+tries=1", f"@{server}", "-p", "53", name, qtype]
    if tcp:
        cmd.insert(1, "+tcp")
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout + 10).stdout
    status = None
    answers = []
    section = None
    for line in out.splitlines():
        if "->>HEADER<<-" in line:
            status = line.split("status:")[1].split(",")[0].strip()
        elif line.startswith(";; ANSWER SECTION"):
            section = "answer"
        elif line.startswith(";;"):
            section = None
        elif section == "answer" and line.strip():
            parts = line.split()
            answers.append((parts[0], int(parts[1]), parts[3], parts[4]))
    return status, answers
