"""The real desktop program with its embedded web interface, under Xvfb in a private network
and mount namespace: the sign-in screen paints from the embedded assets, and a sign-in through
the system browser (a stand-in registered as the default https handler) returns through the
application's URL scheme to the onboarding screen. With KS_SCREENSHOT_DIR set, both screens are
saved there (login.png, onboarding.png)."""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("KS_REPO", os.path.join(HERE, "..", "..", "..", "..")), "tests", "desktop"))
sys.path.insert(0, HERE)
import ksd_env  # noqa: E402
from ksd_env import App, Profile, run, wait_until  # noqa: E402

ksd_env.enter_namespace()
import fake_browser  # noqa: E402
import https_fakes  # noqa: E402
import window_shots  # noqa: E402
from window_shots import Shot  # noqa: E402

DISPLAY = ksd_env.Display()
BRAND_600 = (0x25, 0x63, 0xEB)  # the sign-in button
BRAND_50 = (0xEF, 0xF6, 0xFF)  # the onboarding's privacy card


class LoginWindowTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="ks-web-x-")
        self.profile = Profile(DISPLAY)
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()
        self.profile.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, *args):
        app = App(self.profile, ksd_env.APP, args)
        self.apps.append(app)
        return app

    def shot(self, app, window, name):
        if app.proc.poll() is not None:
            app._died()
        return Shot(window, app.env, os.path.join(self.tmp, name))

    def keep(self, shot, name):
        window_shots.keep(shot, name)

    def login_screen(self, app):
        window = app.window()
        # The embedded interface routes a signed-out start to the sign-in screen, whose one
        # full-width button is the brand colour.
        shot = wait_until(lambda: (lambda s: s if len(s.where(BRAND_600)) > 8000 else None)(
            self.shot(app, window, "login.png")), "la pantalla de inicio de sesión")
        return window, shot

    def test_sign_in_screen_from_the_embedded_assets(self):
        app = self.start()
        _, shot = self.login_screen(app)
        self.keep(shot, "login.png")
        self.assertEqual(len(app.windows()), 1)

    def test_sign_in_through_the_system_browser_reaches_onboarding(self):
        ca, cert, key = https_fakes.make_ca_and_certificate(self.tmp)
        https_fakes.trust_inside_namespace(self.tmp, ca)
        fakes = https_fakes.Fakes(cert, key, {"id": 7, "alias": None, "gender": None, "onboarded": False})
        self.addCleanup(fakes.close)
        browser_log = os.path.join(self.tmp, "browser.log")
        fake_browser.make_default(self.profile, browser_log, ca, ksd_env.APP)

        app = self.start()
        window, shot = self.login_screen(app)

        button = shot.where(BRAND_600)
        xs, ys = [p[0] for p in button], [p[1] for p in button]
        x, y = (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2
        run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"], env=app.env)

        # The program reaches the account server through its HTTP facility (no Origin header),
        # the browser stand-in follows the authorization page, and the second launch with the
        # redirect hands it to this window, which exchanges the code and loads the profile.
        discovery = fakes.wait_for(lambda r: r["path"] == "/oidc/.well-known/openid-configuration", "el descubrimiento")
        self.assertNotIn("Origin", discovery["headers"])
        try:
            token = fakes.wait_for(lambda r: r["path"] == "/oidc/token", "el canje del código")
        except AssertionError as e:
            log = open(browser_log).read() if os.path.exists(browser_log) else "(el navegador no se abrió)"
            raise AssertionError("%s\nnavegador: %s\nprograma: %s" % (e, log, app.output()[-2000:]))
        self.assertIn("grant_type=authorization_code", token["body"])
        try:
            me = fakes.wait_for(lambda r: r["path"] == "/v1/me" and r["method"] == "GET", "el perfil")
        except AssertionError:
            self.keep(self.shot(app, window, "fallo.png"), "fallo.png")
            print(app.output()[-3000:], file=sys.stderr)
            raise
        self.assertEqual(me["headers"].get("Authorization"), "Bearer " + fakes.issued[0])
        self.assertEqual(me["headers"].get("Origin"), "korin://localhost")
        with open(browser_log) as f:
            self.assertTrue(f.read().startswith("https://id.korinselden.app/oidc/authorize?client_id=korin-selden&"))

        onboarding = wait_until(lambda: (lambda s: s if len(s.where(BRAND_50)) > 20000 else None)(
            self.shot(app, window, "onboarding.png")), "la pantalla de primeros pasos")
        self.keep(onboarding, "onboarding.png")
        self.assertEqual(len(app.windows()), 1)


if __name__ == "__main__":
    ksd_env.main(DISPLAY)
