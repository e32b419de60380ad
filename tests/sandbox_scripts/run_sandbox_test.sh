#!/usr/bin/env bash
# scripts/run-sandbox run as a copy in a tree of stand-ins (tests/support/sandbox_trees.sh): two of one
# root at once, the second refused by the root's lock whatever holds the ports; two of two roots that
# share a build folder, the second waiting for the first's build (and tsan-agent-stop for another's
# build of build-tsan, a SIGTERM ending that wait); a build that runs on to its end when run-sandbox is
# killed outright, and ends with it when it is interrupted; an interrupt (SIGINT to its process group,
# as a terminal's Ctrl-C; SIGTERM to it alone; SIGHUP) at each of its steps and as its build ends, which
# ends it within the wait, leaves nothing it started running unsaid and no process that holds a lock;
# a kill outright while it waits for the first answer, which leaves the root's lock free; the agent's
# pid, never that of another account's process listening on the port at another address; the holder of
# a port bound without listening named quoted; what it makes under umask 000 and 002, writable by none
# but the caller; and scripts/bound-port-holders' probe, which meets no other probe.
# Every wait is bounded. Usage: run_sandbox_test.sh SOURCE_DIR TESKA_TOOL.
set -uo pipefail
src=$1
teska_tool=$2
[[ $teska_tool == /* ]] || teska_tool=$PWD/$teska_tool
export LC_ALL=C.UTF-8
unset NRV_LAY_CACHE NRV_LAY_ONLY NRV_LAY_SKIP NRV_LAY_WITH NRV_LAY_FRESH NRV_BUILD_DIR NRV_BIN_DIR NRV_SANDBOX_ROOT \
  NRV_ROOT_LOCK_FD
# A short name (the roots below stay within the bytes a root may have), of this account's alone.
work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/r.XXXXXX")")
chmod 0700 "$work"
nobody_dir=
# shellcheck source=../support/stand_ins.sh
. "$src/tests/support/stand_ins.sh"
# shellcheck source=../support/sandbox_trees.sh
. "$src/tests/support/sandbox_trees.sh"
# (nrv_root_lock_name, nrv_root_lay_mark, nrv_user_name.)
. "$src/sandbox/root.sh"
# (Another account's decoy, never signalled here, ends with this shell: it is not waited for.)
cleanup() {
  local entry
  kill_stand_ins
  for entry in "${stand_ins[@]}"; do wait "${entry%%:*}" 2>/dev/null; done
  # A process of this account's that still holds this run's standard error (where the stand-in daemons
  # write) keeps ctest waiting for its end after the last line, up to the test's time-out: named, so that
  # such a run says what it left. (Its reader, this shell's parent, is none; another account's listeners
  # end with this shell.)
  local p left=
  kept_open "/proc/$$/fd/2" "" "$PPID"
  for p in $kept; do
    [[ $p =~ ^[0-9]+$ ]] && process_uids "$p" && [ "$nrv_ruid" = "$EUID" ] && nrv_proc_comm "$p" &&
      left+=" $p ($REPLY)"
  done
  [ -z "$left" ] || echo "run_sandbox: its standard error is still held at its end by$left" >&2
  rm -rf "$work" ${nobody_dir:+"$nobody_dir"}
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# Every stand-in says where it is on one FIFO, held open here for the whole run, in lines "RUN WHAT ...":
# RUN names the run-sandbox it serves (RUN_NAME). await RUN WHAT... reads them until one of RUN's WHATs
# has come (60 s at most); what came after WHAT in REPLY, WHAT in awaited; each is taken once, but for
# the status.
mkfifo "$work/events"
exec {events}<> "$work/events"
export EVENTS=$work/events
declare -A came=()
await() {
  local run=$1 line what
  shift
  while :; do
    for what in "$@"; do
      if [ -n "${came["$run $what"]+set}" ]; then
        REPLY=${came["$run $what"]} awaited=$what
        # (A status stays: it is the run's last word.)
        [ "$what" = status ] || unset 'came["$run $what"]'
        return 0
      fi
    done
    IFS= read -r -t 60 -u "$events" line || { REPLY= awaited=; return 1; }
    read -r run_of what_of rest <<< "$line"
    came["$run_of $what_of"]=$rest
  done
}

# The stand-ins on PATH, first: cmake, whose configure does nothing (with CONFIGURE_HOLD set, a FIFO, it
# says "configuring PID", holds BUILD_HELD open and waits for a line there) and whose build notes
# "begin PID" and "end PID" in BUILD_NOTES and says "built PID" as it ends; with BUILD_HOLD set (a FIFO)
# the build says "building PID CHILD" and waits for a line there, with a child in a process group of its
# own (as ninja runs each compiler) that waits until it is ended; both hold BUILD_HELD (a FIFO) open,
# whose reader sees its end once both have ended. flock says "flock" before a wait on a lock (not a try,
# -n).
mkdir -p "$work/shim"
cat > "$work/shim/cmake" <<'SH'
#!/bin/bash
if [ "$1" != --build ]; then
  [ -n "${CONFIGURE_HOLD:-}" ] || exit 0
  exec 9> "$BUILD_HELD"
  echo "$RUN_NAME configuring $$" > "$EVENTS"
  read -r _ < "$CONFIGURE_HOLD"
  exit 0
fi
echo "begin $$" >> "$BUILD_NOTES"
if [ -n "${BUILD_HOLD:-}" ]; then
  exec 9> "$BUILD_HELD"
  perl -e 'setpgrp(0, 0); exec @ARGV' -- bash -c 'exec 3<> "$0"; read -r -u 3 _' "$BUILD_NEVER" &
  child=$!
  echo "$RUN_NAME building $$ $child" > "$EVENTS"
  read -r _ < "$BUILD_HOLD"
  kill "$child"
  wait "$child"
fi
echo "end $$" >> "$BUILD_NOTES"
echo "$RUN_NAME built $$" > "$EVENTS"
SH
real_flock=$(command -v flock)
printf '#!/bin/bash\n[ "$1" = -n ] || echo "$RUN_NAME flock" > "$EVENTS"\nexec %q "$@"\n' "$real_flock" > "$work/shim/flock"
chmod +x "$work/shim/"*
mkfifo "$work/never"
export BUILD_NEVER=$work/never

tree=$work/tree
make_ended_tree "$tree"
build=$tree/build
# A tree whose lay has one part, which says "laying" and waits until it is ended.
lay_tree=$work/lay-tree
make_ended_tree "$lay_tree"
cp "$src/sandbox/part-errors.sh" "$lay_tree/sandbox/"
mkdir -p "$lay_tree/sandbox/lay.d"
printf 'echo "$RUN_NAME laying" > "$EVENTS"\nexec 3<> "$BUILD_NEVER"\nread -r -u 3 _\n' > "$lay_tree/sandbox/lay.d/50-wait.sh"

# run_start RUN TREE PORT VAR=value...: TREE's run-sandbox on PORT in a session of its own, with those
# variables and the stand-ins, its output (both streams; with run_stdout set, a descriptor, its standard
# error only) in $work/RUN.out; it says "RUN pid PID" (the session's) at its start and "RUN status
# STATUS" at its end. Its daemon writes its pid to
# $work/RUN.daemon. The case's FIFOs are closed in it. It takes SIGINT as a terminal's command does (a
# command this shell starts in the background would ignore it, and a shell started so cannot trap it).
run_start() {
  local run=$1 tree=$2 port=$3
  shift 3
  rm -f "$work/$run.daemon"
  {
    env --default-signal=INT,QUIT PATH="$work/shim:$PATH" RUN_NAME="$run" BUILD_NOTES="$work/$run.notes" DAEMON_RUNS="$work/daemon-runs" \
      CLIENT_ASKED="$work/client-asked" DAEMON_PID="$work/$run.daemon" "$@" \
      setsid "$tree/scripts/run-sandbox" "$port" 2> "$work/$run.out" >&"${run_stdout:-2}" {events}>&- &
    echo "$run pid $!" >&"$events"
    wait "$!" 2>/dev/null
    echo "$run status $?" >&"$events"
  } &
}
# run_until RUN WHAT TREE PORT VAR=value...: run_start, then RUN's pid (in run_pid) and its WHAT awaited:
# true once WHAT came (what came with it in REPLY), false when RUN ended first (its status in REPLY).
# PORT -: one of free_sandbox_port, and another (10 times at most) where run-sandbox refused one of its
# ports as another process's, which took it after the pick (port_refused: another run of the tests on
# the machine starts agents on such ports); the port it got past its check with in run_port.
run_until() {
  local run=$1 what=$2 tree=$3 port=$4
  shift 4
  for _ in $(seq 1 10); do
    run_port=$port
    if [ "$port" = - ]; then
      free_sandbox_port || { REPLY="none (no free port for run-sandbox)"; return 1; }
      run_port=$REPLY
    fi
    run_start "$run" "$tree" "$run_port" "$@"
    run_pid=
    await "$run" pid || return 1
    run_pid=$REPLY
    await "$run" "$what" status || return 1
    [ "$awaited" != "$what" ] || return 0
    { [ "$port" = - ] && port_refused "$(cat "$work/$run.out")"; } || return 1
    # (The refused run's status is no word of the next one's.)
    unset 'came["$run status"]'
  done
  return 1
}
# run_end RUN: RUN's status once it has ended in REPLY (empty: it did not end within the wait); its
# daemon, if it left one, in run_daemon, kept to be killed at the end.
run_end() {
  await "$1" status || true
  run_status=$REPLY
  run_daemon=$(cat "$work/$1.daemon" 2>/dev/null)
  [ -z "$run_daemon" ] || keep_stand_in "$run_daemon"
}
# run_went RUN: true when RUN (ended: run_end) started its agent, or refused one of its ports as another
# process's that took it after its check, while the case held its build (port_refused: another run of the
# tests on the machine starts agents on such ports), which is right of it and no word on what the case shows.
run_went() {
  [ "$run_status" = 0 ] || { [ "$run_status" = 1 ] && port_refused "$(cat "$work/$1.out")"; }
}
# last_line FILE: its last line, in REPLY.
last_line() {
  REPLY=$(tail -n 1 "$1" 2>/dev/null)
}
# hold_socket HOW ADDRESS PORT [PROGRAM [RUN...]]: PROGRAM (a copy of python3; python3 itself where it is
# not given), run by RUN... (setpriv) where given, holds a TCP socket at ADDRESS:PORT (0: a port the
# kernel gives) until it is ended, or this shell ends (the kernel's parent-death signal: another
# account's is signalled by nothing here): bound only, plainly (plain) or with address reuse as the probe
# binds (reuse), or listening with address reuse as the agent listens (listen). Once it holds it, its pid
# in held_pid (kept to be killed at the end where it is this account's) and the port in held_port
# (empty: it could not).
hold_socket() {
  local how=$1 addr=$2 port=$3 program=${4:-python3} out
  shift $(($# < 4 ? $# : 4))
  exec {out}< <(exec "$@" "$program" -c 'import ctypes, signal, socket, sys
ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
how, addr, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
s = socket.socket()
if how != "plain":
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((addr, port))
if how == "listen":
    s.listen()
print(s.getsockname()[1], flush=True)
signal.pause()' "$how" "$addr" "$port" {events}>&-)
  held_pid=$!
  [ $# -ne 0 ] || keep_stand_in "$held_pid"
  read -r -t 30 -u "$out" held_port || held_port=
  exec {out}<&-
}
# port_free PORT: true where a socket can be bound to 127.0.0.1:PORT now.
port_free() {
  python3 -c 'import socket, sys; socket.socket().bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null
}

# ---- Two run-sandbox of one root at once: the second says the lock's line, never a port line. ----
# The first holds the root's lock from before its port check; while its build runs, the port is held by a
# socket only bound to it (as a probe of the second's port check would hold it), and the second is
# refused at once by the lock.
mkfifo "$work/hold-a"
if ! run_until a1 building "$tree" - NRV_SANDBOX_ROOT="$work/root-a" ANSWER=1 BUILD_HOLD="$work/hold-a" BUILD_HELD=/dev/null; then
  fail "two of one root: the first did not build: status $REPLY, said \"$(cat "$work/a1.out")\""
else
  port=$run_port
  hold_socket plain 127.0.0.1 "$port"
  # (Where another process took the port after the first's check, it holds the port instead.)
  [ "$held_port" = "$port" ] || ! port_free "$port" || fail "two of one root: port $port could not be bound"
  out=$(env PATH="$work/shim:$PATH" RUN_NAME=a2 BUILD_NOTES="$work/a2.notes" NRV_SANDBOX_ROOT="$work/root-a" \
          timeout 30 "$tree/scripts/run-sandbox" "$port" 2>&1 {events}>&-)
  status=$?
  says="the sandbox root $work/root-a is being laid, started or stopped by process $run_pid (run-sandbox), which holds its lock ($nrv_root_lock_name): nothing was stopped or laid; run it again once that has ended"
  { [ "$status" -eq 1 ] && [ "$out" = "$says" ]; } || fail "two of one root: the second said \"$out\" (status $status)"
  [ ! -e "$work/a2.notes" ] || fail "two of one root: the second built"
  stop_stand_in "$held_pid"
  echo go > "$work/hold-a"
  run_end a1
  run_went a1 || fail "two of one root: the first ended $run_status, said \"$(cat "$work/a1.out")\""
fi
[ -z "${run_daemon:-}" ] || stop_stand_in "$run_daemon"

# ---- Two run-sandbox of two roots that share a build folder: one build at a time. ----
# The second says that it waits for the first's build, naming it, waits, then builds; both start.
mkfifo "$work/hold-b"
rm -f "$work/b.notes"
if ! run_until b1 building "$tree" - NRV_SANDBOX_ROOT="$work/root-b1" ANSWER=1 BUILD_HOLD="$work/hold-b" \
       BUILD_HELD=/dev/null BUILD_NOTES="$work/b.notes"; then
  fail "two roots, one build folder: the first did not build: said \"$(cat "$work/b1.out")\""
else
  b1=$run_pid
  run_until b2 flock "$tree" - NRV_SANDBOX_ROOT="$work/root-b2" ANSWER=1 BUILD_NOTES="$work/b.notes" ||
    fail "two roots, one build folder: the second did not wait for the first's build: said \"$(cat "$work/b2.out")\""
  echo go > "$work/hold-b"
  for run in b1 b2; do
    run_end "$run"
    run_went "$run" || fail "two roots, one build folder: $run ended $run_status, said \"$(cat "$work/$run.out")\""
    [ -z "$run_daemon" ] || stop_stand_in "$run_daemon"
  done
  says="the build folder $build is being built by process $b1 (run-sandbox), which holds its lock (.build-lock): waiting until that build has ended"
  grep -qxF "$says" "$work/b2.out" || fail "two roots, one build folder: the second said \"$(cat "$work/b2.out")\""
  # One build at a time: each ends before the next begins.
  notes=$(awk '{ print $1 }' "$work/b.notes" | tr '\n' ' ')
  [ "$notes" = "begin end begin end " ] || fail "two roots, one build folder: the builds ran as \"$notes\""
fi

# keep_build "CMAKE CHILD": the stand-in build's pids (said at "building"), in cmake_pid and child_pid,
# kept to be killed at the end; end_build kills them now, where they still run (the case failed), so that
# the build folder's lock they hold is left to the next cases.
keep_build() {
  read -r cmake_pid child_pid <<< "$1"
  keep_stand_in "$cmake_pid"
  keep_stand_in "$child_pid"
}
end_build() {
  stop_stand_in "$child_pid"
  stop_stand_in "$cmake_pid"
}

# ---- Killed outright (SIGKILL) during its build, run-sandbox leaves the build to run to its end. ----
# The build holds the build folder's lock until then: a run-sandbox of another root started meanwhile
# says that it waits for that build, naming it, and once the build has ended builds and starts.
# (The FIFO held: opened for reading and writing here, then for reading alone, so that the write end can
# be closed here once the build holds its own.)
held_fifo() {
  rm -f "$1"
  mkfifo "$1"
  exec {held_w}<> "$1" {held_r}< "$1"
}
held_fifo "$work/held-c"
# (Held open here: the word that lets the build go is written whether or not a build reads it.)
mkfifo "$work/hold-c"
exec {hold_c}<> "$work/hold-c"
if ! run_until c1 building "$tree" - NRV_SANDBOX_ROOT="$work/root-c" BUILD_HOLD="$work/hold-c" \
       BUILD_HELD="$work/held-c" {held_w}>&- {held_r}<&- {hold_c}>&-; then
  fail "run-sandbox killed during its build: it did not build: said \"$(cat "$work/c1.out")\""
else
  keep_build "$REPLY"
  exec {held_w}>&-
  kill -KILL "$run_pid"
  run_end c1
  [ "$run_status" = 137 ] || fail "run-sandbox killed during its build: it ended $run_status"
  running "$cmake_pid" && running "$child_pid" ||
    fail "run-sandbox killed during its build: its build ($cmake_pid) or a compiler of it ($child_pid) was ended"
  run_until c2 flock "$tree" - NRV_SANDBOX_ROOT="$work/root-c2" ANSWER=1 {held_r}<&- {hold_c}>&-
  says="the build folder $build is being built by process $cmake_pid (cmake), which holds its lock (.build-lock): waiting until that build has ended"
  { [ "$awaited" = flock ] && grep -qxF "$says" "$work/c2.out"; } ||
    fail "run-sandbox killed during its build: the next did not wait for the build left running: said \"$(cat "$work/c2.out")\""
  echo go >&"$hold_c"
  read -r -t 30 -u "$held_r" _
  [ $? -lt 128 ] || fail "run-sandbox killed during its build: its build ($cmake_pid) or a compiler of it ($child_pid) did not end once let go"
  run_end c2
  run_went c2 || fail "run-sandbox killed during its build: the next ended $run_status, said \"$(cat "$work/c2.out")\""
  [ -z "$run_daemon" ] || stop_stand_in "$run_daemon"
  end_build
fi
exec {held_r}<&- {hold_c}>&-

# ---- scripts/tsan-agent-stop builds build-tsan under its lock too (scripts/test --tsan builds there). ----
# While the lock is held here, it says so naming this shell and builds nothing; let go, it builds (and
# then refuses the programs its stand-in build did not make). A SIGTERM to it meanwhile (`kill PID`) ends
# it within the wait, status 143, with one line that says so; nothing but this shell holds the lock then,
# and it built nothing.
tsan_tree=$work/tsan-tree
make_tree "$tsan_tree"
mkdir -p "$tsan_tree/build-tsan"
tsan_lock=$tsan_tree/build-tsan/.build-lock
for sig in - TERM; do
  run=t-$sig
  row="tsan-agent-stop under the build lock"
  [ "$sig" = - ] || row+=", SIG$sig"
  rm -f "$work/$run.notes"
  exec {lock_fd}<> "$tsan_lock"
  flock -n "$lock_fd" || fail "$row: the lock is held"
  free_sandbox_port || fail "no free port for tsan-agent-stop"
  {
    env --default-signal=INT,QUIT PATH="$work/shim:$PATH" RUN_NAME=$run BUILD_NOTES="$work/$run.notes" \
      "$tsan_tree/scripts/tsan-agent-stop" "$REPLY" > "$work/$run.out" 2>&1 {events}>&- {lock_fd}>&- &
    echo "$run pid $!" >&"$events"
    wait "$!"
    echo "$run status $?" >&"$events"
  } {lock_fd}>&- &
  await "$run" pid
  tsan_pid=$REPLY
  keep_stand_in "$tsan_pid"
  await "$run" flock status
  { [ "$awaited" = flock ] && [ ! -e "$work/$run.notes" ] &&
    [ "$(head -n 1 "$work/$run.out")" = "the build folder $tsan_tree/build-tsan is being built by process $$ (${0##*/}), which holds its lock (.build-lock): waiting until that build has ended" ]; } ||
    fail "$row: it did not wait, or built: said \"$(cat "$work/$run.out")\""
  if [ "$sig" = - ]; then
    exec {lock_fd}>&-
    run_end "$run"
    [ "$(awk '{ print $1 }' "$work/$run.notes" 2>/dev/null | tr '\n' ' ')" = "begin end " ] ||
      fail "$row: once let go it did not build (status $run_status): said \"$(cat "$work/$run.out")\""
  else
    kill -s "$sig" "$tsan_pid"
    run_end "$run"
    [ -n "$run_status" ] || stop_stand_in "$tsan_pid"
    last_line "$work/$run.out"
    [ "$run_status" = 143 ] &&
      [ "$REPLY" = "tsan-agent-stop was interrupted (SIG$sig) while it waited for the build folder $tsan_tree/build-tsan: nothing was built or laid" ] ||
      fail "$row: status ${run_status:-none (it did not end)}, said \"$(cat "$work/$run.out")\""
    kept_open "$tsan_lock" "$lock_fd"
    [ -z "$kept" ] || fail "$row: $kept keeps $tsan_lock open"
    exec {lock_fd}>&-
    [ ! -e "$work/$run.notes" ] || fail "$row: it built"
  fi
done

# ---- An interrupt at each step: exit status 130, one line saying what it left, nothing left running. ----
# SIGINT (SIGTERM, SIGHUP: 143, 129) goes to run-sandbox's whole process group (as a terminal's Ctrl-C),
# or to run-sandbox alone (as `kill PID`), once the step's stand-in has said where it is: it ends within
# the wait (its long waits are jobs that a signal cuts short), and no process is left that holds the
# build folder's lock or the root's (.lay-lock) open. The root of the stop row holds a stand-in agent
# that says "termed" at its SIGTERM and ends once told. The rows "built" come as the build ends, at a
# moment that differs from run to run: run-sandbox may be anywhere from the build's end to the launch
# (which waits for a word), and says the line of the step it was at.
agent_script=$work/termed-agent.sh
cat > "$agent_script" <<'SH'
trap 'echo "$RUN_NAME termed" > "$EVENTS"; read -r _ < "$AGENT_GO"; exit 0' TERM
exec 4>> "$NORVANE_ROOT/var/log/oam/uvo/run/norvane_agent.log"
echo "$RUN_NAME agent $$" > "$EVENTS"
exec 3<> "$BUILD_NEVER"
read -r -u 3 _
SH
# The client's hook says "asked" (with the client's pid and its own) and waits until it is ended; the
# lay's part holds BUILD_HELD open while it waits, as the build does.
hook=$work/blocking-hook
printf '#!/bin/bash\necho "$RUN_NAME asked $PPID $$" > "$EVENTS"\nexec 3<> "$BUILD_NEVER"\nread -r -u 3 _\n' > "$hook"
chmod +x "$hook"
sed -i '1i [ -z "${BUILD_HELD:-}" ] || exec 9> "$BUILD_HELD"' "$lay_tree/sandbox/lay.d/50-wait.sh"
# What it says it left, by step ({S} the signal's name, {R} the root, {D} its daemon's pid).
cut="run-sandbox was interrupted (SIG{S})"
left_lock="$cut while it waited for the build folder $build: nothing was built, stopped or laid"
left_build="$cut during the build in $build, which it ended: nothing was stopped or laid"
left_built="$cut after the build: nothing was stopped or laid"
left_stop="$cut while it stopped the agent of {R}; the stop went on to its end: nothing was laid or started"
left_lay="$cut while it laid {R}: no agent was started (a lay of the root lays it whole again)"
left_agent="$cut: stopped the agent (pid {D}) it started in {R}"
interrupt_cases=(
  # step (what says it is there)|the signal, and to whom (unread: its standard output goes to a reader that
  # is gone, as a `| true` gone by)|tree|what it leaves (one of, '#' between), its last line on
  # standard error
  "build-lock flock|INT group|$tree|$left_lock"
  "build-lock flock|TERM alone|$tree|$left_lock"
  "configure configuring|INT group|$tree|$left_build"
  "build building|INT group|$tree|$left_build"
  "build building|TERM alone|$tree|$left_build"
  "build building|HUP group|$tree|$left_build"
  "built built|INT group|$tree|$left_build#$left_built#$left_lay#$left_agent"
  "built built|TERM alone|$tree|$left_build#$left_built#$left_lay#$left_agent"
  "built built|HUP group|$tree|$left_build#$left_built#$left_lay#$left_agent"
  "stop termed|INT group|$tree|$left_stop"
  "stop termed|INT group unread|$tree|$left_stop"
  "lay laying|INT group|$lay_tree|$left_lay"
  "lay laying|TERM alone|$lay_tree|$left_lay"
  "launch launched|INT group|$tree|$left_agent"
  "answer asked|INT group|$tree|$left_agent"
  "answer asked|TERM group|$tree|$left_agent"
  "answer asked|HUP group|$tree|$left_agent"
  "answer asked|TERM alone|$tree|$left_agent"
)
declare -A signal_status=([INT]=130 [TERM]=143 [HUP]=129)
# A stress, opt-in (tests/sandbox_scripts/interrupt_stress.sh; ctest sets neither): NRV_INTERRUPT_ROWS, an
# extended regular expression matched against a row's first two fields ("built built|HUP group"), picks
# the rows run, each NRV_INTERRUPT_TIMES times (default 1), and a last line counts the rows run and those
# that failed.
chosen_cases=()
for ((n = 0; n < ${NRV_INTERRUPT_TIMES:-1}; n++)); do
  for c in "${interrupt_cases[@]}"; do
    [[ ${c%|*|*} =~ ${NRV_INTERRUPT_ROWS:-} ]] && chosen_cases+=("$c")
  done
done
n=0 rows_failed=0
for c in "${chosen_cases[@]}"; do
  IFS='|' read -r step sig t says <<< "$c"
  failures_before=$failures
  read -r step there <<< "$step"
  read -r sig to unread <<< "$sig"
  n=$((n + 1))
  run=i$n root=$work/root-i$n
  whom="its process group"
  [ "$to" = group ] || whom="it alone"
  row="interrupted (SIG$sig to $whom) at the $step"
  run_stdout=
  if [ -n "$unread" ]; then
    row+=", its output's reader gone"
    gone_reader
    run_stdout=$gone_fd
  fi
  vars=(NRV_SANDBOX_ROOT="$root")
  agent_pid=
  # (The build folder's lock, held here in the build-lock rows; /dev/null in the others.)
  exec {lock_fd}< /dev/null
  held_fifo "$work/held-$run"
  mkfifo "$work/go-$run"
  exec {go}<> "$work/go-$run"
  case $step in
    build-lock)
      mkdir -p "$build"
      exec {lock_fd}>&- {lock_fd}<> "$build/.build-lock"
      flock -n "$lock_fd" || fail "$row: the build folder's lock is held" ;;
    configure) vars+=(CONFIGURE_HOLD="$work/go-$run" BUILD_HELD="$work/held-$run") ;;
    build) vars+=(BUILD_HOLD="$work/go-$run" BUILD_HELD="$work/held-$run") ;;
    built) vars+=(LAUNCH_HOLD="$work/go-$run") ;;
    stop)
      mkdir -p "$root/opt" "$root/var/log/oam/uvo/run"
      nrv_root_lay_mark "$root"
      env RUN_NAME="$run" NORVANE_ROOT="$root" AGENT_GO="$work/go-$run" "$t/build/bin/daemon/norvane_agent" "$agent_script" \
        {events}>&- {held_w}>&- {held_r}<&- {go}>&- &
      keep_stand_in "$!"
      await "$run" agent || fail "$row: the root's agent did not start"
      agent_pid=$REPLY
      echo "$agent_pid" > "$root/agent.pid" ;;
    lay) vars+=(BUILD_HELD="$work/held-$run") ;;
    launch) vars+=(LAUNCH_HOLD="$work/go-$run") ;;
    answer) vars+=(CLIENT_HOOK="$hook") ;;
  esac
  run_until "$run" "$there" "$t" - "${vars[@]}" {held_w}>&- {held_r}<&- {go}>&- {lock_fd}>&-
  arrived=$?
  [ -z "$run_stdout" ] || exec {gone_fd}>&-
  run_stdout=
  if [ "$arrived" -ne 0 ]; then
    fail "$row: it did not get there: status $REPLY, said \"$(cat "$work/$run.out")\""
  else
    came_with=$REPLY
    case $step in
      build) keep_build "$came_with" ;;
      # (The client and its hook, kept to be killed where they run on.)
      answer) for p in $came_with; do keep_stand_in "$p"; done ;;
    esac
    exec {held_w}>&-
    if [ "$to" = group ]; then
      kill -s "$sig" -- "-$run_pid"
    else
      kill -s "$sig" "$run_pid"
    fi
    # What waits for a word goes on now: the old agent's end, the launcher's verdict.
    echo go >&"$go"
    run_end "$run"
    # (One that did not end is killed, its process group with it, so that it holds nothing of the next
    # rows'.)
    [ -n "$run_status" ] || kill -KILL -- "-$run_pid" 2>/dev/null
    daemon=${run_daemon:-none}
    says=${says//"{S}"/$sig} says=${says//"{R}"/$root} says=${says//"{D}"/$daemon}
    last_line "$work/$run.out"
    [[ "#$says#" == *"#$REPLY#"* ]] && [ "$run_status" = "${signal_status[$sig]}" ] ||
      fail "$row: status ${run_status:-none (it did not end)}, its last line \"$REPLY\", said \"$(cat "$work/$run.out")\""
    [ -z "$run_daemon" ] || ! running "$run_daemon" || fail "$row: the agent $run_daemon it started runs on"
    [ -z "$agent_pid" ] || ! running "$agent_pid" || fail "$row: the root's agent $agent_pid runs on"
    for lock in "$build/.build-lock" "$root/$nrv_root_lock_name"; do
      kept_open "$lock" "$lock_fd"
      [ -z "$kept" ] || fail "$row: $kept keeps $lock open"
    done
    case $step in
      configure | build | lay)
        read -r -t 30 -u "$held_r" _
        [ $? -lt 128 ] || fail "$row: its $step runs on"
        [ "$step" != build ] || end_build ;;
      build-lock) [ ! -e "$work/$run.notes" ] || fail "$row: it built" ;;
      # (The stop done whole: the pid file removed once the agent had ended.)
      stop) [ ! -e "$root/.lay" ] && [ ! -e "$root/agent.pid" ] || fail "$row: it laid the root, or its stop was cut short" ;;
      launch | answer) [ ! -e "$root/agent.pid" ] || fail "$row: $root/agent.pid is left: $(cat "$root/agent.pid")" ;;
    esac
    [ "$step" != answer ] || for p in $came_with; do stop_stand_in "$p"; done
  fi
  exec {lock_fd}>&- {held_r}<&- {go}>&-
  [ -z "$run_daemon" ] || stop_stand_in "$run_daemon"
  [ "$failures" -eq "$failures_before" ] || rows_failed=$((rows_failed + 1))
done
[ -z "${NRV_INTERRUPT_ROWS:-}${NRV_INTERRUPT_TIMES:-}" ] || echo "interrupt rows: $n run, $rows_failed failed"

# ---- A port another process takes between its pick and run-sandbox's check is picked again. ----
# Another run of the tests on the machine starts agents on ports picked as these are, and one may take a
# port that free_sandbox_port found free before the run-sandbox given it looks: that run-sandbox refuses
# it, rightly, and the case starts it again on another, both where it awaits a step (run_until) and where
# it takes what run-sandbox said (on_free_port, run_served). The seam port_taker has a process of this
# shell's take the port at once after the pick: listening on it (as another run's agent holds it, "held
# by process N of user U, not an agent of ROOT") or only bound to it ("already in use").
take_port() {
  port_taker=
  hold_socket "$taker_how" 127.0.0.1 "$1"
  taken_port=$held_port taker_pid=$held_pid
}
declare -A taker_said=([listen]="listening on it" [plain]="only bound to it")
n=0
for taker_how in listen plain; do
  for start in until served; do
    n=$((n + 1))
    row="a port taken after its pick (by a socket ${taker_said[$taker_how]}, a run by $start)"
    taken_port= taker_pid= got_port= port_taker=take_port
    if [ "$start" = until ]; then
      if run_until g$n built "$tree" - NRV_SANDBOX_ROOT="$work/root-g$n" ANSWER=1; then
        got_port=$run_port
      else
        fail "$row: it did not get past its port check: status $REPLY, said \"$(cat "$work/g$n.out")\""
      fi
      run_end g$n
      status=$run_status daemon=$run_daemon said=$(cat "$work/g$n.out")
    else
      run_served "$tree" PATH="$work/no-cmake:$PATH" NRV_SANDBOX_ROOT="$work/root-g$n"
      status=$served_status daemon=$served_daemon said=$REPLY got_port=$free_port
    fi
    port_taker=
    if [ -z "$taken_port" ]; then
      fail "$row: the port picked was not taken"
    elif [ -n "$got_port" ]; then
      { [ "$status" = 0 ] && [ -n "$got_port" ] && [ "$got_port" != "$taken_port" ]; } ||
        fail "$row: status ${status:-none}, on port ${got_port:-none} (port $taken_port taken), said \"$said\""
    fi
    [ -z "$daemon" ] || stop_stand_in "$daemon"
    [ -z "$taker_pid" ] || stop_stand_in "$taker_pid"
  done
done

# ---- Killed outright (SIGKILL) while it waits for the agent's first answer: the root's lock is free. ----
# The client it ran meanwhile (its hook waits until it is ended) runs on, and keeps no lock of the root:
# scripts/stop-sandbox stops the agent it started at once.
if ! run_until k1 asked "$tree" - NRV_SANDBOX_ROOT="$work/root-k" CLIENT_HOOK="$hook"; then
  fail "killed during the answer wait: it did not ask: status $REPLY, said \"$(cat "$work/k1.out")\""
else
  read -r client_pid hook_pid <<< "$REPLY"
  keep_stand_in "$client_pid"
  keep_stand_in "$hook_pid"
  kill -KILL "$run_pid"
  run_end k1
  kept_open "$work/root-k/$nrv_root_lock_name"
  [ -z "$kept" ] || fail "killed during the answer wait: $kept keeps the root's lock open"
  # (What run-sandbox said and the pid file it wrote, for a stop that finds no agent.)
  pidfile=$(cat "$work/root-k/agent.pid" 2>&1)
  out=$(NRV_BUILD_DIR=$build "$tree/scripts/stop-sandbox" "$work/root-k" 2>&1)
  status=$?
  { [ "$status" = 0 ] && [ -n "$run_daemon" ] && [ "${out%%$'\n'*}" = "stopped agent ($run_daemon) in $work/root-k" ]; } ||
    fail "killed during the answer wait: stop-sandbox ended $status, said \"$out\"; the pid file held \"$pidfile\", run-sandbox said \"$(cat "$work/k1.out")\""
  [ -z "$run_daemon" ] || ! running "$run_daemon" || fail "killed during the answer wait: its agent $run_daemon runs on"
  # (The client first: it would write its call for the stand-in agents once its hook had ended.)
  stop_stand_in "$client_pid"
  stop_stand_in "$hook_pid"
  [ -z "$run_daemon" ] || stop_stand_in "$run_daemon"
fi

# ---- Whatever the caller's umask, what run-sandbox makes is writable by none but its user. ----
# run-sandbox of a new root path and of an empty folder of mode 0755 under umask 000, and under umask 002
# in a folder whose setgid bit gives what is made in it the group nogroup (65534), which holds user nobody
# (as root; the caller's own group otherwise): it serves, and nothing in the root (its folder, the lay's,
# the pid file, the agent's output and logs) is writable by the group or by other accounts. The scripts'
# own judge takes the root so made: a second run-sandbox stops its agent and starts it anew, and
# stop-sandbox stops that one.
# (umask_roots, open_entries: tests/support/sandbox_trees.sh.)
umask_roots || fail "the umask cases' roots could not be made ready"
mask_before=$(umask)
for row in "${umask_rows[@]}"; do
  IFS='|' read -r mask root <<< "$row"
  for round in first second; do
    umask "$mask"
    run_served "$tree" PATH="$work/no-cmake:$PATH" NRV_SANDBOX_ROOT="$root"
    umask "$mask_before"
    [ "$served_status" = 0 ] || { fail "umask $mask: the $round run-sandbox ended $served_status, said \"$REPLY\""; continue 2; }
  done
  open_entries "$root"
  [ -z "$REPLY" ] || fail "umask $mask: run-sandbox made entries the group or others may write: $REPLY"
  out=$(umask "$mask" && NRV_BUILD_DIR=$build "$tree/scripts/stop-sandbox" "$root" 2>&1)
  [ "${out%%$'\n'*}" = "stopped agent ($served_daemon) in $root" ] || fail "umask $mask: stop-sandbox said \"$out\""
done

# ---- The agent's pid is the daemon run-sandbox started. ----
# Another account's process (a copy of python3 named norvane_agent, user 65534's as root) listens on the
# plain port at 127.0.0.13, which keeps the agent off nothing and which `ss` lists on the port first: the
# pid file and the lines printed name the daemon, and stop-sandbox stops it.
decoy_as=()
decoy_dir=$work/decoy
if [ "$EUID" = 0 ]; then
  # Below a folder of that user's own, of mode 0700.
  nobody_dir=$(mktemp -d "${TMPDIR:-/tmp}/d.XXXXXX")
  chmod 0711 "$nobody_dir"
  decoy_dir=$nobody_dir/own
  mkdir "$decoy_dir"
  chown 65534:65534 "$decoy_dir"
  chmod 0700 "$decoy_dir"
  decoy_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
  mkdir -p "$decoy_dir"
fi
cp "$(realpath /usr/bin/python3)" "$decoy_dir/norvane_agent"
[ "$EUID" != 0 ] || chown 65534:65534 "$decoy_dir/norvane_agent"
# (Where run-sandbox refuses a port that another process took after the pick, a decoy is started on
# another: the one left ends with this shell.)
for _ in $(seq 1 10); do
  free_sandbox_port || fail "no free port for run-sandbox"
  port=$REPLY
  hold_socket listen 127.0.0.13 "$port" "$decoy_dir/norvane_agent" "${decoy_as[@]}"
  decoy_pid=$held_pid
  [ "$held_port" = "$port" ] || break
  unset 'came["e1 status"]'
  run_start e1 "$tree" "$port" NRV_SANDBOX_ROOT="$work/root-e" ANSWER=1
  run_end e1
  { [ "$run_status" = 1 ] && port_refused "$(cat "$work/e1.out")"; } || break
done
if [ "$held_port" != "$port" ]; then
  if ! "${decoy_as[@]}" test -x "$decoy_dir/norvane_agent"; then
    echo "SKIP the agent's pid beside a decoy: user 65534 cannot reach $decoy_dir"
  else
    fail "the agent's pid beside a decoy: the decoy does not listen on 127.0.0.13:$port"
  fi
else
  pidfile=$(cat "$work/root-e/agent.pid" 2>/dev/null)
  { [ "$run_status" = 0 ] && [ -n "$run_daemon" ] && [ "$pidfile" = "$run_daemon" ] &&
    grep -qF "norvane_agent runs as a daemon, pid $run_daemon (in $work/root-e/agent.pid)" "$work/e1.out" &&
    grep -qF "(or: kill $run_daemon)" "$work/e1.out"; } ||
    fail "the agent's pid beside a decoy ($decoy_pid): status $run_status, daemon ${run_daemon:-none}, pid file ${pidfile:-none}, said \"$(cat "$work/e1.out")\""
  out=$(NRV_BUILD_DIR=$build "$tree/scripts/stop-sandbox" "$work/root-e" 2>&1)
  [ "${out%%$'\n'*}" = "stopped agent ($run_daemon) in $work/root-e" ] ||
    fail "the agent's pid beside a decoy: stop-sandbox said \"$out\""
  running "$decoy_pid" || fail "the agent's pid beside a decoy: the decoy $decoy_pid was stopped"
  [ -z "$run_daemon" ] || ! running "$run_daemon" || fail "the agent's pid beside a decoy: its daemon $run_daemon runs on"
fi
stop_stand_in "$decoy_pid"

# ---- A pid file that names another account's process is stale: run-sandbox starts anew. ----
# Root's own agent of the root (a stand-in started by hand, holding its run log) runs, and the root's pid
# file names another account's norvane_agent started with NORVANE_ROOT the root (the decoy above, user
# 65534's), as when that account took the pid of an agent that ended unstopped: run-sandbox says that the
# pid file is stale, stops root's agent and starts the root anew; the other's process is left alone.
if [ "$EUID" != 0 ]; then
  echo "SKIP a stale pid file naming another account's agent: it needs root, for user 65534 to run it"
else
  root=$work/root-s
  mkdir -p "$root/opt" "$root/var/log/oam/uvo/run"
  nrv_root_lay_mark "$root"
  env RUN_NAME=s1 NORVANE_ROOT="$root" AGENT_GO=/dev/null "$tree/build/bin/daemon/norvane_agent" "$agent_script" {events}>&- &
  keep_stand_in "$!"
  await s1 agent || fail "a stale pid file: root's agent did not start"
  own_agent=$REPLY
  hold_socket listen 127.0.0.13 0 "$decoy_dir/norvane_agent" "${decoy_as[@]}" env NORVANE_ROOT="$root"
  other=$held_pid
  exec {so}> "$work/s.stdout"
  for _ in $(seq 1 10); do
    echo "$other" > "$root/agent.pid"
    free_sandbox_port || fail "no free port for run-sandbox"
    unset 'came["s2 status"]'
    run_stdout=$so run_start s2 "$tree" "$REPLY" NRV_SANDBOX_ROOT="$root" ANSWER=1
    run_end s2
    { [ "$run_status" = 1 ] && port_refused "$(cat "$work/s2.out")"; } || break
  done
  exec {so}>&-
  said=$(cat "$work/s.stdout")
  pidfile=$(cat "$root/agent.pid" 2>/dev/null)
  stale="$root/agent.pid is stale: process $other, which it names, is a norvane_agent of user nobody, not of this account (root), and is left alone"
  { [ "$run_status" = 0 ] && [ -n "$run_daemon" ] && [ "$pidfile" = "$run_daemon" ] &&
    [ "$(head -n 2 <<< "$said")" = "$stale"$'\n'"stopped agent ($own_agent) in $root" ]; } ||
    fail "a stale pid file: status $run_status, daemon ${run_daemon:-none}, pid file ${pidfile:-none}, said \"$said\" and \"$(cat "$work/s2.out")\""
  running "$other" || fail "a stale pid file: user 65534's process $other was stopped"
  ! running "$own_agent" || fail "a stale pid file: root's agent $own_agent runs on"
  [ -z "$run_daemon" ] || stop_stand_in "$run_daemon"
  stop_stand_in "$other"
fi

# ---- The daemon is known by its own line, whatever a look at the logs it holds finds. ----
# The daemon holds none of its root's logs from before its launcher returns (UNHELD, as the agent while
# it reopens its audit log a second into its start), so that a look for the root's agents by their logs
# finds none then: run-sandbox names it by its own line in the start's run log all the same, whether its
# first request is answered at once or only the next one.
daemon_line_cases=(
  # row|variable of the stand-ins
  "answered at once|ANSWER=1"
  "answered at the second request|ANSWER_LATE=$work/answer-late"
)
n=0
for c in "${daemon_line_cases[@]}"; do
  IFS='|' read -r name var <<< "$c"
  n=$((n + 1))
  # (Started again on another port where run-sandbox refuses one that another process took after the pick.)
  for _ in $(seq 1 10); do
    rm -f "$work/answer-late"
    free_sandbox_port || fail "no free port for run-sandbox"
    unset 'came["u$n status"]'
    run_start "u$n" "$tree" "$REPLY" NRV_SANDBOX_ROOT="$work/root-u$n" UNHELD=1 "$var"
    run_end "u$n"
    { [ "$run_status" = 1 ] && port_refused "$(cat "$work/u$n.out")"; } || break
  done
  pidfile=$(cat "$work/root-u$n/agent.pid" 2>/dev/null)
  { [ "$run_status" = 0 ] && [ -n "$run_daemon" ] && [ "$pidfile" = "$run_daemon" ] &&
    grep -qF "norvane_agent runs as a daemon, pid $run_daemon (in $work/root-u$n/agent.pid)" "$work/u$n.out"; } ||
    fail "the daemon by its own line, $name: status $run_status, daemon ${run_daemon:-none}, pid file ${pidfile:-none}, said \"$(cat "$work/u$n.out")\""
  [ -z "$run_daemon" ] || stop_stand_in "$run_daemon"
done

# ---- The wait for the first answer ends within its bound, and asks no listener but the agent. ----
# Another account's listener (user 65534's, as root) takes the TLS port once run-sandbox's port check has
# passed (at the launch, LAUNCH_HOLD) and holds every connection without a word; or the agent's run log
# says that another process holds one of its ports (its warning, whose holder's name here holds an escape
# character): run-sandbox ends at once, naming the holder, with the agent stopped (its pid file gone),
# and no request was sent (the client's hook notes each). A client that never returns (its hook waits
# until ended) is cut off at the wait's end (NRV_TEST_ANSWER_WAIT: 2 s here, a minute unset), and
# run-sandbox says that the agent does not answer. Where the case's own listener finds the TLS port
# taken (another run of the tests on the machine took it since the pick), that run is let go (it ends
# on what holds the port, or on its agent's end) and the row is made again on another port; the row
# "taken first" has a process of this shell's take it once, as that other run would.
mkfifo "$work/launch-w"
exec {launch_w}<> "$work/launch-w"
printf '#!/bin/bash\n: >> "%s/$RUN_NAME.asked"\n' "$work" > "$work/noting-hook"
chmod +x "$work/noting-hook"
listener_as=() listener_uid=$EUID
[ "$EUID" != 0 ] || listener_as=(setpriv --reuid=65534 --regid=65534 --clear-groups) listener_uid=65534
nrv_user_name "$listener_uid"
listener_user=$REPLY
run_log_of="{R}/var/log/oam/uvo/run/norvane_agent.log"
answer_cases=(
  # row|takes the TLS port at the launch (first: once another process took it first)|the stand-ins'
  # variables (';'-separated)|run-sandbox's first line on standard error (a pattern: {T} the TLS port, {Q}
  # the port, {H} the listener's pid, {D} the daemon, {R} the root)
  "another account's listener on the TLS port, silent|yes|CLIENT_HOOK=$work/noting-hook|port {T} is held by process {H} of user $listener_user, not an agent of {R}: * (the TLS port of port {Q}); the agent (pid {D}) it started cannot serve it, and was stopped"
  "another account's listener on the TLS port, silent, taken first|first|CLIENT_HOOK=$work/noting-hook|port {T} is held by process {H} of user $listener_user, not an agent of {R}: * (the TLS port of port {Q}); the agent (pid {D}) it started cannot serve it, and was stopped"
  "the agent's run log says a port of its own is held|-|CLIENT_HOOK=$work/noting-hook;HELD_WARN=TLS port 7 is held by pid 4242 (py"$'\e'"thon), user nobody (65534)|TLS port 7 is held by pid 4242 (py?thon), user nobody (65534), as the agent's run log says ($run_log_of); the agent (pid {D}) it started cannot serve it, and was stopped"
  "a client that never returns, a wait of 2 s|-|CLIENT_HOOK=$hook;NRV_TEST_ANSWER_WAIT=2|the agent (pid {D}) does not answer on port {T} within 2 s; see $run_log_of"
)
n=0
for c in "${answer_cases[@]}"; do
  IFS='|' read -r name take vars says <<< "$c"
  n=$((n + 1))
  run=w$n root=$work/root-w$n
  row="the first-answer wait, $name"
  IFS=';' read -r -a vars_run <<< "$vars"
  taker=
  for _ in $(seq 1 10); do
    rm -f "$work/$run.asked"
    unset 'came["$run status"]'
    if ! run_until "$run" launched "$tree" - NRV_SANDBOX_ROOT="$root" LAUNCH_HOLD="$work/launch-w" "${vars_run[@]}" {launch_w}>&-; then
      fail "$row: it did not launch: status $REPLY, said \"$(cat "$work/$run.out")\""
      continue 2
    fi
    listener=
    [ "$take" != - ] || break
    if [ "$take" = first ]; then
      hold_socket listen 127.0.0.1 $((run_port - 1))
      taker=$held_pid take=yes
    fi
    hold_socket listen 127.0.0.1 $((run_port - 1)) /usr/bin/python3 "${listener_as[@]}"
    [ "$held_port" != $((run_port - 1)) ] || { listener=$held_pid; break; }
    # (Taken by another process since the pick: that run ends on its own, and the row is made again.)
    echo go >&"$launch_w"
    run_end "$run"
    [ -n "$run_status" ] || kill -KILL -- "-$run_pid" 2>/dev/null
    [ -z "$run_daemon" ] || stop_stand_in "$run_daemon"
  done
  [ -z "$taker" ] || stop_stand_in "$taker"
  if [ "$take" = yes ] && [ -z "$listener" ]; then
    fail "$row: no TLS port could be taken (the last, $((run_port - 1)), held by another process)"
    continue
  fi
  echo go >&"$launch_w"
  run_end "$run"
  [ -n "$run_status" ] || kill -KILL -- "-$run_pid" 2>/dev/null
  says=${says//"{T}"/$((run_port - 1))} says=${says//"{Q}"/$run_port} says=${says//"{H}"/$listener}
  says=${says//"{D}"/${run_daemon:-none}} says=${says//"{R}"/$root}
  first=$(head -n 1 "$work/$run.out")
  # shellcheck disable=SC2053
  { [ "$run_status" = 1 ] && [[ $first == $says ]]; } ||
    fail "$row: status ${run_status:-none (it did not end)}, said \"$(cat "$work/$run.out")\""
  if [ "$take" = yes ] || [[ $vars == *HELD_WARN=* ]]; then
    [ ! -e "$work/$run.asked" ] || fail "$row: a request was sent"
    [ -z "$run_daemon" ] || ! running "$run_daemon" || fail "$row: the agent $run_daemon runs on"
    [ ! -e "$root/agent.pid" ] || fail "$row: its pid file stays"
    grep -qxF "stopped agent (${run_daemon:-none}) in $root" "$work/$run.out" || fail "$row: the stop's line is missing: \"$(cat "$work/$run.out")\""
  fi
  [ -z "$listener" ] || stop_stand_in "$listener"
  [ -z "$run_daemon" ] || stop_stand_in "$run_daemon"
done
exec {launch_w}>&-

# ---- The holder of a socket bound to the port, not listening, is named quoted. ----
# Its name (a copy of python3's) holds an escape sequence and a line feed: the line shows them quoted
# (printf %q), never raw. Where the kernel lists no socket only bound, no holder can be named.
odd=$'nrv\e[1mq\nx'
cp "$(realpath /usr/bin/python3)" "$work/$odd"
# (Bound at once after the pick, and on another port where another process took that one first.)
for _ in $(seq 1 10); do
  free_sandbox_port || fail "no free port for run-sandbox"
  port=$REPLY
  hold_socket plain 127.0.0.1 "$port" "$work/$odd"
  [ "$held_port" != "$port" ] || break
done
bound_pid=$held_pid
[ "$held_port" = "$port" ] || fail "the holder of a bound port: port $port could not be bound"
out=$(NRV_SANDBOX_ROOT=$work/root-f "$tree/scripts/run-sandbox" "$port" 2>&1)
status=$?
nrv_user_name "$EUID"
printf -v says 'port %s is already in use (by a socket bound to it that does not listen, of user %s, pid %s (%q)); nothing was stopped.' \
  "$port" "$REPLY" "$bound_pid" "$odd"
if [[ $out == *"does not listen);"* ]]; then
  echo "SKIP the holder of a bound port named quoted: this kernel does not list sockets only bound"
else
  { [ "$status" -eq 1 ] && [ "${out%%$'\n'*}" = "$says" ]; } || fail "the holder of a bound port: status $status, said \"$out\""
  [[ $out != *$'\e'* ]] || fail "the holder of a bound port: its name reached the line raw"
fi
stop_stand_in "$bound_pid"

# ---- A refusal once the root is made leaves a new root's path as it was. ----
# A port of the sandbox held by another process (listening on it, or only bound to it, by a copy of
# python3 of this shell's) is refused in one line that says which of the sandbox's ports it is (the
# plain port, its TLS port PORT-1, the components' port), exit status 1, before anything is built; a build
# folder this account cannot write (as root, run without the capability that writes any folder), exit
# status 22. The root, new and two folders deep, was made for the root's lock (which the port check
# runs under): it and the folder above it are gone again, nothing built.
nrv_user_name "$EUID"
me=$REPLY
writer=()
[ "$EUID" != 0 ] || writer=(setpriv --bounding-set=-dac_override,-dac_read_search --inh-caps=-dac_override,-dac_read_search)
mkdir -p "$work/ro-build" "$work/ro-above"
chmod 0555 "$work/ro-build" "$work/ro-above"
refusal_cases=(
  # the port held (plain, tls, components; -: none)|how (listen, plain: only bound)|the variable set|
  # status|the line's beginning ({P}: the plain port, {H}: the port held, {PID}: its holder, {R}: the root)
  "plain|listen||1|port {P} is held by process {PID} of user $me, not an agent of {R}"
  "tls|listen||1|port {H}, the TLS port (PORT-1) of port {P}, is held by process {PID} of user $me, not an agent of {R}"
  "components|listen||1|port {H}, the components' port of port {P}, is held by process {PID} of user $me, not an agent of {R}"
  "tls|plain||1|port {H}, the TLS port (PORT-1) of port {P}, is already in use (by a socket bound to it that does not listen"
  "-||NRV_BUILD_DIR=$work/ro-build|22|the build folder $work/ro-build (NRV_BUILD_DIR) cannot be written by this account (uid $EUID): name another: NRV_BUILD_DIR=DIR $tree/scripts/run-sandbox [PORT]"
  "-||NRV_BUILD_DIR=$work/ro-above/build|22|the build folder $work/ro-above/build (NRV_BUILD_DIR) cannot be made: $work/ro-above, where it is to be made, cannot be written by this account (uid $EUID): name another: NRV_BUILD_DIR=DIR $tree/scripts/run-sandbox [PORT]"
)
n=0
for c in "${refusal_cases[@]}"; do
  IFS='|' read -r which how var want says <<< "$c"
  n=$((n + 1))
  row="a refusal with a new root ($which held${how:+ ($how)}${var:+, $var})"
  root=$work/new-$n/root
  rm -f "$work/h$n.notes"
  held_pid= status=
  # (Picked again where another process took a port of the pick first.)
  for _ in $(seq 1 10); do
    free_sandbox_port || { fail "$row: no free port"; break; }
    port=$REPLY
    case $which in
      plain) held=$port ;;
      tls) held=$((port - 1)) ;;
      components) held=$(unset agent_service_port DEVMON_PORT DEVMON_ECHO_PORT MANAGER_PORT
                         . "$src/sandbox/ports.sh"; sandbox_ports "$port"; echo "$agent_service_port") ;;
      -) held= ;;
    esac
    if [ -n "$held" ]; then
      hold_socket "$how" 127.0.0.1 "$held"
      [ "$held_port" = "$held" ] || { stop_stand_in "$held_pid"; held_pid=; continue; }
    fi
    as=()
    [ -n "$held" ] || as=("${writer[@]}")
    out=$("${as[@]}" env ${var:+"$var"} PATH="$work/shim:$PATH" RUN_NAME="h$n" BUILD_NOTES="$work/h$n.notes" \
            DAEMON_RUNS="$work/daemon-runs" CLIENT_ASKED="$work/client-asked" DAEMON_PID="$work/h$n.daemon" \
            NRV_SANDBOX_ROOT="$root" timeout 30 "$tree/scripts/run-sandbox" "$port" 2>&1 {events}>&-)
    status=$?
    # (Another process on a port this row holds none of.)
    [[ $out != "port "*" is "* || $out == "port $held"[!0-9]* ]] || { [ -z "$held_pid" ] || stop_stand_in "$held_pid"; continue; }
    break
  done
  says=${says//"{P}"/$port} says=${says//"{H}"/$held} says=${says//"{PID}"/$held_pid} says=${says//"{R}"/$root}
  { [ "$status" = "$want" ] && [[ ${out%%$'\n'*} == "$says"* ]]; } || fail "$row: status $status, said \"$out\""
  [ ! -e "$work/new-$n" ] || fail "$row: $(ls -AR "$work/new-$n") is left"
  [ ! -e "$work/h$n.notes" ] || fail "$row: it built"
  [ -z "$held_pid" ] || stop_stand_in "$held_pid"
done

# ---- scripts/bound-port-holders' probe meets no other probe. ----
# Where the kernel lists no socket only bound, a bind of the port tells of one; bound with address reuse,
# as the agent's listener binds, it meets what keeps the agent off (a socket bound without reuse) and not
# a socket bound as the probe binds (another probe at the same time: "? ?" for a free port). Where the
# kernel lists them (6.8 and later), the probe does not run: a listener, the business of --listening, is
# no socket only bound. Socket diagnosis is refused by tests/support/NrvRefuseNetlink.pm.
kernel_lists_bound=
[[ $(uname -r) =~ ^([0-9]+)\.([0-9]+) ]] &&
  { [ "${BASH_REMATCH[1]}" -gt 6 ] || { [ "${BASH_REMATCH[1]}" -eq 6 ] && [ "${BASH_REMATCH[2]}" -ge 8 ]; }; } &&
  kernel_lists_bound=1
probe_cases=(
  # the socket held on the port (hold_socket's HOW)|what it stands for|diagnosis|said
  "reuse|probe|refused|"
  "plain|socket bound plainly|refused|? ?"
  "listen|listener|asked|"
)
for c in "${probe_cases[@]}"; do
  IFS='|' read -r how kind diag says <<< "$c"
  if [ "$diag" = asked ] && [ -z "$kernel_lists_bound" ]; then
    echo "SKIP bound-port-holders beside a $kind, socket diagnosis asked: this kernel does not list sockets only bound"
    continue
  fi
  hold_socket "$how" 127.0.0.1 0
  p=$held_port
  opt=
  [ "$diag" != refused ] || opt=-MNrvRefuseNetlink
  out=$(PERL5LIB=$src/tests/support PERL5OPT=$opt "$src/scripts/bound-port-holders" "$p" 2>&1)
  [ "$out" = "$says" ] || fail "bound-port-holders beside a $kind on port $p, socket diagnosis $diag: said \"$out\""
  stop_stand_in "$held_pid"
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "run_sandbox: all cases passed"
