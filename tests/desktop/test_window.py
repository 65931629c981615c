"""The real program with the embedded web interface: window, start-up, single instance,
URL-scheme registration and exit codes."""
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import ksd_env  # noqa: E402
from ksd_env import App, Profile, run, wait_until  # noqa: E402

ksd_env.enter_namespace()
DISPLAY = ksd_env.Display()


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.profile = Profile(DISPLAY)
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()
        self.profile.close()

    def start(self, *args, binary=ksd_env.APP, profile=None):
        app = App(profile or self.profile, binary, args)
        self.apps.append(app)
        return app

    def test_window_geometry_title_icon_and_content(self):
        app = self.start()
        win = app.window()
        env = app.env
        info = run(["xwininfo", "-id", win], env=env).stdout
        size = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
        self.assertEqual((int(size["Width"]), int(size["Height"])), (440, 860))
        # Centred on the 1280x1024 screen (the frame adds a title bar above the client area).
        x, y = int(size["Absolute upper-left X"]), int(size["Absolute upper-left Y"])
        self.assertLessEqual(abs(x + 220 - 640), 2)
        self.assertLessEqual(abs(y + 430 - 512), 40)
        hints = run(["xprop", "-id", win, "WM_NORMAL_HINTS"], env=env).stdout
        self.assertIn("program specified minimum size: 360 by 600", hints)
        self.assertIn(ksd_env.TITLE, run(["xprop", "-id", win, "_NET_WM_NAME"], env=env).stdout)
        # The icon is set once the page load has started, soon after the window is mapped.
        wait_until(lambda: "_NET_WM_ICON(CARDINAL)" in run(["xprop", "-id", win, "_NET_WM_ICON"], env=env).stdout[:40],
                   "icono de la ventana")

        # The embedded interface paints something other than a blank page.
        def colours():
            shot = os.path.join(self.profile.root, "shot.png")
            run(["import", "-window", win, shot], env=env)
            out = run(["identify", "-format", "%k", shot], env=env).stdout
            return out.isdigit() and int(out) > 2
        wait_until(colours, "la interfaz pintada")

    def test_closing_the_window_ends_with_0_and_registers_the_scheme(self):
        os.makedirs(self.profile.config)
        mimeapps = os.path.join(self.profile.config, "mimeapps.list")
        with open(mimeapps, "w") as f:
            f.write("[Default Applications]\ntext/html=firefox.desktop\n"
                    "x-scheme-handler/com.korinsw.selden=viejo.desktop\n")
        app = self.start()
        win = app.window()
        entry = os.path.join(self.profile.data, "applications", "com.korinsw.selden.desktop")
        with open(entry) as f:
            text = f.read()
        self.assertIn('Exec="%s" %%u\n' % os.path.realpath(ksd_env.APP), text)
        self.assertIn("MimeType=x-scheme-handler/com.korinsw.selden;", text)
        with open(mimeapps) as f:
            self.assertEqual(f.read(), "[Default Applications]\ntext/html=firefox.desktop\n"
                                       "x-scheme-handler/com.korinsw.selden=com.korinsw.selden.desktop;\n")
        run(["wmctrl", "-i", "-c", win], env=app.env)
        self.assertEqual(app.wait(), 0)

    def test_second_launch_hands_over_and_never_shows_a_window(self):
        first = self.start()
        first.window()
        second = self.start("com.korinsw.selden:/oauth?code=abc&state=xyz")
        self.assertEqual(second.wait(), 0)
        self.assertEqual(len(first.windows()), 1)
        self.assertIsNone(first.proc.poll())

    def test_minimized_window_is_restored_by_a_second_launch(self):
        first = self.start()
        win = first.window()
        run(["xdotool", "windowminimize", "--sync", win], env=first.env)
        second = self.start("com.korinsw.selden:/panico")
        self.assertEqual(second.wait(), 0)
        wait_until(lambda: "IsViewable" in run(["xwininfo", "-id", win], env=first.env).stdout, "ventana restaurada")

    def test_second_launch_without_endpoint_gives_up_with_0(self):
        # Another process holds the lock but never listens (a hung first instance).
        lock = os.path.join(self.profile.runtime, "com.korinsw.selden.lock")
        holder = subprocess.Popen(["flock", lock, "sleep", "300"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            wait_until(lambda: run(["flock", "-n", lock, "true"]).returncode != 0, "cerrojo tomado")
            second = self.start("com.korinsw.selden:/oauth")
            self.assertEqual(second.wait(), 0)
            self.assertEqual(second.windows(), [])
        finally:
            os.killpg(holder.pid, 15)
            holder.wait()

    def test_second_launches_against_a_stopped_first_instance_all_end_with_0(self):
        first = self.start()
        first.window()
        os.kill(first.proc.pid, signal.SIGSTOP)
        try:
            started = time.monotonic()
            launches = [self.start("com.korinsw.selden:/oauth?n=%d" % i) for i in range(12)]
            # Each gives up after its looks (about 1 s) or its 10 s delivery deadline; the bound
            # only tells a launch that ends from one that waits for ever.
            codes = [launch.wait(timeout=max(1.0, started + 25 - time.monotonic())) for launch in launches]
            self.assertEqual(codes, [0] * 12)
        finally:
            os.kill(first.proc.pid, signal.SIGCONT)
        self.assertIsNone(first.proc.poll())
        self.assertEqual(len(first.windows()), 1)  # no launch opened a window of its own

    def test_failed_build_exits_101_without_a_window(self):
        # The cookie store cannot be created under a data folder that is a file.
        with open(self.profile.data, "w") as f:
            f.write("no es una carpeta")
        app = self.start()
        self.assertEqual(app.wait(), 101)
        self.assertTrue(app.output().startswith("no se pudo iniciar Korin Selden: "), app.output())
        self.assertEqual(app.windows(), [])

    def test_failed_scheme_registration_ends_the_program(self):
        # The applications folder cannot be created: the setup step fails after the window.
        os.makedirs(self.profile.data)
        with open(os.path.join(self.profile.data, "applications"), "w") as f:
            f.write("no es una carpeta")
        app = self.start()
        self.assertEqual(app.wait(), 101)
        self.assertIn("no se pudo registrar el esquema de URL", app.output())


if __name__ == "__main__":
    ksd_env.main(DISPLAY)
