#!/usr/bin/env bash
# Desktop start-up benchmark: time from launch to the first painted frame of the embedded
# interface (the window shows more than a blank colour), and the resident memory of the shell
# process itself (VmRSS and VmHWM, without WebKit's helper processes, which are shown apart).
#
#   bash bench/desktop_startup.sh [runs]      (KSD_APP overrides the program; default build/ci)
#
# Runs inside a private network namespace of its own, on its own Xvfb display. Frames are
# sampled with ImageMagick's `import`, so the figure is precise to about one sample interval,
# which is printed too.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
app=${KSD_APP:-$here/build/ci/desktop/korin-selden}
runs=${1:-7}
if [ "${KSD_BENCH_IN_NAMESPACE:-}" != 1 ]; then
  exec unshare -n -- env KSD_BENCH_IN_NAMESPACE=1 KSD_APP="$app" bash "$0" "$@"
fi
ip link set lo up
[ -x "$app" ] || { echo "no existe $app (compile antes)" >&2; exit 1; }

work=$(mktemp -d)
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
until [ -s "$work/display" ]; do sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 GDK_BACKEND=x11 NO_AT_BRIDGE=1

now_ms() { echo $(($(date +%s%N) / 1000000)); }
painted() { # window id -> true when it shows more than two colours
  local k
  k=$(import -window "$1" -format '%k' info: 2>/dev/null || echo 0)
  [ "${k:-0}" -gt 2 ]
}
kids_rss() { # total VmRSS (kB) of the direct children of a process
  local total=0 pid rss
  for pid in $(ps -o pid= --ppid "$1"); do
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${rss:-0}))
  done
  echo "$total"
}

printf '%-4s %10s %10s %10s %12s %14s\n' run paint_ms sample_ms rss_kB hwm_kB webkit_kB
times=()
for run in $(seq 1 "$runs"); do
  home="$work/home$run"
  mkdir -p "$home/run" && chmod 700 "$home/run"
  start=$(now_ms)
  HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
    XDG_CACHE_HOME=$home/cache "$app" >/dev/null 2>&1 &
  pid=$!
  win="" sample=0
  while :; do
    [ -n "$win" ] || win=$(xdotool search --onlyvisible --name '^Korin Selden$' 2>/dev/null | head -1 || true)
    before=$(now_ms)
    if [ -n "$win" ] && painted "$win"; then break; fi
    sample=$(($(now_ms) - before))
    if (($(now_ms) - start > 30000)); then echo "sin primer cuadro en 30 s" >&2; exit 1; fi
  done
  paint=$(($(now_ms) - start))
  sleep 1  # let the page settle before reading memory
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  printf '%-4s %10s %10s %10s %12s %14s\n' "$run" "$paint" "$sample" "$rss" "$hwm" "$(kids_rss "$pid")"
  times+=("$paint")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "mediana hasta el primer cuadro: ${median} ms (objetivo: menos de 1000 ms)"
