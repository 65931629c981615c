"""The real desktop program under Xvfb, in a private network and mount namespace, signed in by
the system-browser path against the HTTPS fakes: the allies, community and devotional screens
paint from the embedded interface with the fakes' answers, reached through the tab bar. With
KS_SCREENSHOT_DIR set, the three screens are saved there (allies.png, community.png,
devotional.png)."""
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("KS_REPO", os.path.join(HERE, "..", "..", "..", "..")), "tests", "desktop"))
sys.path.insert(0, HERE)
import ksd_env  # noqa: E402
from ksd_env import App, Profile, run, wait_until  # noqa: E402
from window_shots import Shot  # noqa: E402

ksd_env.enter_namespace()
import fake_browser  # noqa: E402
import https_fakes  # noqa: E402

DISPLAY = ksd_env.Display()
BRAND_600 = (0x25, 0x63, 0xEB)  # the sign-in button
BRAND_50 = (0xEF, 0xF6, 0xFF)  # the help card, the first soft card of each screen
TABS = ["Inicio", "Devocional", "Progreso", "Comunidad", "Aliados", "Protección"]
# Long enough for the toasts of the home screen's reads to have gone (4 s each).
SETTLE = 5.0


def ok(body):
    return lambda _body: (200, body)


def screen_routes():
    """What the home, allies, community and devotional screens read."""
    streak = {"current": 12, "best": 30, "totalClean": 84}
    return {
        # The terms already accepted: the start-up question would otherwise cover the screens.
        ("GET", "/v1/consents"): ok({"consents": [{"kind": "terminos", "granted": True}]}),
        ("GET", "/v1/streak"): ok({"streak": dict(streak, lastClosedDay="2026-12-12"), "xp": {"total": 140},
                                   "today": {"day": "2026-12-13", "checkin": None, "eventsToExplain": [],
                                             "explicitBlocks": 0}, "newBadges": []}),
        ("GET", "/v1/restoration"): ok({"restoration": None}),
        ("GET", "/v1/devices"): ok({"devices": []}),
        ("GET", "/v1/allies"): ok({"allies": [
            {"id": 3, "name": "Pastor Juan", "email": "juan@iglesia.pe", "role": "pastor", "status": "activo",
             "phone": "+51 987 654 321"},
            {"id": 4, "name": "", "email": "", "role": "amigo", "status": "pendiente", "phone": ""}]}),
        ("GET", "/v1/ally/people"): ok({"people": [
            {"profileId": 7, "name": "Andrés", "streak": streak, "devices": {"protected": 1, "total": 2},
             "unreadAlerts": 2, "permissions": {"summary": True, "alerts": True, "approve": True, "unlock": True},
             "myPhone": ""}]}),
        ("GET", "/v1/community/posts"): ok({"posts": [
            {"id": 9, "author": "", "createdAt": "2026-12-13T14:00:00Z", "status": "en_revision",
             "body": "Oren por mi matrimonio esta semana.\nGracias, hermanos.", "prayerCount": 0,
             "prayedByMe": False, "mine": True, "reportedByMe": False},
            {"id": 8, "author": "Caleb", "createdAt": "2026-12-12T20:00:00Z", "status": "visible",
             "body": "Hoy cumplo 30 días limpio. Oren para que siga firme.", "prayerCount": 5,
             "prayedByMe": True, "mine": False, "reportedByMe": False},
            {"id": 7, "author": "", "createdAt": "2026-12-11T20:00:00Z", "status": "visible",
             "body": "Tengo un viaje de trabajo solo. Necesito oración.", "prayerCount": 2,
             "prayedByMe": False, "mine": False, "reportedByMe": False}]}),
        ("GET", "/v1/content/topics"): ok({"topics": [{"id": 1, "name": "Pureza"}, {"id": 2, "name": "Familia"}]}),
        ("GET", "/v1/plans"): ok({"plans": [
            {"id": 7, "title": "Siete días de libertad", "description": "Un primer paso, un día a la vez.",
             "days": 7, "progress": {"status": "activo", "daysDone": 2}},
            {"id": 21, "title": "21 días de hábitos nuevos", "description": "Renovar la mente.", "days": 21,
             "progress": None}]}),
        ("GET", "/v1/content/today"): ok({"devotional": {
            "topicName": "Pureza", "verse": "Bienaventurados los de limpio corazón: porque ellos verán á Dios.",
            "ref": "Mateo 5:8", "reflection": "La pureza empieza en lo que decides mirar hoy.",
            "step": "Escribe a tu aliado cómo estás.", "completed": False}}),
    }


class ScreensWindowTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ks-screens-x-")
        self.profile = Profile(DISPLAY)
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.stop()
        self.profile.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def shot(self, name):
        if self.app.proc.poll() is not None:
            self.app._died()
        return Shot(self.window, self.app.env, os.path.join(self.tmp, name))

    def keep(self, shot, name):
        folder = os.environ.get("KS_SCREENSHOT_DIR")
        if folder:
            os.makedirs(folder, exist_ok=True)
            shutil.copy(shot.path, os.path.join(folder, name))

    def click(self, x, y):
        run(["xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1"], env=self.app.env)

    def sign_in(self, fakes):
        """The sign-in button, the browser stand-in and the return by the URL scheme."""
        fake_browser.make_default(self.profile, os.path.join(self.tmp, "browser.log"), self.ca, ksd_env.APP)
        self.app = App(self.profile, ksd_env.APP)
        self.window = self.app.window()
        login = wait_until(lambda: (lambda s: s if len(s.where(BRAND_600)) > 8000 else None)(self.shot("login.png")),
                           "la pantalla de inicio de sesión")
        button = login.where(BRAND_600)
        xs, ys = [p[0] for p in button], [p[1] for p in button]
        self.click((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
        fakes.wait_for(lambda r: r["path"] == "/v1/streak", "la pantalla de inicio", timeout=90)
        return login

    def open_tab(self, fakes, name, paths, wheel):
        """Taps a tab of the bar at the window's foot, waits for the screen's reads, folds the
        screen's help card and turns the mouse wheel down `wheel` steps."""
        before = len(fakes.log)
        shot = self.shot("antes.png")
        self.click(int((TABS.index(name) + 0.5) * shot.width / len(TABS)), shot.height - 24)
        for path in paths:
            fakes.wait_for(lambda r, p=path: r["path"] == p and any(x is r for x in fakes.log[before:]), name)
        time.sleep(SETTLE)
        shot = self.shot(name + ".png")
        card = shot.where(BRAND_50)
        self.assertTrue(card, "la tarjeta de ayuda de " + name)
        self.click(shot.width // 2, min(y for _, y in card) + 24)
        if wheel:
            run(["xdotool", "mousemove", "--window", self.window, str(shot.width // 2), str(shot.height // 2),
                 "click", "--repeat", str(wheel), "--delay", "80", "5"], env=self.app.env)
        time.sleep(1.0)
        return self.shot(name + ".png")

    def test_allies_community_and_devotional_screens(self):
        ca, cert, key = https_fakes.make_ca_and_certificate(self.tmp)
        https_fakes.trust_inside_namespace(self.tmp, ca)
        self.ca = ca
        fakes = https_fakes.Fakes(cert, key, {"id": 41, "alias": "Caleb", "gender": "m", "onboarded": True},
                                  routes=screen_routes())
        self.addCleanup(fakes.close)
        login = self.sign_in(fakes)

        # The wheel steps bring the allies and the accompanied person, and the held post, into view.
        screens = [("Aliados", ["/v1/allies", "/v1/ally/people"], "allies.png", 3),
                   ("Comunidad", ["/v1/community/posts"], "community.png", 3),
                   ("Devocional", ["/v1/content/topics", "/v1/plans", "/v1/content/today"], "devotional.png", 0)]
        seen = []
        for tab, paths, name, steps in screens:
            shot = self.open_tab(fakes, tab, paths, steps)
            self.assertEqual((shot.width, shot.height), (login.width, login.height))
            # Each screen paints something of its own: no two screenshots alike.
            self.assertNotIn(shot.rgb, seen, tab)
            seen.append(shot.rgb)
            self.keep(shot, name)
        self.assertEqual(len(self.app.windows()), 1)


if __name__ == "__main__":
    ksd_env.main(DISPLAY)
