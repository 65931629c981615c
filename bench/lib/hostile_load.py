"""The hostile-load DNS benchmark's driver; run by dns_hostile.sh inside a private network.

The fake resolver answers UDP on 1.1.1.3:53 and 1.0.0.3:53 while nothing listens on port 443,
so every DNS-over-HTTPS connect is refused (a network that blocks it). Measures:
  1. forwarded queries at RATE per second for SECONDS: answered, SERVFAIL, lost, p50/p99
     latency and the service's resident memory before and after;
  2. 50 valid queries (blocked and forwarded) alone, then during a flood of FLOOD malformed
     datagrams: answered within 8 s and their latency;
  3. a flood of distinct blocked names for BLOCK_FLOOD_SECONDS (dnsperf as fast as the service
     answers, on LOAD_CPUS): the resident memory every 10 s against its size after the first
     10 s (warmed up), and the blocked events written against the distinct names answered.
"""

import os
import random
import re
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

GUARD = os.environ["KS_GUARD_BIN"]
sys.path.insert(0, os.path.dirname(os.environ["KS_RESOLVER"]))
import ksbox  # noqa: E402
from dns_bench import memory, query_packet, stop  # noqa: E402
from fake_resolver import FakeResolver  # noqa: E402

RATE = int(os.environ.get("RATE", "2000"))
SECONDS = int(os.environ.get("SECONDS_PER_RUN", "10"))
FLOOD = int(os.environ.get("FLOOD", "20000"))
CPUS = os.environ.get("SERVER_CPUS", "0-3")
LOAD_CPUS = os.environ.get("LOAD_CPUS", "4-7")
BLOCK_FLOOD_SECONDS = int(os.environ.get("BLOCK_FLOOD_SECONDS", "60"))
BLOCK_FLOOD_NAMES = int(os.environ.get("BLOCK_FLOOD_NAMES", "4000000"))
BLOCKED = [f"blocked{i}.example.test" for i in range(1000)]


def rss(pid):
    return memory(pid)["VmRSS"]


def pct(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def exchange_many(queries, rate, limit):
    """Sends (name) queries paced at rate per second; returns {index: (latency, rcode)}."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    s.settimeout(0.2)
    sent_at = {}
    got = {}
    done = threading.Event()

    def receive():
        while not done.is_set():
            try:
                reply = s.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            qid = struct.unpack("!H", reply[:2])[0]
            if qid in sent_at and qid not in got:
                got[qid] = (time.monotonic() - sent_at[qid], reply[3] & 0x0F)

    t = threading.Thread(target=receive, daemon=True)
    t.start()
    start = time.monotonic()
    for i, name in enumerate(queries):
        due = start + i / rate
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        sent_at[i] = time.monotonic()
        s.sendto(query_packet(name, i), ("127.0.0.1", 53))
    deadline = time.monotonic() + limit
    while len(got) < len(queries) and time.monotonic() < deadline:
        time.sleep(0.05)
    done.set()
    t.join()
    s.close()
    return got, time.monotonic() - start


def report(label, queries, got, elapsed):
    lat = [v[0] for v in got.values()]
    servfail = sum(1 for v in got.values() if v[1] == 2)
    print(f"{label}: sent {len(queries)}, answered {len(got) - servfail}, SERVFAIL {servfail}, "
          f"lost {len(queries) - len(got)}; p50 {pct(lat, 0.5) * 1000:.1f} ms, "
          f"p99 {pct(lat, 0.99) * 1000:.1f} ms, max {max(lat or [0]) * 1000:.1f} ms; "
          f"{len(got) / elapsed:.0f} answers/s", flush=True)
    slow = sorted(i for i, v in got.items() if v[0] > 1.0)
    if slow:
        print(f"  {len(slow)} answers took over 1 s (queries {slow[0]} to {slow[-1]})", flush=True)


def flood(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rnd = random.Random(3)
    for i in range(count):
        s.sendto(bytes(rnd.getrandbits(8) for _ in range(1 + i % 11)), ("127.0.0.1", 53))
    s.close()


def count_lines(path):
    try:
        with open(path, "rb") as f:
            return sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
    except FileNotFoundError:
        return 0


def block_flood(pid, work, events_file):
    """Distinct blocked names as fast as the service answers them, for BLOCK_FLOOD_SECONDS."""
    query_file = os.path.join(work, "block_flood.txt")
    with open(query_file, "w") as f:
        for i in range(BLOCK_FLOOD_NAMES):
            f.write(f"{i:x}.{BLOCKED[i % len(BLOCKED)]} A\n")
    events_before = count_lines(events_file)
    perf = subprocess.Popen(
        ["taskset", "-c", LOAD_CPUS, "dnsperf", "-s", "127.0.0.1", "-d", query_file, "-l",
         str(BLOCK_FLOOD_SECONDS), "-c", "64", "-T", "4", "-q", "200", "-t", "2"],
        stdout=subprocess.PIPE, text=True)
    start = time.monotonic()
    samples = []
    for t in range(10, BLOCK_FLOOD_SECONDS + 1, 10):
        time.sleep(max(0.0, start + t - time.monotonic()))
        samples.append((t, rss(pid)))
    out = perf.communicate()[0]
    completed = int(re.search(r"Queries completed:\s+(\d+)", out).group(1))
    qps = float(re.search(r"Queries per second:\s+([\d.]+)", out).group(1))
    # The writer drains what is queued; wait until the file stops growing.
    written, settled = -1, time.monotonic()
    while time.monotonic() - settled < 2:
        now = count_lines(events_file) - events_before
        if now != written:
            written, settled = now, time.monotonic()
        time.sleep(0.2)
    warmed = samples[0][1]
    print(f"distinct blocked names for {BLOCK_FLOOD_SECONDS} s: {completed} answered "
          f"({qps:.0f}/s), {min(completed, BLOCK_FLOOD_NAMES)} of them distinct; "
          f"{written} blocked events written", flush=True)
    print("  memory VmRSS " + ", ".join(f"{m} MiB at {t} s" for t, m in samples) +
          f"; after {BLOCK_FLOOD_SECONDS} s {samples[-1][1] / warmed:.2f}x the warmed-up size", flush=True)


def main():
    resolver = FakeResolver(("1.1.1.3", "1.0.0.3"))
    work = tempfile.mkdtemp(prefix="ks-hostile-")
    data = os.path.join(work, "data")
    ksbox.write_lists(data, {"explicito": BLOCKED}, "bench")
    env = dict(os.environ, KS_DATA_DIR=data, KS_STANDIN_ROOT=os.path.join(work, "standin"))
    proc = subprocess.Popen(["taskset", "-c", CPUS, GUARD, "run"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        got = {}
        for _ in range(300):
            got, _ = exchange_many([BLOCKED[0]], 1, 0.1)
            if got:
                break
        print(f"DoH refused (nothing on 1.1.1.3:443), UDP fallback answering; server cpus {CPUS}",
              flush=True)
        # The first forwarded query finds the HTTPS endpoint refused; then the start-up settles.
        exchange_many(["warm.example.com"], 1, 8)
        time.sleep(float(os.environ.get("SETTLE", "3")))
        before = rss(proc.pid)
        names = [f"fwd{i}.r{random.getrandbits(20):05x}.example.com" for i in range(RATE * SECONDS)]
        got, elapsed = exchange_many(names, RATE, 8)
        report(f"forwarded at {RATE}/s for {SECONDS} s", names, got, elapsed)
        print(f"memory VmRSS before {before} MiB, after {rss(proc.pid)} MiB", flush=True)

        valid = [BLOCKED[i] if i % 2 else f"valid{i}.example.com" for i in range(50)]
        got, elapsed = exchange_many(valid, 50, 8)
        report("50 valid queries alone", valid, got, elapsed)
        flooder = threading.Thread(target=flood, args=(FLOOD,))
        flooder.start()
        got, elapsed = exchange_many(valid, 50, 8)
        flooder.join()
        report(f"50 valid queries during {FLOOD} malformed datagrams", valid, got, elapsed)
        print(f"memory VmRSS after the flood {rss(proc.pid)} MiB", flush=True)
        block_flood(proc.pid, work, os.path.join(data, "events.jsonl"))
    finally:
        stop(proc)
        resolver.close()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    ksbox.enter_private_network()
    main()
