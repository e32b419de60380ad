#!/usr/bin/env bash
# scripts/test and scripts/stop-left-test-agents: a clone too deep for the agent, or one CMake cannot
# build from, refused before anything runs; the run's own temporary folder (TMPDIR), used by every step
# and removed at the run's end whatever the outcome, a signal included, with the step under way ended;
# the lay cache of a build folder that cannot hold it laid in that folder; that folder kept from other
# users (a TMPDIR they could change refused, no entry of theirs in it, no link under its names
# followed); one run of a clone at a time (its lock); the sweep of the folders of runs killed outright,
# of agents that name no test process, and of the run's own folder at its end;
# tests/support/own_network, which runs programs that bind one fixed name side by side; the build
# folder's lock, which scripts/test and scripts/test --tsan wait for, and a signal that ends that wait;
# a signal while the shell expands a command substitution or waits for its child, whose trap still runs (SIGINT
# to the process group, as a terminal sends it), and one whose trap runs
# in a subshell, which ends that subshell alone; and the end of the
# test scripts' stand-ins, which kills no process that a kept pid names by then (tests/support/stand_ins.sh).
# scripts/test runs as a copy in a tree of its own whose steps are stand-ins (its scripts, sandbox/lay,
# cmake and ctest on PATH), each recording what it was given.
# The run's end releases the key-store objects its cases' roots left, with the real teska_tool (never
# with one another account could change), and after a signal says they are the cut-short cases' and
# names the stage it cut short; run by root, the run and its cases live in an IPC namespace of their
# own, which another account's objects never reach.
# Usage: test_run_test.sh SOURCE_DIR TESKA_TOOL.
set -uo pipefail
src=$1
teska_tool=$2
# (closed_dir, closed_above, open_up.)
# shellcheck source=../support/closed_dirs.sh
. "$src/tests/support/closed_dirs.sh"
# The cases' folders lie in $work, which no other account can pass (mode 0700): its name is on root's
# command lines, which every account reads, and the cases open folders in it to every account (TMPDIRs
# the run must refuse or take, a sticky one as /tmp). User 65534, as whom the intruder runs (as root),
# acts in the sticky folder given as its working folder.
closed_dir tr. || { echo "FAIL no folder of this account's alone for the cases"; exit 1; }
work=$REPLY
if [ "$EUID" = 0 ] && setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$work"; then
  echo "FAIL user 65534 can pass the cases' folder $work, which is to be closed to every other account"
  rm -rf "$work"
  exit 1
fi
# shellcheck source=../support/stand_ins.sh
. "$src/tests/support/stand_ins.sh"
cleanup() {
  kill_stand_ins
  wait 2>/dev/null
  chmod -R u+rwx "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}


max=$(sed -n 's/^inline constexpr size_t kNrvBinDirMaxLen = \([0-9]*\);$/\1/p' "$src/libs/rootpath/root_limits.h")
[ -n "$max" ] || { echo "no kNrvBinDirMaxLen in libs/rootpath/root_limits.h"; exit 1; }

# make_tree DIR: a tree at DIR with scripts/test and its env file, sandbox/root.sh and the headers it
# reads, and stand-ins for the rest. Each stand-in step appends "<name> [<its arguments>] TMPDIR=<its
# TMPDIR>" to $CALLS.
mkdir -p "$work/stand-ins/path"
cat > "$work/stand-ins/step" <<'SH'
#!/bin/bash
echo "${0##*/}${*:+ $*} TMPDIR=${TMPDIR:-}" >> "$CALLS"
[ "${0##*/}" != "${FAIL_STEP:-}" ] || exit 42
SH
cat > "$work/stand-ins/lay" <<'SH'
#!/bin/bash
echo "lay NRV_LAY_CACHE=$NRV_LAY_CACHE root=$1" >> "$CALLS"
mkdir -p "$1" "$NRV_LAY_CACHE/template"
: > "$1/laid"
SH
# cmake: the configure writes lay-cache.path (LAY_CACHE_PATH) and notes TMPDIR's mode; with INTRUDER
# set, that user, given the folder TMPDIR lies in as its working folder, tries first to pass TMPDIR, to
# list it and to make entries in it (links to INTRUDER_OWN among them, under the names the run once laid
# its template through), each success a line in INTRUDED; with PLANT set, the configure's own user links PLANT under those names. A build with
# BLOCK set says it runs (its pid, its child's and the file its child holds) on $READY and waits for
# ever, its child too. The file is what GoogleTest makes for a captured stream, in /tmp whatever TMPDIR
# says (a death test under way).
cat > "$work/stand-ins/path/cmake" <<'SH'
#!/bin/bash
if [ "$1" = -S ]; then
  echo "configure TMPDIR=$TMPDIR mode=$(stat -c %a "$TMPDIR")" >> "$CALLS"
  if [ -n "${INTRUDER:-}" ]; then
    (cd "${TMPDIR%/*}" && setpriv --reuid="$INTRUDER" --regid="$INTRUDER" --clear-groups bash -c '
      (cd "$2" 2>/dev/null) && echo "passed the folder"
      for name in template-root lay-cache; do ln -sn "$1" "$2/$name" 2>/dev/null && echo "linked $name"; done
      mkdir "$2/a-folder" 2>/dev/null && echo "made a folder"
      touch "$2/a-file" 2>/dev/null && echo "made a file"
      ls "$2" > /dev/null 2>&1 && echo "listed the folder"' intruder "$INTRUDER_OWN" "${TMPDIR##*/}") >> "$INTRUDED"
  fi
  if [ -n "${PLANT:-}" ]; then
    for name in template-root lay-cache; do ln -sn "$PLANT" "$TMPDIR/$name"; done
  fi
  mkdir -p build-test/tests/fuzz
  printf '%s\n' "${LAY_CACHE_PATH:-}" > build-test/lay-cache.path
  # The build's teska_tool, which the run's end runs.
  [ -z "${TESKA_TOOL:-}" ] || { mkdir -p build-test/bin && ln -sf "$TESKA_TOOL" build-test/bin/teska_tool; }
  exit 0
fi
echo "build TMPDIR=$TMPDIR" >> "$CALLS"
if [ -n "${BLOCK:-}" ]; then
  captured=$(mktemp /tmp/gtest_captured_stream.XXXXXX)
  ( exec 2> "$captured"; echo "$$ $BASHPID $captured" > "$READY"; read -r _ < "$NEVER" ) &
  wait
fi
exit "${BUILD_STATUS:-0}"
SH
# ctest: with ROOT_OBJECTS set, it makes the key-store objects of roots, as the cases' programs make
# them: one of a root left in the run's folder (a case killed before its clean-up), one of a root removed
# from it while they stayed, and one of the root OUTSIDE_ROOT, outside the run's folder; the paths of the
# two in the run's folder go to the file ROOT_OBJECTS. It starts a process of its own session that waits
# for ever, whose pid goes to ROOT_OBJECTS.holder: it keeps the cases' IPC namespace, and what is left
# in it, for the checks after the run. What it sees at the keys of the root PLANTED_ROOT (another
# account's objects there: root_objects.py left) goes to PLANTED_SEEN.
cat > "$work/stand-ins/path/ctest" <<'SH'
#!/bin/bash
echo "ctest TMPDIR=$TMPDIR NRV_LAY_CACHE=$NRV_LAY_CACHE" >> "$CALLS"
# Its log where ctest keeps it, in Testing/Temporary of the folder it runs (--test-dir): its arguments.
dir=.
[ "$1" != --test-dir ] || dir=$2
mkdir -p "$dir/Testing/Temporary" && echo "ctest $*" > "$dir/Testing/Temporary/LastTest.log"
: > "$TMPDIR/made-by-a-case"
if [ -n "${ROOT_OBJECTS:-}" ] && [ ! -e "$ROOT_OBJECTS" ]; then  # once: the fuzz replay is a second run
  setsid bash -c 'read -r _ <> "$1"' holder "$NEVER" < /dev/null > /dev/null 2>&1 &
  echo "$!" > "$ROOT_OBJECTS.holder"
  [ -z "${PLANTED_ROOT:-}" ] || python3 "$ROOT_OBJECTS_PY" left "$PLANTED_ROOT" > "$PLANTED_SEEN"
  mkdir "$TMPDIR/nrv_agent.left" "$TMPDIR/nrv_agent.gone"
  for root in "$TMPDIR/nrv_agent.left" "$TMPDIR/nrv_agent.gone" "$OUTSIDE_ROOT"; do
    python3 "$ROOT_OBJECTS_PY" make "$root" || exit 1
  done
  rmdir "$TMPDIR/nrv_agent.gone"
  printf '%s\n' "$TMPDIR/nrv_agent.left" "$TMPDIR/nrv_agent.gone" > "$ROOT_OBJECTS"
  # Its cases under way: it says so and waits.
  [ -z "${BLOCK_TESTS:-}" ] || { echo "$$" > "$READY"; read -r _ < "$NEVER"; }
fi
exit "${CTEST_STATUS:-0}"
SH
chmod +x "$work/stand-ins/step" "$work/stand-ins/lay" "$work/stand-ins/path/"*
make_tree() {
  mkdir -p "$1/scripts" "$1/libs/rootpath" "$1/sandbox"
  cp "$src/scripts/test" "$src/scripts/test-tsan" "$src/scripts/test-run-env" "$src/scripts/build-lock" "$1/scripts/"
  cp "$src/sandbox/root.sh" "$1/sandbox/"
  cp "$src/libs/rootpath/root_limits.h" "$src/libs/rootpath/root_shell_chars.h" "$src/libs/rootpath/root_mark.h" \
    "$1/libs/rootpath/"
  for s in stop-left-test-agents install-deps check-layers test-digest; do cp "$work/stand-ins/step" "$1/scripts/$s"; done
  echo 'nrv_launcher=()' > "$1/scripts/ccache-env"
  cp "$work/stand-ins/lay" "$1/sandbox/lay"
  # The cases' temporary folders lie deeper than a real run's may (this case runs in one): their trees
  # take any, but for the row that judges it.
  sed -i 's/^nrv_test_run_dir_max=[0-9]*$/nrv_test_run_dir_max=4096/' "$1/scripts/test-run-env"
}

# ---- A clone too deep: refused before anything runs. ----
# deep_tree BYTES CHAR: a tree whose build-test/bin is BYTES bytes long, its folders' names made of CHAR
# (one or two bytes); its path in REPLY.
deep_tree() {
  local LC_ALL=C want=$(($1 - 15)) dir="$work/deep$RANDOM" unit=$2 part
  mkdir -p "$dir"
  dir=$(realpath "$dir")
  while [ $((want - ${#dir})) -gt 1 ]; do
    part=
    while [ ${#part} -lt 100 ] && [ $((want - ${#dir} - 1 - ${#part})) -ge ${#unit} ]; do part+=$unit; done
    [ -n "$part" ] || break
    dir+=/$part
  done
  # The last byte or two, in ASCII, so that the length comes out exact.
  while [ ${#dir} -lt "$want" ]; do dir+=x; done
  make_tree "$dir"
  REPLY=$dir
}
calls=$work/calls
# Rows: name | bytes of build-test/bin's real path | folder name character | a link (no; clone: the clone
# reached through a short one; build-test: a short clone whose build-test is one to the deep folder) |
# refused
deep_rows=(
  "at the limit|$max|d|no|no"
  "a byte over the limit|$((max + 1))|d|no|yes"
  "over the limit in bytes, not in characters|$((max + 1))|ø|no|yes"
  "a short link to a folder over the limit|$((max + 1))|d|clone|yes"
  "a 194-character clone|209|d|no|yes"
  "a build-test linked to a folder at the limit|$max|d|build-test|no"
  "a build-test linked to a folder over the limit|$((max + 1))|d|build-test|yes"
)
for row in "${deep_rows[@]}"; do
  IFS='|' read -r name bytes char linked refused <<< "$row"
  deep_tree "$bytes" "$char"
  tree=$REPLY
  # The way out the refusal names.
  way="clone the tree at a path of at most $((max - 15)) bytes"
  case $linked in
    clone)
      ln -s "$tree" "$work/short"
      tree=$work/short ;;
    build-test)
      mkdir "$tree/build-test"
      deep=$tree/build-test
      tree=$work/short-build$RANDOM
      make_tree "$tree"
      ln -s "$deep" "$tree/build-test"
      printf -v way "the test build's programs would lie in %q (real path %q), $bytes bytes" "$tree/build-test/bin" "$deep/bin"
      way+=", and the agent runs from a folder of at most $max bytes (kNrvBinDirMaxLen, libs/rootpath/root_limits.h)"
      way+=": make build-test a folder of its own in the clone, or a link to a folder whose bin is at most $max bytes" ;;
  esac
  : > "$calls"
  err=$(CALLS="$calls" FAIL_STEP=stop-left-test-agents "$tree/scripts/test" 2>&1 >/dev/null < /dev/null)
  status=$?
  ran=$(paste -sd';' "$calls")
  if [ "$refused" = yes ]; then
    [ "$status" -eq 1 ] || fail "deep clone, $name: status $status, not 1"
    [ -z "$ran" ] || fail "deep clone, $name: ran $ran before refusing"
    for part in "kNrvBinDirMaxLen" "at most $max bytes" "$bytes bytes" "$way"; do
      [[ $err == *"$part"* ]] || fail "deep clone, $name: said \"$err\", without \"$part\""
    done
  else
    [ "$status" -eq 42 ] || fail "deep clone, $name: status $status, not the first step's 42: $err"
    [[ $ran == "stop-left-test-agents TMPDIR="* ]] || fail "deep clone, $name: the first step did not run: $ran"
  fi
done

# A clone whose path ends in a line feed, which CMake cannot build from, is refused at once
# ($(pwd -P) would drop the line feed, and the run would fail in the configure).
nl_tree="$work/nl-tree"$'\n'
make_tree "$nl_tree"
: > "$calls"
err=$(CALLS="$calls" FAIL_STEP=stop-left-test-agents "$nl_tree/scripts/test" 2>&1 >/dev/null < /dev/null)
status=$?
ran=$(paste -sd';' "$calls")
[ "$status" -eq 1 ] && [ -z "$ran" ] &&
  [ "$err" = "scripts/test: the clone \$'$work/nl-tree\\n' holds a newline, which CMake cannot build from: clone the tree at a path without it" ] ||
  fail "clone with a line feed: status $status, ran \"$ran\", said \"$err\""

# A TMPDIR too long for the run's folder that the cases' roots lie in is refused at once, naming the
# limit and the way out. The run's folder may have 19 bytes: the cases' roots in it, RUN/nrv_agent.XXXXXX,
# serve the bond query of their bond0, whose 128 bytes hold a root of at most 36 (docs/sandbox.md). So is
# one whose real path holds a character that a sandbox root may not hold (the programs and sandbox/lay
# would refuse every case's root in it), by its name or through a link, naming TMPDIR and the character.
# The folders need not be there (but the link's): TMPDIR is judged before anything is made in it.
tmp_tree=$work/tmp-tree
make_tree "$tmp_tree"
cp "$src/scripts/test-run-env" "$tmp_tree/scripts/"
limit=19
printf -v at_limit '/%*s' $((limit - 12)) ''
at_limit=${at_limit// /q}
mkdir -p "$work/a b"
ln -s "$work/a b" "$work/to-blank"
too_long="is too long for the run's folder: * would be * bytes, and the cases' sandbox roots in it allow at most $limit; run it with a shorter one: TMPDIR=/tmp scripts/test"
holds=", which the cases' sandbox roots in it would hold and the agent's command lines cannot carry in one word: run it with a TMPDIR without it: TMPDIR=/tmp scripts/test"
# Rows: TMPDIR | what follows "scripts/test: TMPDIR <its name, quoted> " in the refusal, a pattern (-: taken)
tmp_rows=(
  "/|-"
  "/tmp|-"
  "$at_limit|-"
  "${at_limit}q|$too_long"
  "$work/tmpdir-over-the-limit|$too_long"
  "/tmp/a b|holds a blank$holds"
  "/tmp/a\$b|holds a shell character (\$)$holds"
  "$work/to-blank|(real path */a*b) holds a blank$holds"
  "/tmp/ok|-"
)
for row in "${tmp_rows[@]}"; do
  IFS='|' read -r dir says <<< "$row"
  : > "$calls"
  err=$(CALLS="$calls" FAIL_STEP=stop-left-test-agents TMPDIR=$dir "$tmp_tree/scripts/test" 2>&1 >/dev/null < /dev/null)
  status=$?
  ran=$(paste -sd';' "$calls")
  if [ "$says" != - ]; then
    printf -v shown '%q' "$dir"
    [ "$status" -eq 1 ] && [ -z "$ran" ] && [[ $err == "scripts/test: TMPDIR $shown "$says ]] ||
      fail "TMPDIR $dir: status $status, ran \"$ran\", said \"$err\""
  else
    [ "$status" -eq 42 ] && [[ $ran == "stop-left-test-agents TMPDIR="* ]] ||
      fail "TMPDIR $dir: status $status, not the first step's 42, ran \"$ran\": $err"
  fi
done

# ---- The run's folder. ----
tree=$work/tree
make_tree "$tree"
mkfifo "$work/ready" "$work/never"
# Held open, read and written, for the whole run: a stand-in's line is read from it. Opened anew for
# each start, a reader could meet the last stand-in's writer before it had closed, and read its end.
exec {ready}<> "$work/ready"
# Rows: name | variables for the run | signal sent while the build runs (- none) | exit status
run_rows=(
  "a run that passes|CTEST_STATUS=0|-|0"
  "a run whose tests fail|CTEST_STATUS=8|-|8"
  "a build that fails|BUILD_STATUS=3|-|3"
  "a lay cache the build folder cannot hold|LAY_CACHE_PATH=|-|0"
  "SIGTERM while the build runs|BLOCK=1|TERM|143"
  "SIGINT while the build runs|BLOCK=1|INT|130"
  "SIGHUP while the build runs|BLOCK=1|HUP|129"
)
for row in "${run_rows[@]}"; do
  IFS='|' read -r name vars sig want <<< "$row"
  base=$work/base
  rm -rf "$base" "$tree/build-test"
  mkdir -p "$base"
  : > "$calls"
  read -ra assigns <<< "$vars"
  [[ $vars == LAY_CACHE_PATH=* ]] || assigns+=("LAY_CACHE_PATH=$tree/build-test/lay-cache")
  # A terminal's Ctrl-C reaches a foreground run; started in the background here, SIGINT would be
  # ignored from the start unless set back.
  env --default-signal=INT TMPDIR="$base" CALLS="$calls" READY="$work/ready" NEVER="$work/never" \
    PATH="$work/stand-ins/path:$PATH" "${assigns[@]}" "$tree/scripts/test" > "$work/out" 2>&1 < /dev/null &
  pid=$!
  keep_stand_in "$pid"
  group= child= captured=
  if [ "$sig" != - ]; then
    read -r -u "$ready" group child captured
    kill -s "$sig" "$pid"
  fi
  { wait "$pid"; } 2>/dev/null
  status=$?
  [ "$status" -eq "$want" ] || fail "run folder, $name: status $status, not $want: $(tail -n 5 "$work/out")"
  # One folder of the run's own under the caller's TMPDIR, which others may pass but not list nor
  # write, given to every step after the first sweep (which looks at the caller's); the end's sweep is
  # given it too.
  folders=$(sed -n 's/^\(configure\|build\|ctest\) TMPDIR=\([^ ]*\).*/\2/p' "$calls" | sort -u)
  run_dir=$(sed -n 's/^configure TMPDIR=\([^ ]*\).*/\1/p' "$calls")
  [[ $run_dir == "$base"/nrv.?????? ]] || fail "run folder, $name: the run's folder was \"$run_dir\""
  [ "$folders" = "$run_dir" ] || fail "run folder, $name: the steps were given $(echo $folders)"
  grep -qx "configure TMPDIR=$run_dir mode=711" "$calls" || fail "run folder, $name: $(grep configure "$calls")"
  first=$(head -n 1 "$calls")
  [ "$first" = "stop-left-test-agents TMPDIR=$base" ] || fail "run folder, $name: the first step was \"$first\""
  last=$(tail -n 1 "$calls")
  [ "$last" = "stop-left-test-agents --run-ended TMPDIR=$run_dir" ] || fail "run folder, $name: the last step was \"$last\""
  left=$(ls -A "$base")
  [ -z "$left" ] || fail "run folder, $name: left in the caller's TMPDIR: $left"
  tail -n 1 "$work/out" | grep -q '^stage whole run:' || fail "run folder, $name: no stage lines at the end"
  # The stage under way when the run ended, named with its time so far; none for a run that went through.
  cut=$(sed -n 's/^stage \(.*(cut short.*)\): *[0-9]* s$/\1/p' "$work/out")
  case $want:$sig in
    0:- | 8:-) [ -z "$cut" ] || fail "run folder, $name: a stage cut short: $cut" ;;
    3:-) [ "$cut" = "build (cut short)" ] || fail "run folder, $name: the stage cut short: \"$cut\"" ;;
    *) [ "$cut" = "build (cut short by SIG$sig)" ] || fail "run folder, $name: the stage cut short: \"$cut\"" ;;
  esac
  if [ -n "$group" ]; then
    ! running "$group" || fail "run folder, $name: the build step $group still runs"
    ! running "$child" || fail "run folder, $name: the build step's child $child still runs"
    [ ! -e "$captured" ] || fail "run folder, $name: the captured stream $captured was left"
    rm -f "$captured"
  fi
  # The template is laid through a new folder of the run's, and where the build folder cannot hold the
  # cache, into a new one too.
  lay=$(grep '^lay' "$calls")
  case $name in
    "a run that passes"|"a run whose tests fail")
      [[ $lay == "lay NRV_LAY_CACHE=$tree/build-test/lay-cache root=$run_dir/template-root."?????? ]] ||
        fail "run folder, $name: $lay"
      grep -qx "ctest TMPDIR=$run_dir NRV_LAY_CACHE=$tree/build-test/lay-cache" "$calls" ||
        fail "run folder, $name: $(grep '^ctest' "$calls" | head -n 1)"
      # The fuzz replay's ctest log is its folder's: build-test's stays the tests' (scripts/test-digest
      # build-test digests them again).
      for log in "build-test|ctest -j * -LE fuzz *" "build-test/tests/fuzz|ctest --test-dir tests/fuzz * -L fuzz *"; do
        IFS='|' read -r at want <<< "$log"
        said=$(cat "$tree/$at/Testing/Temporary/LastTest.log" 2>/dev/null)
        # shellcheck disable=SC2053
        [[ $said == $want ]] || fail "run folder, $name: the ctest log in $at holds \"$said\", not \"$want\""
      done ;;
    "a lay cache the build folder cannot hold")
      [[ $lay == "lay NRV_LAY_CACHE=$run_dir/lay-cache."??????" root=$run_dir/template-root."?????? ]] ||
        fail "run folder, $name: $lay"
      cache=${lay#lay NRV_LAY_CACHE=}
      grep -qx "ctest TMPDIR=$run_dir NRV_LAY_CACHE=${cache%% *}" "$calls" ||
        fail "run folder, $name: $(grep '^ctest' "$calls" | head -n 1)" ;;
  esac
done

# One scripts/test of a clone at a time: a second run while the first builds is refused at once, in one
# line naming the first and its lock, before any step of its own, and the first's folders stay, its end
# (by a signal here) its own. A run killed outright leaves the lock free: the next run goes on (to its first step,
# which fails here), though the build step the killed one started still runs, as none of its steps
# holds the lock.
base=$work/base
rm -rf "$base" "$tree/build-test"
mkdir -p "$base"
: > "$calls"
# start_blocked: a run of the tree whose build says it runs and waits; its pid in REPLY, its build
# step's group and child in blocked_group and blocked_child, the captured stream it holds in
# blocked_captured.
start_blocked() {
  env TMPDIR="$base" CALLS="$calls" READY="$work/ready" NEVER="$work/never" PATH="$work/stand-ins/path:$PATH" \
    BLOCK=1 LAY_CACHE_PATH="$tree/build-test/lay-cache" "$tree/scripts/test" > "$work/out" 2>&1 < /dev/null &
  REPLY=$!
  keep_stand_in "$REPLY"
  read -r -u "$ready" blocked_group blocked_child blocked_captured
  keep_stand_in "$blocked_group"
  keep_stand_in "$blocked_child"
}
start_blocked
first=$REPLY
first_dir=$(sed -n 's/^configure TMPDIR=\([^ ]*\).*/\1/p' "$calls")
: > "$work/calls-second"
err=$(CALLS="$work/calls-second" TMPDIR="$base" PATH="$work/stand-ins/path:$PATH" "$tree/scripts/test" 2>&1 >/dev/null < /dev/null)
status=$?
[ "$status" -eq 1 ] && [ ! -s "$work/calls-second" ] &&
  [ "$err" = "scripts/test: this clone's scripts/test is under way in process $first (test), which holds its lock $tree/.scripts-test.lock: nothing was run, built or removed; run it again once that one has ended" ] ||
  fail "a second run of the clone: status $status, ran \"$(paste -sd';' "$work/calls-second")\", said \"$err\""
[ -d "$first_dir" ] && [ -d "$tree/build-test" ] && [ "$(ls -A "$base")" = "${first_dir##*/}" ] ||
  fail "a second run of the clone: the first's folders were touched: $(ls -A "$base" "$tree/build-test" 2>&1 | paste -sd' ')"
kill -TERM "$first"
{ wait "$first"; } 2>/dev/null
status=$?
[ "$status" -eq 143 ] && tail -n 1 "$work/out" | grep -q '^stage whole run:' ||
  fail "a second run of the clone: the first ended $status: $(tail -n 5 "$work/out")"
rm -f "$blocked_captured"
: > "$calls"
start_blocked
killed=$REPLY
kill -KILL "$killed"
{ wait "$killed"; } 2>/dev/null
: > "$work/calls-second"
err=$(CALLS="$work/calls-second" FAIL_STEP=stop-left-test-agents TMPDIR="$base" "$tree/scripts/test" 2>&1 >/dev/null < /dev/null)
status=$?
[ "$status" -eq 42 ] ||
  fail "a run after one killed outright, its build still running: status $status, not the first step's 42: $err"
stop_stand_in "$blocked_child"
stop_stand_in "$blocked_group"
rm -rf "$base"/nrv.* "$blocked_captured"

# The lock is opened only as a regular file of this account's: a link in its place (dangling or not),
# a FIFO, and (as root) user 65534's file are refused before any step, and nothing is made through the
# link.
lock_tree=$work/lock-tree
make_tree "$lock_tree"
lock=$lock_tree/.scripts-test.lock
no_file="is no regular file (a link or another kind of file), which is never opened"
lock_rows=("link to a file|ln -s $work/lock-target $lock|$no_file" "dangling link|ln -s $work/lock-missing $lock|$no_file"
           "FIFO|mkfifo $lock|$no_file")
[ "$(id -u)" != 0 ] || lock_rows+=("user 65534's file|install -o 65534 -m 600 /dev/null $lock|is not this account's")
: > "$work/lock-target"
for row in "${lock_rows[@]}"; do
  IFS='|' read -r name make why <<< "$row"
  rm -f "$lock"
  $make
  : > "$calls"
  err=$(CALLS="$calls" TMPDIR="$base" "$lock_tree/scripts/test" 2>&1 >/dev/null < /dev/null)
  status=$?
  [ "$status" -eq 1 ] && [ ! -s "$calls" ] && [ ! -e "$work/lock-missing" ] && [ ! -s "$work/lock-target" ] &&
    [ "$err" = "scripts/test: the lock of this clone's runs is refused: $lock $why: nothing was run" ] ||
    fail "the clone's lock, a $name: status $status, ran \"$(paste -sd';' "$calls")\", said \"$err\""
done
rm -f "$lock"
# One build of a build folder at a time (scripts/build-lock): while another process holds the lock of
# build-test (build-tsan for scripts/test --tsan), the run says so in one line naming it, and waits: it
# configures nothing until that lock is let go, then builds (and scripts/test runs on to its end). A
# signal while it waits (SIGTERM to the run alone, as `kill PID`; SIGINT to its process group, as a
# terminal's Ctrl-C) ends it within the wait, by that signal, having configured nothing, with its folder
# removed and scripts/test's stage lines naming the configure cut short; no process but this shell
# holds the build folder's lock or the clone's open then. (Each run's standard error and its pid and
# status come on FIFOs of its own: a run says more after its first line.)
declare -A signal_status=([INT]=130 [TERM]=143)
lock_rows=(
  # the arguments of scripts/test|its build folder|the signal while it waits, and to whom (- none)
  "|build-test|-"
  "--tsan|build-tsan|-"
  "|build-test|TERM alone"
  "--tsan|build-tsan|TERM alone"
  "|build-test|INT group"
)
n=0
for row in "${lock_rows[@]}"; do
  IFS='|' read -r args folder sig <<< "$row"
  read -r sig to <<< "$sig"
  n=$((n + 1))
  mkfifo "$work/lock-said-$n" "$work/lock-ended-$n"
  exec {lock_said}<> "$work/lock-said-$n" {lock_ended}<> "$work/lock-ended-$n"
  name="build lock of $folder"
  case $to in
    alone) name+=", SIG$sig to the run alone" ;;
    group) name+=", SIG$sig to the run's process group" ;;
  esac
  rm -rf "$work/base" "$tree/build-test" "$tree/build-tsan"
  mkdir -p "$work/base" "$tree/$folder"
  exec {held_lock}<> "$tree/$folder/.build-lock"
  flock -n "$held_lock" || fail "$name: not taken here"
  : > "$calls"
  # (In a session of its own for a signal to its process group, which SIGINT reaches as a terminal's.)
  launch=()
  [ "$to" != group ] || launch=(setsid)
  {
    env --default-signal=INT TMPDIR="$work/base" CALLS="$calls" LAY_CACHE_PATH="$tree/build-test/lay-cache" \
      PATH="$work/stand-ins/path:$PATH" "${launch[@]}" "$tree/scripts/test" $args > "$work/out" 2> "$work/lock-said-$n" < /dev/null \
      {lock_ended}>&- &
    echo "$!" >&"$lock_ended"
    wait "$!"
    echo "$?" >&"$lock_ended"
  } {held_lock}>&- {lock_said}>&- &
  read -r -t 60 -u "$lock_ended" pid
  keep_stand_in "$pid"
  line=
  read -r -t 60 -u "$lock_said" line
  [ "$line" = "the build folder $tree/$folder is being built by process $$ (${0##*/}), which holds its lock (.build-lock): waiting until that build has ended" ] ||
    fail "$name: the run said \"$line\""
  ! grep -q '^configure' "$calls" || fail "$name: the run configured while another process held the lock"
  if [ "$sig" = - ]; then
    exec {held_lock}>&-
    status=
    read -r -t 60 -u "$lock_ended" status
    grep -q '^build' "$calls" || fail "$name: status $status, ran $(paste -sd';' "$calls")"
    [ -n "$args" ] || [ "$status" = 0 ] || fail "$name: status $status: $(tail -n 5 "$work/out")"
    [ -n "$status" ] || stop_stand_in "$pid"
    exec {lock_said}>&- {lock_ended}>&-
    continue
  fi
  if [ "$to" = group ]; then
    kill -s "$sig" -- "-$pid"
  else
    kill -s "$sig" "$pid"
  fi
  status=
  read -r -t 60 -u "$lock_ended" status
  [ "$status" = "${signal_status[$sig]}" ] || fail "$name: status ${status:-none (it did not end)}: $(tail -n 5 "$work/out")"
  ! grep -q '^configure' "$calls" || fail "$name: the run configured"
  [ -z "$(ls -A "$work/base")" ] || fail "$name: left in the caller's TMPDIR: $(ls -A "$work/base")"
  [ -n "$args" ] || grep -qx "stage configure (cut short by SIG$sig): *[0-9]* s" "$work/out" ||
    fail "$name: no stage line of the configure cut short: $(tail -n 5 "$work/out")"
  for lock in "$tree/$folder/.build-lock" "$tree/.scripts-test${args:+-tsan}.lock"; do
    kept_open "$lock" "$held_lock"
    [ -z "$kept" ] || fail "$name: $kept keeps $lock open"
  done
  # (A run that did not end is ended, so that it holds nothing of the next rows'.)
  [ -n "$status" ] || stop_stand_in "$pid"
  exec {held_lock}>&- {lock_said}>&- {lock_ended}>&-
done

# A signal that comes while the shell expands a command substitution still runs its trap: bash 5.2
# may run a trap while it parses a command substitution it expands, its parser waiting for the closing
# ')' (scripts/build-lock's nrv_on_signals, which run-sandbox and tsan-agent-stop set, and the traps of
# scripts/test's run). The script below spends its time in one expansion after another, each followed
# by a command substitution; signalled, it ends by the signal's status after its trap's line. Run
# "quiet", it waits in a command whose output goes to /dev/null (as a look-up's whose errors are not
# wanted): the trap, which runs within that command's redirections, still says its line. Run "ifs", it
# waits in a read with IFS empty for it alone (as a read of a NUL-separated file): the trap, which runs
# within that read, splits words as the script does. Run "comsub", it waits for the child of a command
# substitution, which has closed its output and ends by itself a few seconds later unless signalled.
# SIGINT goes to the script's process group, as a terminal's Ctrl-C does (SIGTERM and SIGHUP to the
# shell alone, as `kill PID`): bash drops a SIGINT that reached the shell alone while it waited for a
# child which then ended normally (it takes the child to have handled it), trap or not, and such a wait
# comes with every command substitution; sent to the group, the child ends by it too, and the trap
# runs, unless the child had ended already (then it is sent again).
cat > "$work/expanding.sh" <<'SH'
# (What the trap runs splits words as the shell does: not so, it says how IFS stood.)
split_said() {
  local words
  read -r -a words <<< "one two"
  [ "${#words[@]}" = 2 ] || printf 'not split, IFS %q\n' "$IFS"
}
case $2 in
  build-lock)
    . "$1/scripts/build-lock"
    said() { split_said; echo "signalled $1"; }
    nrv_on_signals said ;;
  test-run-env)
    . "$1/scripts/test-run-env"
    nrv_test_on_end() { split_said; echo "signalled $nrv_test_interrupted"; }
    nrv_test_make_run_folder ;;
esac
echo "expanding $$"
case ${3:-} in
  quiet)
    quiet() { read -r _; }
    while :; do quiet > /dev/null 2>&1; done ;;
  ifs) while :; do IFS= read -r _; done ;;
  comsub) while :; do : "$(exec >&-; read -r -t 5 _)"; done ;;
esac
long=$(printf '%010000d' 0)
while :; do : "${long//0/1}" "$(:)"; done
SH
expanding_rows=(
  # what sets the traps|the signal|what the trap says|its exit status|where it waits
  "build-lock|INT|signalled SIGINT|130|"
  "build-lock|TERM|signalled SIGTERM|143|"
  "build-lock|HUP|signalled SIGHUP|129|"
  "test-run-env|TERM|signalled TERM|143|"
  "build-lock|INT|signalled SIGINT|130|quiet"
  "test-run-env|TERM|signalled TERM|143|quiet"
  "build-lock|INT|signalled SIGINT|130|ifs"
  "test-run-env|TERM|signalled TERM|143|ifs"
  "build-lock|INT|signalled SIGINT|130|comsub"
)
mkdir -p "$work/base"
mkfifo "$work/quiet-input"
for row in "${expanding_rows[@]}"; do
  IFS='|' read -r sets sig says want where <<< "$row"
  name="a SIG$sig while the shell expands, the traps of $sets"
  case $where in
    quiet) name="a SIG$sig while a command whose output is /dev/null waits, the traps of $sets" ;;
    ifs) name="a SIG$sig while a read with IFS empty waits, the traps of $sets" ;;
    comsub) name="a SIG$sig while the shell waits for a command substitution's child, the traps of $sets" ;;
  esac
  # (A session of its own for SIGINT: the script leads its process group.)
  launch=()
  [ "$sig" != INT ] || launch=(setsid)
  exec {expanding}< <(env --default-signal=INT TMPDIR="$work/base" CALLS="$calls" "${launch[@]}" bash "$work/expanding.sh" "$tree" "$sets" "$where" \
                        0<> "$work/quiet-input" 2>&1
                      echo "status $?")
  read -r -t 30 -u "$expanding" _ pid
  keep_stand_in "$pid"
  # A row that names where the shell waits signals it once it waits there (its wait channel): a signal
  # that comes before the read has begun, past the shell's last look for traps to run, is run only once
  # the read returns, which none does here.
  case $where in
    quiet | ifs) channel='*pipe_read' ;;
    comsub) channel=do_wait ;;
    *) channel= ;;
  esac
  waits=
  for ((tries = 0; tries < 3000; tries++)); do
    [ -n "$channel" ] || break
    waits=$(cat "/proc/$pid/wchan" 2>/dev/null)
    # shellcheck disable=SC2053
    [[ $waits != $channel ]] || break
    sleep 0.01
  done
  [ -z "$channel" ] || [[ $waits == $channel ]] || fail "$name: the shell never waited there (its wait channel \"$waits\")"
  said=
  if [ "$sig" = INT ]; then
    # bash drops a SIGINT to the group too where the child it waits for had ended normally before it
    # came (it takes the child to have handled it): such a Ctrl-C is lost as a terminal's is, and sent
    # again until the trap speaks. A trap under way ignores the signals.
    for ((tries = 0; tries < 10; tries++)); do
      kill -s "$sig" -- "-$pid"
      ! read -r -t 3 -u "$expanding" said || break
    done
  else
    kill -s "$sig" "$pid"
    read -r -t 30 -u "$expanding" said
  fi
  status=
  [ "$said" = "$says" ] && read -r -t 30 -u "$expanding" _ status
  [ "$said" = "$says" ] && [ "$status" = "$want" ] || fail "$name: said \"$said\", status ${status:-none}"
  [ -z "$(ls -A "$work/base")" ] || fail "$name: left in its TMPDIR: $(ls -A "$work/base")"
  stop_stand_in "$pid"
  exec {expanding}<&-
done

# A trap that runs in a subshell (one that got the signal before bash reset its traps there, as a Ctrl-C
# reaches a $(...) or a job child of the whole process group) ends that subshell alone, by the signal:
# the way out (a line said, the run's folder removed) is the shell's own, which goes on. The trap's
# function is called in a subshell here as the trap would call it.
cat > "$work/in-subshell.sh" <<'SH'
case $2 in
  build-lock)
    . "$1/scripts/build-lock"
    said() { echo "signalled $1"; }
    nrv_on_signals said
    ( nrv_signalled SIGTERM 143 ) ;;
  test-run-env)
    . "$1/scripts/test-run-env"
    nrv_test_on_end() { [ -z "$nrv_test_interrupted" ] || echo "signalled $nrv_test_interrupted"; }
    nrv_test_make_run_folder
    ( nrv_signalled SIGTERM 143 )
    status=$?
    [ -d "$nrv_test_run_dir" ] || echo "its run folder was removed"
    (exit "$status") ;;
esac
echo "the subshell ended $?"
SH
for sets in build-lock test-run-env; do
  name="a trap run in a subshell, the traps of $sets"
  said=$(env TMPDIR="$work/base" CALLS="$calls" timeout 30 bash "$work/in-subshell.sh" "$tree" "$sets" 2>&1)
  status=$?
  # (bash says "Terminated" of a child that a SIGTERM ended.)
  said=${said//Terminated$'\n'/}
  [ "$said" = "the subshell ended 143" ] && [ "$status" = 0 ] || fail "$name: said \"$said\", status $status"
  [ -z "$(ls -A "$work/base")" ] || fail "$name: left in its TMPDIR: $(ls -A "$work/base")"
done

# The run's end releases the key-store objects (System V) that the roots of its folder left, by the
# build's teska_tool, and names each; those of a root outside its folder stay. After an interrupt while
# its cases ran, one line before those named says that they are the cases' it cut short, and its last
# lines name the tests' stage, cut short, too. A teska_tool that another account could change (every
# account may write it, or user 65534's, each in a folder only this account may pass) is not run, and
# its run says so. Run by root, the run and its cases live in an IPC namespace of their own, where the
# objects are made, released and left (looked at through the holder the ctest stand-in leaves): objects
# that user 65534 made at a root's keys beforehand never meet the cases, and stay as they were.
outside_root=$work/outside-root
mkdir -p "$outside_root" "$work/base"
mkdir -m 0700 "$work/open-tool" "$work/nobody-tool"
printf '#!/bin/sh\necho "$0 $*" >> %s\n' "$work/tool-canary" > "$work/open-tool/teska_tool"
cp "$work/open-tool/teska_tool" "$work/nobody-tool/teska_tool"
chmod 0777 "$work/open-tool/teska_tool"
chmod 0755 "$work/nobody-tool/teska_tool"
cut_line="scripts/test: ended by SIGINT: the key-store objects released below are those of the cases it cut short, no case to mend"
# Rows: name | the build's teska_tool | signal sent while the cases run (-: none) | exit status | what its
# refusal says after "scripts/test: <the tool> is not run (" (-: run) | gone: its output goes to a reader
# that is gone (`| true` gone by), whose lines are lost, but not what the run's end does
release_rows=(
  "a run that passes|$teska_tool|-|0|-"
  "a run interrupted while its cases run|$teska_tool|INT|130|-"
  "a run that passes, its reader gone|$teska_tool|-|0|-|gone"
  "a run interrupted while its cases run, its reader gone|$teska_tool|INT|130|-|gone"
  "a teska_tool every account may write|$work/open-tool/teska_tool|-|0|$work/open-tool/teska_tool may be written by every user (mode 777, user $(id -un)'s ($EUID)))"
)
if [ "$(id -u)" = 0 ]; then
  chown 65534 "$work/nobody-tool/teska_tool"
  release_rows+=("a teska_tool of user 65534's|$work/nobody-tool/teska_tool|-|0|$work/nobody-tool/teska_tool is user nobody's (65534))")
fi
planted_root=$work/planted-root
for row in "${release_rows[@]}"; do
  IFS='|' read -r name tool sig want refused output <<< "$row"
  rm -rf "$tree/build-test" "$work/root-objects" "$work/root-objects.holder" "$work/tool-canary" "$work/planted-seen"
  : > "$calls"
  made=()
  [ "$refused" != - ] ||
    made=(ROOT_OBJECTS="$work/root-objects" ROOT_OBJECTS_PY="$src/tests/support/root_objects.py" OUTSIDE_ROOT="$outside_root")
  [ "$sig" = - ] || made+=(BLOCK_TESTS=1)
  planted=
  if [ "$refused" = - ] && [ "$(id -u)" = 0 ]; then
    # (The objects of a path: the keys are made of it alone. User 65534 may not read the clone.)
    setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 - make "$planted_root" \
      < "$src/tests/support/root_objects.py" || fail "the roots' key-store objects, $name: user 65534's not made"
    planted=$(python3 "$src/tests/support/root_objects.py" ids "$planted_root")
    made+=(PLANTED_ROOT="$planted_root" PLANTED_SEEN="$work/planted-seen")
  fi
  : > "$work/out"
  if [ "$output" = gone ]; then gone_reader; else exec {gone_fd}> "$work/out"; fi
  env --default-signal=INT TMPDIR="$work/base" CALLS="$calls" PATH="$work/stand-ins/path:$PATH" LAY_CACHE_PATH= \
    TESKA_TOOL="$tool" READY="$work/ready" NEVER="$work/never" "${made[@]}" \
    "$tree/scripts/test" >&"$gone_fd" 2>&1 < /dev/null {gone_fd}>&- &
  pid=$!
  exec {gone_fd}>&-
  keep_stand_in "$pid"
  if [ "$sig" != - ]; then
    read -r -u "$ready" _
    kill -s "$sig" "$pid"
  fi
  { wait "$pid"; } 2>/dev/null
  status=$?
  [ "$status" -eq "$want" ] || fail "the roots' key-store objects, $name: status $status: $(tail -n 5 "$work/out")"
  if [ "$refused" != - ]; then
    [ ! -e "$work/tool-canary" ] || fail "the roots' key-store objects, $name: it ran: $(cat "$work/tool-canary")"
    grep -qxF "scripts/test: $tree/build-test/bin/teska_tool is not run ($refused: the key-store objects that the run's sandbox roots left are not released" "$work/out" ||
      fail "the roots' key-store objects, $name: said \"$(cat "$work/out")\""
    continue
  fi
  # The cases' IPC namespace, kept by the holder: another than this one's where root runs it.
  in_run=()
  holder=$(cat "$work/root-objects.holder" 2>/dev/null)
  if [ -n "$holder" ]; then
    keep_stand_in "$holder"
    [ "/proc/$holder/ns/ipc" -ef /proc/self/ns/ipc ] || in_run=(nsenter -t "$holder" --ipc)
  fi
  [ "$(id -u)" != 0 ] || [ ${#in_run[@]} -gt 0 ] ||
    fail "the roots' key-store objects, $name: run by root, its cases were in this IPC namespace (holder ${holder:-none})"
  if [ -n "$planted" ]; then
    seen=$(cat "$work/planted-seen" 2>/dev/null)
    [ -z "$seen" ] && [ -e "$work/planted-seen" ] ||
      fail "the roots' key-store objects, $name: the cases met user 65534's objects at the keys of $planted_root (\"$seen\")"
    [ "$(python3 "$src/tests/support/root_objects.py" ids "$planted_root")" = "$planted" ] ||
      fail "the roots' key-store objects, $name: user 65534's objects $planted changed"
    read -r _ shm _ sem <<< "$planted"
    ipcrm -m "$shm" -s "$sem"
  fi
  if [ ! -s "$work/root-objects" ]; then
    fail "the roots' key-store objects, $name: none were made: $(tail -n 5 "$work/out")"
  else
    while IFS= read -r root; do
      read -r _ shm _ sem <<< "$("${in_run[@]}" python3 "$src/tests/support/root_objects.py" ids "$root")"
      if [ "$shm $sem" != "-1 -1" ]; then
        fail "the roots' key-store objects, $name: those of $root stay (ids $shm $sem)"
        [ "$shm" = -1 ] || "${in_run[@]}" ipcrm -m "$shm"
        [ "$sem" = -1 ] || "${in_run[@]}" ipcrm -s "$sem"
      fi
      [ ! -e "${root%/*}" ] || fail "the roots' key-store objects, $name: the run's folder ${root%/*} stays"
      [ "$output" = gone ] ||
        grep -q "^teska_tool: release-within: released the key store's objects of sandbox root $root (its segment at key " "$work/out" ||
        fail "the roots' key-store objects, $name: the release of those of $root is not named: $(tail -n 5 "$work/out")"
    done < "$work/root-objects"
  fi
  read -r _ shm _ sem <<< "$("${in_run[@]}" python3 "$src/tests/support/root_objects.py" ids "$outside_root")"
  [ "$shm" != -1 ] && [ "$sem" != -1 ] || fail "the roots' key-store objects, $name: those of $outside_root, outside the run's folder, were removed"
  [ "$shm" = -1 ] || "${in_run[@]}" ipcrm -m "$shm"
  [ "$sem" = -1 ] || "${in_run[@]}" ipcrm -s "$sem"
  [ -z "$holder" ] || stop_stand_in "$holder"
  # The line before the first object released, and the stage lines.
  before=$(grep -B1 -m1 "^teska_tool: release-within: released " "$work/out" | head -n 1)
  if [ "$output" = gone ]; then
    [ ! -s "$work/out" ] || fail "the roots' key-store objects, $name: its output reached a file: $(cat "$work/out")"
  elif [ "$sig" = - ]; then
    ! grep -qF "$cut_line" "$work/out" && ! grep -q '^stage .*(cut short' "$work/out" ||
      fail "the roots' key-store objects, $name: said it was cut short: $(cat "$work/out")"
  else
    [ "$before" = "$cut_line" ] || fail "the roots' key-store objects, $name: before the first release: \"$before\""
    grep -q "^stage tests (cut short by SIGINT): *[0-9]* s\$" "$work/out" ||
      fail "the roots' key-store objects, $name: no stage line of the tests cut short: $(tail -n 8 "$work/out")"
  fi
done

# Where the kernel refuses root the namespace (a container without CAP_SYS_ADMIN: an unshare that
# fails here), the run says so in one line and goes on in the machine's; another user's run says
# nothing of it.
mkdir -p "$work/no-unshare"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' > "$work/no-unshare/unshare"
chmod +x "$work/no-unshare/unshare"
: > "$calls"
err=$(CALLS="$calls" FAIL_STEP=stop-left-test-agents TMPDIR="$work/base" PATH="$work/no-unshare:$PATH" \
        "$tree/scripts/test" 2>&1 >/dev/null < /dev/null)
status=$?
no_ns=
[ "$(id -u)" != 0 ] ||
  no_ns="scripts/test: no IPC namespace of its own (unshare --ipc is refused here): the cases share the machine's System V objects"
[ "$status" -eq 42 ] && [ "$err" = "$no_ns" ] && [[ $(paste -sd';' "$calls") == "stop-left-test-agents TMPDIR="* ]] ||
  fail "a run where unshare is refused: status $status, ran \"$(paste -sd';' "$calls")\", said \"$err\""

# ---- Other users and the run's folder. ----
# The caller's TMPDIR, or a folder above it, that another user could change (theirs, or one others may
# write without the sticky bit, or whose group holding another user may): they could move the run's
# folder away and put their own at its name. Refused before anything runs (the sweep of earlier runs'
# folders among it), naming TMPDIR and the folder;
# a sticky one that all may write, as /tmp, is taken, and so is one its owner's own group may write
# (umask 002). The rule is a sandbox root's, for a folder above it: root_others_cases.txt (libs/rootpath)
# holds its cases. The rows of another user's folders and groups need root.
mkdir -p "$work/others"
my_owner="user $(id -un)'s ($EUID)"
folder_rule="it and each folder above it must be root's or yours (uid $EUID) and writable by no other account, by its mode or its ACL (a folder above it by all only with the sticky bit, as /tmp), and each link on its way root's or yours or in a folder no other account may write"
[ "$(id -u)" != 0 ] || chown 65534:65534 "$work/others"
# Rows: TMPDIR | mode | its group (- the caller's) | needs root | the folder named and why ("-": taken;
# a * stands for the name of one account of the group)
open_rows=(
  "$work/open|777|-|no|$work/open may be written by every user (mode 777, $my_owner) and is not sticky"
  "$work/group|775|-|no|-"
  "$work/shared|775|65534|yes|$work/shared may be written by its group nogroup (65534), which holds user * (mode 775, $my_owner) and is not sticky"
  "$work/sticky|1777|-|no|-"
  "$work/others/below|755|-|yes|$work/others is user nobody's (65534)"
)
for row in "${open_rows[@]}"; do
  IFS='|' read -r dir mode group root_only says <<< "$row"
  if [ "$root_only" = yes ] && [ "$(id -u)" != 0 ]; then continue; fi
  mkdir -p "$dir"
  [ "$group" = - ] || chgrp "$group" "$dir"
  open_up "$mode" "$dir" || fail "TMPDIR $dir: not given mode $mode"
  : > "$calls"
  err=$(CALLS="$calls" FAIL_STEP=install-deps TMPDIR=$dir "$tree/scripts/test" 2>&1 >/dev/null < /dev/null)
  status=$?
  ran=$(paste -sd';' "$calls")
  if [ "$says" = - ]; then
    [ "$status" -eq 42 ] && [[ $ran == "stop-left-test-agents TMPDIR=$dir;install-deps TMPDIR=$dir/nrv."* ]] ||
      fail "TMPDIR $dir: status $status, not install-deps' 42, ran \"$ran\": $err"
  else
    [ "$status" -eq 1 ] && [ -z "$ran" ] &&
      [[ $err == "scripts/test: the temporary folder $dir (TMPDIR) is refused: "$says", so another account could put a folder of its own in place of the run's; $folder_rule: run it with a TMPDIR that only root and you can change: TMPDIR=/tmp scripts/test" ]] ||
      fail "TMPDIR $dir: status $status, ran \"$ran\", said \"$err\""
  fi
  left=$(ls -A "$dir")
  [ -z "$left" ] || fail "TMPDIR $dir: left $left"
done

# While the run is under way in a TMPDIR that all may write (as /tmp), another user who finds its folder
# can make no entry in it, nor list it (only pass it, as the cases' programs run as other users do),
# and a folder of theirs linked under the names the run once laid
# its template through stays empty; links of the run's own user there are not followed either: the run
# makes its own folders. The run passes. The other user needs root.
shared=$work/sticky
intruder_own=$(mktemp -d "$shared/own.XXXXXX")
planted=$(mktemp -d "$work/planted.XXXXXX")
intruder=()
if [ "$(id -u)" = 0 ]; then
  chown 65534:65534 "$intruder_own"
  intruder=(INTRUDER=65534 INTRUDER_OWN="$intruder_own" INTRUDED="$work/intruded")
fi
: > "$calls"
: > "$work/intruded"
rm -rf "$tree/build-test"
env TMPDIR="$shared" CALLS="$calls" PATH="$work/stand-ins/path:$PATH" LAY_CACHE_PATH= PLANT="$planted" \
  "${intruder[@]}" "$tree/scripts/test" > "$work/out" 2>&1 < /dev/null
status=$?
[ "$status" -eq 0 ] || fail "another user: status $status: $(tail -n 5 "$work/out")"
[ -s "$calls" ] && grep -q '^ctest' "$calls" || fail "another user: the run did not reach its tests: $(paste -sd';' "$calls")"
intruded=$(paste -sd';' "$work/intruded")
[ -z "${intruder[*]}" ] || [ "$intruded" = "passed the folder" ] ||
  fail "another user, in the run's folder: \"$intruded\", not only \"passed the folder\""
for own in "$intruder_own" "$planted"; do
  left=$(ls -A "$own" | paste -sd' ')
  [ -z "$left" ] || fail "another user: the run laid $left into $own, linked under its names"
done
left=$(ls -A "$shared" | grep -vx "${intruder_own##*/}")
[ -z "$left" ] || fail "another user: left in the caller's TMPDIR: $left"

# ---- The paths scripts/test is given, settled once along the way their names take. ----
# A TMPDIR below a folder whose ACL lets user 65534 write it (its mode says 775, the mask: a rule of mode
# bits alone takes it), and, as root, one named through a link of user 65534's in a sticky folder all may
# write: refused before anything runs, naming TMPDIR, the path and the folder or link at fault with its
# owner. So is the sweep's TMPDIR (scripts/stop-left-test-agents, which removes left runs' folders in
# it: a left run's folder there stays), and the folder of the build folder's lay-cache.path (the
# sandbox template's, which the run removes and makes anew): nothing is laid, no test runs.
acl=$work/acl-open
mkdir -p "$acl/tmp" "$acl/build"
closed_above "$acl" || fail "the paths scripts/test is given: $REPLY"
if ! setfacl -m u:65534:rwx "$acl" 2> /dev/null; then
  echo "SKIP the paths scripts/test is given under a folder whose ACL lets another account write: no setfacl, or no ACLs in $work"
else
  why="$acl may be written by user nobody (65534) through its ACL entry user:nobody:rwx ($my_owner) and is not sticky"
  path_rows=("$acl/tmp|$acl/tmp|$why")
  if [ "$(id -u)" = 0 ]; then
    mkdir -p "$work/sticky-open" "$work/roots-tmp"
    open_up 1777 "$work/sticky-open" || fail "a TMPDIR through another account's link: no sticky folder"
    (cd "$work/sticky-open" && setpriv --reuid=65534 --regid=65534 --clear-groups ln -s "$work/roots-tmp" T)
    path_rows+=("$work/sticky-open/T|$work/sticky-open/T (TMPDIR; real path $work/roots-tmp)|$work/sticky-open/T is a link of user nobody's (65534) in $work/sticky-open, which another account may write (mode 1777, user root's (0))")
  else
    echo "SKIP a TMPDIR through another account's link: it needs root, for user 65534 to make the link"
  fi
  for row in "${path_rows[@]}"; do
    IFS='|' read -r dir named says <<< "$row"
    [[ $named == *"(TMPDIR"* ]] || named+=" (TMPDIR"
    [[ $named == *")" ]] || named+=")"
    : > "$calls"
    err=$(CALLS="$calls" FAIL_STEP=install-deps TMPDIR=$dir "$tree/scripts/test" 2>&1 >/dev/null < /dev/null)
    status=$?
    ran=$(paste -sd';' "$calls")
    [ "$status" -eq 1 ] && [ -z "$ran" ] &&
      [ "$err" = "scripts/test: the temporary folder $named is refused: $says, so another account could put a folder of its own in place of the run's; $folder_rule: run it with a TMPDIR that only root and you can change: TMPDIR=/tmp scripts/test" ] ||
      fail "TMPDIR $dir: status $status, ran \"$ran\", said \"$err\""
    [ -z "$(ls -A "$dir")" ] || fail "TMPDIR $dir: made $(ls -A "$dir")"
  done
  mkdir -p "$acl/tmp/nrv.leftrun"
  true &
  gone=$!
  wait "$gone"
  echo "$gone 1" > "$acl/tmp/nrv.leftrun/.scripts-test"
  err=$(TMPDIR=$acl/tmp "$src/scripts/stop-left-test-agents" 2>&1)
  status=$?
  { [ "$status" -eq 1 ] && [ -d "$acl/tmp/nrv.leftrun" ] &&
    [ "$err" = "stop-left-test-agents: the temporary folder $acl/tmp (TMPDIR) is refused: $why; $folder_rule: nothing was stopped or removed" ]; } ||
    fail "the sweep's TMPDIR under a folder whose ACL lets another account write: status $status, said \"$err\""
  rm -rf "$acl/tmp/nrv.leftrun"
  : > "$calls"
  rm -rf "$tree/build-test"
  err=$(CALLS="$calls" TMPDIR=$work/base PATH="$work/stand-ins/path:$PATH" LAY_CACHE_PATH="$acl/build/lay-cache" \
          "$tree/scripts/test" 2>&1 >/dev/null < /dev/null)
  status=$?
  { [ "$status" -eq 1 ] && ! grep -q '^lay\|^ctest' "$calls" && [ -z "$(ls -A "$acl/build")" ] &&
    [ "$err" = "scripts/test: the build folder $acl/build (the folder of lay-cache.path) is refused: $why; $folder_rule" ]; } ||
    fail "lay-cache.path under a folder whose ACL lets another account write: status $status, ran \"$(paste -sd';' "$calls")\", said \"$err\""
fi

# ---- The sweep of earlier runs' folders. ----
# A stand-in agent (a script named norvane_agent, which is all the sweep looks at) that says it runs
# and waits for ever.
mkdir -p "$work/bin"
cat > "$work/bin/norvane_agent" <<'SH'
#!/bin/bash
echo ready > "$READY"
read -r _ <> "$NEVER"
SH
chmod +x "$work/bin/norvane_agent"
true &
gone=$!
wait "$gone"
# (nrv_test_proc_start: scripts/test-run-env's, through stand_ins.sh.)
nrv_test_proc_start $$
mine="$$ $REPLY"
base=$work/sweep
mkdir -p "$base"
mkfifo "$work/launched"
# Rows: folder | its .scripts-test (- none) | its agent's test process (- no agent; none: an agent that
# names none, whose run is known by the folder alone) | owner (link: mine, a link of that name to a
# folder of mine, whose agent's root is named through it) | removed | agent stopped | how the agent starts
# (-: as the test process's child; launcher: through a process of its own between them; relative: from
# the folder, its root named relative and its TMPDIR the folder)
sweep_rows=(
  "nrv.killed1|$gone 1|-|me|yes|-"
  "nrv.killed2|$gone 1|$gone|me|yes|yes"
  "nrv.killed3|$gone 1|$$|me|no|no"
  "nrv.runs000|$mine|-|me|no|-"
  "nrv.reused0|$$ 1|-|me|yes|-"
  "nrv.noowner|-|-|me|no|-"
  "nrv.other00|$gone 1|-|nobody|no|-"
  "nrv.linked0|$gone 1|$gone|link|no|no"
  "nrv.launch0|$gone 1|$$|me|no|no|launcher"
  "nrv.relgo00|$gone 1|$gone|me|yes|yes|relative"
  "nrv.relrun0|$mine|$gone|me|no|no|relative"
  "nrv.unrec00|$gone 1|none|me|yes|yes"
  "nrv.unrec01|$mine|none|me|no|no"
  "nrv.a blank|$gone 1|-|me|yes|-"
)
declare -A agent_of
for row in "${sweep_rows[@]}"; do
  IFS='|' read -r folder owner harness user _ _ how <<< "$row"
  if [ "$user" = nobody ] && [ "$(id -u)" != 0 ]; then continue; fi
  if [ "$user" = link ]; then
    mkdir -p "$work/linked/$folder/nrv_agent.x"
    ln -s "$work/linked/$folder" "$base/$folder"
  else
    mkdir -p "$base/$folder/nrv_agent.x"
  fi
  [ "$owner" = - ] || echo "$owner" > "$base/$folder/.scripts-test"
  if [ "$harness" != - ]; then
    record=(NRV_TEST_HARNESS_PID="$harness")
    [ "$harness" != none ] || record=()
    start=(env NORVANE_ROOT="$base/$folder/nrv_agent.x" "${record[@]}" READY="$work/ready"
      NEVER="$work/never" "$work/bin/norvane_agent")
    case ${how:-} in
      # (The launcher says the agent's pid on a FIFO once it has started it, and waits for it.)
      launcher) start=(bash -c '"$@" & echo $! > "$0"; wait' "$work/launched" "${start[@]}") ;;
      relative) start=(env -C "$base/$folder" TMPDIR="$base/$folder" "${start[@]/#NORVANE_ROOT=*/NORVANE_ROOT=nrv_agent.x}") ;;
    esac
    "${start[@]}" &
    agent_of[$folder]=$!
    keep_stand_in "$!"
    read -r -u "$ready" _
    if [ "${how:-}" = launcher ]; then
      read -r "agent_of[$folder]" < "$work/launched"
      keep_stand_in "${agent_of[$folder]}"
    fi
  fi
  [ "$user" != nobody ] || chown -R 65534:65534 "$base/$folder"
done
out=$(TMPDIR="$base" "$src/scripts/stop-left-test-agents" 2>&1)
for row in "${sweep_rows[@]}"; do
  IFS='|' read -r folder _ _ user removed stopped how <<< "$row"
  if [ "$user" = nobody ] && [ "$(id -u)" != 0 ]; then continue; fi
  said="removed $(printf '%q' "$base/$folder"), the temporary folder of an earlier test run"
  if [ "$removed" = yes ]; then
    [ ! -e "$base/$folder" ] || fail "sweep, $folder: not removed"
    grep -qxF "$said" <<< "$out" || fail "sweep, $folder: said \"$out\""
  else
    [ -d "$base/$folder" ] || fail "sweep, $folder: removed"
    ! grep -qF "$base/$folder," <<< "$out" || fail "sweep, $folder: said \"$out\""
  fi
  [ "$stopped" != - ] || continue
  agent=${agent_of[$folder]}
  root=$base/$folder/nrv_agent.x
  [ "${how:-}" != relative ] || root=nrv_agent.x
  if [ "$stopped" = yes ]; then
    if grep -qxF "stopped agent $agent left by an earlier test run (root $(printf '%q' "$root"))" <<< "$out"; then
      { wait "$agent"; } 2>/dev/null
    else
      fail "sweep, $folder: said \"$out\""
    fi
    ! running "$agent" || fail "sweep, $folder: its agent $agent still runs"
  else
    running "$agent" || fail "sweep, $folder: its agent $agent was stopped"
  fi
done

# Its output read by nobody (`| true`, gone by before its first line): the sweep stops every left agent
# and removes their folder all the same, ending 0.
piped=$base/nrv.piped00
piped_agents=()
mkdir -p "$piped"
echo "$gone 1" > "$piped/.scripts-test"
for name in a b c; do
  mkdir -p "$piped/nrv_agent.$name"
  env NORVANE_ROOT="$piped/nrv_agent.$name" NRV_TEST_HARNESS_PID="$gone" READY="$work/ready" NEVER="$work/never" \
    "$work/bin/norvane_agent" &
  piped_agents+=("$!")
  keep_stand_in "$!"
  read -r -u "$ready" _
done
gone_reader
TMPDIR="$base" "$src/scripts/stop-left-test-agents" >&"$gone_fd" 2>"$work/sweep-err"
status=$?
exec {gone_fd}>&-
[ "$status" -eq 0 ] || fail "sweep, its reader gone: status $status, said \"$(cat "$work/sweep-err")\""
for agent in "${piped_agents[@]}"; do
  if running "$agent"; then
    fail "sweep, its reader gone: its agent $agent still runs"
    stop_stand_in "$agent"
  fi
  { wait "$agent"; } 2>/dev/null
done
[ ! -e "$piped" ] || fail "sweep, its reader gone: $piped not removed"

# At a run's end (--run-ended) its own folder is TMPDIR, and every agent of a root there is the run's,
# whatever its harness says: one whose test process still runs and one that names none are stopped, and
# the folder is left to the run's end. Only the run whose .scripts-test names the caller ends so: another
# folder is refused, with nothing stopped.
ended=$base/nrv.ended0
mkdir -p "$ended/nrv_agent.a" "$ended/nrv_agent.b"
echo "$mine" > "$ended/.scripts-test"
declare -A ended_agents
for harness in "$$" none; do
  record=(NRV_TEST_HARNESS_PID="$harness")
  [ "$harness" != none ] || record=()
  root=$ended/nrv_agent.a
  [ "$harness" != none ] || root=$ended/nrv_agent.b
  env NORVANE_ROOT="$root" "${record[@]}" READY="$work/ready" NEVER="$work/never" "$work/bin/norvane_agent" &
  ended_agents[$root]=$!
  keep_stand_in "$!"
  read -r -u "$ready" _
done
not_ended=$base/nrv.ended1
mkdir -p "$not_ended"
echo "$gone 1" > "$not_ended/.scripts-test"
TMPDIR=$not_ended "$src/scripts/stop-left-test-agents" --run-ended > "$work/sweep-out" 2>&1
status=$?
[ "$status" -eq 1 ] &&
  [ "$(cat "$work/sweep-out")" = "stop-left-test-agents: TMPDIR $not_ended is not the run folder of the scripts/test that runs this (pid $$): nothing was stopped or removed" ] ||
  fail "sweep at the end of a run that is not the caller's: status $status, said \"$(cat "$work/sweep-out")\""
TMPDIR=$ended "$src/scripts/stop-left-test-agents" --run-ended > "$work/sweep-out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "sweep at a run's end: status $status: $(cat "$work/sweep-out")"
for root in "${!ended_agents[@]}"; do
  agent=${ended_agents[$root]}
  if grep -qxF "stopped agent $agent that a case of this test run left running (root $root)" "$work/sweep-out"; then
    { wait "$agent"; } 2>/dev/null
  else
    fail "sweep at a run's end, $root: said \"$(cat "$work/sweep-out")\""
  fi
  ! running "$agent" || fail "sweep at a run's end: its agent $agent of $root still runs"
done
[ -d "$ended" ] || fail "sweep at a run's end: it removed the run's own folder"

# tests/support/own_network: two programs that bind one fixed abstract UNIX socket name run side by side
# through it, each in a network namespace of its own; where no namespace is had (NRV_OWN_NETWORK=lock),
# one at a time through the machine's lock, whose folder must be root's alone; the program's exit status
# is the script's.
# The holder binds the name, says "bound" (or "taken", and exits 3) and holds it until its standard
# input ends; then exits 7.
name="nrv-own-network-$$-$RANDOM"
launch=$src/tests/support/own_network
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
  keep_stand_in "$REPLY"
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
pid_a=$REPLY
[ "$(said a)" = bound ] || fail "first holder in the machine's namespace did not bind"
start_holder b
pid_b=$REPLY
[ "$(said b)" = taken ] || fail "a second holder in the machine's namespace bound the first's name"
end_holder b "$pid_b"
end_holder a "$pid_a"

# Through own_network, each has a namespace of its own: both bind it at once, and each one's status is
# the script's.
if unshare -n true 2>/dev/null || unshare -rn true 2>/dev/null; then
  start_holder c "$launch"
  pid_c=$REPLY
  start_holder d "$launch"
  pid_d=$REPLY
  [ "$(said c)" = bound ] && [ "$(said d)" = bound ] ||
    fail "two holders through own_network did not both bind the name: $(cat "$work/err-c" "$work/err-d")"
  end_holder c "$pid_c"
  [ "$REPLY" = 7 ] || fail "own_network in a namespace: status $REPLY, not the program's 7"
  end_holder d "$pid_d"
else
  echo "SKIP own_network in a namespace: the kernel gives this user none"
fi

# Without a namespace, the second waits for the machine's lock until the first has ended, then binds.
if [ "$(id -u)" = 0 ]; then
  locks=$work/locks
  export NRV_OWN_NETWORK_DIR=$locks
  start_holder e env NRV_OWN_NETWORK=lock "$launch"
  pid_e=$REPLY
  [ "$(said e)" = bound ] || fail "first holder under the lock did not bind: $(cat "$work/err-e")"
  start_holder f env NRV_OWN_NETWORK=lock "$launch"
  pid_f=$REPLY
  # (It waits in flock, its child, before it starts the holder.)
  waited=
  for _ in $(seq 1 500); do
    pgrep -P "$pid_f" -x flock > /dev/null && { waited=1; break; }
    sleep 0.01
  done
  [ -n "$waited" ] || fail "the second holder under the lock never waited for it"
  end_holder e "$pid_e"
  [ "$REPLY" = 7 ] || fail "own_network under the lock: status $REPLY, not the program's 7"
  [ "$(said f)" = bound ] || fail "the second holder under the lock did not bind once the first ended"
  end_holder f "$pid_f"
  [ "$(stat -c '%U %a' "$locks" "$locks/own-network.lock" | tr '\n' ' ')" = "root 755 root 644 " ] ||
    fail "the lock's folder and file: $(stat -c '%n %U %a' "$locks" "$locks/own-network.lock")"
  # A folder others may write is no place for the lock: refused before the program runs.
  open_up 0777 "$locks" || fail "a lock folder others may write: not opened"
  out=$(NRV_OWN_NETWORK=lock "$launch" python3 -c 'print("ran")' 2>&1)
  status=$?
  [ "$status" = 1 ] && [[ $out == "own_network: no network namespace, and the lock's folder $locks is not root's alone ($locks may be written by every user (mode 777, user root's (0)))"* ]] ||
    fail "a lock folder others may write: status $status, said \"$out\""
else
  echo "SKIP own_network under the lock: its folder is root's"
fi

# The stand-ins' end (tests/support/stand_ins.sh): a kept pid is killed only while it names the process
# kept under it; a pid that names another process by now (the kept one ended, the pid given again) is
# left alone.
sleep 300 &
mine=$!
keep_stand_in "$mine"
sleep 300 &
other=$!
stand_in_start_time "$other"
stand_ins+=("$other:$((stand_in_started - 1))")
kill_stand_ins
# Each ends by the first signal that came: the end's SIGKILL, else this SIGTERM.
kill -TERM "$mine" "$other" 2>/dev/null
wait "$mine"
mine_status=$?
wait "$other"
other_status=$?
[ "$mine_status" = 137 ] || fail "the stand-ins' end left a kept process running (it ended with status $mine_status)"
[ "$other_status" = 143 ] ||
  fail "the stand-ins' end killed the process that a kept pid names now (it ended with status $other_status)"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "test_run: all cases passed"
