# Shared by the DNS benchmarks: builds the service unless KS_GUARD_BIN names one, and points the
# drivers at the black-box helpers (the fake resolver, ksbox), with which each driver enters a
# private network namespace of its own so no query leaves the machine. Source it.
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
