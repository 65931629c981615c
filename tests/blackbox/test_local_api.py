"""The local HTTP API through the real program: curl at 127.0.0.1:47824, and the status command."""

import json
import os
import socket
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import ksbox  # noqa: E402
from fake_resolver import address_for  # noqa: E402

START_STATUS = ('{"version":"0.7.0","configured":false,"deviceId":null,'
                '"listVersion":"2026.12.01","listEntries":2,"policyVersion":0,"level":1,'
                '"effectiveLevel":1,"dnsOk":true,"lastHeartbeatAt":null,'
                # The first tick's list sync finds no list feed inside the private network.
                '"lastError":"listas: no se pudo conectar con el servidor"}')
CORS = [("Access-Control-Allow-Origin", None), ("Access-Control-Allow-Headers", "Content-Type"),
        ("Access-Control-Allow-Methods", "GET, POST, OPTIONS")]


def ours(headers):
    """The headers the service itself adds, in order (length, date and the like left out)."""
    return [(n, v) for n, v in headers
            if n in ("Content-Type",) or n.startswith("Access-Control-")]


def cors_for(origin):
    return [("Content-Type", "application/json")] + [(n, v or origin) for n, v in CORS]


class LocalApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.resolver = ksbox.FakeResolver()
        cls.guard = ksbox.Guard(adapters=[])
        ksbox.write_lists(cls.guard.data, {"explicito": ["a.example", "b.example", "a.example"]})
        cls.guard.start()
        # The first tick ends with the list sync, which finds no feed in the private network.
        cls.guard.wait_for(lambda: (cls.guard.status() or {}).get("lastError"),
                           "the first list sync", 30)

    @classmethod
    def tearDownClass(cls):
        try:
            assert cls.guard.stop() == 0
            # With the service gone, status says so.
            code, out, err = cls.guard.command("status")
            assert (code, out, err) == (0, '{"running":false}\n', ""), (code, out, err)
        finally:
            cls.guard.close()
            cls.resolver.close()

    def test_1_status_answer_and_command(self):
        status, headers, body = ksbox.curl("GET", "/status")
        self.assertEqual((status, body), (200, START_STATUS))
        self.assertEqual(ours(headers), [("Content-Type", "application/json")])
        for args in (["status"], [], ["status", "extra", "words"]):
            self.assertEqual(self.guard.command(*args), (0, START_STATUS + "\n", ""), args)

    def test_2_unknown_routes_and_words(self):
        for method, path in (("GET", "/status?x=1"), ("GET", "/Status"), ("GET", "/status/"),
                             ("POST", "/status"), ("HEAD", "/status"), ("PUT", "/configure")):
            status, headers, body = ksbox.curl(method, path)
            self.assertEqual(status, 404, (method, path))
            if method != "HEAD":
                self.assertEqual(body, '{"error":"no_encontrado"}', (method, path))
        for word in ("Status", "STATUS", "install-me"):
            self.assertEqual(self.guard.command(word),
                             (1, "", f"Error: comando desconocido: {word}\n"), word)

    def test_3_cors_table(self):
        table = [
            (None, False), ("http://127.0.0.1:5173", True), ("korin://localhost", True),
            ("http://korin.localhost", True), ("https://korin.localhost", True),
            ("chrome-extension://abc", True), ("moz-extension://abc", True),
            ("HTTP://127.0.0.1:5173", False), ("Chrome-Extension://abc", False),
            ("https://evil.example", False),
        ]
        for origin, allowed in table:
            headers = [("Origin", origin)] if origin else []
            for method, path, code in (("OPTIONS", "/configure", 204), ("GET", "/status", 200),
                                       ("GET", "/extension/policy", 200)):
                status, got, body = ksbox.curl(method, path, headers)
                self.assertEqual(status, code, (origin, method, path))
                want = cors_for(origin) if allowed else [("Content-Type", "application/json")]
                self.assertEqual(ours(got), want, (origin, method, path))
                if code == 204:
                    self.assertEqual(body, "")
        # A header named origin in lower case counts.
        _, got, _ = ksbox.curl("GET", "/status", [("origin", "korin://localhost")])
        self.assertEqual(ours(got), cors_for("korin://localhost"))

    def test_4_extension_policy_and_events(self):
        status, _, body = ksbox.curl("GET", "/extension/policy")
        self.assertEqual((status, body),
                         (200, '{"allowlist":[],"blockAds":true,"configured":false,"level":1}'))

        ok = '{"category":"sugerente","domain":"  Example.COM. "}'
        self.assertEqual(ksbox.curl("POST", "/extension/event", [("Origin", "moz-extension://x")],
                                    ok)[0], 200)
        self.guard.wait_for(lambda: any(e.get("domain") == "example.com"
                                        for e in self.guard.events()), "the event line", 10)
        line = [e for e in self.guard.events() if e.get("domain") == "example.com"][0]
        self.assertEqual((line["type"], line["category"], line["level"]),
                         ("blocked", "sugerente", 1))

        for body in ('{"category":"evasion","domain":"x.example"}',
                     '{"category":"EXPLICITO","domain":"x.example"}',
                     '{"category":"explicito","domain":"localhost"}',
                     '{"category":"explicito","domain":"ex_ample.com"}', "{}", ""):
            status, _, answer = ksbox.curl("POST", "/extension/event", [], body)
            self.assertEqual((status, answer), (400, '{"error":"datos_invalidos"}'), body)
        # A web page cannot raise block alerts to the allies.
        status, _, answer = ksbox.curl("POST", "/extension/event",
                                       [("Origin", "https://evil.example")],
                                       '{"category":"explicito","domain":"forged.example"}')
        self.assertEqual((status, answer), (404, '{"error":"no_encontrado"}'))
        self.assertEqual(ksbox.curl("POST", "/extension/event", [], "x" * 70000)[0], 400)
        self.assertFalse(any(e.get("domain") == "forged.example" for e in self.guard.events()))

    def test_5_pairing(self):
        unreadable = ('{"error":"cuerpo_invalido","message":"El servicio de protección no '
                      'entendió los datos de vinculación."}')
        bad = '{"error":"datos_invalidos","message":"Los datos de vinculación no son válidos."}'
        # Browser extensions and other pages never reach the pairing, whatever they send.
        status, headers, body = ksbox.curl("POST", "/configure",
                                           [("Origin", "chrome-extension://abc")], "{}")
        self.assertEqual((status, body), (404, '{"error":"no_encontrado"}'))
        self.assertEqual(ours(headers), cors_for("chrome-extension://abc"))
        for body, answer in (
                ('{"apiUrl":"https://a","deviceToken":"ksd_A","deviceId":17.0}', unreadable),
                ('{"apiUrl":"https://a","deviceToken":"ksd_A","deviceId":"17a"}', unreadable),
                ("not json", unreadable), ("", unreadable), (" " * 70000, unreadable),
                ('{"apiUrl":"https://a","deviceToken":"ksd"}', bad),
                ('{"apiUrl":"http://a","deviceToken":"ksd_A"}', bad)):
            status, _, got = ksbox.curl("POST", "/configure", [("Content-Type", "application/json")],
                                        body)
            self.assertEqual((status, got), (400, answer), body[:60])
        self.assertFalse(os.path.exists(os.path.join(self.guard.data, "config.json")))

        link = '{"apiUrl":"https://api.example","deviceToken":"ksd_A","deviceId":"+17"}'
        status, headers, body = ksbox.curl("POST", "/configure", [("Origin", "korin://localhost")],
                                           link)
        self.assertEqual((status, body), (200, '{"ok":true}'))
        self.assertEqual(ours(headers), cors_for("korin://localhost"))
        saved = json.loads(self.guard.read("config.json"))
        self.assertEqual(saved, {"apiUrl": "https://api.example", "deviceToken": "ksd_A",
                                 "deviceId": 17, "listsUrl": "https://listas.korinselden.app"})
        mode = os.stat(os.path.join(self.guard.data, "config.json")).st_mode
        self.assertEqual(stat.S_IMODE(mode), 0o600)
        s = self.guard.status()
        self.assertEqual((s["configured"], s["deviceId"]), (True, 17))

        status, _, body = ksbox.curl("POST", "/configure", [],
                                     '{"apiUrl":"https://b","deviceToken":"ksd_B","deviceId":2}')
        self.assertEqual(status, 409)
        self.assertNotIn("ksd_", body)
        self.assertEqual(json.loads(self.guard.read("config.json"))["apiUrl"], "https://api.example")
        # The token never shows in the status answer.
        self.assertNotIn("ksd_", ksbox.curl("GET", "/status")[2])


class RunFailures(unittest.TestCase):
    def test_run_without_a_usable_data_folder_still_filters_and_says_why(self):
        resolver = ksbox.FakeResolver()
        guard = ksbox.Guard(adapters=[])
        try:
            blocker = os.path.join(guard.tmp, "file")
            with open(blocker, "w") as f:
                f.write("x")
            guard.env["KS_DATA_DIR"] = os.path.join(blocker, "data")
            guard.start()
            self.assertIn("[korin-selden] datos: no se pudo abrir la carpeta que contiene la "
                          "carpeta de datos: Not a directory (os error 20)\n", guard.stderr_text())
            # Nothing of the lists, but the resolver still answers through the filter.
            self.assertEqual(ksbox.dig("safe.example"),
                             ("NOERROR", [("safe.example.", 300, "A",
                                           f"10.0.0.{address_for('safe.example')}")]))
            self.assertEqual(guard.stop(), 0)
            with open(blocker) as f:
                self.assertEqual(f.read(), "x")
        finally:
            guard.close()
            resolver.close()

    def test_a_taken_api_port_leaves_dns_running(self):
        resolver = ksbox.FakeResolver()
        taken = socket.socket()
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        taken.bind(("127.0.0.1", ksbox.API_PORT))
        taken.listen()
        guard = ksbox.Guard(adapters=[])
        ksbox.write_lists(guard.data, {"explicito": ["bad.example"]})
        try:
            guard.stdout = open(os.path.join(guard.tmp, "stdout"), "wb")
            guard.stderr = open(os.path.join(guard.tmp, "stderr"), "wb")
            guard.proc = subprocess.Popen([ksbox.GUARD, "run"], env=guard.env,
                                          stdout=guard.stdout, stderr=guard.stderr)
            guard.wait_for(lambda: "API local" in guard.stderr_text(), "the message", 20)
            self.assertRegex(guard.stderr_text(),
                             r"\[korin-selden\] API local no disponible: .+ \(os error 98\)\n")
            guard.wait_for(lambda: ksbox.dig("bad.example", timeout=2)[1], "DNS answers", 20)
            self.assertEqual(ksbox.dig("bad.example")[1], [("bad.example.", 60, "A", "0.0.0.0")])
            self.assertEqual(guard.stop(), 0)
        finally:
            taken.close()
            guard.close()
            resolver.close()


if __name__ == "__main__":
    ksbox.enter_private_network()
    unittest.main(verbosity=2)
