#!/usr/bin/env bash
# scripts/stop-sandbox and scripts/stop-left-test-agents on stand-in agents: a script named norvane_agent
# run with a NORVANE_ROOT, which is all the scripts look at; and the refusals of empty arguments by
# run-sandbox and stop-sandbox. Usage: sandbox_scripts_test.sh SOURCE_DIR.
# About 11 s: one case waits out stop-sandbox's 10 s before its SIGKILL.
set -uo pipefail
src=$1
work=$(realpath "$(mktemp -d)")
stand_ins=()
cleanup() {
  local pid
  for pid in "${stand_ins[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
mkdir -p "$work/bin" "$work/caller"
# The stand-in says that it runs (its name and environment are the agent's from its start), then waits
# for ever on a FIFO nobody writes; with IGNORE_TERM set, SIGTERM does not end it.
mkfifo "$work/ready" "$work/never"
cat > "$work/bin/norvane_agent" <<'SH'
#!/bin/bash
[ -z "${IGNORE_TERM:-}" ] || trap '' TERM
echo ready > "$READY"
read -r _ <> "$NEVER"
SH
chmod +x "$work/bin/norvane_agent"

# start_stand_in ROOT [VAR=value...]: a stand-in agent of ROOT, running once this returns, its pid in
# REPLY and in ROOT/agent.pid, as run-sandbox writes it.
start_stand_in() {
  local root=$1
  shift
  mkdir -p "$root"
  env NORVANE_ROOT="$root" READY="$work/ready" NEVER="$work/never" "$@" "$work/bin/norvane_agent" &
  REPLY=$!
  stand_ins+=("$REPLY")
  read -r _ < "$work/ready"
  echo "$REPLY" > "$root/agent.pid"
}

# Whether pid $1 still runs (a zombie has ended).
running() {
  local stat=
  { read -r stat < "/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

# A relative root, as an argument or in NRV_SANDBOX_ROOT, is taken from the caller's folder.
for how in argument variable; do
  start_stand_in "$work/caller/rel-$how"
  pid=$REPLY
  if [ "$how" = argument ]; then
    out=$(cd "$work/caller" && "$src/scripts/stop-sandbox" "rel-$how" 2>&1)
  else
    out=$(cd "$work/caller" && NRV_SANDBOX_ROOT="rel-$how" "$src/scripts/stop-sandbox" 2>&1)
  fi
  [ "$out" = "stopped agent ($pid) in $work/caller/rel-$how" ] || fail "relative root ($how): said \"$out\""
  ! running "$pid" || fail "relative root ($how): stand-in $pid still runs"
done

# An empty PORT, ROOT or NRV_SANDBOX_ROOT (a shell variable that was not set) is refused, not taken as the
# default; so is a PORT that is not 3..65535 written in decimal, judged as text. The scripts run as copies
# in a tree of their own, whose default root has a stand-in agent and its settings: a script that went on
# could neither build, lay nor start anything, nor stop another's agent.
tree=$work/tree
mkdir -p "$tree/scripts"
cp "$src/scripts/run-sandbox" "$src/scripts/stop-sandbox" "$tree/scripts/"
start_stand_in "$tree/sandbox-root"
default_agent=$REPLY
settings=$tree/sandbox-root/opt/kelvane/agent/conf/norvane_agent_conf
mkdir -p "$(dirname "$settings")"
printf 'norvane_agent_port=6099\nnorvane_manager_port=11099\n' > "$settings"
settings_before=$(cat "$settings")
refusal_cases=(
  # env (NRV_SANDBOX_ROOT)|command|what standard error says
  "NRV_SANDBOX_ROOT=$work/elsewhere|run-sandbox ''|PORT is empty: name the plain port, 3..65535, or leave it out for 6099"
  "NRV_SANDBOX_ROOT=|run-sandbox 7470|NRV_SANDBOX_ROOT is set but empty: unset it for $tree/sandbox-root, or name the sandbox root"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|stop-sandbox ''|ROOT is empty: name the sandbox root, or leave it out (NRV_SANDBOX_ROOT, else $tree/sandbox-root)"
  "NRV_SANDBOX_ROOT=|stop-sandbox|NRV_SANDBOX_ROOT is set but empty: unset it for $tree/sandbox-root, or name the sandbox root"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|run-sandbox 99999999999999999999|PORT must be 3..65535: 99999999999999999999"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|run-sandbox 65536|PORT must be 3..65535: 65536"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|run-sandbox 2|PORT must be 3..65535: 2"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|run-sandbox 08640|PORT must be 3..65535, written without a leading zero: 08640"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|run-sandbox 0x1F|usage: $tree/scripts/run-sandbox [PORT]   (PORT: the plain port, 3..65535; TLS listens on PORT-1)"
)
for c in "${refusal_cases[@]}"; do
  IFS='|' read -r env command says <<< "$c"
  eval "words=($command)"
  out=$(env "$env" "$tree/scripts/${words[0]}" "${words[@]:1}" 2>&1)
  status=$?
  [ "$status" -eq 22 ] || fail "$env $command: status $status, said \"$out\""
  [ "$out" = "$says" ] || fail "$env $command: said \"$out\""
done
running "$default_agent" || fail "refused arguments: the default root's agent $default_agent was stopped"
[ "$(cat "$settings")" = "$settings_before" ] || fail "refused arguments: the default root's settings changed"
[ ! -e "$work/elsewhere" ] || fail "refused arguments: run-sandbox made $work/elsewhere"

# A root named through a link is the root it leads to, both ways: the agent started with the root's own
# path and stopped through a link, and one started through a link and stopped by the root's own path.
mkdir -p "$work/linked"
link_cases=(
  # the stand-in's NORVANE_ROOT  stop-sandbox's ROOT
  "linked/one                     link-one"
  "link-two                       linked/two"
)
for c in "${link_cases[@]}"; do
  read -r started stopped <<< "$c"
  for name in one two; do
    mkdir -p "$work/linked/$name"
    ln -sfn "$work/linked/$name" "$work/link-$name"
  done
  start_stand_in "$work/$started"
  pid=$REPLY
  out=$("$src/scripts/stop-sandbox" "$work/$stopped" 2>&1)
  [ "$out" = "stopped agent ($pid) in $(realpath "$work/$stopped")" ] || fail "root $started stopped as $stopped: said \"$out\""
  ! running "$pid" || fail "root $started stopped as $stopped: stand-in $pid still runs"
done

# The SIGKILL comes 10 s after the SIGTERM by the clock, however long each poll takes: here every pause of
# the poll takes half a second, as on a loaded machine (polls counted, it came after 50 s).
mkdir -p "$work/slow"
printf '#!/bin/sh\nexec %s 0.5\n' "$(command -v sleep)" > "$work/slow/sleep"
chmod +x "$work/slow/sleep"
start_stand_in "$work/stubborn" IGNORE_TERM=1
pid=$REPLY
begin=${EPOCHREALTIME//[!0-9]/}
out=$(PATH="$work/slow:$PATH" "$src/scripts/stop-sandbox" "$work/stubborn" 2>&1)
took=$(((${EPOCHREALTIME//[!0-9]/} - begin) / 1000))  # ms
expected="still running after 10 s, killing: $pid
stopped agent ($pid) in $work/stubborn"
[ "$out" = "$expected" ] || fail "SIGKILL after 10 s: said \"$out\""
# A wide upper bound (a loaded machine starts each process late), still short of what counting polls
# takes here: 100 pauses of half a second.
if [ "$took" -lt 10000 ] || [ "$took" -gt 40000 ]; then
  fail "SIGKILL after 10 s: stop-sandbox took $took ms"
fi
! running "$pid" || fail "SIGKILL after 10 s: stand-in $pid still runs"
{ wait "$pid"; } 2>/dev/null

# The sweep of scripts/test stops the agents of whole-program roots (TMPDIR/nrv_agent_test.*) whose test
# process is gone, and no other: an agent whose test process still runs (here this shell, its parent),
# and one of a root elsewhere (a sandbox).
true &
gone=$!
wait "$gone"
cases=(
  # root under $work                 NRV_TEST_HARNESS_PID  stopped
  "nrv_agent_test.left              $gone                  yes"
  "nrv_agent_test.running           $$                     no"
  "sandbox-root                     $gone                  no"
)
declare -A pids
for c in "${cases[@]}"; do
  read -r root harness _ <<< "$c"
  start_stand_in "$work/$root" NRV_TEST_HARNESS_PID="$harness"
  pids[$root]=$REPLY
done
out=$(TMPDIR="$work" "$src/scripts/stop-left-test-agents" 2>&1)
for c in "${cases[@]}"; do
  read -r root _ stopped <<< "$c"
  pid=${pids[$root]}
  if [ "$stopped" = yes ]; then
    if grep -qxF "stopped agent $pid left by an earlier test run (root $work/$root)" <<< "$out"; then
      # Said once the SIGKILL was sent: it ends at once.
      { wait "$pid"; } 2>/dev/null
    else
      fail "sweep: said \"$out\" for $root"
    fi
    ! running "$pid" || fail "sweep: the left agent $pid of $root still runs"
  else
    running "$pid" || fail "sweep: the agent $pid of $root was stopped"
  fi
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "sandbox_scripts: all cases passed"
