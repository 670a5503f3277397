#!/usr/bin/env bash
# The release bundle as an administrator gets it: the zip that the build tree's CPack
# configuration makes is unpacked, its SHA256SUMS hold for every file, and in a fresh wine prefix
# its own install script registers and starts the service from the unpacked folder (the API
# answers /ping), its uninstall script removes it, and nothing of the prefix is left running.
# Runs in a network namespace of its own: the service's port 47890 is never the machine's.
# Usage: bundle_test.sh <windows build tree> <bundle name> <scratch dir>
set -uo pipefail
if [ "${BUNDLE_TEST_NETNS:-}" != 1 ]; then
  BUNDLE_TEST_NETNS=1 exec unshare --net bash "$0" "$@"
fi
ip link set lo up

tree=$1 name=$2 scratch=$3
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all
unset DISPLAY
service=QuillmarHelperService

stop_prefix() {
  if [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1; fi
}
finish() {
  stop_prefix
  rm -rf "$WINEPREFIX"  # several hundred MB
}
trap finish EXIT
fail() { echo "FAIL: $*"; exit 1; }
winpath() { echo "Z:${1//\//\\}"; }
ping_once() { curl -s --max-time 2 http://127.0.0.1:47890/ping; }

rm -rf "$scratch"
mkdir -p "$scratch/unpacked"

# --- the zip and its contents ------------------------------------------------------------------
cpack --config "$tree/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log"; fail "cpack failed"; }
zip=$scratch/out/$name.zip
[ -f "$zip" ] || fail "cpack wrote no $name.zip"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip") || fail "the zip does not unpack"
bundle=$scratch/unpacked/$name
[ -d "$bundle" ] || fail "the zip has no top folder $name"

for f in helper.exe install-service.cmd uninstall-service.cmd ADMIN.txt SHA256SUMS \
         morvane/pubspec.yaml morvane/README.md morvane/lib/morvane.dart morvane/windows/CMakeLists.txt \
         morvane/windows/morvane.rc.in morvane/windows/include/morvane/morvane_c_api.h; do
  [ -f "$bundle/$f" ] || fail "the bundle lacks $f"
done
tests=$(cd "$bundle" && find . -type d -name test)
[ -z "$tests" ] || fail "the bundle holds test folders: $tests"
version=${name#quillmar-companions-}; version=${version%-win64}
grep -qx "version: $version" "$bundle/morvane/pubspec.yaml" || fail "the plugin's pubspec.yaml is not at version $version"

(cd "$bundle" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
listed=$(cut -c67- "$bundle/SHA256SUMS" | sort)
present=$(cd "$bundle" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort)
[ "$listed" = "$present" ] || fail "SHA256SUMS does not list exactly the bundle's files: $(diff <(echo "$listed") <(echo "$present"))"

# --- install, ping, uninstall in a fresh prefix ----------------------------------------------------
wineboot -i </dev/null >/dev/null 2>&1 || fail "wineboot failed"
wineserver -w  # a new prefix settles before its service manager behaves
# Keep the prefix (and the service in it) alive between the wine commands below, and start wine's
# own background processes with no pipe of ours, which ctest would otherwise wait on.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

ping_once >/dev/null && fail "port 47890 answers before the install"
bundle_win=$(winpath "$bundle")
out=$(wine cmd /c "$bundle_win\\install-service.cmd" </dev/null 2>&1 | tr -d '\r')
echo "$out"
grep -qF "$service installed from \"$bundle_win\\helper.exe\"" <<<"$out" \
  || fail "install-service.cmd did not install the bundle's helper.exe"

digest=""
for _ in $(seq 1 300); do digest=$(ping_once) && [ -n "$digest" ] && break; sleep 0.2; done
[[ "$digest" =~ ^[0-9a-f]{64}$ ]] || fail "the installed service does not answer /ping (got '$digest')"

out=$(wine cmd /c "$bundle_win\\uninstall-service.cmd" </dev/null 2>&1 | tr -d '\r')
echo "$out"
grep -q "$service removed" <<<"$out" || fail "uninstall-service.cmd did not report removal"
for _ in $(seq 1 150); do ping_once >/dev/null || break; sleep 0.2; done
ping_once >/dev/null && fail "the service still answers after uninstall"
wine sc query "$service" >/dev/null 2>&1 && fail "the service is still registered"

stop_prefix
left=$(env -u WINEPREFIX grep -lszxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ)
[ -z "$left" ] || fail "processes of the test's prefix still run: $left"
echo "PASS"
