"""Black box: install, status, uninstall and the command line's texts and exit codes, on the
stand-in service manager inside a private network namespace."""

import json
import os
import shutil
import sys
import unittest

import host_support as hs

INSTALLED = "Servicio de Korin Selden instalado y en marcha.\n"
UNINSTALLED = "Servicio de Korin Selden desinstalado.\n"
WATCHDOG = "/Delete /TN KorinSeldenVigilante /F"


def policy_values(registry):
    """{key: {value names}} for the policy keys of the stand-in registry."""
    return {key: set(values) for key, values in registry["keys"].items()
            if key.upper().startswith("SOFTWARE\\POLICIES\\")}


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.m = hs.Machine()
        # Installed from a folder whose name needs quoting on a Windows command line.
        folder = self.m.top / "Program Files" / "Korin Selden"
        folder.mkdir(parents=True)
        self.exe = folder / "korin-selden-guard"
        shutil.copy2(hs.GUARD_BIN, self.exe)

    def tearDown(self):
        self.m.close()

    def test_install_registers_starts_and_writes_policies(self):
        done = self.m.run("install", program=str(self.exe))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, INSTALLED, ""))
        config = self.m.service_config()
        self.assertEqual(config["displayName"], "Korin Selden \u2014 Protecci\u00f3n")
        self.assertEqual(config["description"],
                         "Filtro DNS local de Korin Selden. Si se detiene, tu aliado recibe un aviso.")
        self.assertEqual(config["binaryPathName"], f'"{self.exe}" service')
        self.assertEqual((config["serviceType"], config["startType"], config["errorControl"]),
                         (16, 2, 1))
        self.assertEqual(config["failureActions"],
                         {"resetPeriod": 86400, "actions": [{"type": 1, "delay": 5000},
                                                            {"type": 1, "delay": 5000},
                                                            {"type": 1, "delay": 30000}],
                          "onNonCrashFailures": True})
        self.m.wait_running()
        pid = self.m.service_pid()
        self.assertNotEqual(pid, 0)
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), str(self.exe))
        self.assertEqual(self.m.tool_log("schtasks"), [WATCHDOG])
        values = policy_values(self.m.registry())
        self.assertEqual(sum(len(names) for names in values.values()), 23)

        # A second install, from another place, reconfigures without a restart.
        done = self.m.run("install", "ignored", "words")
        self.assertEqual((done.returncode, done.stdout), (0, INSTALLED))
        self.assertEqual(self.m.service_config()["binaryPathName"], f"{hs.GUARD_BIN} service")
        self.assertEqual(self.m.service_pid(), pid)
        self.assertEqual(self.m.tool_log("schtasks"), [WATCHDOG, WATCHDOG])

    def test_a_data_folder_someone_else_made_is_set_aside_at_install(self):
        # Another user made the folder first, left it open to all, wrote a policy and a list
        # version of theirs and planted a link where the service appends its events, pointing
        # at a file elsewhere.
        nobody = 65534
        outside = self.m.top / "outside.txt"
        outside.write_text("no tocar\n")
        theirs_files = {"state.json": '{"policy":{"level":2}}', "listas/version.txt": "v7"}
        (self.m.data / "listas").mkdir()
        for name, text in theirs_files.items():
            (self.m.data / name).write_text(text)
            os.chown(self.m.data / name, nobody, nobody)
            os.chmod(self.m.data / name, 0o666)
        for folder in (self.m.data, self.m.data / "listas"):
            os.chown(folder, nobody, nobody)
            os.chmod(folder, 0o777)
        (self.m.data / "events.jsonl").symlink_to(outside)
        theirs = self.m.data.stat().st_ino

        done = self.m.run("install")
        self.assertEqual((done.returncode, done.stdout), (0, INSTALLED))
        aside = sorted(self.m.top.glob("data.ajena-*"))
        self.assertEqual(len(aside), 1)
        self.assertRegex(aside[0].name, r"^data\.ajena-\d{8}-\d{6}-[a-z]{8}$")
        left = "[korin-selden] no se copió de la carpeta apartada: "
        self.assertEqual(done.stderr,
                         "[korin-selden] la carpeta de datos no era del servicio: se apartó en "
                         f"{aside[0]}\n{left}state.json: no es del servicio\n"
                         f"{left}events.jsonl: es un enlace\n"
                         f"{left}listas/version.txt: no es del servicio\n")
        self.m.wait_running()
        # A fresh folder of the service's own, with nothing of theirs in it.
        self.assertNotEqual(self.m.data.stat().st_ino, theirs)
        info = os.lstat(self.m.data)
        self.assertEqual((info.st_uid, info.st_mode & 0o7777), (0, 0o700))
        for name, text in theirs_files.items():
            self.assertFalse(os.path.lexists(self.m.data / name), name)
            # Theirs, left exactly as it was.
            info = os.lstat(aside[0] / name)
            self.assertEqual((info.st_uid, info.st_mode & 0o7777), (nobody, 0o666), name)
            self.assertEqual((aside[0] / name).read_text(), text)
        self.assertEqual(aside[0].stat().st_ino, theirs)
        self.assertEqual(os.readlink(aside[0] / "events.jsonl"), str(outside))
        self.assertFalse((self.m.data / "events.jsonl").exists())
        self.assertEqual(outside.read_text(), "no tocar\n")

        # An event now goes to the service's own file, and the outside file stays as it was.
        self.m.run("uninstall")
        self.assertEqual(self.m.event_types()[-1:], ["tamper_uninstall_attempt"])
        self.assertFalse((self.m.data / "events.jsonl").is_symlink())
        self.assertEqual(outside.read_text(), "no tocar\n")

    def test_install_without_rights_fails_before_registering(self):
        os.chmod(self.m.top, 0o711)
        done = self.m.run("install", unprivileged=True)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, "")
        self.assertEqual(done.stderr, "Error: Acceso denegado. (os error 5)\n")
        self.assertFalse(self.m.service_folder().exists())

    def test_status_with_and_without_the_service(self):
        for args in ((), ("status",), ("status", "extra")):
            done = self.m.run(*args)
            self.assertEqual((done.returncode, done.stdout, done.stderr),
                             (0, '{"running":false}\n', ""), args)
        self.assertEqual(self.m.run("install").returncode, 0)
        self.m.wait_running()
        done = self.m.run("status")
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.endswith("}\n"))
        status = json.loads(done.stdout)
        self.assertEqual(status["version"], "0.7.0")
        self.assertIs(status["configured"], False)

    def test_uninstall_reports_stops_deletes_and_restores(self):
        self.assertEqual(self.m.run("install").returncode, 0)
        self.m.wait_running()
        pid = self.m.service_pid()
        keys_before = set(policy_values(self.m.registry()))
        done = self.m.run("uninstall")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, UNINSTALLED, ""))
        self.assertTrue(hs.process_ended(pid))
        self.assertFalse(self.m.service_folder().exists())
        # The attempt is reported first; the announced stop is not reported at all.
        self.assertEqual(self.m.event_types(), ["tamper_uninstall_attempt"])
        self.assertFalse(self.m.marker().exists())
        for adapter in self.m.adapters():
            self.assertIsNone(adapter["dnsIpv4"], adapter["description"])
            self.assertIsNone(adapter["dnsIpv6"], adapter["description"])
        values = policy_values(self.m.registry())
        self.assertEqual(set(values), keys_before)
        self.assertEqual(sum(len(names) for names in values.values()), 0)
        self.assertEqual(self.m.tool_log("schtasks"), [WATCHDOG, WATCHDOG])

    def test_uninstall_when_not_installed(self):
        done = self.m.run("uninstall")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, UNINSTALLED, ""))
        self.assertEqual(self.m.event_types(), ["tamper_uninstall_attempt"])
        self.assertTrue(self.m.marker().exists())
        self.assertEqual(self.m.marker().read_bytes(), b"1")
        self.assertEqual([(a["dnsIpv4"], a["dnsIpv6"]) for a in self.m.adapters()],
                         [(None, None), (None, None)])

    def test_uninstall_posts_the_attempt_when_linked(self):
        api = hs.FakeDeviceApi()
        try:
            api.link(self.m)
            done = self.m.run("uninstall")
            self.assertEqual((done.returncode, done.stdout), (0, UNINSTALLED), done.stderr)
            self.assertEqual(api.posted_event_types(), ["tamper_uninstall_attempt"])
            posts = [r for r in api.requests if r[1] == "/v1/device/events"]
            self.assertEqual(posts[0][2], "Device ksd_prueba")
            # Posted, and still in the file for the worker's next upload.
            self.assertEqual(self.m.event_types(), ["tamper_uninstall_attempt"])
        finally:
            api.close()

    def test_uninstall_and_stop_write_nothing_into_a_folder_someone_else_made(self):
        # Another user's folder at the name, linked to a device API (whose link must not be
        # read), with its events lock pointing at a name outside that does not exist yet.
        nobody = 65534
        api = hs.FakeDeviceApi()
        try:
            api.link(self.m)
            outside = self.m.top / "fuera"
            outside.mkdir()
            (self.m.data / "events.lock").symlink_to(outside / "events.lock")
            for entry in (self.m.data, self.m.data / "config.json", self.m.data / "events.lock"):
                os.lchown(entry, nobody, nobody)
            os.chmod(self.m.data, 0o777)
            before = sorted((p.name, p.lstat().st_mtime_ns) for p in self.m.data.iterdir())

            refused = ("[korin-selden] la carpeta de datos no es del servicio: "
                       "no se escribió en ella\n")
            for command, said in (("uninstall", UNINSTALLED),
                                  ("stop", "Servicio de Korin Selden detenido para actualizar.\n")):
                done = self.m.run(command)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, said, refused),
                                 command)
            self.assertEqual(sorted((p.name, p.lstat().st_mtime_ns)
                                    for p in self.m.data.iterdir()), before)
            self.assertEqual(list(outside.iterdir()), [])
            self.assertEqual(api.requests, [])
            self.assertEqual(self.m.data.lstat().st_uid, nobody)
        finally:
            api.close()

    def test_command_line_errors(self):
        cases = [
            (("service",), "Error: El proceso del servicio no se pudo conectar al controlador "
                           "de servicios. (os error 1063)\n"),
            (("Status",), "Error: comando desconocido: Status\n"),
            (("STATUS",), "Error: comando desconocido: STATUS\n"),
            (("instalar",), "Error: comando desconocido: instalar\n"),
        ]
        for args, error in cases:
            done = self.m.run(*args)
            self.assertEqual((done.returncode, done.stdout, done.stderr), (1, "", error), args)


if __name__ == "__main__":
    hs.enter_private_network(__file__)
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
