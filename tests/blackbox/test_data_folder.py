"""Black box: the data folder's take-back when `korin-selden-guard run` starts.

Kept files that share their data with a name outside keep their contents and become the
service's own; an entry the take-back cannot remove never keeps the filter off, and the status
and standard error say which entry it was.

The list feed is served at its real address (mapped to 127.0.0.1 by a private /etc/hosts, with
a CA made at test time trusted through a private copy of the system's certificate folder), so
the test can hold the first list sync at the feed and read the status the start-up left.
"""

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

RELEASE = {"explicito": ["malo.test"]}
FEED = {}


def put_release(data):
    """The feed's release, already in the data folder's lists."""
    listas = os.path.join(data, "listas")
    os.makedirs(listas)
    for name in netjobs_fake.CATEGORIES:
        shutil.copy(os.path.join(FEED["dir"], "v1", name + ".txt.gz"), listas)
    with open(os.path.join(listas, "version.txt"), "w") as f:
        f.write("v1")


class DataFolderTakeBack(unittest.TestCase):
    def setUp(self):
        self.resolver = ksbox.FakeResolver()
        self.guard = ksbox.Guard(adapters=[])
        put_release(self.guard.data)

    def tearDown(self):
        try:
            if self.guard.proc is not None:
                self.assertEqual(self.guard.stop(), 0)
        finally:
            self.guard.close()
            self.resolver.close()

    def test_hard_linked_kept_files_keep_their_contents_and_the_pc_stays_linked(self):
        beside = os.path.join(self.guard.tmp, "beside")
        os.makedirs(beside)
        config = json.dumps({"apiUrl": "https://127.0.0.1:9/", "deviceToken": "ksd_prueba",
                             "deviceId": 5}, indent=2)
        events = "".join(json.dumps({"uid": "win-%024x" % n, "type": "blocked",
                                     "category": "explicito", "domain": "malo.test",
                                     "occurredAt": "2026-01-0%dT10:00:00-05:00" % n}) + "\n"
                         for n in (1, 2))
        contents = {"config.json": config, "events.jsonl": events}
        for name, text in contents.items():
            outside = os.path.join(beside, name)
            with open(outside, "w") as f:
                f.write(text)
            os.chmod(outside, 0o644)
            os.link(outside, os.path.join(self.guard.data, name))

        self.guard.start()

        for name, text in contents.items():
            inside = os.path.join(self.guard.data, name)
            outside = os.path.join(beside, name)
            mine, theirs = os.lstat(inside), os.lstat(outside)
            self.assertNotEqual(mine.st_ino, theirs.st_ino, name)
            self.assertEqual((mine.st_nlink, stat.S_IMODE(mine.st_mode)), (1, 0o600), name)
            self.assertEqual((theirs.st_nlink, stat.S_IMODE(theirs.st_mode)), (1, 0o644), name)
            with open(outside) as f:
                self.assertEqual(f.read(), text, name)
        self.assertEqual(self.guard.read("config.json"), config)
        self.assertEqual([e["uid"] for e in self.guard.events()],
                         ["win-%024x" % 1, "win-%024x" % 2])
        status = self.guard.status()
        self.assertEqual((status["configured"], status["deviceId"]), (True, 5))
        self.assertNotIn("carpeta de datos", self.guard.stderr_text())

    def test_an_entry_that_cannot_be_removed_never_keeps_the_filter_off(self):
        listas = os.path.join(self.guard.data, "listas")
        os.chmod(listas, 0o700)
        os.symlink(os.path.join(self.guard.tmp, "standin"), os.path.join(listas, "otra"))
        if subprocess.run(["chattr", "+i", listas], capture_output=True).returncode != 0:
            self.skipTest("this file system has no immutable flag")
        held = threading.Event()
        FEED["fake"].on_request("/manifest.json", lambda _request: held.wait(60))
        try:
            self.guard.start()
            # The first tick's list sync waits at the feed: the status still holds what the
            # start-up left there.
            self.guard.wait_for(lambda: FEED["fake"].requests("/manifest.json"),
                                 "the first list sync", 20)
            error = ("no se pudo asegurar la carpeta de datos: listas/otra: "
                     "Operation not permitted (os error 1)")
            self.assertEqual(self.guard.status()["lastError"], "datos: " + error)
            self.assertIn("[korin-selden] " + error + "\n", self.guard.stderr_text())
            self.assertEqual(ksbox.dig("sub.malo.test")[1], [("sub.malo.test.", 60, "A", "0.0.0.0")])
            self.assertTrue(os.path.islink(os.path.join(listas, "otra")))
        finally:
            held.set()
            FEED["fake"].on_request("/manifest.json", None)
            subprocess.run(["chattr", "-i", listas], capture_output=True)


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
