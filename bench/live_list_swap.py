#!/usr/bin/env python3
"""Live list sync under steady DNS load, side by side with the figures of a resolver reload.

Inside a private network namespace: korin-selden-guard serves DNS while dnsperf sends a steady
rate of queries for blocked names; a pairing then wakes the worker, whose list sync downloads a
new release of N names from a local HTTPS feed, checks it, writes it, builds the new sets and
swaps them in. Prints, per second of the dnsperf run, the answers received, and then the seconds
in which answers stalled, the queries left unanswered (the target is none) and how long the
sync took.

Run by hand (root):  python3 bench/live_list_swap.py KS_GUARD_BIN [names] [qps]
"""

import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(os.path.dirname(HERE), "tests")
sys.path.insert(0, os.path.join(TESTS, "fakes"))
sys.path.insert(0, os.path.join(TESTS, "blackbox", "lib"))

import fake_resolver  # noqa: E402
import netjobs_fake  # noqa: E402
import netjobs_netns  # noqa: E402

netjobs_netns.reexec_in_namespace("KS_BENCH_NETNS")

API = netjobs_netns.API
status = netjobs_netns.local_status


def wait_for(check, seconds=600):
    try:
        return bool(netjobs_netns.wait_until("", check, seconds, step=0.05))
    except AssertionError:
        return False


def main():
    guard_bin = sys.argv[1] if len(sys.argv) > 1 else os.environ["KS_GUARD_BIN"]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    qps = int(sys.argv[3]) if len(sys.argv) > 3 else 20_000
    root = tempfile.mkdtemp(prefix="ks-bench-swap-")
    try:
        run(root, guard_bin, count, qps)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def run(root, guard_bin, count, qps):
    tls = netjobs_netns.setup(root)

    names = ["n%d.bloqueado.test" % i for i in range(count)]
    releases = os.path.join(root, "feed")
    # The names go to the ads list, which is blocked (the default policy blocks ads) but never
    # reported, so the run measures answering and swapping, not the event writer. The next
    # release holds the same names and a few more: every query stays blocked, so any answer
    # missing during the swap is the swap's doing, not the upstream's.
    first = netjobs_fake.write_release(releases, "v1", {"explicito": ["malo.test"],
                                                        "anuncios": names})
    second = netjobs_fake.write_release(releases, "v2", {"explicito": ["malo.test"],
                                                         "anuncios": names + [
        "extra%d.bloqueado.test" % i for i in range(1000)]})
    queries = os.path.join(root, "queries.txt")
    with open(queries, "w") as f:
        for name in random.Random(7).sample(names, min(count, 50_000)):
            f.write(name + " A\n")

    resolver = fake_resolver.FakeResolver(("1.1.1.3", "1.0.0.3"))
    feed, _, _ = netjobs_fake.serve("127.0.0.1", 443, serve_dir=releases, tls=tls)
    device, device_server, _ = netjobs_fake.serve("127.0.0.1", 0, tls=tls)
    for path in ("/v1/device/policy", "/v1/device/heartbeat", "/v1/device/events"):
        device.script(path, {"body": '{"policy":{}}' if "policy" in path else "{}"})
    feed.script("/manifest.json", {"body": first})

    env = dict(os.environ, KS_DATA_DIR=os.path.join(root, "datos"),
               KS_STANDIN_ROOT=os.path.join(root, "standin"))
    log = open(os.path.join(root, "guard.log"), "w")
    guard = subprocess.Popen([guard_bin, "run"], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        if not wait_for(lambda: (status() or {}).get("listVersion") == "v1"):
            raise SystemExit("the first release never went into force")
        feed.script("/manifest.json", {"body": second})
        seconds = 40
        perf = subprocess.Popen(["dnsperf", "-s", "127.0.0.1", "-p", "53", "-d", queries,
                                 "-l", str(seconds), "-Q", str(qps), "-c", "4", "-T", "2",
                                 "-t", "1", "-S", "1"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        time.sleep(10)
        body = json.dumps({"apiUrl": "https://127.0.0.1:%d" % device_server.server_address[1],
                           "deviceToken": "ksd_bench", "deviceId": 1})
        req = urllib.request.Request(API + "/configure", data=body.encode(), method="POST",
                                     headers={"Content-Type": "application/json",
                                              "Origin": "korin://localhost"})
        started = time.monotonic()
        urllib.request.urlopen(req, timeout=5).read()
        swapped = wait_for(lambda: (status() or {}).get("listVersion") == "v2")
        sync_seconds = time.monotonic() - started
        out, _ = perf.communicate()
    finally:
        netjobs_netns.stop_guard(guard, 60)
        resolver.close()
        log.close()

    # dnsperf -S 1 prints one "<time>: <answers per second>" line per interval.
    rates = [float(m.group(1)) for m in re.finditer(r"^\s*[\d.]+: ([\d.]+)", out, re.M)]
    lost = re.search(r"Queries lost:\s+(\d+)", out)
    median = sorted(rates)[len(rates) // 2] if rates else 0
    # A stall shows as a second far below the run's own median rate; lost queries are the ones
    # that got no answer within dnsperf's 1-second limit.
    stalls = [i + 1 for i, r in enumerate(rates) if r < median * 0.5]
    print("names: %d, offered rate: %d queries/s" % (count, qps))
    print("answers per second: " + " ".join("%.0f" % r for r in rates))
    print("median answers per second: %.0f" % median)
    print("queries unanswered (lost): %s" % (lost.group(1) if lost else "?"))
    print("seconds below half the median (stalls): %d %s" % (len(stalls), stalls))
    print("pairing sent at second 10; new release in force %.1f s later%s"
          % (sync_seconds, "" if swapped else " (never swapped)"))
    print("reference: Unbound's reload leaves about 4 s unanswered at 1M names")


if __name__ == "__main__":
    main()
