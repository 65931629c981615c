#!/usr/bin/env python3
"""Black-box run of korin-selden-guard inside a private network namespace.

A new list release goes into force in the running filter without a restart, as DNS answers
show, and a pairing through POST /configure runs every network job at once: the list sync
(which finds the feed's next release), the policy sync, the heartbeat and the event upload.

The list feed is served at its real address (https://listas.korinselden.app, mapped to
127.0.0.1 by a private /etc/hosts) and the device API on 127.0.0.1; both use a CA made at test
time, trusted through a private copy of the system's certificate folder mounted over it. Only
this namespace sees these mounts; the program is unchanged.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.environ.get("KS_TESTS_DIR", os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TESTS, "fakes"))
sys.path.insert(0, os.path.join(HERE, "lib"))

import fake_resolver  # noqa: E402
import netjobs_fake  # noqa: E402
import netjobs_netns  # noqa: E402

# Nothing below may run outside a private network and mount namespace.
netjobs_netns.reexec_in_namespace("KS_NETJOBS_NETNS")

GUARD = os.environ["KS_GUARD_BIN"]
API = netjobs_netns.API
status = netjobs_netns.local_status
wait_for = netjobs_netns.wait_until
dig = netjobs_netns.dig_short


def main():
    root = tempfile.mkdtemp(prefix="ks-bb-listsync-")
    try:
        run(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def run(root):
    tls = netjobs_netns.setup(root)
    resolver = fake_resolver.FakeResolver(("1.1.1.3", "1.0.0.3"))
    releases = os.path.join(root, "feed")
    feed, _, _ = netjobs_fake.serve("127.0.0.1", 443, serve_dir=releases, tls=tls)
    device, device_server, _ = netjobs_fake.serve("127.0.0.1", 0, tls=tls)
    device_url = "https://127.0.0.1:%d/" % device_server.server_address[1]

    feed.script("/manifest.json", {"body": netjobs_fake.write_release(
        releases, "v1", {"explicito": ["malo.test"], "permitidos": ["bueno.test"]})})

    data = os.path.join(root, "datos")
    env = dict(os.environ, KS_DATA_DIR=data, KS_STANDIN_ROOT=os.path.join(root, "standin"))
    log = open(os.path.join(root, "guard.log"), "w")
    guard = subprocess.Popen([GUARD, "run"], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        # Unlinked: the first tick comes at once and fetches the first release.
        wait_for("la primera versión", lambda: (status() or {}).get("listVersion") == "v1")
        assert dig("sub.malo.test") == "0.0.0.0", dig("sub.malo.test")
        assert dig("peor.test").startswith("10.0.0."), dig("peor.test")
        assert status()["configured"] is False
        assert not device.requests(), "nothing goes to the device API while unlinked"

        # The feed publishes the next release; a pairing wakes the worker at once.
        feed.script("/manifest.json", {"body": netjobs_fake.write_release(
            releases, "v2", {"explicito": ["peor.test"]})})
        device.script("/v1/device/policy", {"body": '{"policy":{"version":2,"level":2}}'})
        device.script("/v1/device/heartbeat", {"body": '{"policyVersion":2,"listVersion":"v2"}'})
        device.script("/v1/device/events", {"body": "{}"})
        body = json.dumps({"apiUrl": device_url, "deviceToken": "ksd_prueba", "deviceId": 9})
        req = urllib.request.Request(API + "/configure", data=body.encode(), method="POST",
                                     headers={"Content-Type": "application/json",
                                              "Origin": "korin://localhost"})
        with urllib.request.urlopen(req, timeout=5) as r:
            assert r.status == 200

        s = wait_for("el latido tras el enlace",
                     lambda: (lambda s: s if s and s.get("lastHeartbeatAt") else None)(status()))
        wait_for("la subida de eventos", lambda: device.requests("/v1/device/events"))
        s = status()
        assert s["configured"] is True and s["deviceId"] == 9, s
        assert s["listVersion"] == "v2" and s["listEntries"] == 1, s
        assert s["policyVersion"] == 2 and s["level"] == 2, s
        assert s["lastError"] is None, s

        # The swap is live: the same running filter now answers from the new release.
        assert dig("peor.test") == "0.0.0.0", dig("peor.test")
        assert dig("sub.malo.test").startswith("10.0.0."), dig("sub.malo.test")

        # Every job ran on that one tick, in order, each carrying the device token.
        calls = [(r["method"], r["target"]) for r in device.requests()]
        assert calls[:3] == [("GET", "/v1/device/policy?since=0"),
                             ("POST", "/v1/device/heartbeat"),
                             ("POST", "/v1/device/events")], calls
        for r in device.requests():
            assert ("authorization", "Device ksd_prueba") in [
                (k.lower(), v) for k, v in r["headers"]], r["headers"]
        heartbeat = json.loads(device.requests("/v1/device/heartbeat")[0]["body"])
        assert heartbeat == {"appVersion": "windows-0.7.0", "listVersion": "v2",
                             "policyVersion": 2, "protection": {"service": True}}, heartbeat
        uploaded = json.loads(device.requests("/v1/device/events")[0]["body"])["events"]
        assert any(e.get("domain") == "sub.malo.test" for e in uploaded), uploaded
        with open(os.path.join(data, "listas", "version.txt")) as f:
            assert f.read() == "v2"
        assert feed.requests()[-1]["path"] == "/v2/permitidos.txt.gz"
    except BaseException:
        log.flush()
        with open(os.path.join(root, "guard.log")) as f:
            sys.stderr.write(f.read())
        raise
    finally:
        netjobs_netns.stop_guard(guard, 30)
        resolver.close()
        log.close()
    print("ok")


if __name__ == "__main__":
    main()
