#!/usr/bin/env bash
# The MSI as an administrator deploys it, in a fresh wine prefix: the package of this tree installs
# helper.exe into Program Files and starts the service from there (it answers /ping) with its
# failure actions requested; a signed package of the next version installs over it in place (one
# service, the new helper.exe, the older product gone), its signatures verifying; msiexec /x
# leaves nothing. Wine keeps no failure actions, so what the package asks for is read from its
# tables. Run in a network namespace of its own (scripts/netns).
# Usage: msi_test.sh <windows build tree> <scratch dir>
set -uo pipefail
tree=$(cd "$1" && pwd) scratch=$(realpath -m "$2")
source "$(dirname "$0")/prefix.sh" "$scratch"
rm -rf "$scratch"
mkdir -p "$scratch/sign"

# --- two releases: this tree's, unsigned, and the next version, signed with a throwaway CA ------
version=$(sed -n 's/^version=//p' "$tree/packaging/release-info.txt")
IFS=. read -r major minor patch <<<"$version"
next=$major.$minor.$((patch + 1))
(
  cd "$scratch/sign" || exit 1
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj "/CN=Throwaway test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" &&
  openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Quillmar test signer" &&
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >ext.cnf &&
  openssl x509 -req -in signer.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out signer.crt -days 2 -extfile ext.cnf &&
  QUILLMAR_SIGN_PASSWORD='pass phrase 1' openssl pkcs12 -export -out signer.pfx -inkey signer.key -in signer.crt \
    -certfile ca.crt -passout env:QUILLMAR_SIGN_PASSWORD
) >"$scratch/sign/openssl.log" 2>&1 || { cat "$scratch/sign/openssl.log"; fail "cannot make a test certificate"; }

packager=$(dirname "$0")/../make-release
"$packager" "$tree" "$scratch/v1" >"$scratch/v1.log" 2>&1 || { cat "$scratch/v1.log"; fail "make-release failed"; }
grep -q "UNSIGNED" "$scratch/v1.log" || fail "an unsigned release is not called unsigned: $(cat "$scratch/v1.log")"
out=$(QUILLMAR_SIGN_PASSWORD='pass phrase 1' "$packager" "$tree" "$scratch/v2" --sign "$scratch/sign/signer.pfx" --version "$next" 2>&1) ||
  fail "the signed release failed: $out"
echo "$out"
grep -q "pass phrase" <<<"$out" && fail "the password appears in the packager's output"
msi1=$(ls "$scratch"/v1/*.msi) msi2=$(ls "$scratch"/v2/*.msi)
[[ $msi2 = *"-$next-"* ]] || fail "the next version's MSI is not named for $next: $msi2"
for f in "$msi1" "$msi2"; do
  (cd "$(dirname "$f")" && sha256sum --quiet -c "$(basename "$f").sha256") || fail "$f does not match its .sha256"
done
mkdir -p "$scratch/v2/files" && (cd "$scratch/v2/files" && msiextract "$msi2" >/dev/null) || fail "msiextract failed"
new_helper=$(find "$scratch/v2/files" -name helper.exe)
for f in "$msi2" "$new_helper"; do
  v=$(osslsigncode verify -CAfile "$scratch/sign/ca.crt" -in "$f" 2>&1) || fail "the signature of $f does not verify: $v"
  grep -q "Message digest algorithm  *: SHA256" <<<"$v" || fail "$f is not signed with SHA-256: $v"
  echo "msi_test: $(basename "$f"): $(grep '^Signature verification' <<<"$v")"
done
v=$(osslsigncode verify -CAfile "$scratch/sign/ca.crt" -in "$msi1" 2>&1) && fail "the unsigned MSI verifies: $v"

# --- what the package asks of Windows Installer --------------------------------------------------
table() { msiinfo export "$msi1" "$1" | tr -d '\r' | tail -n +4; }
row() { table "$1" | awk -F'\t' -v k="$2" '$1 == k'; }
# Name, ServiceType (own process), StartType (automatic), ErrorControl (normal), StartName.
[ "$(row ServiceInstall HelperServiceInstall | cut -f2,4,5,6,9)" = "$service"$'\t16\t2\t1\tLocalSystem' ] ||
  fail "ServiceInstall is not an own-process automatic LocalSystem service: $(row ServiceInstall HelperServiceInstall)"
# Events: start at install (1), stop at install and uninstall (2 + 32), delete at uninstall (128).
[ "$(row ServiceControl HelperServiceControl | cut -f2,3)" = "$service"$'\t163' ] || fail "ServiceControl: $(row ServiceControl HelperServiceControl)"
[ "$(row Directory INSTALLFOLDER | cut -f2)" = ProgramFiles64Folder ] || fail "the install folder is not under Program Files: $(row Directory INSTALLFOLDER)"
# The failure actions: sc.exe run by a deferred (1024), not impersonated (2048) custom action of
# type 50 (an executable named by a property), between registering and starting the service.
catype=$(row CustomAction SetFailureActions | cut -f2)
source=$(row CustomAction SetFailureActions | cut -f3)
target=$(row CustomAction SetFailureActions | cut -f4)
[ $((catype & 63)) = 50 ] && [ $((catype & 1024)) != 0 ] && [ $((catype & 2048)) != 0 ] ||
  fail "SetFailureActions is not a deferred, non-impersonated type-50 action: $(row CustomAction SetFailureActions)"
[ "$(row CustomAction SetScExePath | cut -f4)" = "[System64Folder]sc.exe" ] && [ "$source" = ScExe ] ||
  fail "the failure actions do not run the system's sc.exe: $(row CustomAction SetScExePath)"
grep -qx "failure $service reset= 86400 actions= restart/[0-9]*/restart/[0-9]*/restart/[0-9]*" <<<"$target" ||
  fail "the failure actions are not restarts with a one-day reset: $target"
seq_of() { row InstallExecuteSequence "$1" | cut -f3; }
[ "$(seq_of InstallServices)" -lt "$(seq_of SetFailureActions)" ] && [ "$(seq_of SetFailureActions)" -lt "$(seq_of StartServices)" ] ||
  fail "SetFailureActions does not run between InstallServices and StartServices"
upgrade_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "UpgradeCode" { print $2 }'; }
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }
[ "$(upgrade_code "$msi1")" = "$(upgrade_code "$msi2")" ] || fail "the two versions have different upgrade codes"
[ "$(product_code "$msi1")" != "$(product_code "$msi2")" ] || fail "the two versions share a product code"

# --- install, upgrade, uninstall ---------------------------------------------------------------
new_prefix
installed() { wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2>/dev/null | tr -d '\r' | grep -ciF "$1"; }
msiexec() {  # msiexec <verb> <msi>: quiet, with a verbose log beside the package
  wine msiexec "$1" "$(winpath "$2")" /qn /l*v "$(winpath "$2.$3.log")" </dev/null >/dev/null 2>&1
}

msiexec /i "$msi1" install || fail "msiexec /i of $(basename "$msi1") failed"
digest=$(wait_for_ping)
[[ $digest =~ ^[0-9a-f]{64}$ ]] || fail "the installed service does not answer /ping (got '$digest')"
want=$(sed -n 's/.*"\([0-9a-f]\{64\}\)".*/\1/p' "$tree/helper/generated/expected_sha256.h")
[ "$digest" = "$want" ] || fail "/ping answers $digest, not the digest the tree's helper.exe was built with ($want)"
[ -f "$program_files/helper.exe" ] || fail "helper.exe is not in Program Files"
image=$(service_value ImagePath)
[[ $image = *'C:\Program Files\Quillmar companions\helper.exe'* ]] || fail "the service runs $image, not the copy in Program Files"
[ "$(service_value Start)" = 0x2 ] && [ "$(service_value ObjectName)" = LocalSystem ] ||
  fail "the service is not automatic under LocalSystem: Start $(service_value Start), ObjectName $(service_value ObjectName)"
grep -aq "SetFailureActions.*Return value 1" "$msi1.install.log" ||
  fail "the failure actions' custom action did not run: see $msi1.install.log"
old_code=$(product_code "$msi1")
[ "$(installed "$old_code")" = 1 ] || fail "the product $old_code is not registered as installed"

msiexec /i "$msi2" upgrade || fail "msiexec /i of the next version ($(basename "$msi2")) failed"
[ "$(wait_for_ping)" = "$digest" ] || fail "the upgraded service does not answer /ping"
cmp -s "$program_files/helper.exe" "$new_helper" || fail "Program Files does not hold the next version's helper.exe"
[ "$(ls "$WINEPREFIX/drive_c/Program Files" | grep -c Quillmar)" = 1 ] || fail "more than one install folder: $(ls "$WINEPREFIX/drive_c/Program Files")"
[ "$(wine reg query 'HKLM\System\CurrentControlSet\Services' 2>/dev/null | grep -ci quillmar)" = 1 ] || fail "not exactly one service registration"
[ "$(installed "$old_code")" = 0 ] || fail "the older product is still registered after the upgrade"
[ "$(installed "$(product_code "$msi2")")" = 1 ] || fail "the next version is not registered as installed"

msiexec /x "$msi2" uninstall || fail "msiexec /x failed"
wait_for_silence || fail "the service still answers after msiexec /x"
wine sc query "$service" >/dev/null 2>&1 && fail "the service is still registered after msiexec /x"
[ ! -e "$program_files" ] || fail "msiexec /x left $(ls -R "$program_files")"
[ "$(installed "$(product_code "$msi2")")" = 0 ] || fail "the product is still registered after msiexec /x"
prefix_gone
echo "PASS"
