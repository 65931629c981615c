"""The desktop program as a Windows user meets it, under Wine: the real korin-selden.exe with a
fake WebView2Loader.dll beside it that renders nothing but records what the shell does and
plays the page (tests/wine/fake_webview2). One prefix, one X display with a window manager, and
cases sharing a running instance where the story allows.

Usage: desktop_story_test.py korin-selden.exe WebView2Loader.dll window_probe.exe
           [korin-selden-testkey.exe sign_tool update.key stand_in_installer.exe]
(the second group, a build trusting a test key and what signs with it, runs the update.)
"""

import base64
import itertools
import glob
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "desktop"))
from wine_machine import WineMachine, enter_private_machine  # noqa: E402
import ksd_env  # noqa: E402

EXE, LOADER, PROBE = (os.path.abspath(p) for p in sys.argv[1:4])
UPDATE_ARGS = [os.path.abspath(p) for p in sys.argv[4:8]] if len(sys.argv) >= 8 else None

TITLE = "Korin Selden"
ORIGIN = "http://korin.localhost"
SCHEME_KEY = r"HKCU\Software\Classes\com.korinsw.selden"
NEW_URL = "deep-link://new-url"
OAUTH = "com.korinsw.selden:/oauth?code=c%C3%B3d&state=xyz&extra=a&b"


# The updater's check gives up after 30 s; a close that cancels it ends the program well before.
CLOSE_BOUND = 15
ID = "id.korinselden.app"
UPDATES = "updates.korinselden.app"


def wait_until(predicate, what, timeout=60.0):
    """The desktop tests' wait, with a bound that suits Wine's slower starts."""
    return ksd_env.wait_until(predicate, what, timeout)


class PageError(Exception):
    pass


class Page:
    """One connection of the fake web view: its records, and the page's side of the bridge."""

    def __init__(self, conn):
        self.conn = conn
        self.events = []
        self.lock = threading.Condition()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buffer = b""
        while True:
            try:
                chunk = self.conn.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                with self.lock:
                    self.events.append({"event": "disconnected"})
                    self.lock.notify_all()
                return
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                with self.lock:
                    self.events.append(json.loads(line))
                    self.lock.notify_all()

    def wait(self, predicate, what, timeout=60.0):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for event in self.events:
                    if predicate(event):
                        return event
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no llegó a tiempo: %s (%s)" % (what, self.events[-5:]))
                self.lock.wait(left)

    def count(self, predicate):
        with self.lock:
            return sum(1 for e in self.events if predicate(e))

    def index_of(self, predicate):
        with self.lock:
            return next(i for i, e in enumerate(self.events) if predicate(e))

    def send(self, command):
        self.conn.sendall(json.dumps(command).encode() + b"\n")

    def start_call(self, command, args=None, source=ORIGIN + "/index.html"):
        """Sends a page call without waiting for its answer; answers its id."""
        call_id = self.next_id
        self.next_id += 1
        message = json.dumps({"command": command, "args": args if args is not None else {}})
        self.send({"cmd": "message", "source": source,
                   "json": json.dumps({"id": call_id, "message": message})})
        return call_id

    def answers_to(self, call_id):
        """The posted messages that answer the call `call_id`."""
        with self.lock:
            return [e for e in self.events if e["event"] == "post" and json.loads(e["json"]).get("id") == call_id]

    def call(self, command, args=None, source=ORIGIN + "/index.html"):
        """A page call through the bridge's posted messages; the command's answer or PageError."""
        call_id = self.start_call(command, args, source)
        posted = self.wait(lambda e: e["event"] == "post" and json.loads(e["json"]).get("id") == call_id,
                           "respuesta a " + command)
        answer = json.loads(posted["json"])
        if "error" in answer:
            raise PageError(answer["error"])
        return json.loads(answer["answer"]) if answer["answer"] else None

    def resource(self, path):
        self.send({"cmd": "resource", "uri": ORIGIN + path})
        return self.wait(lambda e: e["event"] == "resource" and e["uri"] == ORIGIN + path, "recurso " + path)


class PageServer:
    """The loopback endpoint the fake web view of every started program connects to."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.pages = []
        self.cv = threading.Condition()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.cv:
                self.pages.append(Page(conn))
                self.cv.notify_all()

    def count(self):
        with self.cv:
            return len(self.pages)

    def page_after(self, seen, timeout=90.0):
        """The page of the next program start (the connection after the first `seen`)."""
        with self.cv:
            ok = self.cv.wait_for(lambda: len(self.pages) > seen, timeout)
            assert ok, "ninguna vista web se conectó"
            return self.pages[seen]


_rids = itertools.count(1)


def fetch(page, url):
    """The page's HTTP request to `url` through the shell (GET, no body), in one call; the
    response {status, statusText, url, headers, body(bytes)} or PageError."""
    answer = page.call("http.fetch", {"rid": next(_rids), "method": "GET", "url": url, "headers": [],
                                      "body": None})
    answer["body"] = base64.b64decode(answer["body"])
    return answer


def https_server():
    """An HTTPS fake for the account server and the update feed on port 443, trusted and
    resolved inside this mount namespace only (Wine reads its root store from the system's
    certificates)."""
    import https_fake
    folder = tempfile.mkdtemp(prefix="ksd-tls-", dir=MACHINE.tmp)
    hosts = [ID, UPDATES]
    ca, cert, key = https_fake.make_ca(folder, hosts)
    https_fake.trust_and_resolve(folder, ca, hosts)
    return https_fake.HttpsFake(cert, key)


class Machine:
    """The Wine prefix, the display, the stand-in browser and the installed program."""

    def __init__(self):
        # Room for the window at 150 % (test_9).
        self.display = ksd_env.Display("1920x1600x24")
        self.wine = WineMachine()
        # Wine's desktop process was started by the boot, which has no display, and would keep a
        # screen of its own (1024 x 768): boot again under the X display, with a new
        # (persistent) wineserver.
        for flag in ("-k", "-w", "-p"):
            subprocess.run(["wineserver", flag], env=self.wine.env, timeout=60)
        subprocess.run(["wineboot"], env=dict(self.wine.env, DISPLAY=self.display.display),
                       stdout=self.wine.boot_log, stderr=subprocess.STDOUT, timeout=300)
        self.tmp = tempfile.mkdtemp(prefix="ksd-story-")
        self.pages = PageServer()
        self.env = {"DISPLAY": self.display.display, "KSD_FAKE_WEBVIEW2_PORT": str(self.pages.port)}
        # Nothing on Linux may be launched: URLs go to a stand-in that records its arguments.
        self.opened = os.path.join(self.tmp, "opened.txt")
        self.stand_in = os.path.join(self.tmp, "stand-in.sh")
        with open(self.stand_in, "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a" >> %s; done\n' % self.opened)
        os.chmod(self.stand_in, 0o755)
        for name in ("Browsers", "Mailers"):
            self.wine.reg_add(r"HKCU\Software\Wine\WineBrowser", name, "REG_SZ", self.stand_in)
        self.install = self.wine.unix_path(r"C:\Program Files\Korin Selden")
        os.makedirs(self.install)
        shutil.copy(EXE, os.path.join(self.install, "korin-selden.exe"))
        shutil.copy(LOADER, os.path.join(self.install, "WebView2Loader.dll"))
        self.exe_windows = r"C:\Program Files\Korin Selden\korin-selden.exe"
        shutil.copy(PROBE, os.path.join(self.tmp, "window_probe.exe"))
        self.probe_exe = os.path.join(self.tmp, "window_probe.exe")

    def start(self, *args, exe=None, env=None):
        return self.wine.start(exe or self.exe_windows, *args, env=dict(self.env, **(env or {})))

    def run(self, *args, exe=None, env=None, timeout=120):
        started = time.monotonic()
        code, out, err = self.wine.run(exe or self.exe_windows, *args, env=dict(self.env, **(env or {})),
                                       timeout=timeout)
        return code, err.decode("utf-8", "replace"), time.monotonic() - started

    def probe(self, *args):
        code, out, err = self.wine.run(self.probe_exe, *args, env=self.env)
        if code != 0:
            raise AssertionError("window_probe %s: %d %r" % (args, code, err))
        return json.loads(out) if out.strip().startswith(b"{") else out

    def local_app_data(self):
        found = glob.glob(os.path.join(self.wine.env["WINEPREFIX"], "drive_c", "users", "*",
                                       "AppData", "Local"))
        assert found, "sin LocalAppData"
        return found[0]

    def opened_urls(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return f.read().splitlines()

    def close(self):
        self.wine.close()
        self.display.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


MACHINE = None


class Running:
    """One first instance with its page, ended by closing its window."""

    def __init__(self, *args, exe=None, env=None):
        seen = MACHINE.pages.count()
        self.proc, self.out, self.err = MACHINE.start(*args, exe=exe, env=env)
        try:
            self.page = MACHINE.pages.page_after(seen)
            self.page.wait(lambda e: e["event"] == "navigation" and not e["cancelled"]
                           and e["uri"].startswith(ORIGIN), "la página cargada")
        except AssertionError as e:
            raise AssertionError("%s; salida de error: %s" % (e, self.stderr())) from None

    def close(self):
        subprocess.run(["wmctrl", "-c", TITLE], env=dict(os.environ, DISPLAY=MACHINE.display.display),
                       capture_output=True)
        return self.proc.wait(timeout=60)

    def stderr(self):
        with open(self.err, "rb") as f:
            return f.read().decode("utf-8", "replace")


def x_icon_sizes():
    """The sizes of the icons the X window of the program carries (_NET_WM_ICON)."""
    env = dict(os.environ, DISPLAY=MACHINE.display.display)
    found = subprocess.run(["xdotool", "search", "--name", "^%s$" % TITLE], env=env,
                           capture_output=True, text=True).stdout.split()
    sizes = []
    for window in found:
        out = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], env=env, capture_output=True,
                             text=True).stdout
        sizes += [tuple(int(n) for n in part.split(")")[0].split(" x "))
                  for part in out.split("Icon (")[1:]]
    return sizes


def scheme_values():
    """{subkey: {name: data}} of the URL scheme's registration for the current user."""
    text = MACHINE.wine.reg_export(SCHEME_KEY)
    values, key = {}, None
    for line in text.splitlines():
        if line.startswith("["):
            key = line.strip("[]").split("com.korinsw.selden", 1)[1]
            values[key] = {}
        elif key is not None and "=" in line:
            name, data = line.split("=", 1)
            values[key][name] = data
    return values


def reg_text(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


class DesktopStory(unittest.TestCase):
    def test_1_first_start_window_page_and_bridge(self):
        app = Running()
        page = app.page
        try:
            env = page.wait(lambda e: e["event"] == "environment", "entorno")
            self.assertTrue(env["user_data_folder"].endswith(
                r"\AppData\Local\com.korinsw.selden\webview"), env)
            self.assertEqual(env["browser_folder"], "")
            # Only the application's own origin is filtered, for every kind of request; the
            # bridge is added before the first page is loaded.
            filters = [e for e in page.events if e["event"] == "filter"]
            self.assertEqual([(f["uri"], f["context"]) for f in filters], [(ORIGIN + "/*", 0)])
            script = page.wait(lambda e: e["event"] == "script", "puente")["source"]
            self.assertIn("chrome.webview", script)
            self.assertIn('["%s"].indexOf(origin)' % ORIGIN, script)
            first_nav = page.index_of(lambda e: e["event"] == "navigate")
            self.assertLess(page.index_of(lambda e: e["event"] == "script"), first_nav)
            self.assertEqual(page.events[first_nav]["uri"], ORIGIN + "/index.html")

            # The window: title, client area, centred, icon at the system size, minimum.
            info = MACHINE.probe("info")
            self.assertEqual(info["count"], 1)
            self.assertEqual(info["client"], [440, 860], info)
            left, top, right, bottom = info["outer"]
            area = info["work_area"]
            self.assertLessEqual(abs((left + right) // 2 - (area[0] + area[2]) // 2), 2, info)
            self.assertLessEqual(abs((top + bottom) // 2 - (area[1] + area[3]) // 2), 2, info)
            # The window's icons as X shows them: the system's icon size (Wine reports 32), and
            # the small one. (Wine answers WM_GETICON only inside the window's own process.)
            self.assertEqual(sorted(x_icon_sizes()), [(16, 16), (info["icon_metric"],) * 2])
            self.assertTrue(info["visible"])
            self.assertEqual(MACHINE.probe("shrink")["client"], [360, 600])

            # The page's calls: version, start URL, and a refusal outside the permission set.
            self.assertEqual(page.call("app.version"), "0.7.0")
            self.assertIsNone(page.call("deep_link.get_current"))
            self.assertEqual(page.call("window.title"), TITLE)
            with self.assertRaisesRegex(PageError, "comando no permitido: window.close"):
                page.call("window.close")
            with self.assertRaisesRegex(PageError, "comando no permitido"):
                page.call("app.version", source="https://evil.example/")

            # The asset filter: the entry page, a route answered by it, a module by its type.
            for path, kind in [("/index.html", "text/html"), ("/", "text/html"),
                               ("/inicio", "text/html"), ("/icon.svg", "image/svg+xml")]:
                answer = page.resource(path)
                self.assertTrue(answer["filtered"], path)
                response = answer["response"]
                self.assertEqual((response["status"], response["reason"]), (200, "OK"), path)
                self.assertIn("Content-Type: " + kind, response["headers"], path)
                self.assertIn("Access-Control-Allow-Origin: " + ORIGIN, response["headers"], path)
            body = base64.b64decode(page.resource("/index.html")["response"]["body"])
            self.assertIn(b"<div id=\"app\"", body)
            # Another origin is not the shell's to answer.
            page.send({"cmd": "resource", "uri": "https://evil.example/index.html"})
            other = page.wait(lambda e: e["event"] == "resource" and "evil" in e["uri"], "otro origen")
            self.assertFalse(other["filtered"])

            # The cookie store and the URL scheme of the current user.
            self.assertTrue(os.path.isfile(os.path.join(MACHINE.local_app_data(), "com.korinsw.selden",
                                                        ".cookies")))
            wait_until(lambda: scheme_values().get(r"\shell\open\command"), "registro del esquema")
            values = scheme_values()
            exe = MACHINE.exe_windows
            self.assertEqual(values[""], {"@": reg_text("URL:com.korinsw.selden protocol"),
                                          '"URL Protocol"': '""'})
            self.assertEqual(values[r"\DefaultIcon"], {"@": reg_text(exe + ",0")})
            self.assertEqual(values[r"\shell\open\command"], {"@": reg_text('"%s" "%%1"' % exe)})

            # Links and mail leave for the system's handler exactly as given; nothing else does.
            link = "https://example.org/a?b=1&c=%C3%B1#frag"
            self.assertIsNone(page.call("opener.open_url", {"url": link}))
            wait_until(lambda: link in MACHINE.opened_urls(), "el enlace en el navegador")
            mail = "mailto:ayuda@korinselden.app?subject=Hola%20y%20adi%C3%B3s"
            page.send({"cmd": "navigate", "uri": mail})
            nav = page.wait(lambda e: e["event"] == "navigation" and e["uri"] == mail, "navegación mailto")
            self.assertTrue(nav["cancelled"])
            wait_until(lambda: mail in MACHINE.opened_urls(), "el correo en el programa de correo")
            with self.assertRaisesRegex(PageError, "file:"):
                page.call("opener.open_url", {"url": "file:///C:/windows/system32/calc.exe"})
            page.send({"cmd": "new_window", "uri": "https://example.org/popup"})
            popup = page.wait(lambda e: e["event"] == "new_window", "ventana nueva")
            self.assertEqual((popup["handled"], popup["new_window"]), (True, False))
            self.assertNotIn("https://example.org/popup", MACHINE.opened_urls())

            # HTTP outside the account server is refused before anything is sent.
            with self.assertRaisesRegex(PageError, "evil.example"):
                fetch(page, "https://evil.example/datos")

            # A second launch with the sign-in return: no window, exit 0, the minimized window
            # restored, and the page told.
            page.call("event.listen", {"event": NEW_URL})
            MACHINE.probe("minimize")
            self.assertTrue(MACHINE.probe("info")["minimized"])
            code, err, took = MACHINE.run(OAUTH)
            self.assertEqual(code, 0, err)
            posted = page.wait(lambda e: e["event"] == "post" and json.loads(e["json"]).get("event") == NEW_URL,
                               "evento de URL nueva")
            self.assertEqual(json.loads(posted["json"])["payload"], [OAUTH])
            self.assertEqual(page.call("deep_link.get_current"), [OAUTH])
            info = wait_until(lambda: (lambda i: i if not i["minimized"] else None)(MACHINE.probe("info")),
                              "la ventana restaurada")
            self.assertEqual(info["count"], 1)
            self.assertEqual(MACHINE.pages.count(), 1 + DesktopStory.earlier_pages)
        finally:
            self.assertEqual(app.close(), 0)
        self.assertEqual(MACHINE.probe("info")["count"], 0)

    def test_2_start_url_and_registration_rewritten(self):
        # Other values under the scheme's key are replaced at the next start.
        for key, name in [("", "URL Protocol"), (r"\shell\open\command", "")]:
            reg = ["add", SCHEME_KEY + key, "/f", "/t", "REG_SZ", "/d", "otro"]
            reg += ["/v", name] if name else ["/ve"]
            MACHINE.wine.run(r"C:\windows\system32\reg.exe", *reg)
        self.assertEqual(scheme_values()[""]['"URL Protocol"'], reg_text("otro"))
        DesktopStory.earlier_pages = MACHINE.pages.count()
        app = Running(OAUTH)
        try:
            self.assertEqual(app.page.call("deep_link.get_current"), [OAUTH])
            wait_until(lambda: scheme_values().get("", {}).get('"URL Protocol"') == '""', "registro reescrito")
            self.assertEqual(scheme_values()[r"\shell\open\command"]["@"],
                             reg_text('"%s" "%%1"' % MACHINE.exe_windows))
        finally:
            self.assertEqual(app.close(), 0)

    def test_3_second_launch_gives_up(self):
        # What starting any small program costs here, so the waits below are measured beyond it.
        started = time.monotonic()
        MACHINE.probe("info")
        base = time.monotonic() - started
        # The first instance hangs: the hand-over waits about 10 s for it, then ends with 0.
        app = Running()
        try:
            os.kill(app.proc.pid, signal.SIGSTOP)
            code, err, took = MACHINE.run(OAUTH)
            self.assertEqual(code, 0, err)
            self.assertTrue(8 <= took - base <= 25, (took, base))
        finally:
            os.kill(app.proc.pid, signal.SIGCONT)
            self.assertEqual(app.close(), 0)
        # Someone holds the instance lock but offers no endpoint: about a second of looking.
        holder = subprocess.Popen(["wine", MACHINE.probe_exe, "hold", r"Local\com.korinsw.selden.instance"],
                                  env=dict(MACHINE.wine.env, **MACHINE.env), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            seen = MACHINE.pages.count()
            code, err, took = MACHINE.run(OAUTH)
            self.assertEqual(code, 0, err)
            self.assertTrue(0.8 <= took - base <= 6, (took, base))
            self.assertEqual(MACHINE.pages.count(), seen)  # no web view, no window
        finally:
            holder.stdin.close()
            holder.wait(timeout=60)
            holder.stdout.close()

    def test_4_start_up_failures_leave_no_window(self):
        seen = MACHINE.pages.count()
        # The loader missing beside the program.
        bare = MACHINE.wine.unix_path(r"C:\Sin cargador")
        os.makedirs(bare, exist_ok=True)
        shutil.copy(EXE, os.path.join(bare, "korin-selden.exe"))
        code, err, _ = MACHINE.run(exe=r"C:\Sin cargador\korin-selden.exe")
        self.assertEqual(code, 101, err)
        self.assertIn("no se pudo iniciar Korin Selden: no se pudo cargar WebView2Loader.dll", err)
        # The loader there but no runtime.
        code, err, _ = MACHINE.run(env={"KSD_FAKE_WEBVIEW2_NO_RUNTIME": "1"})
        self.assertEqual(code, 101, err)
        self.assertIn("Microsoft Edge WebView2 Runtime", err)
        # The cookie store's folder is a file.
        folder = os.path.join(MACHINE.local_app_data(), "com.korinsw.selden")
        moved = folder + ".aparte"
        os.rename(folder, moved)
        try:
            with open(folder, "w") as f:
                f.write("no soy una carpeta")
            code, err, _ = MACHINE.run()
            self.assertEqual(code, 101, err)
            self.assertIn("no se pudo iniciar Korin Selden: ", err)
        finally:
            os.unlink(folder)
            os.rename(moved, folder)
        self.assertEqual(MACHINE.probe("info")["count"], 0)
        self.assertEqual(MACHINE.pages.count(), seen)
        self.assertNotIn("\r\n", err)

    def test_5_https_fetch_in_scope(self):
        import https_fake
        folder = tempfile.mkdtemp(prefix="ksd-tls-", dir=MACHINE.tmp)
        hosts = ["id.korinselden.app", "updates.korinselden.app"]
        ca, cert, key = https_fake.make_ca(folder, hosts)
        # The test CA joins the system's certificates only inside this mount namespace (Wine
        # reads its root store from them); the fake hosts resolve to loopback.
        https_fake.trust_and_resolve(folder, ca, hosts)
        server = https_fake.HttpsFake(cert, key)
        server.route("id.korinselden.app", "/oidc/prueba", 200, [("Content-Type", "application/json")],
                     b'{"ok": true}')
        app = Running()
        try:
            answer = fetch(app.page, "https://id.korinselden.app/oidc/prueba?x=1")
            self.assertEqual((answer["status"], answer["body"]), (200, b'{"ok": true}'))
            sent = server.requests_to("id.korinselden.app")
            self.assertEqual([(m, p) for m, _, p, _, _ in sent], [("GET", "/oidc/prueba?x=1")])
            self.assertIn(("Origin", ORIGIN), sent[0][3])
            # Plain http to the same host is outside the scope: refused, nothing sent.
            with self.assertRaisesRegex(PageError, "alcance"):
                fetch(app.page, "http://id.korinselden.app/oidc/prueba")
            self.assertEqual(len(server.requests_to("id.korinselden.app")), 1)
        finally:
            self.assertEqual(app.close(), 0)
            server.close()

    @unittest.skipUnless(UPDATE_ARGS, "sin la compilación con la clave de prueba")
    def test_6_update_verified_and_installer_started(self):
        import https_fake
        testkey_exe, sign_tool, key, installer = UPDATE_ARGS
        folder = tempfile.mkdtemp(prefix="ksd-upd-", dir=MACHINE.tmp)
        hosts = ["id.korinselden.app", "updates.korinselden.app"]
        ca, cert, key_pem = https_fake.make_ca(folder, hosts)
        https_fake.trust_and_resolve(folder, ca, hosts)
        server = https_fake.HttpsFake(cert, key_pem)
        with open(installer, "rb") as f:
            package = f.read()
        pkg = os.path.join(folder, "setup.exe")
        with open(pkg, "wb") as f:
            f.write(package)
        subprocess.run([sign_tool, "sign", key, pkg, pkg + ".minisig"], check=True, capture_output=True)
        with open(pkg + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        server.route("updates.korinselden.app", "/paquetes/setup.exe", 200, [], package)
        server.route("updates.korinselden.app", "/windows/latest.json", 200,
                     [("Content-Type", "application/json")], json.dumps({
                         "version": "0.8.0", "notes": "Novedades", "pub_date": "2026-12-01T10:00:00Z",
                         "platforms": {"windows-x86_64-nsis": {
                             "url": "https://updates.korinselden.app/paquetes/setup.exe",
                             "signature": signature}}}).encode())
        shutil.copy(testkey_exe, os.path.join(MACHINE.install, "korin-selden-testkey.exe"))
        log = os.path.join(folder, "installer.log")
        app = Running(exe=r"C:\Program Files\Korin Selden\korin-selden-testkey.exe",
                      env={"KSD_STAND_IN_INSTALLER_LOG": MACHINE.wine.windows_path(log)})
        update = app.page.call("updater.check")
        self.assertEqual((update["version"], update["currentVersion"]), ("0.8.0", "0.7.0"))
        # The program ends once the verified installer has started, in passive mode.
        app.page.send({"cmd": "message", "source": ORIGIN + "/index.html",
                       "json": json.dumps({"id": 999, "message": json.dumps(
                           {"command": "updater.download_and_install", "args": {}})})})
        self.assertEqual(app.proc.wait(timeout=120), 0, app.stderr())
        line = wait_until(lambda: os.path.exists(log) and open(log, encoding="utf-8").read(), "instalador")
        self.assertTrue(line.rstrip("\n").endswith(" /P"), line)
        server.close()


    def test_7_closing_during_a_stalled_update_check(self):
        server = https_server()
        server.stall(UPDATES, "/windows/latest.json")  # takes the request, never answers
        app = Running()
        try:
            app.page.start_call("updater.check")
            wait_until(lambda: server.requests_to(UPDATES), "la consulta de actualizaciones llegó")
            subprocess.run(["wmctrl", "-c", TITLE], env=dict(os.environ, DISPLAY=MACHINE.display.display),
                           capture_output=True)
            # Well inside the check's own limit: the close cancelled it, nothing stayed behind.
            self.assertEqual(app.proc.wait(timeout=CLOSE_BOUND), 0, app.stderr())
            # So a launch right after is the first instance again: its window and page come.
            again = Running()
            self.assertEqual(MACHINE.probe("info")["count"], 1)
            self.assertEqual(again.close(), 0)
        finally:
            if app.proc.poll() is None:
                app.proc.kill()
            server.close()

    def test_8_an_answer_after_a_reload_is_not_posted_to_the_new_document(self):
        server = https_server()
        release = server.stall(ID, "/oidc/lento")
        server.route(ID, "/oidc/rapido", 200, [], b"ok")
        app = Running()
        page = app.page
        try:
            late = {"rid": 77, "method": "GET", "url": "https://%s/oidc/lento" % ID, "headers": [], "body": None}
            old_call = page.start_call("http.fetch", late)
            wait_until(lambda: server.requests_to(ID), "la petición llegó")
            # The page reloads while its call is out; then the call's answer arrives.
            loads = page.count(lambda e: e["event"] == "navigation" and not e["cancelled"])
            page.send({"cmd": "navigate", "uri": ORIGIN + "/index.html"})
            wait_until(lambda: page.count(lambda e: e["event"] == "navigation" and not e["cancelled"]) > loads,
                       "la página recargada")
            server.route(ID, "/oidc/lento", 200, [], b"tarde")
            release.set()

            # The facility has taken the late outcome once its id is free again (the answer is
            # handled on the same thread, just before).
            def reused():
                try:
                    return fetch_with_rid(page, 77, "https://%s/oidc/rapido" % ID)["body"] == b"ok"
                except PageError as e:
                    self.assertIn("ya hay una petición en curso con el id 77", str(e))
                    return False
            wait_until(reused, "el id 77 libre de nuevo")
            self.assertEqual([e[2] for e in server.requests_to(ID)][:1], ["/oidc/lento"])
            self.assertEqual(page.answers_to(old_call), [])
            # The new document's own calls are answered.
            self.assertEqual(page.call("app.version"), "0.7.0")
        finally:
            self.assertEqual(app.close(), 0)
            server.close()

    def test_9_size_and_minimum_follow_the_dpi(self):
        # 150 % for this user; the window keeps its logical size and minimum.
        MACHINE.wine.reg_add(r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", "144")
        try:
            app = Running()
            try:
                info = MACHINE.probe("info")
                self.assertEqual(info["client"], [660, 1290], info)
                self.assertEqual(MACHINE.probe("shrink")["client"], [540, 900])
            finally:
                self.assertEqual(app.close(), 0)
        finally:
            MACHINE.wine.reg_add(r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", "96")


def fetch_with_rid(page, rid, url):
    answer = page.call("http.fetch", {"rid": rid, "method": "GET", "url": url, "headers": [], "body": None})
    answer["body"] = base64.b64decode(answer["body"])
    return answer


DesktopStory.earlier_pages = 0


def main():
    global MACHINE
    enter_private_machine()
    MACHINE = Machine()
    try:
        argv = [sys.argv[0]] + sys.argv[8 if UPDATE_ARGS else 4:]
        result = unittest.main(argv=argv, verbosity=2, exit=False).result
    finally:
        MACHINE.close()
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
