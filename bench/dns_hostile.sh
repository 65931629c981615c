#!/usr/bin/env bash
# Hostile-load DNS benchmark (run by hand, not in CI): korin-selden-guard with DNS over HTTPS
# refused and the UDP fallback answering, under a steady forwarded load, a flood of malformed
# datagrams and then a flood of distinct blocked names, inside a private network namespace so no
# query leaves the machine.
#
#   bash bench/dns_hostile.sh
#   RATE=2000 SECONDS_PER_RUN=10 FLOOD=20000 SERVER_CPUS=0-3 LOAD_CPUS=4-7 \
#     BLOCK_FLOOD_SECONDS=60 bash bench/dns_hostile.sh
#
# Prints answered, SERVFAIL and lost queries with p50/p99 latency, the service's resident memory
# before and after, and under the block flood its memory every 10 s and the events written.
# Run as root.
source "$(dirname "$0")/lib/build_guard.sh"
exec python3 "$here/bench/lib/hostile_load.py"
