#!/usr/bin/env bash
# ./scripts/run as a user runs it, from a brand-new wine prefix: the service keeps serving with
# only run's keeper beside it, a start/stop cycle of the demonstration child works, status and
# stop tell the truth, a child outlives the service's stop, and a second run serves again.
# Binds 127.0.0.1:47890: run it in a private network namespace (scripts/netns).
# Usage: run_script_test.sh <built Windows tree> <prefix folder to create (removed at the end)>
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
tree=$1
prefix=$2
run="$root/scripts/run"
export QUILLMAR_WINEPREFIX=$prefix QUILLMAR_PREBUILT_TREE=$tree QUILLMAR_RUN_WAIT=3
unset WINEPREFIX DISPLAY
source "$root/scripts/lib/wineprefix.sh"
url=http://127.0.0.1:47890
demo=$(readlink -f "$tree/helper/demo_child/demo_child.exe")
demo_win=$(winpath "$demo")

# Everything in this prefix is the test's own: end what is left, then remove it.
squatter="" nowine=""
cleanup() {
  [ -z "$squatter" ] || kill "$squatter" 2>/dev/null
  [ -z "$nowine" ] || rm -rf "$nowine"
  "$run" stop >/dev/null 2>&1
  local pid
  for pid in $(prefix_pids "$prefix"); do kill -KILL "$pid" 2>/dev/null; done
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
  rm -rf "$prefix" "$prefix.run-state" "$prefix.run-log"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
ping_once() { curl -s --max-time 5 "$url/ping"; }
# "<code> <body>" of a POST
post() { curl -s --max-time 30 -o /tmp/run_script_body.$$ -w '%{http_code}' "$@" && echo " $(cat /tmp/run_script_body.$$)"; rm -f /tmp/run_script_body.$$; }
start_child() { post -H 'Content-Type: application/json' -d "{\"path\":\"${demo_win//\\/\\\\}\",\"arg\":\"x\"}" "$url/start"; }
# Names of the prefix's ordinary processes (wine's own background processes left out), sorted.
ordinary() {
  local pid
  for pid in $(prefix_pids "$prefix"); do
    case $(cat "/proc/$pid/comm" 2>/dev/null) in
      ''|services.exe|winedevice.exe|plugplay.exe|explorer.exe|rpcss.exe|svchost.exe|conhost.exe|wineserver*) ;;
      *) cat "/proc/$pid/comm" ;;
    esac
  done | sort | tr '\n' ' '
}
wait_until() {  # wait_until <tries, a tenth of a second apart> <command...>
  local n=$1; shift
  for _ in $(seq 1 "$n"); do "$@" && return 0; sleep 0.1; done
  "$@"
}
names() { local p; for p in $(prefix_pids "$prefix"); do echo -n "$(cat /proc/$p/comm 2>/dev/null) ($p) "; done; }
nothing_left() { [ -z "$(prefix_pids "$prefix")" ] && [ -z "$(wineserver_pid "$prefix")" ]; }
no_answer() { ! ping_once >/dev/null; }

cleanup
ping_once >/dev/null && fail "port 47890 answers before the test"

# Refusals say what to do and change nothing: no prefix, no state, nothing started.
nowine=$(mktemp -d)
find /usr/bin -mindepth 1 -maxdepth 1 ! -name 'wine*' -print0 | xargs -0 ln -s -t "$nowine"
python3 -c 'import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 47890)); s.listen(); time.sleep(120)' &
squatter=$!
wait_until 100 test -n "$(ss -ltnH 'sport = :47890')"
while IFS='|' read -r what path want; do
  out=$(PATH=$path "$run" 2>&1); rc=$?
  [ $rc -eq 1 ] || fail "$what: run gave $rc (want 1): $out"
  grep -qF -- "$want" <<<"$out" || fail "$what: run does not say '$want': $out"
  [ ! -e "$prefix" ] && [ ! -e "$prefix.run-state" ] || fail "$what: run changed something"
done <<CASES
port 47890 taken|$PATH|taken by another program: python3 (PID $squatter)
wine missing|$nowine:/usr/sbin|wine is missing: run ./scripts/setup
CASES
kill "$squatter"; wait "$squatter" 2>/dev/null; squatter=""

t0=$(date +%s)
out=$("$run" 2>&1) || fail "the first ./scripts/run from a new prefix failed: $out"
echo "$out"
digest=$(ping_once)
[[ $digest =~ ^[0-9a-f]{64}$ ]] || fail "no digest after run returned (got '$digest')"
echo "run_script: first /ping answered $(( $(date +%s) - t0 )) s after ./scripts/run began, from a new prefix"

# Only the service and the keeper: every wine command run used has exited.
only_service_and_keeper() { [ "$(ordinary)" = "helper.exe wine_keeper.exe " ]; }
wait_until 300 only_service_and_keeper ||
  fail "ordinary processes of the prefix besides run's keeper: $(ordinary)"
service_pid=$(for p in $(prefix_pids "$prefix"); do [ "$(cat /proc/$p/comm)" = helper.exe ] && echo "$p"; done)
sleep 30
[ "$(ping_once)" = "$digest" ] || fail "the service stopped answering within 30 s of ./scripts/run"
[ -d "/proc/$service_pid" ] || fail "the service process $service_pid is gone"

[ "$(start_child)" = "200 " ] || fail "POST /start of the demonstration child did not give 200 and an empty body"
[ "$(post -X POST "$url/stop")" = "200 " ] || fail "POST /stop did not give 200 and an empty body"

out=$("$run" status 2>&1); rc=$?
[ $rc -eq 0 ] || fail "run status gave $rc while serving: $out"
for want in "$digest" "$prefix" "PID $service_pid"; do
  grep -qF -- "$want" <<<"$out" || fail "run status does not show '$want': $out"
done

# A child the service started outlives the service's stop; run stop says so and ends only its own.
[ "$(start_child)" = "200 " ] || fail "the second POST /start failed"
child=$(for p in $(prefix_pids "$prefix"); do [ "$(cat /proc/$p/comm)" = demo_child.exe ] && echo "$p"; done)
[ -n "$child" ] || fail "no demo_child.exe process after /start"
out=$("$run" status 2>&1) || fail "run status failed with a child running: $out"
grep -qF "demo_child.exe (PID $child)" <<<"$out" || fail "run status does not list the child: $out"
# A second run would orphan the child (the new service's /stop would not end it): refused unless --restart.
out=$("$run" 2>&1); rc=$?
[ $rc -eq 1 ] || fail "a second run with a child running gave $rc (want 1): $out"
grep -qF "demo_child.exe (PID $child)" <<<"$out" && grep -q -- "--restart" <<<"$out" ||
  fail "the refused run does not name the child and --restart: $out"
[ "$(for p in $(prefix_pids "$prefix"); do [ "$(cat /proc/$p/comm)" = helper.exe ] && echo "$p"; done)" = "$service_pid" ] ||
  fail "the refused run touched the service"
out=$("$run" --restart 2>&1) || fail "run --restart failed: $out"
grep -qF "demo_child.exe (PID $child)" <<<"$out" || fail "run --restart does not say the child keeps running: $out"
[ "$(ping_once)" = "$digest" ] || fail "the service does not serve after run --restart"
for phase in "prefix .* ready" "registered and started" "http://.*/ping answers"; do
  grep -q "^run: $phase.* ([0-9]* s)$" <<<"$out" || fail "run --restart prints no timed line for '$phase': $out"
done
out=$("$run" stop 2>&1) || fail "run stop failed: $out"
echo "$out"
grep -qF "demo_child.exe (PID $child)" <<<"$out" || fail "run stop does not name the child left running: $out"
no_answer || fail "the service still answers after run stop"
out=$("$run" status 2>&1); rc=$?
[ $rc -eq 3 ] || fail "run status gave $rc after stop (want 3): $out"
[ -d "/proc/$child" ] || fail "run stop ended the service's child"
[ "$(ordinary)" = "demo_child.exe " ] || fail "after stop, ordinary processes besides the child: $(ordinary)"
# With the child gone, run stop ends what is left and the prefix goes.
kill -TERM "$child"
wait_until 100 test ! -d "/proc/$child" || fail "the child did not end"
out=$("$run" stop 2>&1) || fail "run stop after the child ended failed: $out"
grep -q "still running" <<<"$out" && fail "run stop reports leftovers after the child ended: $out"
wait_until 300 nothing_left || fail "the prefix lives on after its last program ended: $(names)"

out=$("$run" 2>&1) || fail "the second ./scripts/run failed: $out"
[ "$(ping_once)" = "$digest" ] || fail "the second run does not serve"
out=$("$run" stop 2>&1) || fail "the second run stop failed: $out"
grep -q "still running" <<<"$out" && fail "run stop reports leftovers with no child: $out"
no_answer || fail "the service answers after the second stop"
wait_until 300 nothing_left || fail "processes of the prefix remain after run stop: $(names)"
[ ! -f "$prefix.run-state" ] || fail "run stop left its state file"
echo "run_script: PASS in $(( $(date +%s) - t0 )) s"
