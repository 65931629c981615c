# Shared by the DNS benchmarks: builds the service unless KS_GUARD_BIN names one, then runs a
# Python driver in a private network namespace with loopback up and the resolver's fixed addresses
# (1.1.1.3 and 1.0.0.3) on it, so no query leaves the machine. Source it, then call
# run_in_private_network <driver.py>.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$here"

if [ -z "${KS_GUARD_BIN:-}" ]; then
  bash scripts/setup
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target korin-selden-guard
  export KS_GUARD_BIN="$here/build/release/service/korin-selden-guard"
fi
export KS_RESOLVER="$here/tests/blackbox/lib/fake_resolver.py"

run_in_private_network() {
  exec unshare -n -- bash -c '
    set -euo pipefail
    ip link set lo up
    ip addr add 1.1.1.3/32 dev lo
    ip addr add 1.0.0.3/32 dev lo
    ip -6 addr show dev lo | grep -q "inet6 ::1/" || ip -6 addr add ::1/128 dev lo
    exec python3 "$1"
  ' bash "$1"
}
