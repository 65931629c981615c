"""The bridge and the local facilities through the harness page: permissions, events, deep
links, opener, asset serving, and what the page needs from the web view (secure context,
lasting local storage, CORS requests to the local API)."""
import json
import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import ksd_env  # noqa: E402
from ksd_env import App, Control, Profile, invoke, refused, run, wait_until  # noqa: E402

ksd_env.enter_namespace()
DISPLAY = ksd_env.Display()
CONTROL = Control()
URL = "com.korinsw.selden:/oauth?code=c%C3%B3digo&state=s1"


class BridgeTest(unittest.TestCase):
    def setUp(self):
        self.profile = Profile(DISPLAY)
        self.apps = []
        self.recorded = os.path.join(self.profile.root, "opened.txt")
        self.install_recorder()

    def tearDown(self):
        for app in self.apps:
            app.stop()
        self.profile.close()

    def install_recorder(self):
        """A default handler for web, mail and phone links that only records what it gets."""
        script = os.path.join(self.profile.root, "recorder.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.recorded)
        os.chmod(script, stat.S_IRWXU)
        apps = os.path.join(self.profile.data, "applications")
        os.makedirs(apps)
        kinds = ["x-scheme-handler/%s" % s for s in ("http", "https", "mailto", "tel", "ftp")]
        kinds.append("inode/directory")  # the file manager that shows a file in its folder
        with open(os.path.join(apps, "recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\nMimeType=%s;\n"
                    % (script, ";".join(kinds)))
        os.makedirs(self.profile.config)
        with open(os.path.join(self.profile.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join("%s=recorder.desktop;\n" % k for k in kinds))

    def opened(self):
        try:
            with open(self.recorded) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def start(self, *args):
        CONTROL.reset()
        app = App(self.profile, ksd_env.TEST_APP, args)
        self.apps.append(app)
        app.window()
        return app

    def test_commands_granted_and_refused(self):
        self.start()
        self.assertEqual(invoke(CONTROL, "app.version"), "0.7.0")
        self.assertEqual(invoke(CONTROL, "app.name"), "Korin Selden")
        self.assertEqual(invoke(CONTROL, "app.identifier"), "com.korinsw.selden")
        self.assertEqual(invoke(CONTROL, "window.inner_size"), {"width": 440, "height": 860})
        self.assertEqual(invoke(CONTROL, "window.title"), "Korin Selden")
        for command in ("window.close", "window.set_size", "window.create", "window.hide", "fs.read_text_file"):
            self.assertEqual(refused(CONTROL, command, {"width": 10}), "comando no permitido: " + command)
        # Nothing ran: the window is still there at its size, and window.open made no window.
        self.assertEqual(invoke(CONTROL, "window.inner_size"), {"width": 440, "height": 860})
        CONTROL.run("window.open('korin://localhost/otra', '_blank'); return null;")
        self.assertEqual(len(self.apps[0].windows()), 1)

    def test_secure_context_local_storage_and_local_api_cors(self):
        self.start()
        page = CONTROL.run("""
            const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('x'));
            const before = localStorage.getItem('ks.prueba');
            localStorage.setItem('ks.prueba', 'guardado');
            const get = await fetch('http://127.0.0.1:47824/status', {cache: 'no-store'});
            const post = await fetch('http://127.0.0.1:47824/configure', {method: 'POST',
                headers: {'content-type': 'application/json'}, body: '{}'});
            return {secure: isSecureContext, digest: digest.byteLength, before, get: get.status, post: post.status,
                    origin: location.origin};""")
        self.assertEqual(page, {"secure": True, "digest": 32, "before": None, "get": 200, "post": 200,
                                "origin": "korin://localhost"})
        api = [(m, path, h.get("Origin")) for (m, port, path, h) in CONTROL.log if port == 47824]
        self.assertIn(("OPTIONS", "/configure", "korin://localhost"), api)
        self.assertIn(("POST", "/configure", "korin://localhost"), api)
        # local storage outlives an abrupt end of the program
        killed = self.apps.pop()
        killed.proc.kill()
        killed.stop()
        self.start()
        self.assertEqual(CONTROL.run("return localStorage.getItem('ks.prueba');"), "guardado")

    def test_assets_served_with_the_requested_names_type(self):
        self.start()
        answers = CONTROL.run("""
            const out = {};
            for (const path of ['/harness.js?v=1#x', '/assets/nada.js', '/inicio', '/assets/', '/']) {
              const r = await fetch(path);
              const text = await r.text();
              out[path] = [r.status, r.headers.get('content-type'), text.startsWith('<!doctype html>')];
            }
            return out;""")
        self.assertEqual(answers, {
            "/harness.js?v=1#x": [200, "text/javascript", False],
            "/assets/nada.js": [200, "text/javascript", True],
            "/inicio": [200, "text/html", True],
            "/assets/": [200, "text/html", True],
            "/": [200, "text/html", True],
        })

    def test_cold_start_urls(self):
        for args, expected in (((URL,), [URL]), ((), None), ((URL, "otro"), None),
                               (("https://id.korinselden.app/",), None)):
            with self.subTest(args=args):
                app = self.start(*args)
                self.assertEqual(invoke(CONTROL, "deep_link.get_current"), expected)
                self.assertEqual(invoke(CONTROL, "deep_link.get_current"), expected)  # reading keeps it
                app.stop()
                self.apps.remove(app)

    def test_warm_start_delivers_the_new_url_event(self):
        first = self.start()
        listener = invoke(CONTROL, "event.listen", {"event": "deep-link://new-url"})
        # The scheme arrives in capitals and reaches the page in lower case.
        second = App(self.profile, ksd_env.TEST_APP, ["COM.KORINSW.SELDEN" + URL[len("com.korinsw.selden"):]])
        self.assertEqual(second.wait(), 0)
        second.stop()
        events = wait_until(lambda: CONTROL.run("return window.__events;"), "evento de URL nueva")
        self.assertEqual(events, [{"event": "deep-link://new-url", "payload": [URL]}])
        self.assertEqual(invoke(CONTROL, "deep_link.get_current"), [URL])
        # Ignored launches change nothing and send nothing.
        for args in (["https://x.example/"], [URL, URL], []):
            extra = App(self.profile, ksd_env.TEST_APP, args)
            self.assertEqual(extra.wait(), 0)
            extra.stop()
        invoke(CONTROL, "event.unlisten", {"event": "deep-link://new-url", "id": listener})
        last = App(self.profile, ksd_env.TEST_APP, ["com.korinsw.selden:/panico"])
        self.assertEqual(last.wait(), 0)
        last.stop()
        self.assertEqual(invoke(CONTROL, "deep_link.get_current"), ["com.korinsw.selden:/panico"])
        self.assertEqual(len(CONTROL.run("return window.__events;")), 1)
        self.assertEqual(len(first.windows()), 1)

    def test_emitted_events_reach_listeners(self):
        self.start()
        invoke(CONTROL, "event.listen", {"event": "prueba"})
        invoke(CONTROL, "event.emit", {"event": "prueba", "payload": {"n": 1}})
        invoke(CONTROL, "event.emit", {"event": "sin-oyentes", "payload": 2})
        invoke(CONTROL, "event.emit_to", {"target": "main", "event": "prueba", "payload": "b"})
        events = wait_until(lambda: (lambda e: e if len(e) == 2 else None)(CONTROL.run("return window.__events;")),
                            "eventos emitidos")
        self.assertEqual([e["payload"] for e in events], [{"n": 1}, "b"])

    def test_opener_scope_and_link_clicks(self):
        self.start()
        self.assertIsNone(invoke(CONTROL, "opener.open_url", {"url": "https://example.org/a"}))
        for url in ("file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/"):
            self.assertIn("no está permitida", refused(CONTROL, "opener.open_url", {"url": url}))
        CONTROL.run("document.getElementById('blank').click(); document.getElementById('ftp').click(); return 1;")
        wait_until(lambda: len(self.opened()) >= 2, "enlaces abiertos")
        self.assertEqual(self.opened(), ["https://example.org/a", "https://example.org/externo"])
        self.assertEqual(CONTROL.run("return location.href;"), "korin://localhost/index.html")

    def test_mail_and_phone_navigations_go_to_the_system_handler(self):
        self.start()
        CONTROL.run("window.__kept = 1; document.getElementById('mail').click(); return 1;")
        wait_until(lambda: self.opened(), "enlace de correo abierto")
        CONTROL.run("location.href = 'tel:+34600111222'; return 1;")
        wait_until(lambda: len(self.opened()) >= 2, "enlace de teléfono abierto")
        self.assertEqual(self.opened(), ["mailto:ana@example.org?subject=Hola", "tel:+34600111222"])
        # The same page is still loaded and alive in the window.
        self.assertEqual(CONTROL.run("return [location.href, window.__kept];"),
                         ["korin://localhost/index.html", 1])
        self.assertEqual(invoke(CONTROL, "app.version"), "0.7.0")

    def test_reveal_in_folder_and_application_listeners(self):
        self.profile.env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # no file manager on a bus here
        folder = os.path.join(self.profile.root, "descargas con espacio")
        os.makedirs(folder)
        item = os.path.join(folder, "informe.pdf")
        open(item, "w").close()
        self.start()
        self.assertIsNone(invoke(CONTROL, "opener.reveal_item_in_dir", {"path": item}))
        wait_until(lambda: self.opened(), "carpeta abierta")
        self.assertEqual(self.opened(), [folder])  # GIO hands a local folder over as its path
        for path, error in (("informe.pdf", "no es absoluta"), ("/", "raíz"),
                            (os.path.join(folder, "falta.pdf"), "no existe el archivo")):
            self.assertIn(error, refused(CONTROL, "opener.reveal_item_in_dir", {"path": path}))
        self.assertIn("falta el argumento path", refused(CONTROL, "opener.reveal_item_in_dir", {}))
        first = invoke(CONTROL, "app.register_listener", {"event": "back-button"})
        second = invoke(CONTROL, "app.register_listener", {"event": "back-button"})
        self.assertNotEqual(first, second)
        self.assertIsNone(invoke(CONTROL, "app.remove_listener", {"event": "back-button", "id": first}))
        self.assertIsNone(invoke(CONTROL, "app.remove_listener", {"event": "otro", "id": 99}))
        self.assertIn("falta el argumento id", refused(CONTROL, "app.remove_listener", {"event": "x"}))

    def test_pages_of_another_origin_get_nothing(self):
        self.start()
        CONTROL.run("setTimeout(() => { location.href = 'http://127.0.0.1:%d/foreign'; }, 1000); return 1;"
                    % ksd_env.CONTROL_PORT)
        result = CONTROL.foreign_result()
        self.assertEqual(result["bridge"], "undefined")
        self.assertNotIn("direct", result)
        self.assertEqual(result["error"], "comando no permitido: app.version")


if __name__ == "__main__":
    ksd_env.main(DISPLAY)
