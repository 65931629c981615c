"""HTTP fetch and updater of the real program against local HTTPS fakes: a request in one
call, the URL scope on every hop, header rules, bytes intact, cancelling, cookies kept across
restarts, and signed updates."""
import base64
import json
import os
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import ksd_env  # noqa: E402
from https_fake import HttpsFake, make_ca, trust_and_resolve  # noqa: E402
from ksd_env import App, Control, PageError, Profile, invoke, wait_until  # noqa: E402

ksd_env.enter_namespace()
FOLDER = tempfile.mkdtemp(prefix="ksd-net-")
CA, CERT, KEY = make_ca(FOLDER, ksd_env.FAKE_HOSTS)
trust_and_resolve(FOLDER, CA, ksd_env.FAKE_HOSTS)
DISPLAY = ksd_env.Display()
CONTROL = Control()
FAKE = HttpsFake(CERT, KEY)
ID = "id.korinselden.app"
UPDATES = "updates.korinselden.app"

# The updater's check gives up after 30 s; a close that cancels it ends the program well before.
CLOSE_BOUND = 15

# One request is one call; its answer carries the whole body as base64.
FETCH = "return await window.__KORIN__.invoke('http.fetch', %s);"
NEXT_RID = iter(range(1, 1 << 30))


def fetch_raw(url, method="GET", headers=(), body=None, **extra):
    """The answer of one "http.fetch" call, its body as bytes."""
    args = {"rid": next(NEXT_RID), "method": method, "url": url, "headers": [list(h) for h in headers],
            "body": None if body is None else base64.b64encode(body).decode()}
    args.update(extra)
    answer = CONTROL.run(FETCH % json.dumps(args))
    answer["body"] = base64.b64decode(answer["body"])
    return answer


def fetch(url, method="GET", headers=(), body=None, **extra):
    answer = fetch_raw(url, method, headers, None if body is None else body.encode(), **extra)
    answer["body"] = answer["body"].decode()
    return answer


def fetch_error(url):
    try:
        fetch(url)
    except PageError as e:
        return str(e)
    raise AssertionError("la petición no falló: " + url)


class NetworkTest(unittest.TestCase):
    def setUp(self):
        self.profile = Profile(DISPLAY)
        self.apps = []
        FAKE.log.clear()
        FAKE.routes.clear()

    def tearDown(self):
        for app in self.apps:
            app.stop()
        self.profile.close()

    def start(self):
        CONTROL.reset()
        app = App(self.profile, ksd_env.TEST_APP)
        self.apps.append(app)
        app.window()
        return app

    def test_fetch_in_scope_with_header_rules(self):
        FAKE.route(ID, "/oidc/token", 201, [("X-Prueba", "sí".encode().decode("latin-1"))], b'{"ok":true}')
        self.start()
        answer = fetch("https://id.korinselden.app/oidc/token?a=1", "post", [("Content-Type", "application/json")],
                       '{"code":"c"}')
        self.assertEqual((answer["status"], answer["statusText"], answer["body"]), (201, "Created", '{"ok":true}'))
        self.assertEqual(answer["url"], "https://id.korinselden.app/oidc/token?a=1")
        method, _, path, headers, body = FAKE.log[-1]
        sent = {k.lower(): v for k, v in headers}
        self.assertEqual((method, path, body), ("POST", "/oidc/token?a=1", b'{"code":"c"}'))
        self.assertEqual(sent["origin"], "korin://localhost")
        self.assertEqual(sent["user-agent"], "korin-selden-http/0.7.0")
        self.assertEqual(sent["content-type"], "application/json")
        # A given user agent is kept; the call can ask for no Origin at all.
        for extra, headers in (({"omitOrigin": True}, [("User-Agent", "propio")]),
                               ({"omitOrigin": True}, [("Origin", "https://otro"), ("User-Agent", "propio")]),
                               ({}, [("Origin", ""), ("User-Agent", "propio")])):
            fetch("https://id.korinselden.app/oidc/token", headers=headers, **extra)
            sent = {k.lower(): v for k, v in FAKE.log[-1][3]}
            self.assertNotIn("origin", sent, (extra, headers))
            self.assertEqual(sent["user-agent"], "propio")
        # The request's steps of earlier versions are not commands any more.
        for command in ("http.fetch_send", "http.fetch_read_body", "http.fetch_cancel_body"):
            self.assertIn("comando no permitido", ksd_env.refused(CONTROL, command, {"rid": 1}))

    def test_binary_bodies_cross_intact_both_ways(self):
        FAKE.routes[(ID, "/eco")] = lambda req, data: (200, [("Content-Type", "application/octet-stream")],
                                                       data[::-1])
        self.start()
        sent = bytes(range(256)) * 64 + b"\x00\xff\r\n"
        answer = fetch_raw("https://id.korinselden.app/eco", "PUT", [("Content-Type", "application/octet-stream")],
                           sent)
        self.assertEqual(answer["status"], 200)
        self.assertEqual(FAKE.log[-1][4], sent)
        self.assertEqual(answer["body"], sent[::-1])

    def test_cancel_ends_a_request_in_flight_and_frees_its_id(self):
        release = threading.Event()

        def hang(req, data):
            release.wait(60)
            # The client has gone: end this handler quietly instead of writing to a closed stream.
            raise ConnectionResetError("la petición se canceló")

        FAKE.routes[(ID, "/colgado")] = hang
        FAKE.route(ID, "/rapido", 200, [], b"ok")
        self.start()
        try:
            CONTROL.run("window.__colgado = window.__KORIN__.invoke('http.fetch', "
                        "{rid: 900, method: 'GET', url: 'https://id.korinselden.app/colgado', headers: [], body: null})"
                        ".then(() => 'respondida', (e) => String(e && e.message !== undefined ? e.message : e));")
            wait_until(lambda: any(entry[2] == "/colgado" for entry in FAKE.log), "la petición llegó")
            outcome = CONTROL.run("""
                const again = await window.__KORIN__.invoke('http.fetch', {rid: 900, method: 'GET',
                    url: 'https://id.korinselden.app/rapido', headers: [], body: null}).then(() => 'aceptada',
                    (e) => String(e.message));
                const cancel = await window.__KORIN__.invoke('http.fetch_cancel', {rid: 900});
                return {again, cancel, first: await window.__colgado};""")
        finally:
            release.set()
        self.assertEqual(outcome, {"again": "ya hay una petición en curso con el id 900", "cancel": None,
                                   "first": "petición cancelada"})
        self.assertEqual([e[2] for e in FAKE.log], ["/colgado"])
        # The id is free again.
        self.assertEqual(fetch("https://id.korinselden.app/rapido", rid=900)["body"], "ok")

    def test_scope_is_checked_before_sending_and_on_every_redirect(self):
        FAKE.route(ID, "/salir", 302, [("Location", "https://evil.example/robar")])
        FAKE.route(ID, "/salir-relativo", 307, [("Location", "//evil.example/robar")])
        FAKE.route(ID, "/dentro", 301, [("Location", "/destino")])
        FAKE.route(ID, "/destino", 200, [], b"llegada")
        FAKE.route("evil.example", "/robar", 200, [], b"robado")
        self.start()
        for url in ("https://evil.example/robar", "http://id.korinselden.app/x", "https://id.korinselden.app:8443/x",
                    "https://id.korinselden.app@evil.example/robar"):
            self.assertIn("alcance", fetch_error(url), url)
        for path in ("/salir", "/salir-relativo"):
            self.assertIn("alcance", fetch_error("https://id.korinselden.app" + path), path)
        self.assertEqual(FAKE.requests_to("evil.example"), [])
        answer = fetch("https://id.korinselden.app/dentro")
        self.assertEqual((answer["status"], answer["url"], answer["body"]),
                         (200, "https://id.korinselden.app/destino", "llegada"))

    def test_cookies_survive_a_restart_in_an_owner_only_store(self):
        FAKE.route(ID, "/entrar", 200, [("Set-Cookie", "sesion=abc123; Path=/; Max-Age=3600; Secure; HttpOnly")])
        FAKE.route(ID, "/yo", 200, [], b"yo")
        app = self.start()
        fetch("https://id.korinselden.app/entrar")
        run_stop(self, app)
        self.start()
        fetch("https://id.korinselden.app/yo")
        sent = {k.lower(): v for k, v in FAKE.log[-1][3]}
        self.assertEqual(sent.get("cookie"), "sesion=abc123")
        store = os.path.join(self.profile.data, "com.korinsw.selden", ".cookies")
        self.assertEqual(stat.S_IMODE(os.stat(store).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(store)).st_mode), 0o700)

    def publish(self, version, package, key=ksd_env.TEST_KEY, platform="linux-x86_64-run"):
        pkg = os.path.join(self.profile.root, "setup.run")
        with open(pkg, "wb") as f:
            f.write(package)
        sig = pkg + ".minisig"
        subprocess.run([ksd_env.SIGN_TOOL, "sign", key, pkg, sig], check=True)
        with open(sig, "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        FAKE.route(UPDATES, "/paquetes/setup.run", 200, [], package)
        FAKE.route(UPDATES, "/windows/latest.json", 200, [("Content-Type", "application/json")], json.dumps({
            "version": version, "notes": "Novedades", "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {platform: {"url": "https://updates.korinselden.app/paquetes/setup.run",
                                     "signature": signature}}}).encode())

    def installer(self):
        marker = os.path.join(self.profile.root, "instalado.txt")
        return marker, ('#!/bin/sh\nprintf "%%s\\n" "$0" "$@" > "%s"\n' % marker).encode()

    def test_update_check_and_install_with_a_valid_signature(self):
        self.publish("0.7.0", b"x")
        app = self.start()
        self.assertIsNone(invoke(CONTROL, "updater.check"))
        marker, package = self.installer()
        self.publish("0.8.0", package)
        update = invoke(CONTROL, "updater.check")
        self.assertEqual({k: update[k] for k in ("version", "currentVersion", "date", "body")},
                         {"version": "0.8.0", "currentVersion": "0.7.0", "date": "2026-12-01T10:00:00Z",
                          "body": "Novedades"})
        self.assertEqual(update["rawJson"]["version"], "0.8.0")
        CONTROL.tasks.put({"id": 0, "js": "await window.__KORIN__.invoke('updater.download_and_install');"})
        self.assertEqual(app.wait(), 0)
        with open(wait_until(lambda: os.path.exists(marker) and marker, "instalador iniciado")) as f:
            started, flag = f.read().split()
        self.assertEqual(flag, "--passive")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(started)).st_mode), 0o700)
        with open(started, "rb") as f:
            self.assertEqual(f.read(), package)

    def test_update_refused_with_another_key_or_no_platform(self):
        other = os.path.join(self.profile.root, "otra.key")
        subprocess.run([ksd_env.SIGN_TOOL, "keygen", other, other + ".pub"], check=True, capture_output=True)
        marker, package = self.installer()
        self.publish("0.9.0", package, key=other)
        self.start()
        self.assertEqual(invoke(CONTROL, "updater.check")["version"], "0.9.0")
        try:
            invoke(CONTROL, "updater.download_and_install")
            self.fail("la instalación no falló")
        except PageError as e:
            self.assertIn("otra clave", str(e))
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(invoke(CONTROL, "app.version"), "0.7.0")  # still running
        self.publish("0.9.0", package, platform="windows-x86_64-nsis")
        try:
            invoke(CONTROL, "updater.check")
            self.fail("la comprobación no falló")
        except PageError as e:
            self.assertIn("plataforma", str(e))


    def test_closing_during_a_stalled_update_check_ends_at_once_and_frees_the_instance(self):
        # The feed takes the request and never answers.
        FAKE.stall(UPDATES, "/windows/latest.json")
        app = self.start()
        CONTROL.run("window.__check = window.__KORIN__.invoke('updater.check');"
                    "window.__check.catch(() => {});")
        wait_until(lambda: FAKE.requests_to(UPDATES), "la consulta de actualizaciones llegó")
        ksd_env.run(["wmctrl", "-i", "-c", app.window()], env=app.env)
        # Well inside the check's own limit: the close cancelled it, nothing stayed behind.
        self.assertEqual(app.wait(timeout=CLOSE_BOUND), 0)
        # So a launch right after is the first instance again: it opens its window.
        self.start()


def run_stop(test, app):
    """Closes the window like a user and expects a clean end."""
    win = app.window()
    ksd_env.run(["wmctrl", "-i", "-c", win], env=app.env)
    test.assertEqual(app.wait(), 0)
    app.stop()
    test.apps.remove(app)


if __name__ == "__main__":
    ksd_env.main(DISPLAY)
