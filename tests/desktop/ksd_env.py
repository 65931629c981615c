"""Shared set-up for the desktop program's tests under Xvfb.

Each test script re-runs itself inside a private network and mount namespace, brings up
loopback, starts Xvfb and openbox there, and gives every program start a fresh profile. The
fakes (control server for the harness page, HTTPS fake for the account server and the update
feed, a local API stand-in) listen on loopback only.
"""
import http.server
import json
import os
import queue
import select
import shutil
import socket
import signal
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time

APP = os.environ.get("KSD_APP", "")
TEST_APP = os.environ.get("KSD_TEST_APP", "")
SIGN_TOOL = os.environ.get("KSD_SIGN_TOOL", "")
TEST_KEY = os.environ.get("KSD_TEST_KEY", "")
CONTROL_PORT = 47900
TITLE = "Korin Selden"
FAKE_HOSTS = ["id.korinselden.app", "updates.korinselden.app", "evil.example"]


def enter_namespace():
    """Re-executes the calling script inside `unshare -n -m` (once) and brings loopback up."""
    if os.environ.get("KSD_TEST_IN_NAMESPACE") != "1":
        env = dict(os.environ, KSD_TEST_IN_NAMESPACE="1")
        os.execvpe("unshare", ["unshare", "-n", "-m", "--", sys.executable] + sys.argv, env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def end_namespace_processes():
    """Ends every process left in this test's network namespace (WebKit helpers, fakes), by id."""
    own = os.readlink("/proc/self/ns/net")
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            if os.readlink("/proc/%s/ns/net" % pid) == own:
                os.kill(int(pid), signal.SIGKILL)
        except OSError:
            pass


def main(display):
    """Runs the script's unittest cases, then ends the display and every leftover process."""
    import unittest
    try:
        result = unittest.main(verbosity=2, exit=False).result
    finally:
        display.close()
        end_namespace_processes()
    sys.exit(0 if result.wasSuccessful() else 1)


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def wait_until(predicate, what, timeout=30.0):
    """Polls `predicate` until it answers something true; a generous bound, not a timing check."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("no llegó a tiempo: " + what)


class Display:
    """Xvfb plus openbox (for minimize, restore and close) inside the namespace."""

    def __init__(self, screen="1280x1024x24"):
        self.tmp = tempfile.mkdtemp(prefix="ksd-x-")
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        self.display = ":" + number.decode().strip()
        env = dict(os.environ, DISPLAY=self.display)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stderr=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL)
        wait_until(lambda: run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env).stdout.find("window id") >= 0,
                   "openbox")

    def close(self):
        for p in (self.wm, self.xvfb):
            p.terminate()
            p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Profile:
    """A fresh home, XDG folders and runtime folder for one user of the program."""

    def __init__(self, display):
        self.root = tempfile.mkdtemp(prefix="ksd-home-")
        self.runtime = os.path.join(self.root, "run")
        os.mkdir(self.runtime, 0o700)
        self.data = os.path.join(self.root, "data")
        self.config = os.path.join(self.root, "config")
        self.env = dict(os.environ, DISPLAY=display.display, HOME=self.root, XDG_RUNTIME_DIR=self.runtime,
                        XDG_DATA_HOME=self.data, XDG_CONFIG_HOME=self.config,
                        XDG_CACHE_HOME=os.path.join(self.root, "cache"), TMPDIR=os.path.join(self.root, "tmp"),
                        WEBKIT_DISABLE_DMABUF_RENDERER="1", LIBGL_ALWAYS_SOFTWARE="1", GDK_BACKEND="x11",
                        NO_AT_BRIDGE="1")
        os.mkdir(self.env["TMPDIR"], 0o700)
        self.env.pop("KSD_TEST_IN_NAMESPACE", None)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class App:
    """One start of the program."""

    def __init__(self, profile, binary, args=(), cwd=None):
        self.log = tempfile.NamedTemporaryFile(prefix="ksd-log-", delete=False)
        self.proc = subprocess.Popen([binary, *args], env=profile.env, stdout=self.log, stderr=self.log,
                                     cwd=cwd or profile.root)
        self.env = profile.env

    def windows(self):
        out = run(["xdotool", "search", "--onlyvisible", "--name", "^" + TITLE + "$"], env=self.env).stdout
        return [w for w in out.split()]

    def window(self):
        return wait_until(lambda: (self.windows() or [None])[0] if self.proc.poll() is None else self._died(),
                          "ventana principal")

    def _died(self):
        raise AssertionError("el programa terminó con %s: %s" % (self.proc.returncode, self.output()))

    def output(self):
        with open(self.log.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait(self, timeout=60):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        os.unlink(self.log.name)


class _QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        n = int(self.headers.get("content-length") or 0)
        return self.rfile.read(n) if n else b""

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A page that goes away mid-request (the program was stopped) is expected.
        if not isinstance(sys.exc_info()[1], (ConnectionError, BrokenPipeError)):
            super().handle_error(request, client_address)


class Control:
    """Hands scripts to the harness page and returns their results; also answers the local API
    stand-in on 47824 and a foreign page, logging every request."""

    def __init__(self):
        self.tasks = queue.Queue()
        self.results = {}
        self.cond = threading.Condition()
        self.log = []
        self.next_id = 0
        self.session = None
        self.old_sessions = set()
        control = self

        class Handler(_QuietHandler):
            def cors(self):
                return [("Access-Control-Allow-Origin", "korin://localhost"),
                        ("Access-Control-Allow-Headers", "content-type"),
                        ("Access-Control-Allow-Methods", "GET, POST")]

            def peer_gone(self):
                readable, _, _ = select.select([self.connection], [], [], 0)
                if not readable:
                    return False
                try:
                    return self.connection.recv(1, socket.MSG_PEEK) == b""
                except OSError:
                    return True

            def take_task(self, session):
                """Waits up to 5 s for a task while the page is still connected. Only the
                page loaded since the last reset gets tasks; leftovers of earlier starts idle."""
                with control.cond:
                    if control.session is None and session not in control.old_sessions:
                        control.session = session
                        control.cond.notify_all()
                for _ in range(50):
                    if self.peer_gone():
                        return None
                    if session != control.session:
                        time.sleep(0.1)
                        continue
                    try:
                        return control.tasks.get(timeout=0.1)
                    except queue.Empty:
                        pass
                return {}

            def do_OPTIONS(self):
                control.log.append(("OPTIONS", self.server.server_address[1], self.path, dict(self.headers)))
                self.reply(204, headers=self.cors())

            def do_GET(self):
                port = self.server.server_address[1]
                control.log.append(("GET", port, self.path, dict(self.headers)))
                if self.path.startswith("/next"):
                    task = self.take_task(self.path.partition("s=")[2])
                    if task is None:
                        return  # the page went away: the task stays queued for the next one
                    return self.reply(200, json.dumps(task).encode(), self.cors() + [("Content-Type", "application/json")])
                if self.path == "/foreign":
                    page = b"""<!doctype html><title>Korin Selden</title><script>
                    (async () => { const out = { bridge: typeof window.__KORIN__ };
                      try { const h = window.webkit.messageHandlers.korin;
                            out.direct = await h.postMessage(JSON.stringify({command: 'app.version', args: {}})); }
                      catch (e) { out.error = String(e && e.message !== undefined ? e.message : e); }
                      await fetch('/foreign-result', {method: 'POST', body: JSON.stringify(out)}); })();
                    </script>"""
                    return self.reply(200, page, [("Content-Type", "text/html")])
                return self.reply(200, b'{"running":true}', self.cors() + [("Content-Type", "application/json")])

            def do_POST(self):
                body = self.body()
                control.log.append(("POST", self.server.server_address[1], self.path, dict(self.headers)))
                if self.path in ("/result", "/foreign-result"):
                    data = json.loads(body)
                    with control.cond:
                        control.results[data.get("id", "foreign")] = data
                        control.cond.notify_all()
                return self.reply(200, b"{}", self.cors() + [("Content-Type", "application/json")])

        self.servers = []
        for port in (CONTROL_PORT, 47824):
            server = QuietServer(("127.0.0.1", port), Handler)
            server.daemon_threads = True
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self.servers.append(server)

    def reset(self):
        """A new page is about to load: tasks go to it, not to pages of earlier starts."""
        with self.cond:
            if self.session is not None:
                self.old_sessions.add(self.session)
            self.session = None
            self.results.clear()
        while not self.tasks.empty():
            self.tasks.get_nowait()

    def run(self, js, timeout=60):
        """Runs `js` as the body of an async function in the page; answers its value or raises."""
        with self.cond:
            self.next_id += 1
            task_id = self.next_id
        self.tasks.put({"id": task_id, "js": js})
        with self.cond:
            if not self.cond.wait_for(lambda: task_id in self.results, timeout=timeout):
                raise AssertionError("la página no respondió: " + js)
            result = self.results.pop(task_id)
        if not result["ok"]:
            raise PageError(result["error"])
        return result.get("value")

    def foreign_result(self, timeout=60):
        with self.cond:
            if not self.cond.wait_for(lambda: "foreign" in self.results, timeout=timeout):
                raise AssertionError("la página ajena no respondió")
            return self.results.pop("foreign")

    def close(self):
        for s in self.servers:
            s.shutdown()
            s.server_close()


class PageError(Exception):
    pass


def invoke(control, command, args=None):
    return control.run("return await window.__KORIN__.invoke(%s, %s);" % (json.dumps(command), json.dumps(args or {})))


def refused(control, command, args=None):
    """The error text of a call that must fail."""
    try:
        invoke(control, command, args)
    except PageError as e:
        return str(e)
    raise AssertionError("el comando no falló: " + command)
