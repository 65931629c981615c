"""The side-by-side DNS benchmark's driver; run by dns_side_by_side.sh inside a private network."""

import os
import random
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

GUARD = os.environ["KS_GUARD_BIN"]
sys.path.insert(0, os.path.dirname(os.environ["KS_RESOLVER"]))
import ksbox  # noqa: E402
from dns_bench import memory, query_packet, stop  # noqa: E402
from fake_resolver import FakeResolver  # noqa: E402

SIZES = [int(s) for s in os.environ.get("SIZES", "0 100000 1000000").split()]
ROUNDS = int(os.environ.get("ROUNDS", "3"))
SECONDS_PER_RUN = int(os.environ.get("SECONDS_PER_RUN", "5"))
THREADS = int(os.environ.get("THREADS", "2"))
SAMPLE = int(os.environ.get("SAMPLE", "100000"))
CPUS = os.environ.get("SERVER_CPUS", f"0-{THREADS - 1}")
LOAD_CPUS = os.environ.get("LOAD_CPUS", f"{THREADS}-{os.cpu_count() - 1}")
# Many clients, so that the kernel's spread of source ports over each server's sockets
# (SO_REUSEPORT) leaves no server thread idle, and few enough queries in flight that none is
# dropped by a full receive buffer: a lost query holds its slot for the whole time-out and would
# decide the rate instead of the server.
CLIENTS = int(os.environ.get("CLIENTS", "64"))
OUTSTANDING = int(os.environ.get("OUTSTANDING", "200"))
OURS = "127.0.0.1"
UNBOUND = "127.0.0.2"
SAFE_SEARCH = ["www.google.com", "google.com", "www.youtube.com", "m.youtube.com", "www.bing.com",
               "bing.com", "duckduckgo.com", "www.duckduckgo.com"]
SAFE_ADDRESS = "216.239.38.120"


def make_names(n):
    rnd = random.Random(42)
    return [f"{rnd.getrandbits(40):010x}-{i}.{rnd.choice(['com', 'net', 'org', 'xyz'])}"
            for i in range(n)]


def first_blocked_answer(server, name, started, limit=300):
    """Seconds from `started` until `server` answers `name` with 0.0.0.0."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.01)
    packet = query_packet(name)
    while time.monotonic() - started < limit:
        try:
            s.sendto(packet, (server, 53))
            reply = s.recv(4096)
            if reply[-4:] == b"\0\0\0\0" and struct.unpack("!H", reply[6:8])[0] > 0:
                return time.monotonic() - started
        except OSError:
            time.sleep(0.01)
    return float("nan")


def cpu_count(cpus):
    n = 0
    for part in cpus.split(","):
        lo, _, hi = part.partition("-")
        n += int(hi or lo) - int(lo) + 1
    return n


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def dnsperf(server, pid, query_file):
    """Queries per second, queries lost and the server's CPU use (1.0 = one core) of one run."""
    cmd = ["taskset", "-c", LOAD_CPUS, "dnsperf", "-s", server, "-p", "53", "-d", query_file,
           "-l", str(SECONDS_PER_RUN), "-c", str(CLIENTS), "-T", str(cpu_count(LOAD_CPUS)),
           "-q", str(OUTSTANDING), "-t", "2"]
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    busy = (cpu_seconds(pid) - cpu0) / (time.monotonic() - t0)
    m = re.search(r"Queries per second:\s+([\d.]+)", out)
    lost = re.search(r"Queries lost:\s+(\d+)", out)
    return float(m.group(1)) if m else 0.0, int(lost.group(1)) if lost else -1, busy


def start_ours(work, names):
    data = os.path.join(work, "ours-data")
    ksbox.write_lists(data, {"explicito": names}, "bench", compresslevel=1)
    env = dict(os.environ, KS_DATA_DIR=data, KS_STANDIN_ROOT=os.path.join(work, "standin"))
    started = time.monotonic()
    proc = subprocess.Popen(["taskset", "-c", CPUS, GUARD, "run"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc, started


def start_unbound(work, names):
    conf = os.path.join(work, "unbound.conf")
    with open(os.path.join(work, "blocklist.conf"), "w") as f:
        for n in names:
            f.write(f'local-zone: "{n}." always_null\n')
        for n in SAFE_SEARCH:
            f.write(f'local-zone: "{n}." redirect\nlocal-data: "{n}. 300 IN A {SAFE_ADDRESS}"\n')
    with open(conf, "w") as f:
        f.write(f"""server:
  num-threads: {THREADS}
  interface: {UNBOUND}
  port: 53
  do-ip6: no
  access-control: 127.0.0.0/8 allow
  username: ""
  chroot: ""
  directory: "{work}"
  pidfile: ""
  use-syslog: no
  logfile: ""
  verbosity: 0
  module-config: "iterator"
  do-not-query-localhost: no
  so-reuseport: yes
  include: "{work}/blocklist.conf"
forward-zone:
  name: "."
  forward-addr: 1.1.1.3@53
""")
    started = time.monotonic()
    proc = subprocess.Popen(["taskset", "-c", CPUS, "unbound", "-d", "-c", conf],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc, started


def main():
    resolver = FakeResolver(("1.1.1.3", "1.0.0.3"))
    print(f"threads {THREADS} on cpus {CPUS}; load on cpus {LOAD_CPUS} ({CLIENTS} clients, "
          f"{OUTSTANDING} queries in flight); {ROUNDS} rounds of {SECONDS_PER_RUN} s per mix; "
          f"{SAMPLE} distinct names per mix", flush=True)
    rows = []
    try:
        for size in SIZES:
            work = tempfile.mkdtemp(prefix="ks-bench-")
            try:
                names = make_names(size)
                rnd = random.Random(7)
                sample = rnd.sample(names, min(len(names), SAMPLE)) if names else []
                mixes = {}
                if sample:
                    mixes["blocked exact"] = [f"{n} A" for n in sample]
                    # Distinct names: two extra labels, random per name, in front of each.
                    mixes["blocked subdomain"] = [
                        f"{rnd.getrandbits(24):06x}.w{rnd.getrandbits(16):x}.{n} A"
                        for n in sample]
                mixes["safe search"] = [f"{n} A" for n in SAFE_SEARCH] * 1000
                files = {}
                for mix, lines in mixes.items():
                    path = os.path.join(work, mix.replace(" ", "_") + ".txt")
                    with open(path, "w") as f:
                        f.write("\n".join(lines) + "\n")
                    files[mix] = path

                ours, ours_t0 = start_ours(work, names)
                unbound, unbound_t0 = start_unbound(work, names)
                probe = names[0] if names else None
                first = {}
                for label, server, t0 in (("ours", OURS, ours_t0), ("unbound", UNBOUND, unbound_t0)):
                    first[label] = (first_blocked_answer(server, probe, t0) if probe else None)
                if not probe:
                    time.sleep(2)
                # Warm the safe-search caches of both before measuring.
                for server in (OURS, UNBOUND):
                    for n in SAFE_SEARCH:
                        subprocess.run(["dig", "+short", "+tries=1", "+time=8", f"@{server}", n],
                                       capture_output=True)
                mem_before = (memory(ours.pid), memory(unbound.pid))
                for mix, path in files.items():
                    ratios, qps_o, qps_u, lost, busy_o, busy_u = [], [], [], [], [], []
                    for _ in range(ROUNDS):
                        o, lost_o, b_o = dnsperf(OURS, ours.pid, path)
                        u, lost_u, b_u = dnsperf(UNBOUND, unbound.pid, path)
                        lost.append((lost_o, lost_u))
                        qps_o.append(o)
                        qps_u.append(u)
                        busy_o.append(b_o)
                        busy_u.append(b_u)
                        ratios.append(o / u if u else float("nan"))
                    rows.append((size, mix, statistics.median(ratios), statistics.median(qps_o),
                                 statistics.median(qps_u)))
                    print(f"size {size:>8}  {mix:<18} ratio ours/unbound {rows[-1][2]:6.2f} "
                          f"(rounds {min(ratios):.2f}-{max(ratios):.2f}; ours {rows[-1][3]:7.0f} "
                          f"q/s at {statistics.median(busy_o):.1f} cores, unbound "
                          f"{rows[-1][4]:7.0f} q/s at {statistics.median(busy_u):.1f} cores; lost "
                          f"per round {lost})",
                          flush=True)
                mo, mu = memory(ours.pid), memory(unbound.pid)
                fo = "n/a" if first["ours"] is None else f"{first['ours']:.2f} s"
                fu = "n/a" if first["unbound"] is None else f"{first['unbound']:.2f} s"
                bo, bu = mem_before
                print(f"size {size:>8}  memory before the load: ours VmRSS {bo['VmRSS']} MiB; "
                      f"unbound VmRSS {bu['VmRSS']} MiB", flush=True)
                print(f"size {size:>8}  memory after the load: ours VmRSS {mo['VmRSS']} MiB VmHWM "
                      f"{mo['VmHWM']} MiB; unbound VmRSS {mu['VmRSS']} MiB VmHWM {mu['VmHWM']} MiB",
                      flush=True)
                print(f"size {size:>8}  first blocked answer after start: ours {fo}, "
                      f"unbound {fu}", flush=True)
                stop(ours)
                stop(unbound)
            finally:
                shutil.rmtree(work, ignore_errors=True)
    finally:
        resolver.close()


if __name__ == "__main__":
    ksbox.enter_private_network()
    main()
