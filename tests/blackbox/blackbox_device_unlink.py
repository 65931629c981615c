#!/usr/bin/env python3
"""Black-box run of korin-selden-guard inside a private network namespace: a PC linked from the
start whose device was removed on the server. The device API answers 401; the service deletes
config.json, reports itself unlinked, sends nothing more to the device API, keeps the events it
could not upload, and goes on filtering with its last policy and lists.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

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
    root = tempfile.mkdtemp(prefix="ks-bb-unlink-")
    try:
        run(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def run(root):
    tls = netjobs_netns.setup(root)
    resolver = fake_resolver.FakeResolver(("1.1.1.3", "1.0.0.3"))
    releases = os.path.join(root, "feed")
    feed, _, _ = netjobs_fake.serve("127.0.0.1", 443, serve_dir=releases, tls=tls)
    feed.script("/manifest.json", {"body": netjobs_fake.write_release(
        releases, "v1", {"explicito": ["malo.test"]})})
    device, device_server, _ = netjobs_fake.serve("127.0.0.1", 0, tls=tls)
    for path in ("/v1/device/policy", "/v1/device/heartbeat", "/v1/device/events"):
        device.script(path, {"status": 401, "body": '{"error":"unauthorized"}'})

    data = os.path.join(root, "datos")
    os.makedirs(data, mode=0o700)
    with open(os.path.join(data, "config.json"), "w") as f:
        json.dump({"apiUrl": "https://127.0.0.1:%d" % device_server.server_address[1],
                   "deviceToken": "ksd_retirado", "deviceId": 5,
                   "listsUrl": "https://" + netjobs_netns.FEED_HOST}, f)
    with open(os.path.join(data, "state.json"), "w") as f:
        json.dump({"policy": {"version": 8, "level": 3, "allowlist": ["bien.malo.test"]}}, f)
    old_event = ('{"uid":"win-000000000000000000000001","type":"tamper_dns_changed",'
                 '"occurredAt":"2026-12-13T09:00:00Z"}\n')
    with open(os.path.join(data, "events.jsonl"), "w") as f:
        f.write(old_event)

    env = dict(os.environ, KS_DATA_DIR=data, KS_STANDIN_ROOT=os.path.join(root, "standin"))
    log = open(os.path.join(root, "guard.log"), "w")
    guard = subprocess.Popen([GUARD, "run"], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        wait_for("el desenlace", lambda: (status() or {}).get("configured") is False)
        wait_for("la subida rechazada", lambda: device.requests("/v1/device/events"))
        s = status()
        assert s["deviceId"] is None, s
        assert s["policyVersion"] == 8 and s["level"] == 3, s
        assert s["listVersion"] == "v1", s
        assert not os.path.exists(os.path.join(data, "config.json"))
        with open(os.path.join(data, "events.jsonl")) as f:
            assert f.read().startswith(old_event)

        # Filtering goes on with the last policy and lists.
        assert dig("sub.malo.test") == "0.0.0.0", dig("sub.malo.test")
        assert dig("bien.malo.test").startswith("10.0.0."), dig("bien.malo.test")

        # One tick's three requests, each refused; nothing more while unlinked.
        calls = [r["path"] for r in device.requests()]
        assert calls == ["/v1/device/policy", "/v1/device/heartbeat", "/v1/device/events"], calls
        log.flush()
        with open(os.path.join(root, "guard.log")) as f:
            assert "ksd_retirado" not in f.read()
        assert "ksd_retirado" not in json.dumps(status())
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
