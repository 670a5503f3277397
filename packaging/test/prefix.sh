# What the release tests share, sourced by them: a fresh wine prefix of the test's own, kept up by
# a persistent wineserver and removed at the end (with everything that still runs in it), and
# small checks on the service. The tests run in a network namespace of their own (scripts/netns).
#   source prefix.sh <scratch dir>
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/lib/wineprefix.sh"
export WINEPREFIX=$1/prefix WINEDEBUG=-all
unset DISPLAY
service=QuillmarHelperService
program_files="$WINEPREFIX/drive_c/Program Files/Quillmar companions"

finish() {
  if [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1; fi
  rm -rf "$WINEPREFIX"  # several hundred MB
}
trap finish EXIT
source "$root/packaging/test/service_checks.sh"
service_value() {  # service_value <name>: the value of the service's registry key, "" if none
  wine reg query "HKLM\\System\\CurrentControlSet\\Services\\$service" /v "$1" 2>/dev/null |
    tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}

# A brand-new prefix, up for the whole test (the service with it), its background processes
# started here with no pipe of ours.
new_prefix() {
  rm -rf "$WINEPREFIX"
  start_wineserver "" || fail "cannot start a wine prefix in $WINEPREFIX"
  ping_once >/dev/null && fail "port 47890 answers before the test"
  return 0
}
# Nothing of the prefix runs once its server has been ended.
prefix_gone() {
  wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1
  local left
  left=$(env -u WINEPREFIX grep -lszxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ)
  [ -z "$left" ] || fail "processes of the test's prefix still run: $left"
}
