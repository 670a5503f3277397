# Finding the Linux processes of one wine prefix. Sourced by scripts/run, scripts/netns and tests.

# A Linux path as wine's programs see it (drive Z:); the file need not exist yet.
winpath() { local p; p=$(readlink -m "$1"); echo "Z:${p//\//\\}"; }

# PIDs of the wine processes of prefix $1: they carry the prefix in their environment.
prefix_pids() {
  grep -lzxF -- "WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | sort -n
}

# PID of the wineserver of prefix $1, if one runs: its working directory is the prefix's server
# directory, named after the prefix folder's device and inode (wine picks the folder above it).
wineserver_pid() {
  [ -d "$1" ] || return 0
  local name link pid
  name=$(printf '/server-%x-%x' "$(stat -c %d "$1")" "$(stat -c %i "$1")")
  for link in $(find /proc -mindepth 2 -maxdepth 2 -name cwd -lname "*$name" 2>/dev/null); do
    pid=${link#/proc/}; pid=${pid%/cwd}
    case $(cat "/proc/$pid/comm" 2>/dev/null) in wineserver*) echo "$pid"; return 0 ;; esac
  done
}

# Starts the wineserver of $WINEPREFIX in this network namespace, persisting for $1 seconds after
# its last program ("" for ever), making the prefix first if need be; fails when one has started
# meanwhile. Wine's own background processes (services, devices) are started here too, with no
# terminal or pipe: started by a later command instead, they would hold its output open (ctest
# waits on that) for as long as they run.
start_wineserver() {
  mkdir -p "$WINEPREFIX" || return 1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  wineserver "-p$1" </dev/null >/dev/null 2>&1 || return 1
  wine cmd /c exit </dev/null >/dev/null 2>&1
}

# Starts the keeper $1 (wine_keeper.exe, a path wine accepts) in $WINEPREFIX, in a session of its
# own with no terminal, its output appended to $2, and prints its PID. An ordinary process that
# only waits: while it runs, wine keeps the prefix's system processes (services.exe and the like)
# up; once a prefix's last ordinary process ends, wine ends them too.
start_keeper() {
  local pidfile pid
  pidfile=$(mktemp) || return 1
  # The PID from inside: setsid forks when its caller leads a process group, and $! is then not it.
  setsid bash -c 'echo $$ >"$1"; shift; exec "$@"' keeper "$pidfile" wine "$1" </dev/null >>"$2" 2>&1 &
  for _ in $(seq 1 50); do [ -s "$pidfile" ] && break; sleep 0.1; done
  pid=$(cat "$pidfile"); rm -f "$pidfile"
  [ -n "$pid" ] && echo "$pid"
}

# The name of the Linux process $1 (a wine program shows its .exe name), empty once it has gone.
comm_of() { cat "/proc/$1/comm" 2>/dev/null; }

# PIDs of the processes of prefix $1 named $2, one a line.
prefix_pids_named() {
  local pid
  for pid in $(prefix_pids "$1"); do [ "$(comm_of "$pid")" = "$2" ] && echo "$pid"; done
  return 0
}

# Wine's own background processes, which do not keep a prefix alive.
is_system_process() {
  case $1 in
    services.exe|winedevice.exe|plugplay.exe|explorer.exe|rpcss.exe|svchost.exe|wineserver*) return 0 ;;
    *) return 1 ;;
  esac
}

# Ordinary programs of prefix $1 other than those named in $2 (a space-separated list), as
# "name (PID n)" one a line. Only wine's own programs count: Linux tools started with the
# prefix in their environment (this function's own grep among them) do not.
prefix_programs_except() {
  local pid name
  for pid in $(prefix_pids "$1"); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) = */wine/wine* ]] || continue
    name=$(comm_of "$pid")
    [ -n "$name" ] || continue
    is_system_process "$name" && continue
    [[ " $2 " = *" $name "* ]] && continue
    echo "$name (PID $pid)"
  done
  return 0
}

# The keeper whose PID is $1, if that PID is still a keeper of prefix $2.
live_keeper() {
  [[ $1 =~ ^[0-9]+$ ]] || return 0
  [ "$(comm_of "$1")" = wine_keeper.exe ] || return 0
  grep -qzxF -- "WINEPREFIX=$2" "/proc/$1/environ" 2>/dev/null && echo "$1"
  return 0
}
