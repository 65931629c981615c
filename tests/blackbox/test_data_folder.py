"""Black box: the data folder as `korin-selden-guard run` has it at its start.

The service adopts no folder it did not make. Its own folder (owner root, 0700, not a link) is
used in place, with links at the names it keeps removed. Anything else at the name is renamed
aside, unchanged, as "data.ajena-<stamp>-<random letters>" beside it, and of what the service
keeps only the files it wrote itself (root's, one name, writable by nobody else) are copied into
a fresh private folder, never through a link. When nothing can be had at the name the service
still filters, reads and writes nothing there, and says why.

The data folder lies at <tmp>/data, so what is set aside beside it shows in <tmp>. The list feed
is served at its real address (mapped to 127.0.0.1 by a private /etc/hosts, with a CA made at
test time trusted through a private copy of the system's certificate folder), so a test can hold
the first list sync at the feed and read the status the start left.
"""

import contextlib
import glob
import gzip
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.environ.get("KS_TESTS_DIR", os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TESTS, "fakes"))
sys.path.insert(0, os.path.join(HERE, "lib"))

import ksbox  # noqa: E402
import netjobs_fake  # noqa: E402
import netjobs_netns  # noqa: E402
from fake_resolver import address_for  # noqa: E402

RELEASE = {"explicito": ["malo.test"]}
FEED = {}
NOBODY = 65534
ASIDE_NAME = r"^data\.ajena-\d{8}-\d{6}-[a-z]{8}$"
# What the service keeps, as a folder set aside may hold it.
KEPT = ["config.json", "state.json", "events.jsonl", "detencion-esperada", "listas/version.txt"] + \
    [f"listas/{name}.txt.gz" for name in netjobs_fake.CATEGORIES]
LEFT = "no se copió de la carpeta apartada: "


def put_release(data):
    """The feed's release, already in the data folder's lists."""
    listas = os.path.join(data, "listas")
    os.makedirs(listas)
    for name in netjobs_fake.CATEGORIES:
        shutil.copy(os.path.join(FEED["dir"], "v1", name + ".txt.gz"), listas)
    with open(os.path.join(listas, "version.txt"), "w") as f:
        f.write("v1")


def write_gzip_list(path, names):
    with gzip.open(path, "wb") as f:
        f.write(("\n".join(names) + "\n").encode())


def tree(path):
    """Every entry at and below `path` as lstat shows it, with a file's bytes and modified time
    and a link's target: what must stay exactly as it was."""
    out = {}

    def visit(rel, full):
        st = os.lstat(full)
        entry = (st.st_ino, stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid,
                 st.st_gid, st.st_nlink)
        if stat.S_ISREG(st.st_mode):
            with open(full, "rb") as f:
                entry += (f.read(), st.st_mtime_ns)
        elif stat.S_ISLNK(st.st_mode):
            entry += (os.readlink(full),)
        out[rel] = entry
        if stat.S_ISDIR(st.st_mode):
            for name in sorted(os.listdir(full)):
                visit(os.path.join(rel, name), os.path.join(full, name))

    visit(".", path)
    return out


def forwarded(name):
    """The A answer the fake resolver gives for a name."""
    return f"10.0.0.{address_for(name)}"


class DataFolderAtStart(unittest.TestCase):
    def setUp(self):
        FEED["fake"].clear()
        self.resolver = ksbox.FakeResolver()
        self.guard = ksbox.Guard(adapters=[])

    def tearDown(self):
        try:
            if self.guard.proc is not None:
                self.assertEqual(self.guard.stop(), 0)
        finally:
            self.guard.close()
            self.resolver.close()

    # --- helpers --------------------------------------------------------------------------
    @contextlib.contextmanager
    def list_sync_held(self):
        """Holds the first tick's list sync at the feed's manifest, so the status still shows
        what the start left there; lets it go on at the end."""
        held = threading.Event()
        FEED["fake"].on_request("/manifest.json", lambda _request: held.wait(60))
        try:
            yield
        finally:
            held.set()
            FEED["fake"].on_request("/manifest.json", None)

    def start_held(self):
        self.guard.start()
        self.guard.wait_for(lambda: FEED["fake"].requests("/manifest.json"),
                            "the first list sync", 20)

    def set_aside(self):
        """The entries set aside beside the data folder."""
        return sorted(glob.glob(os.path.join(self.guard.tmp, "data.ajena-*")))

    def only_set_aside(self):
        aside = self.set_aside()
        self.assertEqual(len(aside), 1, aside)
        self.assertRegex(os.path.basename(aside[0]), ASIDE_NAME)
        return aside[0]

    def assertFreshPrivateFolder(self, other_inode):
        st = os.lstat(self.guard.data)
        self.assertTrue(stat.S_ISDIR(st.st_mode))
        self.assertNotEqual(st.st_ino, other_inode)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (0, 0o700))

    def assertStderrLines(self, *lines):
        text = self.guard.stderr_text()
        for line in lines:
            self.assertIn("[korin-selden] " + line + "\n", text)

    def assertBlocked(self, name):
        self.assertEqual(ksbox.dig(name), ("NOERROR", [(name + ".", 60, "A", "0.0.0.0")]))

    def assertForwarded(self, name):
        status, answers = ksbox.dig(name)
        self.assertEqual((status, [a[3] for a in answers]), ("NOERROR", [forwarded(name)]))

    # --- the cases ------------------------------------------------------------------------
    def test_nothing_of_a_folder_another_user_made_is_carried(self):
        """A folder someone else made holds a device link of theirs (with their own list feed),
        a policy, a list blocking a name, an unsent event and a stop marker dated in the future.
        Whatever owns each file, nothing that is not the service's own comes across: the start
        is a new PC's, and each file left is named with its reason."""
        theirs_link = {"apiUrl": "https://127.0.0.1:9/", "deviceToken": "ksd_suyo",
                       "deviceId": 7, "listsUrl": "https://127.0.0.1:9/suya"}
        unsent = {"uid": "win-%024x" % 1, "type": "blocked", "category": "explicito",
                  "domain": "suyo.test", "occurredAt": "2026-01-01T10:00:00-05:00"}

        def fill(data, outside):
            """Their files, root's for now; each case gives them away or not."""
            os.makedirs(data)
            with open(os.path.join(data, "config.json"), "w") as f:
                json.dump(theirs_link, f)
            ksbox.write_state(data, {"version": 9, "level": 3})
            with open(os.path.join(data, "events.jsonl"), "w") as f:
                f.write(json.dumps(unsent) + "\n")
            with open(os.path.join(data, "detencion-esperada"), "w") as f:
                f.write("1")
            ahead = 4_000_000_000
            os.utime(os.path.join(data, "detencion-esperada"), (ahead, ahead))
            ksbox.write_lists(data, {"explicito": ["suyo.test"]}, version="suya")
            write_gzip_list(os.path.join(outside, "lista.txt.gz"), ["suyo.test"])

        def give_away(root):
            for place, folders, files in os.walk(root):
                for name in [place] + [os.path.join(place, n) for n in folders + files]:
                    os.lchown(name, NOBODY, NOBODY)

        def another_users(data, outside):
            give_away(data)
            os.chmod(data, 0o777)
            return [(name, "no es del servicio") for name in KEPT]

        def roots_config_anyone_may_write(data, outside):
            for name in KEPT[1:]:
                os.remove(os.path.join(data, name))
            os.chmod(os.path.join(data, "config.json"), 0o666)
            give_away(os.path.join(data, "listas"))
            os.chown(data, NOBODY, NOBODY)
            return [("config.json", "no es del servicio: otros pueden modificarlo")]

        def roots_list_with_a_second_name_outside(data, outside):
            for name in KEPT:
                os.remove(os.path.join(data, name))
            listed = os.path.join(data, "listas", "explicito.txt.gz")
            os.link(os.path.join(outside, "lista.txt.gz"), listed)
            os.chmod(listed, 0o600)
            give_away(os.path.join(data, "listas"))
            os.lchown(listed, 0, 0)
            os.chown(data, NOBODY, NOBODY)
            return [("listas/explicito.txt.gz", "no es del servicio: tiene más de un nombre")]

        for case in (another_users, roots_config_anyone_may_write,
                     roots_list_with_a_second_name_outside):
            with self.subTest(case.__name__):
                self.guard.close()
                self.guard = ksbox.Guard(adapters=[])
                data, outside = self.guard.data, os.path.join(self.guard.tmp, "fuera")
                os.makedirs(outside)
                fill(data, outside)
                left = [f"{name}: {why}" for name, why in case(data, outside)]
                theirs, beside = tree(data), tree(outside)

                with self.list_sync_held():
                    self.start_held()
                    aside = self.only_set_aside()
                    self.assertFreshPrivateFolder(theirs["."][0])
                    self.assertEqual(
                        [name for name in KEPT if os.path.lexists(os.path.join(data, name))], [])
                    status = self.guard.status()
                    self.assertEqual((status["configured"], status["deviceId"],
                                      status["listVersion"], status["level"]),
                                     (False, None, None, 1))
                    self.assertEqual(status["lastError"], "datos: " + LEFT + left[0])
                    self.assertStderrLines(
                        "la carpeta de datos no era del servicio: se apartó en " + aside,
                        *[LEFT + line for line in left])
                    self.assertForwarded("suyo.test")
                    self.assertEqual(tree(aside), theirs)
                    self.assertEqual(tree(outside), beside)
                self.assertEqual(self.guard.stop(), 0)
                # The stop was not announced by their marker: nothing of theirs came across.
                self.assertEqual([e["uid"] for e in self.guard.events()
                                  if e["uid"] == unsent["uid"]], [])
                self.assertEqual(tree(aside), theirs)

    def test_a_widened_folder_of_the_services_own_is_set_aside_with_its_files_carried(self):
        """An administrator widened the service's folder (0755) and left its files as the
        service wrote them: the folder is set aside, and the link, the lists and the unsent
        event come across."""
        data = self.guard.data
        self.guard.start()
        self.guard.wait_for(lambda: self.guard.status()["listVersion"] == "v1", "the lists", 20)
        pairing = json.dumps({"apiUrl": "https://127.0.0.1:9/", "deviceToken": "ksd_prueba",
                              "deviceId": 5})
        answer = ksbox.curl("POST", "/configure", [("Content-Type", "application/json")],
                            pairing)
        self.assertEqual(answer[0], 200, answer)
        self.assertBlocked("sub.malo.test")
        self.guard.wait_for(lambda: self.guard.events(), "the blocked event", 20)
        self.assertEqual(self.guard.stop(), 0)
        events = self.guard.events()
        os.chmod(data, 0o755)
        os.chmod(os.path.join(data, "listas"), 0o755)
        before = tree(data)

        with self.list_sync_held():
            self.guard.start()
            aside = self.only_set_aside()
            self.assertEqual(tree(aside), before)
            self.assertFreshPrivateFolder(before["."][0])
            self.assertStderrLines("la carpeta de datos no era del servicio: se apartó en " + aside)
            self.assertNotIn(LEFT, self.guard.stderr_text())
            # Each file the service wrote, as it was: content, modified time, one name.
            carried = [name for name in KEPT if os.path.lexists(os.path.join(aside, name))]
            self.assertIn("config.json", carried)
            self.assertIn("events.jsonl", carried)
            for name in carried:
                self.assertEqual(tree(os.path.join(data, name))["."][5:],
                                 tree(os.path.join(aside, name))["."][5:], name)
            status = self.guard.status()
            self.assertEqual((status["configured"], status["deviceId"], status["listVersion"]),
                             (True, 5, "v1"))
            self.assertBlocked("otro.malo.test")
        self.assertEqual(self.guard.events()[:len(events)], events)

    def test_the_services_own_folder_is_kept_and_a_link_at_a_kept_name_removed(self):
        data = self.guard.data
        self.guard.start()
        self.guard.wait_for(lambda: self.guard.status()["listVersion"] == "v1", "the lists", 20)
        self.assertEqual(self.guard.stop(), 0)
        own = os.lstat(data).st_ino
        outside = os.path.join(self.guard.tmp, "fuera.txt")
        with open(outside, "w") as f:
            f.write("de otro\n")
        os.symlink(outside, os.path.join(data, "events.jsonl"))
        before = tree(outside)

        self.guard.start()
        self.assertEqual(os.lstat(data).st_ino, own)
        self.assertEqual(self.set_aside(), [])
        self.assertFalse(os.path.lexists(os.path.join(data, "events.jsonl")))
        self.assertEqual(tree(outside), before)
        self.assertNotIn("carpeta", self.guard.stderr_text())

        self.assertBlocked("sub.malo.test")
        self.guard.wait_for(lambda: self.guard.events(), "the blocked event", 20)
        events = os.lstat(os.path.join(data, "events.jsonl"))
        self.assertTrue(stat.S_ISREG(events.st_mode))
        self.assertEqual([e["domain"] for e in self.guard.events()], ["sub.malo.test"])
        self.assertEqual(tree(outside), before)

    def test_a_folder_that_cannot_be_moved_keeps_nothing_from_filtering_and_is_never_used(self):
        data, outside = self.guard.data, os.path.join(self.guard.tmp, "fuera")
        ksbox.write_lists(outside, {"explicito": ["fuera.test"]}, version="ajena")
        os.makedirs(data)
        os.symlink(os.path.join(outside, "listas"), os.path.join(data, "listas"))
        if subprocess.run(["chattr", "+i", data], capture_output=True).returncode != 0:
            self.skipTest("this file system has no immutable flag")
        try:
            theirs, beside = tree(data), tree(outside)
            with self.list_sync_held():
                self.start_held()
                error = ("no se pudo apartar la carpeta de datos: "
                         "Operation not permitted (os error 1)")
                self.assertEqual(self.guard.status()["lastError"], "datos: " + error)
                self.assertStderrLines("datos: " + error)
                self.assertForwarded("fuera.test")
                status = self.guard.status()
                self.assertEqual((status["configured"], status["listVersion"]), (False, None))
                # A pairing that would be lost is refused, with the reason.
                pairing = json.dumps({"apiUrl": "https://127.0.0.1:9/",
                                      "deviceToken": "ksd_prueba", "deviceId": 5})
                answer = ksbox.curl("POST", "/configure", [("Content-Type", "application/json")],
                                    pairing)
                self.assertEqual((answer[0], json.loads(answer[2])),
                                 (500, {"error": "no_guardado",
                                        "message": "la carpeta de datos no está disponible"}))

            # The list sync reads the manifest and ends there: no list is downloaded.
            self.guard.wait_for(lambda: self.guard.status()["lastError"] ==
                                "listas: la carpeta de datos no está disponible",
                                "the list sync's error", 20)
            self.assertEqual([r["path"] for r in FEED["fake"].requests()], ["/manifest.json"])
            self.assertEqual(self.guard.stop(), 0)
            self.assertEqual(tree(data), theirs)
            self.assertEqual(tree(outside), beside)
            self.assertEqual(self.set_aside(), [])
        finally:
            subprocess.run(["chattr", "-i", data], capture_output=True)

        # The next start tries again.
        self.guard.start()
        aside = self.only_set_aside()
        self.assertFreshPrivateFolder(theirs["."][0])
        self.assertEqual(tree(aside), theirs)
        self.assertEqual(tree(outside), beside)
        self.assertStderrLines("la carpeta de datos no era del servicio: se apartó en " + aside,
                               "no se copió de la carpeta apartada: listas: es un enlace")

    def test_a_file_at_the_name_is_set_aside_with_its_contents(self):
        with open(self.guard.data, "w") as f:
            f.write("no es una carpeta\n")
        theirs = tree(self.guard.data)

        self.guard.start()
        self.assertForwarded("otro.test")
        aside = self.only_set_aside()
        self.assertEqual(tree(aside), theirs)
        self.assertFreshPrivateFolder(theirs["."][0])
        self.assertStderrLines("la carpeta de datos no era del servicio: se apartó en " + aside)


def main():
    netjobs_netns.reexec_in_namespace("KS_DATA_FOLDER_NETNS")
    root = tempfile.mkdtemp(prefix="ks-bb-datos-")
    try:
        tls = netjobs_netns.setup(root)
        FEED["dir"] = os.path.join(root, "feed")
        fake, _, _ = netjobs_fake.serve("127.0.0.1", 443, serve_dir=FEED["dir"], tls=tls)
        fake.script("/manifest.json", {"body": netjobs_fake.write_release(FEED["dir"], "v1",
                                                                           RELEASE)})
        FEED["fake"] = fake
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
