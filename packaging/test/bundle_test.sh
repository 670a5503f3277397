#!/usr/bin/env bash
# The release bundle as an administrator gets it. ./scripts/package refuses a release that names
# no accepted program, and writes nothing. The zip that packaging/make-release makes of this tree
# (a demonstration tree: it ships the demonstration child and says "demo" in its name) unpacks,
# states the accepted digest in ADMIN.txt, and its SHA256SUMS hold for every file. In a fresh wine
# prefix its install script copies helper.exe into Program Files and serves from there, its
# uninstall script removes service and copy, and nothing of the prefix is left running.
# Run in a network namespace of its own (scripts/netns).
# Usage: bundle_test.sh <windows build tree> <scratch dir>
set -uo pipefail
tree=$(cd "$1" && pwd) scratch=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/prefix.sh" "$scratch"
rm -rf "$scratch"
mkdir -p "$scratch/unpacked"

# --- no release by accident ----------------------------------------------------------------------
dist_before=$(ls -la "$root/dist" 2>&1) release_before=$(ls -la "$root/build/release" 2>&1)
out=$("$root/scripts/package" 2>&1); rc=$?
[ $rc -ne 0 ] || fail "./scripts/package without a digest succeeded: $out"
for want in -DEXPECTED_SHA256= -DHELPER_ALLOWED_PROGRAM= --demo; do
  grep -qF -- "$want" <<<"$out" || fail "the refusal does not name $want: $out"
done
[ "$(ls -la "$root/dist" 2>&1)" = "$dist_before" ] || fail "the refused ./scripts/package changed dist/"
[ "$(ls -la "$root/build/release" 2>&1)" = "$release_before" ] || fail "the refused ./scripts/package touched its tree build/release"

# --- the zip and its contents --------------------------------------------------------------------
"$here/../make-release" "$tree" "$scratch/out" >"$scratch/release.log" 2>&1 ||
  { cat "$scratch/release.log"; fail "make-release failed"; }
digest=$(sed -n 's/.*"\([0-9a-f]\{64\}\)".*/\1/p' "$tree/helper/generated/expected_sha256.h")
grep -q "accepted digest: $digest" "$scratch/release.log" || fail "make-release does not print the accepted digest: $(cat "$scratch/release.log")"
zip=$(ls "$scratch"/out/*.zip)
name=$(basename "$zip" .zip)
[[ $name = quillmar-companions-*-demo-win64 ]] || fail "the demonstration bundle is not named ...-demo-win64: $name"
(cd "$scratch/out" && sha256sum --quiet -c "$name.zip.sha256") || fail "the zip does not match its .sha256"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip") || fail "the zip does not unpack"
bundle=$scratch/unpacked/$name
[ -d "$bundle" ] || fail "the zip has no top folder $name"

for f in helper.exe demo_child.exe install-service.cmd uninstall-service.cmd ADMIN.txt SHA256SUMS \
         morvane/pubspec.yaml morvane/README.md morvane/lib/morvane.dart morvane/windows/CMakeLists.txt \
         morvane/windows/morvane.rc.in morvane/windows/include/morvane/morvane_c_api.h; do
  [ -f "$bundle/$f" ] || fail "the bundle lacks $f"
done
[ "$(sha256sum <"$bundle/demo_child.exe" | cut -c1-64)" = "$digest" ] || fail "the shipped demo_child.exe is not the program helper.exe accepts"
tr -d '\r' <"$bundle/ADMIN.txt" | grep -qx "  $digest" || fail "ADMIN.txt does not state the accepted digest $digest"
grep -q "@[A-Z_]*@" "$bundle/ADMIN.txt" && fail "ADMIN.txt keeps a placeholder"
tests=$(cd "$bundle" && find . -type d -name test)
[ -z "$tests" ] || fail "the bundle holds test folders: $tests"
version=${name#quillmar-companions-}; version=${version%-demo-win64}
grep -qx "version: $version" "$bundle/morvane/pubspec.yaml" || fail "the plugin's pubspec.yaml is not at version $version"

(cd "$bundle" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
listed=$(cut -c67- "$bundle/SHA256SUMS" | sort)
present=$(cd "$bundle" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort)
[ "$listed" = "$present" ] || fail "SHA256SUMS does not list exactly the bundle's files: $(diff <(echo "$listed") <(echo "$present"))"

# --- install into Program Files, ping, uninstall, in a fresh prefix ------------------------------
new_prefix
bundle_win=$(winpath "$bundle")
out=$(wine cmd /c "$bundle_win\\install-service.cmd" </dev/null 2>&1 | tr -d '\r')
echo "$out"
grep -qF "$service installed from \"$bundle_win\\helper.exe\" into \"C:\\Program Files\\Quillmar companions\" and running" <<<"$out" ||
  fail "install-service.cmd did not install the bundle's helper.exe into Program Files"
[ "$(wait_for_ping)" = "$digest" ] || fail "the installed service does not answer /ping with $digest"
cmp -s "$program_files/helper.exe" "$bundle/helper.exe" || fail "Program Files does not hold the bundle's helper.exe"
[ "$(service_value ImagePath)" = '"C:\Program Files\Quillmar companions\helper.exe"' ] ||
  fail "the service does not run the copy in Program Files: $(service_value ImagePath)"

out=$(wine cmd /c "$bundle_win\\uninstall-service.cmd" </dev/null 2>&1 | tr -d '\r')
echo "$out"
grep -q "$service removed" <<<"$out" || fail "uninstall-service.cmd did not report removal"
wait_for_silence || fail "the service still answers after uninstall"
wine sc query "$service" >/dev/null 2>&1 && fail "the service is still registered"
[ ! -e "$program_files" ] || fail "uninstall-service.cmd left $program_files"
prefix_gone
echo "PASS"
