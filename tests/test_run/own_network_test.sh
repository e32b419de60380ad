#!/usr/bin/env bash
# tests/support/own_network: two programs that bind one fixed abstract UNIX socket name run side by side
# through it, each in a network namespace of its own; where no namespace is had (NRV_OWN_NETWORK=lock),
# one at a time through the machine's lock, whose folder must be root's alone; the program's exit status
# is the script's.
# Usage: own_network_test.sh SOURCE_DIR.
set -uo pipefail
src=$1
launch=$src/tests/support/own_network
work=$(realpath "$(mktemp -d)")
holders=()
cleanup() {
  local pid
  for pid in "${holders[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# The holder binds the name, says "bound" (or "taken", and exits 3) and holds it until its standard
# input ends; then exits 7.
name="nrv-own-network-$$-$RANDOM"
holder='
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
try:
    s.bind("\0" + sys.argv[1])
except OSError:
    print("taken", flush=True)
    sys.exit(3)
print("bound", flush=True)
while os.read(0, 1):
    pass
sys.exit(7)
'
# start_holder TAG [LAUNCHER...]: starts a holder with a pipe to its standard input (fd hold_TAG) and its
# standard output (fd said_TAG); its pid in REPLY.
# The test's ends of the other holders' pipes are not passed on: a holder whose standard input another
# one holds open would never see it end.
ends=()
start_holder() {
  local tag=$1 fd
  shift
  mkfifo "$work/in-$tag" "$work/out-$tag"
  (for fd in "${ends[@]}"; do eval "exec $fd>&-"; done
   exec "$@" python3 -c "$holder" "$name" < "$work/in-$tag" > "$work/out-$tag" 2>"$work/err-$tag") &
  REPLY=$!
  holders+=("$REPLY")
  eval "exec {hold_$tag}>\"\$work/in-\$tag\" {said_$tag}<\"\$work/out-\$tag\""
  fd=hold_$tag
  ends+=("${!fd}")
  fd=said_$tag
  ends+=("${!fd}")
}
# said TAG: the holder's first line.
said() {
  local fd=said_$1 line=
  read -r line <&"${!fd}"
  echo "$line"
}
# end_holder TAG: ends its standard input and waits for it; its exit status in REPLY.
end_holder() {
  local hold=hold_$1 pid=$2
  eval "exec {$hold}>&-"
  wait "$pid"
  REPLY=$?
}

# The name is the machine's: a second holder beside the first, both in the machine's namespace, finds it
# taken.
start_holder a
a=$REPLY
[ "$(said a)" = bound ] || fail "first holder in the machine's namespace did not bind"
start_holder b
b=$REPLY
[ "$(said b)" = taken ] || fail "a second holder in the machine's namespace bound the first's name"
end_holder b "$b"
end_holder a "$a"

# Through own_network, each has a namespace of its own: both bind it at once, and each one's status is
# the script's.
if unshare -n true 2>/dev/null || unshare -rn true 2>/dev/null; then
  start_holder c "$launch"
  c=$REPLY
  start_holder d "$launch"
  d=$REPLY
  [ "$(said c)" = bound ] && [ "$(said d)" = bound ] ||
    fail "two holders through own_network did not both bind the name: $(cat "$work/err-c" "$work/err-d")"
  end_holder c "$c"
  [ "$REPLY" = 7 ] || fail "own_network in a namespace: status $REPLY, not the program's 7"
  end_holder d "$d"
else
  echo "SKIP own_network in a namespace: the kernel gives this user none"
fi

# Without a namespace, the second waits for the machine's lock until the first has ended, then binds.
if [ "$(id -u)" = 0 ]; then
  locks=$work/locks
  export NRV_OWN_NETWORK_DIR=$locks
  start_holder e env NRV_OWN_NETWORK=lock "$launch"
  e=$REPLY
  [ "$(said e)" = bound ] || fail "first holder under the lock did not bind: $(cat "$work/err-e")"
  start_holder f env NRV_OWN_NETWORK=lock "$launch"
  f=$REPLY
  # (It waits in flock, its child, before it starts the holder.)
  waited=
  for _ in $(seq 1 500); do
    pgrep -P "$f" -x flock > /dev/null && { waited=1; break; }
    sleep 0.01
  done
  [ -n "$waited" ] || fail "the second holder under the lock never waited for it"
  end_holder e "$e"
  [ "$REPLY" = 7 ] || fail "own_network under the lock: status $REPLY, not the program's 7"
  [ "$(said f)" = bound ] || fail "the second holder under the lock did not bind once the first ended"
  end_holder f "$f"
  [ "$(stat -c '%U %a' "$locks" "$locks/own-network.lock" | tr '\n' ' ')" = "root 755 root 644 " ] ||
    fail "the lock's folder and file: $(stat -c '%n %U %a' "$locks" "$locks/own-network.lock")"
  # A folder others may write is no place for the lock: refused before the program runs.
  chmod 0777 "$locks"
  out=$(NRV_OWN_NETWORK=lock "$launch" python3 -c 'print("ran")' 2>&1)
  status=$?
  [ "$status" = 1 ] && [[ $out == "own_network: no network namespace, and the lock's folder $locks is not root's alone ($locks may be written by every user (mode 777))"* ]] ||
    fail "a lock folder others may write: status $status, said \"$out\""
else
  echo "SKIP own_network under the lock: its folder is root's"
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "own_network: all cases passed"
