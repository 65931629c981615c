"""The desktop program and the protection service as a user meets them, under Xvfb in one
private network and mount namespace: the real `korin-selden-guard run` (its upstream resolver
faked on its fixed addresses, no list feed reachable, lists already on disk) beside the real
window. The user signs in through the system browser stand-in, opens "Protección" and pairs this
PC: the service's local API takes the pairing from the window's own origin, reports itself
linked to the new device, and its first policy sync and heartbeat reach the remote API fake. The
panic screen opens from an application link, and its "Llamar" and "Correo" links leave the
window on the interface. With KS_SCREENSHOT_DIR set, home.png, protection.png and panic.png are
saved there."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.environ.get("KS_REPO", os.path.join(HERE, "..", "..", "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "desktop"))
sys.path.insert(0, os.path.join(REPO, "tests", "blackbox", "lib"))
sys.path.insert(0, HERE)
import ksd_env  # noqa: E402
from ksd_env import App, Profile, run, wait_until  # noqa: E402

ksd_env.enter_namespace()
import fake_browser  # noqa: E402
import https_fakes  # noqa: E402
import window_shots  # noqa: E402
import ksbox  # noqa: E402
from fake_resolver import FakeResolver  # noqa: E402
from window_shots import Shot, centre  # noqa: E402

GUARD = os.environ.get("KS_GUARD_BIN", "")
DISPLAY = ksd_env.Display()
BRAND_600 = (0x25, 0x63, 0xEB)  # buttons
ACCENT_50 = (0xEC, 0xFD, 0xF5)  # the "Protegido" pill
ACCENT_500 = (0x10, 0xB9, 0x81)  # the breathing exercise's progress bar
ACCENT_600 = (0x05, 0x96, 0x69)  # the WhatsApp button
DEVICE_ID = 23
DEVICE_TOKEN = "ksd_ventana"
POLICY = {"version": 4, "level": 2, "blockAds": True, "blockedApps": [], "schedules": [], "allowlist": [],
          "lockedByAlly": False}


def ok(value):
    return lambda body: (200, value)


class PairingWindowTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(GUARD, "KS_GUARD_BIN no está definido")
        self.tmp = tempfile.mkdtemp(prefix="ks-web-pair-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        for address in ("1.1.1.3/32", "1.0.0.3/32"):
            run(["ip", "addr", "add", address, "dev", "lo"])
        self.resolver = FakeResolver()
        self.addCleanup(self.resolver.close)
        ca, cert, key = https_fakes.make_ca_and_certificate(self.tmp)
        https_fakes.trust_inside_namespace(self.tmp, ca)
        self.devices = []
        self.fakes = https_fakes.Fakes(cert, key, {"id": 7, "alias": "Ana", "gender": "f", "onboarded": True},
                                       routes=self.routes())
        self.addCleanup(self.fakes.close)
        self.profile = Profile(DISPLAY)
        self.addCleanup(self.profile.close)
        self.apps = []
        self.addCleanup(lambda: [app.stop() for app in self.apps])
        self.start_guard()
        self.browser_for_sign_in(ca)

    # --- the remote API ------------------------------------------------------------------
    def routes(self):
        allies = [{"id": 3, "name": "Pastor Luis", "role": "pastor", "phone": "+51 987 654 321", "email": ""},
                  {"id": 4, "name": "Rosa", "role": "amigo", "phone": "", "email": "rosa@correo.pe"}]

        def register(body):
            device = {"id": str(DEVICE_ID), "name": body["name"], "status": "pendiente",
                      "platform": "windows", "lastHeartbeatAt": None}
            self.devices.append(device)
            return 200, {"device": device, "deviceToken": DEVICE_TOKEN}

        return {
            ("GET", "/v1/me"): ok({"profile": self.fakes_profile(), "policy": POLICY, "moderator": False}),
            ("GET", "/v1/consents"): ok({"consents": [{"kind": "terminos", "granted": True}]}),
            ("GET", "/v1/streak"): ok({
                "streak": {"current": 12, "best": 21, "totalClean": 40, "lastClosedDay": "2026-12-12"},
                "xp": {"total": 820, "level": {"name": "Constante", "next": {"missing": 180, "name": "Firme"}}},
                "today": {"day": "2026-12-13", "checkin": None, "eventsToExplain": [], "explicitBlocks": 1},
                "newBadges": []}),
            ("GET", "/v1/content/today"): ok({"devotional": {
                "topicName": "Pureza", "verse": "Crea en mí, oh Dios, un corazón limpio.", "ref": "Salmos 51:10",
                "reflection": "La limpieza empieza por dentro.", "step": "Ora por tu día antes de abrir el teléfono.",
                "completed": False}}),
            ("GET", "/v1/restoration"): ok({"restoration": None, "steps": []}),
            ("GET", "/v1/devices"): lambda body: (200, {"devices": self.devices}),
            ("GET", "/v1/allies"): ok({"allies": [{"status": "activo"}]}),
            ("GET", "/v1/allowlist"): ok({"entries": []}),
            ("POST", "/v1/devices"): register,
            ("POST", "/v1/panic"): ok({
                "breathing": {"cycle": [{"phase": "inhala", "seconds": 4}, {"phase": "sostén", "seconds": 4},
                                        {"phase": "exhala", "seconds": 4}], "seconds": 120,
                              "guide": "Respira por la nariz y suelta el aire despacio."},
                "verse": {"verse": "Fiel es Dios, que no os dejará ser tentados más de lo que podéis llevar.",
                          "ref": "1 Corintios 10:13", "reflection": "Hay una salida: tómala ahora."},
                "allyPrompt": "Tus aliados quieren saber de ti.", "allies": allies,
                "activities": ["Sal a caminar", "Llama a un amigo"]}),
            # The device API of the protection service (it signs with "Device <token>").
            ("GET", "/v1/device/policy"): ok({"policy": POLICY}),
            ("POST", "/v1/device/heartbeat"): ok({"policyVersion": POLICY["version"], "listVersion": None}),
            ("POST", "/v1/device/events"): ok({}),
        }

    def fakes_profile(self):
        return {"id": 7, "alias": "Ana", "gender": "f", "onboarded": True}

    # --- the two programs ----------------------------------------------------------------
    def start_guard(self):
        data, standin = os.path.join(self.tmp, "datos"), os.path.join(self.tmp, "standin")
        os.makedirs(standin)
        with open(os.path.join(standin, "adapters.json"), "w") as f:
            json.dump({"adapters": []}, f)
        ksbox.write_lists(data, {"explicito": ["uno.example", "dos.example", "tres.example"]})
        self.guard_env = dict(os.environ, KS_DATA_DIR=data, KS_STANDIN_ROOT=standin)
        log = open(os.path.join(self.tmp, "guard.log"), "wb")
        self.addCleanup(log.close)
        self.guard = subprocess.Popen([GUARD, "run"], env=self.guard_env, stdout=log, stderr=log)
        self.addCleanup(self.stop_guard)
        wait_until(lambda: (self.guard_status() or {}).get("effectiveLevel", 0) != 0, "el servicio de protección", 30)

    def stop_guard(self):
        if self.guard.poll() is None:
            self.guard.send_signal(signal.SIGINT)
            try:
                self.guard.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.guard.kill()
                self.guard.wait()

    def guard_status(self):
        """`korin-selden-guard status`, as JSON."""
        out = run([GUARD, "status"], env=self.guard_env, timeout=20).stdout
        try:
            return json.loads(out)
        except ValueError:
            return None

    def browser_for_sign_in(self, ca):
        self.browser_log = os.path.join(self.tmp, "browser.log")
        fake_browser.make_default(self.profile, self.browser_log, ca, ksd_env.APP)

    def start(self, *args):
        app = App(self.profile, ksd_env.APP, args)
        self.apps.append(app)
        return app

    # --- the window ----------------------------------------------------------------------
    def shot(self, name):
        if self.app.proc.poll() is not None:
            self.app._died()
        return Shot(self.window, self.app.env, os.path.join(self.tmp, name))

    def until_shot(self, name, test, what, timeout=30):
        def attempt():
            s = self.shot(name)
            return s if test(s) else None
        try:
            return wait_until(attempt, what, timeout)
        except AssertionError:
            window_shots.keep(self.shot("fallo.png"), "fallo-" + name)
            print(self.app.output()[-3000:], file=sys.stderr)
            raise

    def click(self, x, y):
        run(["xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1"], env=self.app.env)

    def size(self):
        out = run(["xdotool", "getwindowgeometry", "--shell", self.window], env=self.app.env).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def test_sign_in_pair_this_pc_and_open_the_panic_screen(self):
        self.app = self.start()
        self.window = self.app.window()
        login = self.until_shot("login.png", lambda s: len(s.where(BRAND_600)) > 8000, "la pantalla de inicio de sesión")
        self.click(*centre(login.boxes(BRAND_600, min_width=200)[0]))

        # Home once the five reads have answered: the checklist's bar (one of four in place), and
        # the sign-in screen (whose icon has the same green) gone.
        self.fakes.wait_for(lambda r: r["path"] == "/v1/me" and r["method"] == "GET", "el perfil")
        self.fakes.wait_for(lambda r: r["path"] == "/v1/allies", "la lista de aliados")
        home = self.until_shot(
            "home.png", lambda s: len(s.where(ACCENT_500)) > 200 and not any(b[2] - b[0] > 300 for b in s.boxes(BRAND_600)),
            "la pantalla de inicio (sin el botón de entrar)")
        window_shots.keep(home, "home.png")

        # "Protección", the tab bar's last section.
        width, height = self.size()
        self.click(width * 11 // 12, height - 24)
        form = self.until_shot("form.png", lambda s: any(b[2] - b[0] > 300 for b in s.boxes(BRAND_600)),
                               "el formulario de vinculación")
        link = next(b for b in form.boxes(BRAND_600) if b[2] - b[0] > 300)
        self.assertEqual(self.guard_status()["configured"], False)
        self.click(*centre(link))

        registration = self.fakes.wait_for(lambda r: r["method"] == "POST" and r["path"] == "/v1/devices", "el registro")
        self.assertEqual(json.loads(registration["body"]), {"platform": "windows", "name": "Mi PC"})
        linked = wait_until(lambda: (lambda s: s if s and s.get("configured") else None)(self.guard_status()),
                            "el servicio vinculado", 30)
        self.assertEqual(linked["deviceId"], DEVICE_ID)
        with open(os.path.join(self.guard_env["KS_DATA_DIR"], "config.json")) as f:
            stored = json.load(f)
        self.assertEqual((stored["apiUrl"], stored["deviceToken"], stored["deviceId"]),
                         ("https://api.korinselden.app", DEVICE_TOKEN, DEVICE_ID))

        # The service's own first sync and heartbeat reach the remote API with the new token.
        sync = self.fakes.wait_for(lambda r: r["path"] == "/v1/device/policy", "la sincronización de la política")
        beat = self.fakes.wait_for(lambda r: r["path"] == "/v1/device/heartbeat", "el primer latido")
        for request in (sync, beat):
            headers = {name.lower(): value for name, value in request["headers"].items()}
            self.assertEqual(headers.get("authorization"), "Device " + DEVICE_TOKEN, headers)
        wait_until(lambda: (self.guard_status() or {}).get("lastHeartbeatAt"), "el latido registrado", 30)
        self.assertEqual(self.guard_status()["listEntries"], 3)

        # The card: "Protegido"; the next 10-second read also shows the heartbeat's time.
        self.until_shot("protected.png", lambda s: len(s.where(ACCENT_50)) > 400, "la tarjeta «Protegido»")
        time.sleep(11)
        protection = self.shot("protection.png")
        self.assertGreater(len(protection.where(ACCENT_50)), 400)
        window_shots.keep(protection, "protection.png")

        # The panic screen from an application link handed over by a second launch.
        self.assertEqual(self.start("com.korinsw.selden:/panico").wait(), 0)
        self.fakes.wait_for(lambda r: r["method"] == "POST" and r["path"] == "/v1/panic", "el pánico")
        self.until_shot("panic-1.png", lambda s: len(s.where(ACCENT_500)) > 100, "la pantalla de pánico")
        time.sleep(5)  # a few breaths into the exercise
        window_shots.keep(self.shot("panic.png"), "panic.png")

        # Down to the contacts: "Llamar" sits beside "WhatsApp"; "Correo" is Rosa's only link.
        run(["xdotool", "mousemove", "--window", self.window, str(width // 2), str(height // 2),
             "click", "--repeat", "20", "--delay", "30", "5"], env=self.app.env)
        time.sleep(1)
        contacts = self.shot("contacts.png")
        chat = contacts.boxes(ACCENT_600, min_width=10)
        self.assertTrue(chat, "no se ve el botón de WhatsApp")
        chat_row = centre(chat[0])[1]
        buttons = contacts.boxes(BRAND_600, min_width=10)
        call = next(b for b in buttons if b[1] <= chat_row <= b[3] and b[2] < chat[0][0])
        mail = max(buttons, key=lambda b: b[1])
        self.assertGreater(mail[1], call[3])
        for name, box in (("Llamar", call), ("Correo", mail)):
            self.click(*centre(box))
            time.sleep(2)
            after = self.shot("after.png")
            self.assertEqual(after.boxes(ACCENT_600, min_width=10), chat, "la ventana dejó la interfaz tras " + name)
            self.assertEqual(len(self.app.windows()), 1)


if __name__ == "__main__":
    ksd_env.main(DISPLAY)
