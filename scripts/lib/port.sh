# Who holds a TCP port on this machine's (this namespace's) loopback. Sourced by scripts/run.

# "name PID" of the program listening on port $1, "unknown" when ss cannot say, nothing when free.
port_owner() {
  local line
  line=$(ss -ltnpH "sport = :$1" 2>/dev/null | head -n1)
  [ -n "$line" ] || return 0
  if [[ $line =~ users:\(\(\"([^\"]+)\",pid=([0-9]+) ]]; then
    echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
  else
    echo unknown
  fi
}

# Whether port $1 is held by the wine prefix $2, as far as ss tells: under wine the prefix's
# wineserver owns its programs' sockets.
port_held_by_prefix() {
  local owner
  owner=$(port_owner "$1")
  [ -n "$owner" ] && { [ "$owner" = unknown ] || [ "${owner#* }" = "$(wineserver_pid "$2")" ]; }
}

# Explains on stderr, each line led by "$2: ", that port $1 is taken, naming the program.
explain_port_taken() {
  local owner other
  owner=$(port_owner "$1")
  if [ "$owner" = unknown ]; then
    echo "$2: port $1 on 127.0.0.1 is already taken by another program (ss cannot name it)." >&2
    return 0
  fi
  echo "$2: port $1 on 127.0.0.1 is already taken by another program: ${owner% *} (PID ${owner#* })." >&2
  case $owner in
    wineserver*)
      other=$(tr '\0' '\n' <"/proc/${owner#* }/environ" 2>/dev/null | sed -n 's/^WINEPREFIX=//p')
      echo "$2: that is the wineserver of another wine prefix${other:+ ($other)}: a program under wine there holds the port." >&2 ;;
  esac
}
