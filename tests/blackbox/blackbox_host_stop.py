"""Black box: how the service stops on the stand-in service manager, inside a private network
namespace: the `stop` command, Stop controls with the expected-stop marker absent, old, fresh or
in the future, Shutdown, and controls the service refuses."""

import os
import sys
import time
import unittest

import host_support as hs

STOPPED = "Servicio de Korin Selden detenido para actualizar.\n"


class StopTest(unittest.TestCase):
    def setUp(self):
        self.m = hs.Machine()

    def tearDown(self):
        self.m.close()

    def start(self):
        done = self.m.run("install")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.m.wait_running()
        return self.m.service_pid()

    def test_stop_command_is_announced(self):
        pid = self.start()
        done = self.m.run("stop", "now")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, STOPPED, ""))
        self.m.wait_stopped(pid)
        self.assertEqual(self.m.event_types(), [])
        self.assertFalse(self.m.marker().exists())
        self.assertEqual(self.m.tool_log("taskkill"), [])
        # Stopped already: the marker is written and stays, nothing else happens.
        done = self.m.run("stop")
        self.assertEqual((done.returncode, done.stdout), (0, STOPPED))
        self.assertTrue(self.m.marker().exists())

    def test_stop_when_not_installed_or_not_allowed(self):
        done = self.m.run("stop")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, STOPPED, ""))
        self.assertEqual(self.m.marker().read_bytes(), b"1")
        self.assertEqual(len(self.m.tool_log("schtasks")), 1)

        pid = self.start()
        os.chmod(self.m.top, 0o755)
        os.chmod(self.m.data, 0o777)
        done = self.m.run("stop", unprivileged=True)
        self.assertEqual((done.returncode, done.stdout), (0, STOPPED), done.stderr)
        self.assertEqual(self.m.service_pid(), pid)

    def test_stop_control_and_the_marker(self):
        hour = 3600
        cases = [
            ("absent", None, ["tamper_service_stopped"]),
            ("old", -900 - 5, ["tamper_service_stopped"]),
            ("fresh", -2, []),
            ("in the future", 10 * hour, []),
        ]
        for name, offset, expected in cases:
            with self.subTest(marker=name):
                self.m.marker().unlink(missing_ok=True)
                (self.m.data / "events.jsonl").unlink(missing_ok=True)
                pid = self.start()
                if offset is not None:
                    self.m.marker().write_text("1")
                    when = time.time() + offset
                    os.utime(self.m.marker(), (when, when))
                self.assertEqual(self.m.control(1), (0, "0"))
                self.m.wait_stopped(pid)
                self.assertEqual(self.m.event_types(), expected)
                self.assertFalse(self.m.marker().exists())
                self.assertEqual(self.m.service_status()["win32ExitCode"], 0)

    def test_shutdown_and_other_controls(self):
        pid = self.start()
        self.m.marker().write_text("1")
        os.utime(self.m.marker(), (time.time() - 5000, time.time() - 5000))
        for code, answer in ((4, "0"), (2, "120"), (3, "120"), (200, "120")):
            self.assertEqual(self.m.control(code), (0, answer), code)
        self.assertEqual(self.m.service_pid(), pid)
        self.assertEqual(self.m.service_status()["currentState"], 4)
        self.assertEqual(self.m.control(5), (0, "0"))
        self.m.wait_stopped(pid)
        self.assertEqual(self.m.event_types(), [])
        self.assertTrue(self.m.marker().exists())

    def test_unannounced_stop_is_posted_when_linked(self):
        api = hs.FakeDeviceApi()
        try:
            api.link(self.m)
            pid = self.start()
            self.assertEqual(self.m.control(1), (0, "0"))
            self.m.wait_stopped(pid)
            self.assertEqual(api.posted_event_types(), ["tamper_service_stopped"])
            self.assertEqual(self.m.event_types(), ["tamper_service_stopped"])
        finally:
            api.close()

    def test_two_stops_report_once(self):
        pid = self.start()
        self.assertEqual(self.m.control(1), (0, "0"))
        # The second stop meets the service still running, already stopped (1062, the service
        # is not active) or gone, depending on how far the first has got.
        code, answer = self.m.control(1)
        self.assertIn((code, answer), ((0, "0"), (0, "1062"), (1, "")))
        self.m.wait_stopped(pid)
        self.assertEqual(self.m.event_types(), ["tamper_service_stopped"])


if __name__ == "__main__":
    hs.enter_private_network(__file__)
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
