# Checks on the installed service that the release and install-script tests share, sourced by them.
fail() { echo "FAIL: $*"; exit 1; }
ping_once() { curl -s --max-time 2 http://127.0.0.1:47890/ping; }
# Waits up to 60 s for /ping to answer, and prints the answer; fails when none came.
wait_for_ping() {
  local digest=""
  for _ in $(seq 1 300); do digest=$(ping_once) && [ -n "$digest" ] && break; sleep 0.2; done
  echo "$digest"
  [ -n "$digest" ]
}
# Waits up to 30 s for /ping to stop answering.
wait_for_silence() { for _ in $(seq 1 150); do ping_once >/dev/null || return 0; sleep 0.2; done; return 1; }
