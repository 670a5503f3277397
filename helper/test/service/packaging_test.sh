#!/usr/bin/env bash
# The Windows install/uninstall scripts, run by wine's cmd and sc against the real helper.exe:
# install registers and starts the service (the API answers), uninstall stops and removes it.
# Usage: packaging_test.sh <helper.exe>
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
run="$root/scripts/wine-run"
helper=$1
winpath() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }
scripts_dir=$(winpath "$root/packaging/windows")
fail() { echo "FAIL: $*"; "$run" cmd /c "$scripts_dir\\uninstall-service.cmd" >/dev/null 2>&1; exit 1; }
ping_once() { curl -s --max-time 2 http://127.0.0.1:47890/ping; }

ping_once >/dev/null && fail "port 47890 is taken before the test"

out=$("$run" cmd /c "$scripts_dir\\install-service.cmd" "$(winpath "$helper")" 2>&1 | tr -d '\r')
echo "$out"
grep -q "QuillmarHelperService installed" <<<"$out" || fail "install-service.cmd did not report success"
"$run" sc query QuillmarHelperService 2>/dev/null | tr -d '\r' | grep -q "WIN32_OWN_PROCESS" || fail "sc query does not show an own-process service"

digest=""
for _ in $(seq 1 300); do digest=$(ping_once) && [ -n "$digest" ] && break; sleep 0.2; done
[[ "$digest" =~ ^[0-9a-f]{64}$ ]] || fail "the installed service does not answer /ping (got '$digest')"

# Installing again replaces the registration and leaves one service running.
out=$("$run" cmd /c "$scripts_dir\\install-service.cmd" "$(winpath "$helper")" 2>&1 | tr -d '\r')
grep -q "installed" <<<"$out" || fail "a second install failed: $out"
for _ in $(seq 1 300); do ping_once >/dev/null && break; sleep 0.2; done
ping_once >/dev/null || fail "the reinstalled service does not answer"

out=$("$run" cmd /c "$scripts_dir\\uninstall-service.cmd" 2>&1 | tr -d '\r')
echo "$out"
grep -q "QuillmarHelperService removed" <<<"$out" || fail "uninstall-service.cmd did not report removal"
for _ in $(seq 1 150); do ping_once >/dev/null || break; sleep 0.2; done
ping_once >/dev/null && fail "the service still answers after uninstall"
"$run" sc query QuillmarHelperService >/dev/null 2>&1 && fail "the service is still registered"

out=$("$run" cmd /c "$scripts_dir\\install-service.cmd" 'Z:\no\such\helper.exe' 2>&1 | tr -d '\r')
grep -q "does not exist" <<<"$out" || fail "a missing program was not reported: $out"
echo "PASS"
