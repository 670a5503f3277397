#!/usr/bin/env bash
# Runs every benchmark of the control API and prints their figures.
#
#   bench/run_all.sh [--netns] [--native DIR] [--windows DIR] [--no-wine] [--quick]
#
#   --netns        run everything in a private network namespace (needs root), so that the
#                  server's fixed port 47890 cannot meet the black-box tests or another server
#   --native DIR   native build tree (default build/native)
#   --windows DIR  Windows build tree with helper_console.exe (default build/windows)
#   --no-wine      skip the runs under wine
#   --quick        fewer requests and rounds, a 256 MiB file: a smoke run, not figures to keep
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=$root/build/native
windows=$root/build/windows
wine=1
quick=0
netns=0
args=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --netns) netns=1 ;;
    --native) native=$(cd "$2" && pwd); shift ;;
    --windows) windows=$(cd "$2" && pwd); shift ;;
    --no-wine) wine=0 ;;
    --quick) quick=1 ;;
    *) echo "run_all.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

if [ $netns = 1 ] && [ -z "${BENCH_NETNS:-}" ]; then
  name=bench-$$
  ip netns add "$name"
  trap 'ip netns delete "$name"' EXIT
  ip netns exec "$name" ip link set lo up
  rest=()
  for a in "${args[@]}"; do [ "$a" = --netns ] || rest+=("$a"); done
  BENCH_NETNS=$name ip netns exec "$name" "$0" "${rest[@]}"
  exit $?
fi

cd "$root"
ping_args=()
h1_args=()
digest_args=()
spawn_args=()
flood_args=()
if [ $quick = 1 ]; then
  flood_args=(--scale 0.1)
  ping_args=(--requests 20000 --rounds 1)
  h1_args=(--requests 20000 --seconds 1 --rounds 1 --idle 2000)
  digest_args=(--size-mib 256 --rounds 1)
  spawn_args=(--rounds 10)
fi

echo "machine: $(nproc) logical CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(date +%F)"
echo
python3 bench/ping_bench.py --build "$native" "${ping_args[@]}"
echo
python3 bench/h1_bench.py --build "$native" "${h1_args[@]}"
echo
python3 bench/digest_bench.py --build "$native" "${digest_args[@]}"
echo
python3 bench/memory_bench.py --build "$native"
echo
python3 bench/spawn_bench.py --build "$native" "${spawn_args[@]}"
echo
# Debian's interpreter: the h2c flood uses python3-h2.
/usr/bin/python3 bench/flood_bench.py --build "$native" "${flood_args[@]}"

if [ $wine = 1 ]; then
  # A prefix of the benchmarks' own: wine creates sockets in its wineserver, so a wineserver
  # shared with the tests (and perhaps another network namespace) must not serve these runs.
  export WINEPREFIX=${WINEPREFIX:-$windows/wineprefix-bench} WINEDEBUG=-all
  unset DISPLAY
  [ -f "$WINEPREFIX/system.reg" ] || "$root/scripts/wine-run" wineboot >/dev/null 2>&1
  # Started here, so that it serves from this namespace; one that already runs for the prefix
  # is used as it is and left running.
  if wineserver -p 2>/dev/null; then trap 'wineserver -k || true' EXIT; fi
  echo
  python3 bench/ping_bench.py --wine --build "$windows" "${ping_args[@]}"
  echo
  python3 bench/digest_bench.py --wine --build "$windows" "${digest_args[@]}"
fi
