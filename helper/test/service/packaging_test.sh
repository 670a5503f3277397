#!/usr/bin/env bash
# The Windows install/uninstall scripts, run by wine's cmd and sc against the real helper.exe:
# install copies it into Program Files, registers and starts that copy (the API answers); a second
# install replaces the first; uninstall stops and removes service and copy and names a child the
# service started that is still running; with port 47890 taken, install reports the failure and
# its likely cause (exit 1); a missing program is refused.
# Binds 127.0.0.1:47890: run it through scripts/netns --wine.
# Usage: packaging_test.sh <helper.exe> <demo_child.exe>
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$root/scripts/lib/wineprefix.sh"
run="$root/scripts/wine-run"
prefix=$("$run" --prefix)
helper=$1 demo=$2
source "$root/packaging/test/service_checks.sh"
scripts_dir=$(winpath "$root/packaging/windows")
program_files="$prefix/drive_c/Program Files/Quillmar companions"
squatter=""
cleanup() {
  [ -z "$squatter" ] || kill "$squatter" 2>/dev/null
  "$run" cmd /c "$scripts_dir\\uninstall-service.cmd" >/dev/null 2>&1
  local pid
  for pid in $(prefix_pids "$prefix"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = demo_child.exe ] && kill "$pid"
  done
}
trap cleanup EXIT
install() { "$run" cmd /c "$scripts_dir\\install-service.cmd" "$@" </dev/null 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
uninstall() { "$run" cmd /c "$scripts_dir\\uninstall-service.cmd" </dev/null 2>&1 | tr -d '\r'; }

ping_once >/dev/null && fail "port 47890 is taken before the test"

out=$(install "$(winpath "$helper")") || fail "install-service.cmd failed: $out"
echo "$out"
grep -qF 'into "C:\Program Files\Quillmar companions" and running' <<<"$out" || fail "install-service.cmd did not report success"
cmp -s "$program_files/helper.exe" "$helper" || fail "install-service.cmd did not copy helper.exe into Program Files"
"$run" sc query QuillmarHelperService 2>/dev/null | tr -d '\r' | grep -q "WIN32_OWN_PROCESS" || fail "sc query does not show an own-process service"
grep -q '^sc.exe failure %SERVICE% reset= 86400 actions= restart/[0-9]*/' "$root/packaging/windows/install-service.cmd" ||
  fail "install-service.cmd sets no restart failure actions"  # wine stores none to read back
wait_for_ping >/dev/null || fail "the installed service does not answer /ping"

# Installing again replaces the registration and leaves one service running.
out=$(install "$(winpath "$helper")") || fail "a second install failed: $out"
wait_for_ping >/dev/null || fail "the reinstalled service does not answer"

# A child the service started outlives the uninstall, which names it and says how to find it.
demo_json=$(winpath "$demo"); demo_json=${demo_json//\\/\\\\}
[ -z "$(curl -s --max-time 30 -H 'Content-Type: application/json' -d "{\"path\":\"$demo_json\",\"arg\":\"x\"}" http://127.0.0.1:47890/start)" ] ||
  fail "POST /start of the demonstration child failed"
out=$(uninstall)
echo "$out"
grep -q "QuillmarHelperService removed" <<<"$out" || fail "uninstall-service.cmd did not report removal"
grep -q "still running: demo_child.exe (PID [0-9]*)" <<<"$out" || fail "uninstall-service.cmd does not name the child left running"
grep -q 'tasklist /fi "PID eq [0-9]*"' <<<"$out" || fail "uninstall-service.cmd does not say how to find the child"
wait_for_silence || fail "the service still answers after uninstall"
"$run" sc query QuillmarHelperService >/dev/null 2>&1 && fail "the service is still registered"
[ ! -e "$program_files" ] || fail "uninstall-service.cmd left $program_files"
cleanup

# Port 47890 taken: the service ends at once, and install says so and why.
# The uninstalled service's listener can outlive its last reply for a moment: the squatter
# binds as soon as the port is free, and the install waits until the squatter holds it.
python3 -c 'import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
for _ in range(300):
    try:
        s.bind(("127.0.0.1", 47890)); break
    except OSError:
        time.sleep(0.1)
s.listen(); time.sleep(120)' &
squatter=$!
for _ in $(seq 1 350); do ss -ltnpH 'sport = :47890' | grep -q "pid=$squatter," && break; sleep 0.1; done
ss -ltnpH 'sport = :47890' | grep -q "pid=$squatter," || fail "the port was not free for the squatter"
out=$(install "$(winpath "$helper")"); rc=$?
echo "$out"
[ $rc -eq 1 ] || fail "install with the port taken gave exit code $rc, not 1"
grep -q "failed: QuillmarHelperService .* but it ended right after its start" <<<"$out" || fail "install does not report that the service ended"
grep -q "likely cause: .*port 47890" <<<"$out" || fail "install does not name the taken port as the likely cause"
cleanup; squatter=""

out=$(install 'Z:\no\such\helper.exe'); rc=$?
[ $rc -eq 2 ] && grep -q "does not exist" <<<"$out" || fail "a missing program was not refused (exit $rc): $out"
echo "PASS"
