"""A private machine for the service-host black-box tests.

Each test script runs inside its own network namespace (loopback up, the resolver's fixed
addresses on it), with a temporary data folder and a temporary stand-in root: the stand-in's
service manager, registry and adapter table live there, and its system folder holds scripts
named schtasks.exe and taskkill.exe that log their arguments.
"""

import json
import os
import pathlib
import shutil
import signal
import http.server
import threading
import subprocess
import sys
import tempfile
import time
import urllib.request

SERVICE = "KorinSeldenGuard"
MARKER = "detencion-esperada"
GUARD_BIN = os.environ.get("KS_GUARD_BIN", "")
CONTROL_BIN = os.environ.get("KS_SERVICE_CONTROL_BIN", "")

ADAPTERS = {
    "adapters": [
        {"name": "{6B29FC40-CA47-1067-B31D-00DD010662DA}", "description": "Ethernet",
         "operStatus": 1, "ifType": 6, "ipv6": True, "automaticDns": ["192.168.1.1"],
         "dnsIpv4": ["192.168.1.1"], "dnsIpv6": None},
        {"name": "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", "description": "Wi-Fi",
         "operStatus": 1, "ifType": 71, "ipv6": False, "automaticDns": ["10.0.0.1"],
         "dnsIpv4": None, "dnsIpv6": None},
    ]
}

LOGGING_TOOL = """#!/bin/sh
printf '%s\\n' "$*" >> "$(dirname "$0")/{name}.log"
exit {code}
"""


def enter_private_network(script):
    """Re-runs `script` in a new network namespace unless already there; sets up loopback."""
    if os.environ.get("KS_HOST_PRIVATE_NET") != "1":
        if not GUARD_BIN or not CONTROL_BIN:
            print("KS_GUARD_BIN and KS_SERVICE_CONTROL_BIN must name the programs", file=sys.stderr)
            sys.exit(2)
        env = dict(os.environ, KS_HOST_PRIVATE_NET="1")
        os.execvpe("unshare", ["unshare", "-n", "--", sys.executable, script] + sys.argv[1:], env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for address in ("1.1.1.3/32", "1.0.0.3/32"):
        subprocess.run(["ip", "addr", "add", address, "dev", "lo"], check=True)
    has_v6 = subprocess.run(["ip", "-6", "addr", "show", "dev", "lo"], capture_output=True,
                            text=True).stdout
    if "inet6 ::1/" not in has_v6:
        subprocess.run(["ip", "-6", "addr", "add", "::1/128", "dev", "lo"], check=False)


def end_namespace_processes():
    """Ends every process of this network namespace but this one, by its id."""
    own = os.readlink("/proc/self/ns/net")
    me = os.getpid()
    for _ in range(50):
        others = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == me:
                continue
            try:
                if os.readlink(f"/proc/{entry}/ns/net") == own:
                    others.append(int(entry))
            except OSError:
                continue
        if not others:
            return
        for pid in others:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.05)


def eventually(condition, what, limit=60.0):
    """Waits for something a service process does; the limit only stops a broken run."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("never happened: " + what)


def process_ended(pid):
    """Whether the process is gone (or only waits to be reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(") ", 1)[1].startswith("Z")
    except OSError:
        return True


class Machine:
    """One fresh machine: data folder, stand-in root and the program's environment."""

    def __init__(self, schtasks_code=0):
        end_namespace_processes()
        self.top = pathlib.Path(tempfile.mkdtemp(prefix="ks-host-bb-"))
        os.chmod(self.top, 0o755)
        self.data = self.top / "data"
        self.root = self.top / "standin"
        self.system = self.root / "Windows" / "System32"
        self.system.mkdir(parents=True)
        # The service's own data folder (root's, private), as an install leaves it: the tests
        # that link the PC write into it, and a folder of any other kind would be set aside.
        self.data.mkdir(mode=0o700)
        for name, code in (("schtasks", schtasks_code), ("taskkill", 0)):
            tool = self.system / f"{name}.exe"
            tool.write_text(LOGGING_TOOL.replace("{name}", name).replace("{code}", str(code)))
            tool.chmod(0o755)
        (self.root / "adapters.json").write_text(json.dumps(ADAPTERS, indent=2))
        self.env = dict(os.environ, KS_DATA_DIR=str(self.data), KS_STANDIN_ROOT=str(self.root))
        self.env.pop("KS_HOST_PRIVATE_NET", None)
        self.guard = GUARD_BIN

    def close(self):
        end_namespace_processes()
        shutil.rmtree(self.top, ignore_errors=True)

    # Programs.
    def run(self, *args, program=None, unprivileged=False):
        command = [program or self.guard, *args]
        if unprivileged:
            # An unprivileged account (nobody): numeric ids, known to every system.
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *command]
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=300)

    def control(self, code):
        done = subprocess.run([CONTROL_BIN, SERVICE, str(code)], env=self.env,
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout.strip()

    # The stand-in's records.
    def service_folder(self):
        return self.root / "services" / SERVICE

    def service_config(self):
        return json.loads((self.service_folder() / "config.json").read_text())

    def service_status(self):
        return json.loads((self.service_folder() / "status.json").read_text())

    def service_pid(self):
        status = self.service_status()
        pid = status.get("processId", 0)
        if status.get("currentState") == 1 or not pid or not os.path.exists(f"/proc/{pid}"):
            return 0
        return pid

    def wait_running(self):
        eventually(lambda: self.service_status().get("currentState") == 4, "service running")
        eventually(self.local_api_answers, "local API answering")

    def wait_stopped(self, pid):
        eventually(lambda: process_ended(pid), "service process ended")
        eventually(lambda: self.service_status().get("currentState") == 1, "service stopped")

    def local_api_answers(self):
        try:
            with urllib.request.urlopen("http://127.0.0.1:47824/status", timeout=1) as reply:
                return reply.status == 200
        except OSError:
            return False

    def tool_log(self, name):
        log = self.system / f"{name}.log"
        return log.read_text().splitlines() if log.exists() else []

    def registry(self):
        path = self.root / "registry.json"
        return json.loads(path.read_text()) if path.exists() else {"keys": {}}

    def adapters(self):
        return json.loads((self.root / "adapters.json").read_text())["adapters"]

    # The data folder.
    def marker(self):
        return self.data / MARKER

    def events(self):
        path = self.data / "events.jsonl"
        if not path.exists():
            return []
        return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]

    def event_types(self):
        return [event["type"] for event in self.events()]


class FakeDeviceApi:
    """The remote device API on loopback: answers every request 200 with an empty object and
    logs (method, path, authorization, body)."""

    def __init__(self):
        self.requests = []
        log = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode("utf-8", "replace")
                log.append((self.command, self.path, self.headers.get("authorization"), body))
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"{}")

            do_GET = do_POST = answer

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def posted_event_types(self):
        types = []
        for method, path, _, body in list(self.requests):
            if method == "POST" and path == "/v1/device/events":
                types += [event["type"] for event in json.loads(body).get("events", [])]
        return types

    def link(self, machine, token="ksd_prueba"):
        """Writes the device link that points the machine's service at this fake."""
        (machine.data / "config.json").write_text(json.dumps(
            {"apiUrl": self.url, "deviceToken": token, "deviceId": 7,
             "listsUrl": "http://127.0.0.1:9"}, indent=2))
