# Finding the Linux processes of one wine prefix. Sourced by scripts/run, scripts/netns and tests.

# PIDs of the wine processes of prefix $1: they carry the prefix in their environment.
prefix_pids() {
  grep -lzxF -- "WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | sort -n
}

# PID of the wineserver of prefix $1, if one runs: its working directory is the prefix's server
# directory, named after the prefix folder's device and inode.
wineserver_pid() {
  [ -d "$1" ] || return 0
  local dir d
  dir=$(printf '/tmp/.wine-%d/server-%x-%x' "$(id -u)" "$(stat -c %d "$1")" "$(stat -c %i "$1")")
  for d in /proc/[0-9]*; do
    [ "$(readlink "$d/cwd" 2>/dev/null)" = "$dir" ] || continue
    case $(cat "$d/comm" 2>/dev/null) in wineserver*) echo "${d#/proc/}"; return 0 ;; esac
  done
}
