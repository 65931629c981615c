#!/usr/bin/env bash
# Side-by-side DNS benchmark (run by hand, not in CI): dnsperf against korin-selden-guard's
# listeners and against Unbound blocking the same generated list, both confined to the same cores
# with the same thread count, inside a private network namespace so no query leaves the machine.
#
#   bash bench/dns_side_by_side.sh            # list sizes 0, 100000 and 1000000
#   SIZES="0 100000" ROUNDS=3 SECONDS_PER_RUN=5 THREADS=2 bash bench/dns_side_by_side.sh
#   THREADS=4 SERVER_CPUS=0-3 LOAD_CPUS=4-7 SAMPLE=100000 LIVE_SWAP=0 bash bench/dns_side_by_side.sh
#
# THREADS is Unbound's thread count and the number of cores both servers are confined to
# (SERVER_CPUS, default the first THREADS cores; ours runs one thread per usable core); dnsperf
# runs on LOAD_CPUS (default the other cores) with one thread per core, CLIENTS source ports (64)
# and OUTSTANDING queries in flight (200). Each mix queries SAMPLE distinct names (100000):
# blocked names as listed, the same with two random extra labels in front, and the safe-search
# names. Prints, per list size and query mix, the median over interleaved rounds of the ratio
# ours/Unbound of queries per second, with the range over the rounds and each server's CPU use;
# each server's resident memory (VmRSS) before and after the load, with its peak (VmHWM); and the
# time from start until the first blocked answer. First, unless LIVE_SWAP=0, a live list sync of
# SWAP_NAMES names (1000000) under a steady SWAP_QPS queries per second (20000): the seconds in
# which answers stalled and the queries left unanswered (bench/live_list_swap.py). Run as root.
source "$(dirname "$0")/lib/build_guard.sh"
if [ "${LIVE_SWAP:-1}" = 1 ]; then
  # In a private network and mount namespace of its own (it mounts a test CA and /etc/hosts).
  python3 "$here/bench/live_list_swap.py" "$KS_GUARD_BIN" "${SWAP_NAMES:-1000000}" \
    "${SWAP_QPS:-20000}"
fi
exec python3 "$here/bench/lib/side_by_side.py"
