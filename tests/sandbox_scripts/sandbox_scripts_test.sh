#!/usr/bin/env bash
# scripts/stop-sandbox and scripts/stop-left-test-agents on stand-in agents: a copy of bash named
# norvane_agent run with a NORVANE_ROOT, holding its root's audit log, which is what the scripts look at
# (with its user and its program's folder); run-sandbox's test of its root's agent and
# its watch of an agent that ends before its first answer; the refusals of arguments, roots and build
# folders by run-sandbox, stop-sandbox, sandbox/lay and tsan-agent-stop; what a failing part of
# sandbox/lay says; and scripts/bound-port-holders with and without socket diagnosis. The key-store
# objects a root's agent leaves (System V) released by stop-sandbox (a moved root's by its folder) and a
# refused start of run-sandbox, with the real teska_tool, and named where none runs; the stand-in
# scripts' root; NRV_LAY_FRESH; a root moved while its agent runs, and an agent whose program was rebuilt
# meanwhile, or removed with its build folder (made anew there by another account, too); a root removed
# under its agent (or left by rm holding what its stand-ins wrote meanwhile), laid, started and stopped
# again; fakes of the agent that the scripts must not take (another account's, one run from a folder
# another account can change), and stop-sandbox as user 65534 against root's agent (as root only); a folder
# of the user's, which no script lays into, empties or stops anything in, and what a root of every part
# holds at its top; the walk of a laid root, which judges every entry (getfacl's escaped names read
# exactly, an entry it cannot look at again refused unless it is gone); the root's lock, which lets one lay, run-sandbox or stop-sandbox of a root work at a
# time, the descriptor passed down to it and the holder it names; the sweep of scripts/test, which stops
# no sandbox's agent nor another account's, and tsan-agent-stop, which takes only its own agents and
# releases its root's key-store objects on every way out. What lay, stop-sandbox and the stand-ins make
# under umask 000 and 002 (writable by none but the caller), and a new root path refused once part of it
# was made (left missing). Processes named norvane_agent (or another name) and a line feed, whose names
# and /proc/PID/stat fields the scripts read whole: an agent ended as such a zombie, the daemon's pid
# taken by such a program (or by one named norvane_agent but of no root), a port's or a lock's holder, a
# launcher between a case's agent and its harness, one of tsan-agent-stop's root; a PORT that is, or
# whose PORT-1 is, one of the node's fixed ports.
# Usage: sandbox_scripts_test.sh SOURCE_DIR TESKA_TOOL.
# About 20 s: one case waits out stop-sandbox's 10 s before its SIGKILL.
set -uo pipefail
src=$1
# (Taken as absolute: the cases link to it from folders of their own, and run it from others.)
teska_tool=$2
[[ $teska_tool == /* ]] || teska_tool=$PWD/$teska_tool
# The scripts judge lengths in bytes whatever the locale: the cases run in one where a character may be
# several bytes. What the caller set for lay and run-sandbox is not the cases'.
export LC_ALL=C.UTF-8
unset NRV_LAY_CACHE NRV_LAY_ONLY NRV_LAY_SKIP NRV_LAY_WITH NRV_LAY_FRESH NRV_BUILD_DIR NRV_BIN_DIR
# (closed_dir, closed_dir_of_nobody, closed_above, open_up.)
# shellcheck source=../support/closed_dirs.sh
. "$src/tests/support/closed_dirs.sh"
# The cases' folders, and every program they run, lie in $work, which no other account can pass (mode
# 0700): its name is on root's command lines, which every account reads, and the cases open folders in it
# to every account (the roots, clones, caches and build folders the scripts must refuse). A short name:
# the roots laid below must stay within the bytes a root may have.
closed_dir s. || { echo "FAIL no folder of this account's alone for the cases"; exit 1; }
work=$REPLY
# What the cases run as user 65534 (as root), and the roots and trees that user's scripts are to judge,
# lie in a folder of that user's own, mode 0700: only root and 65534 pass it. A TMPDIR above it that
# 65534 cannot pass is said once, not as a failure of each case.
nob=
if [ "$EUID" = 0 ]; then
  if ! closed_dir_of_nobody n.; then
    echo "FAIL user 65534, as whom cases run, cannot pass the folder made for it in ${TMPDIR:-/tmp}"
    rm -rf "$work"
    exit 1
  fi
  nob=$REPLY
  # That user, who stands for every other account here, cannot pass $work.
  if setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$work"; then
    echo "FAIL user 65534 can pass the cases' folder $work, which is to be closed to every other account"
    rm -rf "$work" "$nob"
    exit 1
  fi
fi
# What the cases make for user 65534 to read or run (the trees' scripts, its programs) is made readable
# by all whatever the caller's umask (027 leaves a clone's files to its owner and group).
umask 022
# shellcheck source=../support/stand_ins.sh
. "$src/tests/support/stand_ins.sh"
# make_tree, make_ended_tree, run_served, free_sandbox_port, on_free_port.
# shellcheck source=../support/sandbox_trees.sh
. "$src/tests/support/sandbox_trees.sh"
# The scripts' own functions: the mark of a laid root (nrv_root_mark, nrv_root_lay_mark), the limits the
# programs compile in (nrv_root_max_len, nrv_bin_dir_max_len), read as the scripts read them; byte_len.
. "$src/sandbox/root.sh"
ipc_roots=()
cleanup() {
  local root
  [ -z "${listed_gid:-}" ] || groupdel "$listed_group"
  kill_stand_ins
  wait 2>/dev/null
  for root in "${ipc_roots[@]}"; do "$teska_tool" release "$root"; done
  rm -rf "$work" ${nob:+"$nob"}
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
# root_objects [as-nobody] make|left|ids ROOT [MARK]: tests/support/root_objects.py (the key-store
# objects an agent of ROOT makes, which of them stay, their keys and ids), as user 65534 after
# as-nobody, read on its standard input (that user may not read the clone). That user cannot pass
# $work either: the marked root's device and inode are looked up here and given to it.
root_objects() {
  # The system's python3 where there is one: it starts at once, which a wrapper of the caller's may not,
  # and user 65534 may run it.
  local as=() py=python3 at=()
  [ ! -x /usr/bin/python3 ] || py=/usr/bin/python3
  if [ "$1" = as-nobody ]; then
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    shift
    # shellcheck disable=SC2207
    [ "$1" != make ] || at=("${3:-$2}" $(stat -c '%d %i' -- "${3:-$2}"))
  fi
  [ "$1" != make ] || ipc_roots+=("$2")
  [ ${#at[@]} -gt 0 ] || at=("${@:3}")
  "${as[@]}" "$py" - "$1" "$2" "${at[@]}" < "$src/tests/support/root_objects.py"
}
mkdir -p "$work/bin" "$work/caller"
# The stand-in says that it runs (its name and environment are the agent's from its start), then waits
# for ever on a FIFO nobody writes; with IGNORE_TERM set, SIGTERM does not end it; with TERM_EXEC set (a
# copy of bash), SIGTERM has it run that program in its stead, which ends at once; with TERM_WAIT set (a
# FIFO), SIGTERM has it make TERM_WAIT.termed and end once a line comes on the FIFO; with HOLD set, it
# holds that file open, as an agent holds its logs (start_stand_in gives it its root's audit log, by
# which the scripts tell an agent's root). It is a copy of bash named norvane_agent running that script,
# from $work/bin, a folder of this account's alone; a teska_tool planted beside it, which no script may
# run (the build folder's releases a root's objects), notes any run of it in $work/canary-beside.
mkfifo "$work/ready" "$work/never"
# Held open, read and written, for the whole run: a stand-in's line is read from it. Opened anew for
# each start, a reader could meet the last stand-in's writer before it had closed, and read its end.
exec {ready}<> "$work/ready"
cat > "$work/bin/stand-in-agent.sh" <<'SH'
[ -z "${IGNORE_TERM:-}" ] || trap '' TERM
[ -z "${TERM_EXEC:-}" ] || trap 'exec "$TERM_EXEC" -c "exit 0"' TERM
[ -z "${TERM_WAIT:-}" ] || trap ': > "$TERM_WAIT.termed"; read -r _ < "$TERM_WAIT"; exit 0' TERM
[ -z "${HOLD:-}" ] || exec 3>> "$HOLD"
echo "ready $$" > "$READY"
read -r _ <> "$NEVER"
SH
cp "$(realpath "$(command -v bash)")" "$work/bin/norvane_agent"
printf '#!/bin/sh\necho "$(id -u) $0 $*" >> %s\n' "$work/canary-beside" > "$work/bin/teska_tool"
chmod +x "$work/bin/teska_tool"
agent=("$work/bin/norvane_agent" "$work/bin/stand-in-agent.sh")
# The build folder whose teska_tool stop-sandbox releases a root's key-store objects with, the real one
# linked there (NRV_BUILD_DIR=$tools).
tools=$work/tool-build
mkdir -p "$tools/bin"
ln -s "$teska_tool" "$tools/bin/teska_tool"

# mark_root ROOT: ROOT made where it is missing, with the mark of a laid root (a folder that stands for
# one that sandbox/lay laid: stop-sandbox takes no other for a root, and run-sandbox lays no other).
mark_root() {
  mkdir -p "$1" && nrv_root_lay_mark "$1"
}
# start_stand_in ROOT [VAR=value...]: a stand-in agent of ROOT (marked as laid) holding its audit log,
# running once this returns, its pid in REPLY and in ROOT/agent.pid, as run-sandbox writes it.
start_stand_in() {
  local root=$1
  shift
  mark_root "$root"
  mkdir -p "$root/var/log/oam/uvo/audit"
  # A line another writer left on the shared FIFO would be read for this stand-in's, and the case go on
  # before it holds its log.
  local line
  while read -r -t 0 -u "$ready"; do
    read -r -u "$ready" line
    echo "start_stand_in $root: \"$line\" was left on the FIFO" >&2
  done
  env NORVANE_ROOT="$root" HOLD="$root/var/log/oam/uvo/audit/oru_audit.log" READY="$work/ready" NEVER="$work/never" \
    "$@" "${agent[@]}" &
  REPLY=$!
  keep_stand_in "$REPLY"
  read -r -t 60 -u "$ready" _ || fail "the stand-in agent of $root ($REPLY) did not start"
  echo "$REPLY" > "$root/agent.pid"
}


# A relative root, as an argument or in NRV_SANDBOX_ROOT, is taken from the caller's folder.
for how in argument variable; do
  start_stand_in "$work/caller/rel-$how"
  pid=$REPLY
  if [ "$how" = argument ]; then
    out=$(cd "$work/caller" && NRV_BUILD_DIR=$tools "$src/scripts/stop-sandbox" "rel-$how" 2>&1)
  else
    out=$(cd "$work/caller" && NRV_BUILD_DIR=$tools NRV_SANDBOX_ROOT="rel-$how" "$src/scripts/stop-sandbox" 2>&1)
  fi
  [ "$out" = "stopped agent ($pid) in $work/caller/rel-$how" ] || fail "relative root ($how): said \"$out\""
  ! running "$pid" || fail "relative root ($how): stand-in $pid still runs"
done

# A root named with a blank and an escape sequence is named quoted for the shell, so that its name
# reaches no terminal as it stands.
odd_root=$work/odd$'\e]0;title\a root'
start_stand_in "$odd_root"
pid=$REPLY
out=$(NRV_BUILD_DIR=$tools "$src/scripts/stop-sandbox" "$odd_root" 2>&1)
[ "$out" = "stopped agent ($pid) in $(printf '%q' "$odd_root")" ] || fail "a root named with an escape sequence: said $(printf '%q' "$out")"
! running "$pid" || fail "a root named with an escape sequence: stand-in $pid still runs"

# An empty PORT, ROOT or NRV_SANDBOX_ROOT (a shell variable that was not set) is refused, not taken as the
# default; so is a PORT that is not 3..65535 (sandbox/lay's: 2..65535) written in decimal, judged as text
# before anything is made. The scripts run as copies in a tree of their own, whose default root has a
# stand-in agent and its settings: a script that went on could neither build, lay nor start anything,
# nor stop another's agent. The tree's install-deps, which run-sandbox runs first once its arguments and
# ports passed, notes that it ran and fails (make_tree, tests/support/sandbox_trees.sh).
tree=$work/tree
make_tree "$tree"
start_stand_in "$tree/sandbox-root"
default_agent=$REPLY
settings=$tree/sandbox-root/opt/kelvane/agent/conf/norvane_agent_conf
mkdir -p "$(dirname "$settings")"
printf 'norvane_agent_port=6099\nnorvane_manager_port=11099\n' > "$settings"
settings_before=$(cat "$settings")
# A clone whose path holds a blank, its default root's agent started as a stand-in.
blank_tree="$work/my tree"
make_tree "$blank_tree"
start_stand_in "$blank_tree/sandbox-root"
blank_tree_agent=$REPLY
# Roots whose real path a command line of the agent cannot carry in one word, by their own names and
# through a link; and a root named with a line feed after it, whose folder exists beside the root
# (realpath, read by $(...), would take the name for the root's own).
mkdir -p "$work/cost\$5" "$tree/sandbox-root"$'\n'
ln -s "$work/cost\$5" "$work/plain-link"
went_on() { [ -e "$work/went-on" ]; }
# A clone whose path ends in a line feed, by its own name and through a link: CMake could build neither
# it nor in it, and its default root holds the line feed ($(pwd) would drop it).
nl_tree="$work/nl-tree"$'\n'
make_tree "$nl_tree"
ln -s "$nl_tree" "$work/nl-link"
# The owner phrase of this account, as the scripts' refusals name a folder's owner.
nrv_user_named "$EUID"
my_owner=$REPLY
# path_of LEN PREFIX [CHAR]: PREFIX/ and then CHAR (a, or the two bytes of an ø) up to LEN bytes, the last
# one an a where CHAR does not fit, in REPLY.
path_of() {
  local path=$2/ ch=${3:-a}
  while byte_len "$path$ch" && [ "$REPLY" -le "$1" ]; do path+=$ch; done
  while byte_len "$path" && [ "$REPLY" -lt "$1" ]; do path+=a; done
  REPLY=$path
}
# Roots and build folders a byte longer than the programs serve: of a (as many characters as bytes) and
# of ø (half as many characters: counted in characters they would pass). A build folder's bin is judged
# ("/bin" is 4 bytes), and so is a clone whose build/bin (10 bytes) is too long, with its own default root.
path_of $((nrv_root_max_len + 1)) "$work"; long_root=$REPLY
path_of $((nrv_root_max_len + 1)) "$work" ø; wide_root=$REPLY
path_of $((nrv_bin_dir_max_len + 1 - 4)) "$work"; long_build=$REPLY
path_of $((nrv_bin_dir_max_len + 1 - 4)) "$work" ø; wide_build=$REPLY
path_of $((nrv_bin_dir_max_len + 1 - 10)) "$work"; deep_tree=$REPLY
make_tree "$deep_tree"
byte_len "$deep_tree/sandbox-root"; deep_root_len=$REPLY
path_of "$nrv_root_max_len" "$work"; fit_root=$REPLY
byte_len "$wide_root"; wide_root_len=$REPLY
byte_len "$wide_build/bin"; wide_build_len=$REPLY
long_root_says="is $((nrv_root_max_len + 1)) bytes long, more than the $nrv_root_max_len bytes a root of the agent may have"
long_root_way="; name a shorter one: NRV_SANDBOX_ROOT=DIR $tree/scripts/run-sandbox [PORT]"
long_bin_says="the build folder's bin) is $((nrv_bin_dir_max_len + 1)) bytes long, more than the $nrv_bin_dir_max_len bytes the agent can start from (its configuration client names its channel file, bin/../conf/lumo_conf.xml, in a buffer of fixed size); name a shorter build folder, whose bin is at most $nrv_bin_dir_max_len bytes long: NRV_BUILD_DIR=DIR"
wide_bin_says=${long_bin_says/is $((nrv_bin_dir_max_len + 1)) bytes/is $wide_build_len bytes}
# Roots that are not a folder, or lie under something else: a regular file, a path under it, a link to
# it, a character device, a FIFO (also as NRV_LAY_CACHE), each said with its owner and the setting that
# named it.
: > "$work/plain-file"
mkfifo "$work/fifo"
ln -s "$work/plain-file" "$work/file-link"
not_folder_way=": name a folder, or a path where one can be made: NRV_SANDBOX_ROOT=DIR $tree/scripts/run-sandbox [PORT]"
# The machine's own root folder, by both names: the tree's lay has no parts, and bash reads this file
# before it (BASH_ENV) so that a lay that went on would make no folder there either.
printf 'mkdir() { echo "mkdir $* refused by the case" >&2; return 1; }\n' > "$work/no-mkdir.sh"
own_root_says="is the machine's own root folder, over whose files a sandbox would be laid: name a folder of its own"
# Roots that another account could change (here every account: no other is needed), by name and as the
# default root of a clone that every account may write (the root is missing, the clone is above it).
mkdir -p "$work/open-root"
open_tree=$work/open-tree
make_tree "$open_tree"
open_up 0777 "$work/open-root" "$open_tree" || fail "a root and a clone every account may write: not opened"
others_rule="a root, its mark and each folder above it must be root's or yours (uid $EUID) and writable by no other account, by its mode or its ACL (a folder above it by all only with the sticky bit, as /tmp), and each link on its way root's or yours or in a folder no other account may write"
folder_rule="it and each folder above it must be root's or yours (uid $EUID) and writable by no other account, by its mode or its ACL (a folder above it by all only with the sticky bit, as /tmp), and each link on its way root's or yours or in a folder no other account may write"
nl=@NL@  # a line feed, in the rows below
refusal_cases=(
  # env (one NAME=value, or --unset=NAME)|script (under the tree)|arguments|what standard error says
  "NRV_SANDBOX_ROOT=$work/elsewhere|scripts/run-sandbox|''|PORT is empty: name the plain port, 3..65535, or leave it out for 6099"
  "NRV_SANDBOX_ROOT=|scripts/run-sandbox|7470|NRV_SANDBOX_ROOT is set but empty: unset it for $tree/sandbox-root, or name the sandbox root"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|scripts/stop-sandbox|''|ROOT is empty: name the sandbox root, or leave it out (NRV_SANDBOX_ROOT, else $tree/sandbox-root)"
  "NRV_SANDBOX_ROOT=|scripts/stop-sandbox||NRV_SANDBOX_ROOT is set but empty: unset it for $tree/sandbox-root, or name the sandbox root"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|scripts/run-sandbox|99999999999999999999|PORT must be 3..65535: 99999999999999999999"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|scripts/run-sandbox|65536|PORT must be 3..65535: 65536"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|scripts/run-sandbox|2|PORT must be 3..65535: 2"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|scripts/run-sandbox|08640|PORT must be 3..65535, written without a leading zero: 08640"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|scripts/run-sandbox|0x1F|PORT must be 3..65535, written in decimal digits (the plain port; TLS listens on PORT-1): 0x1F"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|scripts/run-sandbox|abc|PORT must be 3..65535, written in decimal digits (the plain port; TLS listens on PORT-1): abc"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|scripts/run-sandbox|'74 70'|PORT must be 3..65535, written in decimal digits (the plain port; TLS listens on PORT-1): 74\\ 70"
  "--unset=NRV_SANDBOX_ROOT|sandbox/lay|lay-port abc|lay: PORT must be 2..65535, written in decimal digits without a leading zero: abc"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|scripts/tsan-agent-stop|''|PORT is empty: name the plain port, 3..65535, or leave it out for 7480"
  "NRV_TEST_ANSWER_WAIT=0|scripts/run-sandbox|7470|NRV_TEST_ANSWER_WAIT must be whole seconds 1..60 (the wait for the first answer; unset: 60), not 0: nothing was built, stopped or laid"
  "NRV_TEST_ANSWER_WAIT=61|scripts/run-sandbox|7470|NRV_TEST_ANSWER_WAIT must be whole seconds 1..60 (the wait for the first answer; unset: 60), not 61: nothing was built, stopped or laid"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root|scripts/tsan-agent-stop|08640|PORT must be 3..65535, written without a leading zero: 08640"
  "--unset=NRV_SANDBOX_ROOT|sandbox/lay|lay-port 08640|lay: PORT must be 2..65535, written in decimal digits without a leading zero: 08640"
  "--unset=NRV_SANDBOX_ROOT|sandbox/lay|lay-port 99999999999999999999|lay: PORT must be 2..65535, written in decimal digits without a leading zero: 99999999999999999999"
  "--unset=NRV_SANDBOX_ROOT|sandbox/lay|lay-port 1|lay: PORT must be 2..65535, written in decimal digits without a leading zero: 1"
  "NRV_SANDBOX_ROOT=$work/new user|scripts/run-sandbox|7470|the sandbox root $work/new\\ user holds a blank, which the agent's command lines cannot carry in one word; name a root without it: NRV_SANDBOX_ROOT=DIR $tree/scripts/run-sandbox [PORT]"
  "NRV_SANDBOX_ROOT=plain-link|scripts/run-sandbox|7470|the sandbox root $work/plain-link (real path $work/cost\\\$5) holds a shell character (\$), which the agent's command lines cannot carry in one word; name a root without it: NRV_SANDBOX_ROOT=DIR $tree/scripts/run-sandbox [PORT]"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root$nl|scripts/run-sandbox|7470|the sandbox root \$'$tree/sandbox-root\\n' holds a newline, which the agent's command lines cannot carry in one word; name a root without it: NRV_SANDBOX_ROOT=DIR $tree/scripts/run-sandbox [PORT]"
  "--unset=NRV_SANDBOX_ROOT|$blank_tree/scripts/run-sandbox|7470|the sandbox root $work/my\\ tree/sandbox-root lies in the clone, whose path holds a blank, which the agent's command lines cannot carry in one word; name a root without it: NRV_SANDBOX_ROOT=DIR $work/my\\ tree/scripts/run-sandbox [PORT]"
  "--unset=NRV_SANDBOX_ROOT|scripts/stop-sandbox|$tree/sandbox-root$nl|the sandbox root \$'$tree/sandbox-root\\n' holds a newline, which no agent's root holds: nothing was stopped"
  "NRV_SANDBOX_ROOT=$tree/sandbox-root$nl|scripts/stop-sandbox||the sandbox root \$'$tree/sandbox-root\\n' holds a newline, which no agent's root holds: nothing was stopped"
  "--unset=NRV_SANDBOX_ROOT|sandbox/lay|'$work/new user' 7470|lay: the sandbox root $work/new\\ user holds a blank, which the agent's command lines cannot carry in one word: name a root without it"
  "--unset=NRV_SANDBOX_ROOT|sandbox/lay|plain-link 7470|lay: the sandbox root $work/cost\\\$5 holds a shell character (\$), which the agent's command lines cannot carry in one word: name a root without it"
  "--unset=NRV_SANDBOX_ROOT|sandbox/lay|'$tree/sandbox-root$nl' 7470|lay: the sandbox root \$'$tree/sandbox-root\\n' holds a newline, which the agent's command lines cannot carry in one word: name a root without it"
  "--unset=NRV_SANDBOX_ROOT|sandbox/lay|'$work/new-root$nl' 7470|lay: the sandbox root \$'$work/new-root\\n' holds a newline, which the agent's command lines cannot carry in one word: name a root without it"
  "NRV_SANDBOX_ROOT=$long_root|scripts/run-sandbox|7470|the sandbox root $long_root $long_root_says$long_root_way"
  "NRV_SANDBOX_ROOT=$wide_root|scripts/run-sandbox|7470|the sandbox root $wide_root ${long_root_says/$((nrv_root_max_len + 1)) bytes/$wide_root_len bytes}$long_root_way"
  "--unset=NRV_SANDBOX_ROOT|sandbox/lay|$long_root 7470|lay: the sandbox root $long_root $long_root_says: name a shorter one"
  "--unset=NRV_SANDBOX_ROOT|sandbox/lay|$wide_root 7470|lay: the sandbox root $wide_root ${long_root_says/$((nrv_root_max_len + 1)) bytes/$wide_root_len bytes}: name a shorter one"
  "NRV_BUILD_DIR=$long_build|scripts/run-sandbox|7470|the agent's program folder $long_build/bin ($long_bin_says $tree/scripts/run-sandbox [PORT]"
  "NRV_BUILD_DIR=$wide_build|scripts/run-sandbox|7470|the agent's program folder $wide_build/bin ($wide_bin_says $tree/scripts/run-sandbox [PORT]"
  "--unset=NRV_SANDBOX_ROOT|$deep_tree/scripts/run-sandbox|7470|the sandbox root $deep_tree/sandbox-root (the clone's sandbox-root, NRV_SANDBOX_ROOT being unset) is $deep_root_len bytes long, more than the $nrv_root_max_len bytes a root of the agent may have; name a shorter one: NRV_SANDBOX_ROOT=DIR $deep_tree/scripts/run-sandbox [PORT]${nl}the agent's program folder $deep_tree/build/bin ($long_bin_says $deep_tree/scripts/run-sandbox [PORT]"
  "NRV_SANDBOX_ROOT=$fit_root|$deep_tree/scripts/run-sandbox|7470|the agent's program folder $deep_tree/build/bin ($long_bin_says $deep_tree/scripts/run-sandbox [PORT]"
  "NRV_SANDBOX_ROOT=$work/plain-file|scripts/run-sandbox|7470|the sandbox root $work/plain-file (NRV_SANDBOX_ROOT) is a regular file of $my_owner, not a folder$not_folder_way"
  "NRV_SANDBOX_ROOT=$work/plain-file/root|scripts/run-sandbox|7470|the sandbox root $work/plain-file/root (NRV_SANDBOX_ROOT) cannot be made: $work/plain-file, on its path, is a regular file of $my_owner, not a folder$not_folder_way"
  "NRV_SANDBOX_ROOT=file-link|scripts/run-sandbox|7470|the sandbox root $work/file-link (NRV_SANDBOX_ROOT; real path $work/plain-file) is a regular file of $my_owner, not a folder$not_folder_way"
  "NRV_SANDBOX_ROOT=/dev/null|scripts/run-sandbox|7470|the sandbox root /dev/null (NRV_SANDBOX_ROOT) is a character device of user root's (0), not a folder$not_folder_way"
  "NRV_SANDBOX_ROOT=$work/fifo|scripts/run-sandbox|7470|the sandbox root $work/fifo (NRV_SANDBOX_ROOT) is a FIFO of $my_owner, not a folder$not_folder_way"
  "--unset=NRV_SANDBOX_ROOT|sandbox/lay|$work/fifo 7470|lay: the sandbox root $work/fifo (the ROOT argument of sandbox/lay) is a FIFO of $my_owner, not a folder: name a folder, or a path where one can be made"
  "NRV_LAY_CACHE=$work/fifo|sandbox/lay|$work/fifo-cached 7470|lay: the folder of sandbox templates $work/fifo (NRV_LAY_CACHE) is a FIFO of $my_owner, not a folder: name a folder, or a path where one can be made"
  "--unset=NRV_SANDBOX_ROOT|scripts/stop-sandbox|fifo|the sandbox root fifo (the ROOT argument of scripts/stop-sandbox; real path $work/fifo) is a FIFO of $my_owner, not a folder: no agent runs there, nothing was stopped"
  "NRV_SANDBOX_ROOT=$work/open-root|scripts/run-sandbox|7470|the sandbox root $work/open-root (NRV_SANDBOX_ROOT) is refused: $work/open-root may be written by every user (mode 777, $my_owner); $others_rule: NRV_SANDBOX_ROOT=DIR $tree/scripts/run-sandbox [PORT]"
  "--unset=NRV_SANDBOX_ROOT|$open_tree/scripts/run-sandbox|7470|the sandbox root $open_tree/sandbox-root (the clone's sandbox-root, NRV_SANDBOX_ROOT being unset) is refused: $open_tree may be written by every user (mode 777, $my_owner) and is not sticky; $others_rule: NRV_SANDBOX_ROOT=DIR $open_tree/scripts/run-sandbox [PORT]"
  "NRV_SANDBOX_ROOT=//|scripts/run-sandbox|7470|the sandbox root // (real path /) $own_root_says: NRV_SANDBOX_ROOT=DIR $tree/scripts/run-sandbox [PORT]"
  "BASH_ENV=$work/no-mkdir.sh|sandbox/lay|/ 7470|lay: the sandbox root / $own_root_says"
  "BASH_ENV=$work/no-mkdir.sh|sandbox/lay|// 7470|lay: the sandbox root // $own_root_says"
  "--unset=NRV_SANDBOX_ROOT|sandbox/lay|plain-file 7470|lay: the sandbox root plain-file (the ROOT argument of sandbox/lay; real path $work/plain-file) is a regular file of $my_owner, not a folder: name a folder, or a path where one can be made"
  "--unset=NRV_SANDBOX_ROOT|sandbox/lay|file-link/root 7470|lay: the sandbox root file-link/root (the ROOT argument of sandbox/lay; real path $work/plain-file/root) cannot be made: $work/plain-file, on its path, is a regular file of $my_owner, not a folder: name a folder, or a path where one can be made"
  "--unset=NRV_SANDBOX_ROOT|scripts/stop-sandbox|file-link|the sandbox root file-link (the ROOT argument of scripts/stop-sandbox; real path $work/plain-file) is a regular file of $my_owner, not a folder: no agent runs there, nothing was stopped"
  "--unset=NRV_SANDBOX_ROOT|scripts/stop-sandbox|plain-file/root|the sandbox root plain-file/root (the ROOT argument of scripts/stop-sandbox; real path $work/plain-file/root) cannot be made: $work/plain-file, on its path, is a regular file of $my_owner, not a folder: no agent runs there, nothing was stopped"
  "--unset=NRV_SANDBOX_ROOT|$work/nl-tree$nl/scripts/run-sandbox|7470|the clone \$'$work/nl-tree\\n' holds a newline, which CMake cannot build from: clone the tree at a path without it"
  "NRV_SANDBOX_ROOT=$work/elsewhere|$work/nl-link/scripts/run-sandbox|7470|the clone $work/nl-link (real path \$'$work/nl-tree\\n') holds a newline, which CMake cannot build from: clone the tree at a path without it"
  "--unset=NRV_SANDBOX_ROOT|$work/nl-tree$nl/scripts/stop-sandbox||the sandbox root \$'$work/nl-tree\\n/sandbox-root' holds a newline, which no agent's root holds: nothing was stopped"
  "NRV_BUILD_DIR=$work/new-build$nl|scripts/run-sandbox|7470|the build folder \$'$work/new-build\\n' holds a newline, which CMake cannot build in: name another: NRV_BUILD_DIR=DIR $tree/scripts/run-sandbox [PORT]"
  "NRV_BUILD_DIR=b;x|scripts/run-sandbox|7470|the build folder $tree/b\\;x holds a semicolon (;), which CMake cannot build in: name another: NRV_BUILD_DIR=DIR $tree/scripts/run-sandbox [PORT]"
  # A second argument, which the scripts would drop (the default root's agent stopped instead of the
  # one meant, or a second root left running).
  "--unset=NRV_SANDBOX_ROOT|scripts/run-sandbox|7470 elsewhere|usage: $tree/scripts/run-sandbox [PORT]   (PORT, the plain port, is the only argument): nothing was stopped"
  "--unset=NRV_SANDBOX_ROOT|scripts/stop-sandbox|$tree/sandbox-root elsewhere|usage: $tree/scripts/stop-sandbox [ROOT]   (one root at most; none: NRV_SANDBOX_ROOT, else $tree/sandbox-root): nothing was stopped"
  # NRV_LAY_FRESH other than 1 or empty would empty the root as 1 does: the default root's agent is not
  # stopped, nor its settings removed.
  "NRV_LAY_FRESH=0|scripts/run-sandbox|7470|NRV_LAY_FRESH must be 1 (empty the laid root and lay it anew) or empty, not 0: nothing was stopped, removed or laid"
  "NRV_LAY_FRESH=no|sandbox/lay|$tree/sandbox-root 7470|NRV_LAY_FRESH must be 1 (empty the laid root and lay it anew) or empty, not no: nothing was stopped, removed or laid"
  "NRV_LAY_FRESH=1 |sandbox/lay|fresh-root 7470|NRV_LAY_FRESH must be 1 (empty the laid root and lay it anew) or empty, not 1\\ : nothing was stopped, removed or laid"
)
for c in "${refusal_cases[@]}"; do
  IFS='|' read -r env script args says <<< "$c"
  env=${env//$nl/$'\n'}
  says=${says//$nl/$'\n'}
  script=${script//$nl/$'\n'}
  eval "words=($args)"
  words=("${words[@]//$nl/$'\n'}")
  [[ $script == /* ]] || script=$tree/$script
  # From the folder the links lie in, so that a relative root leads through them.
  out=$(cd "$work" && env "$env" "$script" "${words[@]}" 2>&1)
  status=$?
  printf -v row '%q ' "$env" "${script#"$work"/}" "${words[@]}"
  [ "$status" -eq 22 ] || fail "${row% }: status $status, said \"$out\""
  [ "$out" = "$says" ] || fail "${row% }: said \"$out\""
  ! went_on || fail "${row% }: went on to install the packages and build"
  rm -f "$work/went-on"
done
running "$default_agent" || fail "refused arguments: the default root's agent $default_agent was stopped"
running "$blank_tree_agent" || fail "refused arguments: the agent $blank_tree_agent of the clone with a blank was stopped"
[ "$(cat "$settings")" = "$settings_before" ] || fail "refused arguments: the default root's settings changed"
for made in "$work/elsewhere" "$work/new user" "$work/new-root"$'\n' "$long_root" "$wide_root" "$long_build" \
  "$wide_build" "$deep_tree/build" "$work/lay-port" "$work/new-build"$'\n' "$tree/b;x" "$nl_tree/build" \
  "$work/fresh-root" "$work/fifo-cached"; do
  [ ! -e "$made" ] || fail "refused arguments: $(printf %q "$made") was made"
done
[ ! -e "$open_tree/sandbox-root" ] || fail "refused arguments: the root of a clone all may write was made"
for refused in "$work/cost\$5" "$tree/sandbox-root"$'\n' "$work/open-root"; do
  [ -z "$(ls -A "$refused")" ] || fail "refused arguments: the refused root $refused was laid"
done

# ---- Every setting of the environment is judged as the command line is, before anything is made. ----
# The settings of a root's other ports (sandbox/ports.sh's sandbox_ports_judge) by run-sandbox and
# sandbox/lay: each bad value (text, out of range, empty, a line feed, which would write a section of its
# own into a part's file, one of the sandbox's other ports) is refused in one line naming the setting and
# its value quoted, and so is a PORT that is, or whose TLS port PORT-1 is, one of the node's fixed ports
# that the sandbox keeps (a storage process's, its setting unset, or the gRPC reports': run-sandbox
# 10101's TLS port was the MDC's 10100, which the agent's configuration names), exit status 22, nothing
# installed or built, and the new root named absent after (no folder, no lock); so are NRV_BUILD_DIR and
# CCACHE_DIR set but empty, HOME unset or empty (the compiler cache's default lies in it), and a HOME, a
# TMPDIR (where the compilers make their temporary files), a CC, a CXX or a compiler of a build folder's
# CMakeCache.txt that another account could change (every account here; user 65534's, as root). Each
# row's setting is the only one.
# (sandbox_ports: the ports a root of 7470 gets.)
. "$src/sandbox/ports.sh"
port_settings=(agent_service_port DEVMON_PORT DEVMON_ECHO_PORT MANAGER_PORT VBS_PORT VFS_PORT KVS_PORT MDC_PORT DGW_PORT)
unset "${port_settings[@]}" CC CXX CCACHE_DIR
derived=$(sandbox_ports 7470; echo "$agent_service_port $MANAGER_PORT")
read -r comp7470 mgr7470 <<< "$derived"
no_port="is no port 3..65535 written in decimal digits without a leading zero"
own_way="name another port, or unset it for the sandbox's own (sandbox/ports.sh)"
mkdir -p "$work/open-home" "$work/open-tmp" "$work/open-cc" "$work/cc-build"
for p in cc c++; do printf '#!/bin/sh\necho "$(id -u) $0" >> %s\n' "$work/cc-canary" > "$work/open-cc/$p"; done
open_up 0777 "$work/open-home" "$work/open-tmp" "$work/open-cc/"* || fail "settings every account may change: not opened"
printf 'CMAKE_C_COMPILER:FILEPATH=/bin/true\nCMAKE_CXX_COMPILER:FILEPATH=%s\n' "$work/open-cc/c++" > "$work/cc-build/CMakeCache.txt"
open_rule="may be written by every user (mode 777, $my_owner)"
cc_way="${folder_rule/#it and each folder/a program and each folder}: name a compiler of root's or yours, or unset it"
port_way="too, and each of the sandbox's ports must be its own; name another port"
setting_cases=(
  # the setting (NAME=value, or --unset=NAME; @NL@ a line feed)|the script (run: run-sandbox PORT; lay:
  # sandbox/lay ROOT PORT), then PORT where it is not 7470|what it says
  "agent_service_port=abc|run|agent_service_port=abc (the components' port) is refused: it is no port 1025..65535 written in decimal digits without a leading zero; $own_way"
  "agent_service_port=1024|lay|lay: agent_service_port=1024 (the components' port) is refused: it is no port 1025..65535 written in decimal digits without a leading zero; $own_way"
  "agent_service_port=|run|agent_service_port='' (the components' port) is refused: it is empty; $own_way"
  "DEVMON_PORT=0|run|DEVMON_PORT=0 (the device monitor's port) is refused: it $no_port; $own_way"
  "DEVMON_PORT=$comp7470|lay|lay: DEVMON_PORT=$comp7470 (the device monitor's port) is refused: it is the components' port of port 7470 too, and each of the sandbox's ports must be its own; $own_way"
  "DEVMON_ECHO_PORT=x1|run|DEVMON_ECHO_PORT=x1 (the device monitor's UDP echo port) is refused: it $no_port; $own_way"
  "DEVMON_ECHO_PORT=10901|lay|lay: DEVMON_ECHO_PORT=10901 (the device monitor's UDP echo port) is refused: it is one of the node's own UDP ports of the device monitor (10900..10960), which its probes and ping mesh bind; $own_way"
  "MANAGER_PORT=7470|run|MANAGER_PORT=7470 (the management service's port, TLS on the one after it) is refused: it is the plain port (PORT) too, and each of the sandbox's ports must be its own; $own_way"
  "MANAGER_PORT=7469|lay|lay: MANAGER_PORT=7469 (the management service's port, TLS on the one after it) is refused: it is the TLS port (PORT-1) too, and each of the sandbox's ports must be its own; $own_way"
  "MANAGER_PORT=7468|run|MANAGER_PORT=7468 (the management service's port, TLS on the one after it) is refused: its TLS port (MANAGER_PORT+1), 7469, is the TLS port (PORT-1) too, and each of the sandbox's ports must be its own; $own_way"
  "MANAGER_PORT=65535|run|MANAGER_PORT=65535 (the management service's port, TLS on the one after it) is refused: it is no port 1025..65534 written in decimal digits without a leading zero; $own_way"
  "MDC_PORT=abc|lay|lay: MDC_PORT=abc (the MDC's port) is refused: it $no_port; name another port, or unset it for the node's 10100"
  "DGW_PORT=-1|lay|lay: DGW_PORT=-1 (the data gateway's port) is refused: it $no_port; name another port, or unset it for the node's 10500"
  "VBS_PORT=10200@NL@[NRV_GLOBAL]@NL@g_cluster_id=9|lay|lay: VBS_PORT=\$'10200\\n[NRV_GLOBAL]\\ng_cluster_id=9' (the VBS's port) is refused: it $no_port; name another port, or unset it for the node's 10200"
  "VBS_PORT=10100|run|VBS_PORT=10100 (the VBS's port) is refused: it is the MDC's port (the node's, MDC_PORT being unset) too, and each of the sandbox's ports must be its own; name another port, or unset it for the node's 10200"
  "KVS_PORT=$((mgr7470 + 1))|run|KVS_PORT=$((mgr7470 + 1)) (the KVS's port) is refused: it is the management service's TLS port of port 7470 too, and each of the sandbox's ports must be its own; name another port, or unset it for the node's 10400"
  "VFS_PORT=10533|lay|lay: VFS_PORT=10533 (the VFS's port) is refused: it is the gRPC reports' port (the node's) too, and each of the sandbox's ports must be its own; name another port, or unset it for the node's 10300"
  "--unset=MDC_PORT|run 10101|PORT=10101 (the plain port, TLS on the one below it) is refused: its TLS port (PORT-1), 10100, is the MDC's port (the node's, MDC_PORT being unset) $port_way"
  "--unset=VBS_PORT|lay 10200|lay: PORT=10200 (the plain port, TLS on the one below it) is refused: it is the VBS's port (the node's, VBS_PORT being unset) $port_way"
  "--unset=DGW_PORT|run 10501|PORT=10501 (the plain port, TLS on the one below it) is refused: its TLS port (PORT-1), 10500, is the data gateway's port (the node's, DGW_PORT being unset) $port_way"
  "--unset=VFS_PORT|lay 10534|lay: PORT=10534 (the plain port, TLS on the one below it) is refused: its TLS port (PORT-1), 10533, is the gRPC reports' port (the node's) $port_way"
  "KVS_PORT=21477|run 10533|PORT=10533 (the plain port, TLS on the one below it) is refused: it is the gRPC reports' port (the node's) $port_way"
  "NRV_BUILD_DIR=|run|NRV_BUILD_DIR is set but empty: unset it for $tree/build, or name the build folder"
  "CCACHE_DIR=|run|CCACHE_DIR is set but empty: unset it for $HOME/.cache/ccache, or name the compiler cache"
  "--unset=HOME|run|HOME is unset, and the compiler cache, CCACHE_DIR being unset, is HOME's .cache/ccache: set HOME to your home, or name the cache: CCACHE_DIR=DIR"
  "HOME=|run|HOME is set but empty, and the compiler cache, CCACHE_DIR being unset, is HOME's .cache/ccache: set HOME to your home, or name the cache: CCACHE_DIR=DIR"
  "HOME=$work/open-home|run|the compiler cache $work/open-home/.cache/ccache (HOME=$work/open-home: its .cache/ccache, CCACHE_DIR being unset) is refused: $work/open-home $open_rule and is not sticky; $folder_rule: name a cache of yours: CCACHE_DIR=DIR"
  "TMPDIR=$work/open-tmp|run|the temporary folder $work/open-tmp (TMPDIR) is refused: $work/open-tmp $open_rule and is not sticky; $folder_rule: the compilers make their temporary files there, which another account could replace mid-build: name one of yours, or unset TMPDIR for /tmp"
  "TMPDIR=$work/no-tmp|run|the temporary folder $work/no-tmp (TMPDIR) is missing, and the compilers make their temporary files there: name a folder that is there, or unset TMPDIR for /tmp"
  "CC=$work/open-cc/cc|run|CC=$work/open-cc/cc names a compiler that another account could change ($work/open-cc/cc $open_rule), which the build would run as this account and whose code would be in the programs it makes; $cc_way"
  "CXX=$work/open-cc/c++ -O2|run|CXX=$work/open-cc/c++\\ -O2 names a compiler that another account could change ($work/open-cc/c++ $open_rule), which the build would run as this account and whose code would be in the programs it makes; $cc_way"
  "NRV_BUILD_DIR=$work/cc-build|run|$work/cc-build/CMakeCache.txt's CMAKE_CXX_COMPILER=$work/open-cc/c++ names a compiler that another account could change ($work/open-cc/c++ $open_rule), which the build would run as this account and whose code would be in the programs it makes; $cc_way"
)
# Each setting with each bad value, by run-sandbox: its one line names the setting and the value.
for name in "${port_settings[@]}"; do
  for value in abc 0 70000 -1 "7470@NL@[NRV_GLOBAL]" ""; do
    setting_cases+=("$name=$value|run|")
  done
done
if [ "$EUID" = 0 ]; then
  # Another account's own (user 65534's) folder as HOME and as TMPDIR, and its program as CC.
  mkdir -p "$nob/home" "$nob/tmp"
  cp "$work/open-cc/cc" "$nob/cc"
  chown 65534:65534 "$nob/home" "$nob/tmp" "$nob/cc"
  nob_is="$nob is user nobody's (65534)"
  setting_cases+=(
    "HOME=$nob/home|run|the compiler cache $nob/home/.cache/ccache (HOME=$nob/home: its .cache/ccache, CCACHE_DIR being unset) is refused: $nob_is; $folder_rule: name a cache of yours: CCACHE_DIR=DIR"
    "TMPDIR=$nob/tmp|run|the temporary folder $nob/tmp (TMPDIR) is refused: $nob_is; $folder_rule: the compilers make their temporary files there, which another account could replace mid-build: name one of yours, or unset TMPDIR for /tmp"
    "CC=$nob/cc|run|CC=$nob/cc names a compiler that another account could change ($nob_is), which the build would run as this account and whose code would be in the programs it makes; $cc_way"
  )
fi
for c in "${setting_cases[@]}"; do
  IFS='|' read -r setting how says <<< "$c"
  read -r how port <<< "$how"
  port=${port:-7470}
  setting=${setting//$nl/$'\n'}
  rm -rf "$work/set-root"
  case $how in
    run) out=$(cd "$work" && env "$setting" NRV_SANDBOX_ROOT="$work/set-root/r" "$tree/scripts/run-sandbox" "$port" 2>&1) ;;
    lay) out=$(cd "$work" && env "$setting" "$tree/sandbox/lay" "$work/set-root/r" "$port" 2>&1) ;;
  esac
  status=$?
  printf -v row '%q ' "$setting" "$how" "$port"
  row="the setting ${row% }"
  if [ -z "$says" ]; then
    # (The line names NAME=VALUE, quoted for the shell, and says it is refused.)
    printf -v says '%s=%q (' "${setting%%=*}" "${setting#*=}"
    [[ $out == "$says"*") is refused: "* && $out != *$'\n'* ]] || fail "$row: said \"$out\""
  else
    [ "$out" = "$says" ] || fail "$row: said \"$out\""
  fi
  [ "$status" -eq 22 ] || fail "$row: status $status, said \"$out\""
  [ ! -e "$work/set-root" ] || fail "$row: the root was made: $(ls -AR "$work/set-root")"
  ! went_on || fail "$row: went on to install the packages and build"
  rm -f "$work/went-on"
done
[ ! -e "$work/cc-canary" ] || fail "the settings: a compiler ran: $(cat "$work/cc-canary")"

# Good settings of the root's ports are written into the files that name them: the agent's settings, the
# device monitor's and the storage processes' instance files.
out=$(env agent_service_port=21470 DEVMON_PORT=21471 DEVMON_ECHO_PORT=21472 MANAGER_PORT=21473 VBS_PORT=21475 \
        VFS_PORT=21476 KVS_PORT=21477 MDC_PORT=21478 DGW_PORT=21479 \
        NRV_LAY_ONLY="30-conf.sh 60-devmon.sh 60-storage-clients.sh 62-deploy.sh" "$src/sandbox/lay" "$work/set-good" 7470 2>&1) ||
  fail "good port settings: lay ended $?, said \"$out\""
written=$(cd "$work/set-good" && cat opt/kelvane/agent/conf/norvane_agent_conf opt/kelvane/agent/conf/devmon.conf \
            opt/norvane/vbs/conf/vbs_*_config.cfg opt/norvane/vfs/conf/vfs_127.0.0.1_conf.cfg \
            opt/kelvane/kvs/conf/kvs_127.0.0.1_conf.cfg opt/kelvane/persistence_layer/mdc/conf/mdc_conf.cfg \
            opt/norvane/service/dgw/dgw/config/dgw.cfg 2>&1 |
          grep -E '^(agent_service_port|devmon_port|devmon_echo_port|norvane_manager_port|vbs_url|vfs_url|kvs_url|mdc_port|dgw_port)=' | tr '\n' ' ')
[ "$written" = "agent_service_port=21470 norvane_manager_port=21473 devmon_port=21471 devmon_echo_port=21472 vbs_url=1:21475 vfs_url=1:21476 kvs_url=1:21477 mdc_port=21478 dgw_port=21479 " ] ||
  fail "good port settings: the files hold \"$written\""
# The ports a root gets are none of the node's fixed ones the agent connects to, whatever PORT: run-sandbox
# passes them to lay, which judges them as set (PORT 30100's components' port was the MDC's 10100, 5100's
# management service's too, and 30533's the gRPC reports' 10533).
for p in 30100 30533 5100 5533 7470 40905; do
  derived=$(sandbox_ports "$p"; echo "agent_service_port=$agent_service_port DEVMON_PORT=$DEVMON_PORT DEVMON_ECHO_PORT=$DEVMON_ECHO_PORT MANAGER_PORT=$MANAGER_PORT")
  read -r -a derived <<< "$derived"
  out=$(env "${derived[@]}" NRV_LAY_ONLY=10-tree.sh "$src/sandbox/lay" "$work/derived-$p" "$p" 2>&1) ||
    fail "the ports of PORT $p (${derived[*]}), passed to lay as run-sandbox passes them: status $?, said \"$out\""
done
# A PORT whose TLS port is a storage process's fixed one is taken where that process's setting gives the
# sandbox a port of its own.
out=$(MDC_PORT=21478 NRV_LAY_ONLY=10-tree.sh "$src/sandbox/lay" "$work/own-mdc" 10101 2>&1) ||
  fail "PORT 10101 with MDC_PORT=21478: lay ended $?, said \"$out\""

# The template of NRV_LAY_CACHE is laid at its own path, a root: lay refuses one whose real path is a byte
# longer than a root may have, before laying it, and lays one at the limit (the tree's lay, which has no
# parts), also through a link whose name would pass the limit (a clone named through a link: its build
# folder's lay-cache, cmake/nrv_lay_cache.cmake, judged by the real path).
path_of $((nrv_root_max_len + 10)) "$work"; long_link=$REPLY
for over in 0 1 link; do
  path_of $((nrv_root_max_len - 17 + ${over/link/0})) "$work/$over"; cache=$REPLY
  named=$cache
  [ "$over" != link ] || { mkdir -p "$cache"; ln -s "$cache" "$long_link"; named=$long_link; }
  out=$(NRV_LAY_CACHE=$named "$tree/sandbox/lay" "$work/cached-root-$over" 7470 2>&1)
  status=$?
  laid=$(ls "$cache"/*.laid 2>/dev/null)
  if [ "$over" = 1 ]; then
    [ "$status" -eq 22 ] && [ -z "$laid" ] &&
      [[ $out == "lay: the sandbox template (NRV_LAY_CACHE) $cache/"???????????????[0-9a-f]" is $((nrv_root_max_len + 1)) bytes long, more than the $nrv_root_max_len bytes a root of the agent may have: name a shorter one" ]] ||
      fail "a template a byte longer than a root: status $status, laid \"$laid\", said \"$out\""
  else
    { [ "$status" -eq 0 ] && [ -n "$laid" ]; } || fail "a template as long as a root may be ($over): status $status, said \"$out\""
  fi
done

# Every root is copied from the template: NRV_LAY_CACHE that another account could change (every user
# may write it, or the folder it is to be made in) is refused before anything is laid or copied, one
# that holds a template laid while it was closed too.
mkdir -p "$work/open-cache" "$work/later-open"
NRV_LAY_CACHE=$work/later-open "$tree/sandbox/lay" "$work/cached-closed" 7470 > /dev/null 2>&1 &&
  ls "$work/later-open"/*.laid > /dev/null 2>&1 || fail "NRV_LAY_CACHE $work/later-open: no template laid"
open_up 0777 "$work/open-cache" "$work/later-open" || fail "NRV_LAY_CACHE every account may write: not opened"
# Rows: NRV_LAY_CACHE|why it is refused
open_cache_cases=(
  "$work/open-cache|$work/open-cache may be written by every user (mode 777, $my_owner)"
  "$work/open-cache/new|$work/open-cache may be written by every user (mode 777, $my_owner) and is not sticky"
  "$work/later-open|$work/later-open may be written by every user (mode 777, $my_owner)"
)
for c in "${open_cache_cases[@]}"; do
  IFS='|' read -r cache why <<< "$c"
  before=$(ls -A "${cache%/new}")
  rm -rf "$work/cached-open"
  out=$(NRV_LAY_CACHE=$cache "$tree/sandbox/lay" "$work/cached-open" 7470 2>&1)
  status=$?
  { [ "$status" -eq 22 ] &&
    [ "$out" = "lay: the folder of sandbox templates $cache (NRV_LAY_CACHE) is refused: $why; $folder_rule: nothing was laid" ]; } ||
    fail "NRV_LAY_CACHE $cache, which every user may change: status $status, said \"$out\""
  [ "$(ls -A "${cache%/new}")" = "$before" ] && [ -z "$(ls -A "$work/cached-open" 2>/dev/null)" ] ||
    fail "NRV_LAY_CACHE $cache, which every user may change: a template or the root was laid"
done

# What the limits let through goes on to build (the tree's install-deps notes it): a root and a build
# folder's bin of as many bytes as the programs serve, and a dangling link of the caller's, followed to
# where it leads (the root is made there before anything is built, by run-sandbox itself).
path_of "$((nrv_bin_dir_max_len - 4))" "$work"; fit_build=$REPLY
ln -s "$work/dangling-target/root" "$work/dangling"
accepted_cases=(
  # env (one NAME=value)|what standard error begins with (empty: nothing)
  "NRV_SANDBOX_ROOT=$fit_root|"
  "NRV_BUILD_DIR=$fit_build|"
  "NRV_SANDBOX_ROOT=dangling|"
)
# (on_free_port: on a port whose ports run-sandbox checks are free, another where one is taken first.)
for c in "${accepted_cases[@]}"; do
  IFS='|' read -r env says <<< "$c"
  on_free_port env -C "$work" "$env" "$tree/scripts/run-sandbox" "{port}"
  out=$REPLY status=$port_status
  { [ "$status" -eq 1 ] && went_on; } || fail "$env: not let through to the build: status $status, said \"$out\""
  [[ $out == "$says"* ]] && { [ -n "$says" ] || [ -z "$out" ]; } || fail "$env: said \"$out\""
  rm -f "$work/went-on"
done
[ -d "$work/dangling-target/root" ] && [ ! -L "$work/dangling-target/root" ] ||
  fail "dangling link: no root made where it leads before anything was built"

# sandbox/lay follows a dangling link as run-sandbox does, and lays the root where it leads.
out=$(NRV_LAY_ONLY=10-tree.sh "$src/sandbox/lay" "$work/dangling" 7470 2>&1) ||
  fail "lay through a dangling link: status $?, said \"$out\""
[ -d "$work/dangling-target/root/opt/kelvane/agent/conf" ] || fail "lay through a dangling link: no tree at its target"

# Every failure of a part of lay says which part failed, which command and what it said on standard
# error. openssl, first on PATH, fails as on a broken installation: at top level (42, 44) and within a
# function (40, whose teska_tool is found first: a stand-in).
mkdir -p "$work/broken-openssl" "$work/stand-in-tools"
printf '#!/bin/sh\necho "openssl: cannot load its configuration ($1)" >&2\nexit 1\n' > "$work/broken-openssl/openssl"
printf '#!/bin/sh\n' > "$work/stand-in-tools/teska_tool"
chmod +x "$work/broken-openssl/openssl" "$work/stand-in-tools/teska_tool"
for part in 40-tls.sh 42-manager-tls.sh 44-grpc-tls.sh; do
  root=$work/broken-$part
  out=$(PATH="$work/broken-openssl:$PATH" NRV_BIN_DIR=$work/stand-in-tools NRV_LAY_ONLY=$part \
          "$src/sandbox/lay" "$root" 7470 2>&1)
  status=$?
  [ "$status" -ne 0 ] || fail "$part with a broken openssl: lay ended 0"
  grep -qxF "lay: lay.d/$part failed (exit status 1) laying $root; what it said:" <<< "$out" &&
    grep -qxF "openssl: cannot load its configuration (genpkey)" <<< "$out" &&
    grep -qE "^$part: line [0-9]+: openssl genpkey .* \(exit status 1\)$" <<< "$out" ||
    fail "$part with a broken openssl: said \"$out\""
done
# A lay.d fragment laid alone lays what it can without the fragments before it: the core scripts'
# answers with no reply table yet.
out=$(NRV_LAY_ONLY=22-core-scripts.sh "$src/sandbox/lay" "$work/core-alone" 7470 2>&1) ||
  fail "22-core-scripts.sh alone: status $?, said \"$out\""
grep -qxF 'norvane_inqury_server_type.sh * result=0;value=X86-Server;' "$work/core-alone/replies" 2>/dev/null ||
  fail "22-core-scripts.sh alone: no default answer in its reply table"
# A template that cannot be searched for the paths its copies rewrite is not kept: grep, first on PATH,
# fails to read a file of it.
mkdir -p "$work/broken-grep"
printf '#!/bin/sh\necho "grep: ./opt: Input/output error" >&2\nexit 2\n' > "$work/broken-grep/grep"
chmod +x "$work/broken-grep/grep"
out=$(PATH="$work/broken-grep:$PATH" NRV_LAY_CACHE=$work/lay-cache NRV_LAY_ONLY=10-tree.sh \
        "$src/sandbox/lay" "$work/from-template" 7470 2>&1)
status=$?
{ [ "$status" -ne 0 ] && [[ $out == *"grep: ./opt: Input/output error"*"could not be searched for its paths"* ]]; } ||
  fail "a template grep cannot read: status $status, said \"$out\""
[ -z "$(ls "$work/lay-cache"/*.laid 2>/dev/null)" ] || fail "a template grep cannot read: kept as laid"
# Every root lay lays holds the mark by which the programs take it as laid, laid part by part as copied
# from a template; a root that holds only its mark (a test's root, marked before it is laid) is copied
# from the template as an empty one is.
mkdir -p "$work/marked-first"
echo "marked by the test" > "$work/marked-first/$nrv_root_mark"
for root in laid-alone copied marked-first; do
  cache=()
  [ "$root" = laid-alone ] || cache=(NRV_LAY_CACHE="$work/mark-cache" NRV_LAY_TEMPLATE_TO="$work/$root.template")
  out=$(env "${cache[@]}" NRV_LAY_ONLY=10-tree.sh "$src/sandbox/lay" "$work/$root" 7470 2>&1) ||
    fail "the mark in $root: lay ended $?, said \"$out\""
  [ -f "$work/$root/$nrv_root_mark" ] || fail "the mark in $root: none laid"
  [ "$root" = laid-alone ] || [ -s "$work/$root.template" ] || fail "the mark in $root: not copied from the template"
done
# NRV_LAY_TEMPLATE_TO is settled as lay's other inputs are, before anything is laid: a name in a folder
# that another account could change (a sticky one all may write, as /tmp), or in none, is refused; so is
# a name there that is a link (never written through), a FIFO (never opened: another's writer would name
# a template of its own), a folder or another account's file. A regular file of the caller's is replaced.
# The FIFO is held open here for reading and writing, so that a lay that opened it would neither wait nor
# go unseen.
mkdir -p "$work/tt" "$work/tt-sticky" "$work/tt-folder/name"
open_up 1777 "$work/tt-sticky" || fail "NRV_LAY_TEMPLATE_TO in a sticky folder: not opened"
echo kept > "$work/tt/victim"
ln -s "$work/tt/victim" "$work/tt/link"
mkfifo "$work/tt/fifo"
exec {tt_fifo}<> "$work/tt/fifo"
echo earlier > "$work/tt/own"
tt_others=()
if [ "$(id -u)" = 0 ]; then
  : > "$work/tt/others"
  chown 65534 "$work/tt/others"
  tt_others=("$work/tt/others|$work/tt/others is user $(id -nu 65534 2>/dev/null || echo 65534)'s (65534): name a new file in a folder of yours: nothing was laid")
fi
# Rows: NRV_LAY_TEMPLATE_TO|what lay says (empty: taken)
template_to_cases=(
  "$work/tt/new|"
  "$work/tt/own|"
  "$work/tt/link|$work/tt/link is a link, which is never written through: name a new file in a folder of yours: nothing was laid"
  "$work/tt/fifo|$work/tt/fifo is not a regular file: name a new file in a folder of yours: nothing was laid"
  "$work/tt-folder/name|$work/tt-folder/name is not a regular file: name a new file in a folder of yours: nothing was laid"
  "${tt_others[@]}"
  "$work/tt-sticky/name|"
  "$work/tt/missing/name|"
)
for c in "${template_to_cases[@]}"; do
  IFS='|' read -r to says <<< "$c"
  case $to in
    "$work/tt-sticky/name") says="the folder of NRV_LAY_TEMPLATE_TO $work/tt-sticky (NRV_LAY_TEMPLATE_TO) is refused: $work/tt-sticky may be written by every user (mode 1777, $my_owner); $folder_rule: nothing was laid" ;;
    "$work/tt/missing/name") says="NRV_LAY_TEMPLATE_TO $work/tt/missing/name lies in no folder ($work/tt/missing is not there): name a new file in a folder of yours" ;;
    *) [ -z "$says" ] || says="NRV_LAY_TEMPLATE_TO $says" ;;
  esac
  rm -rf "$work/tt-root"
  out=$(NRV_LAY_CACHE="$work/mark-cache" NRV_LAY_TEMPLATE_TO=$to NRV_LAY_ONLY=10-tree.sh "$src/sandbox/lay" "$work/tt-root" 7470 2>&1)
  status=$?
  if [ -z "$says" ]; then
    [ "$status" -eq 0 ] && [ ! -L "$to" ] && [ "$(cat "$to")" = "$(ls -d "$work/mark-cache"/????????????????)" ] ||
      fail "NRV_LAY_TEMPLATE_TO $to: status $status, holds \"$(cat "$to" 2>&1)\", said \"$out\""
  else
    [ "$status" -eq 22 ] && [ "$out" = "lay: $says" ] && [ ! -e "$work/tt-root" ] ||
      fail "NRV_LAY_TEMPLATE_TO $to: status $status, said \"$out\", the root laid: $(ls -A "$work/tt-root" 2>&1 | head -n 3)"
  fi
done
[ "$(cat "$work/tt/victim")" = kept ] || fail "NRV_LAY_TEMPLATE_TO through a link: its target now holds \"$(cat "$work/tt/victim")\""
! read -r -t 0 -u "$tt_fifo" || fail "NRV_LAY_TEMPLATE_TO at a FIFO: lay wrote into it"
exec {tt_fifo}<&-
[ ! -e "$work/tt-sticky/name" ] && [ -d "$work/tt-folder/name" ] || fail "NRV_LAY_TEMPLATE_TO: a refused name was made or replaced"
# openssl names its serial file in a buffer of 256 bytes: the TLS part signs with names relative to its
# work folder, so that a root of any length lay lets through is laid (the part run by itself here, past
# lay's own limit). The stand-in teska_tool makes a key store file where asked and reads what it is
# given to store or encipher.
printf '#!/bin/sh\ncase $1 in keygen) : > "$2" ;; addkey|encrypt) cat > /dev/null ;; esac\n' > "$work/stand-in-tools/teska_tool"
path_of 240 "$work"; deep_tls=$REPLY
mkdir -p "$deep_tls"
out=$(ROOT=$deep_tls SANDBOX=$src/sandbox NRV_BIN_DIR=$work/stand-in-tools bash "$src/sandbox/lay.d/40-tls.sh" 2>&1) ||
  fail "40-tls.sh in a root of 240 bytes: status $?, said \"$out\""
[ -s "$deep_tls/client/client.crt" ] || fail "40-tls.sh in a root of 240 bytes: no client certificate"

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
  out=$(NRV_BUILD_DIR=$tools "$src/scripts/stop-sandbox" "$work/$stopped" 2>&1)
  [ "$out" = "stopped agent ($pid) in $(realpath "$work/$stopped")" ] || fail "root $started stopped as $stopped: said \"$out\""
  ! running "$pid" || fail "root $started stopped as $stopped: stand-in $pid still runs"
done

# A root's agent is told by NORVANE_ROOT in its environment, whose entries are matched from their start:
# a stand-in whose environment holds XNORVANE_ROOT=root, and no NORVANE_ROOT, is not the agent of the
# caller's Xroot, whose log it holds (matched anywhere in the entry, it would read as that relative root).
mark_root "$work/caller/Xroot"
mkdir -p "$work/caller/Xroot/var/log/oam/uvo"
env -u NORVANE_ROOT XNORVANE_ROOT=root HOLD="$work/caller/Xroot/var/log/oam/uvo/x.log" READY="$work/ready" \
  NEVER="$work/never" "${agent[@]}" &
pid=$!
keep_stand_in "$pid"
read -r -t 60 -u "$ready" _ || fail "the stand-in agent of Xroot ($pid) did not start"
echo "$pid" > "$work/caller/Xroot/agent.pid"
out=$(cd "$work/caller" && NRV_BUILD_DIR=$tools "$src/scripts/stop-sandbox" Xroot 2>&1)
[ "$out" = "no agent running in $work/caller/Xroot" ] || fail "XNORVANE_ROOT=root taken for the root Xroot: said \"$out\""
running "$pid" || fail "XNORVANE_ROOT=root taken for the root Xroot: stand-in $pid was stopped"

# An agent started by hand with a relative root, from a folder that is not the caller's: its environment
# names the root only relatively, and it is the root's when it holds one of the root's logs open. The
# same relative name from the caller's folder leads elsewhere: a root there whose pid file names that
# agent is not its root.
hand_cases=(
  # the root the stand-in holds its file in (under $work)|that file|the root stopped|stopped
  "hand/log|var/log/oam/uvo/audit/oru_audit.log|$work/hand/log|yes"
  "hand/other|tmp/other|$work/hand/other|no"
  "hand/alike|var/log/oam/uvo/audit/oru_audit.log|$work/caller/alike|no"
)
for c in "${hand_cases[@]}"; do
  IFS='|' read -r held file root stopped <<< "$c"
  name=${held##*/}
  mkdir -p "$(dirname "$work/$held/$file")" "$work/started-in"
  mark_root "$root"
  ln -sfn "$work/$held" "$work/started-in/$name"
  (cd "$work/started-in" && exec env NORVANE_ROOT="$name" HOLD="$work/$held/$file" READY="$work/ready" \
                                  NEVER="$work/never" "${agent[@]}") &
  pid=$!
  keep_stand_in "$pid"
  read -r -t 60 -u "$ready" _ || fail "the stand-in agent started in $work/started-in ($pid) did not start"
  echo "$pid" > "$root/agent.pid"
  out=$(cd "$work/caller" && NRV_BUILD_DIR=$tools "$src/scripts/stop-sandbox" "$root" 2>&1)
  if [ "$stopped" = yes ]; then
    [ "$out" = "stopped agent ($pid) in $root" ] || fail "hand-started agent of relative root $held: said \"$out\""
    ! running "$pid" || fail "hand-started agent of relative root $held: stand-in $pid still runs"
  else
    [ "$out" = "no agent running in $root" ] || fail "relative root $held taken for $root: said \"$out\""
    running "$pid" || fail "relative root $held taken for $root: stand-in $pid was stopped"
  fi
done

# run-sandbox stops and starts again the agent of its root when it holds the root's ports, and no other
# holder. An agent started with a link to the root is the root's: the agent takes its root by its real
# path, but its environment keeps the link. The stand-in (a copy of python3 named norvane_agent, holding
# the root's audit log) holds the root's plain, TLS and components' ports, so that run-sandbox gets past
# its port check only by taking it for the root's agent: it then runs the tree's install-deps, which
# notes it and ends the run. So is one whose build folder was removed (rm -rf build) since it started,
# also where another account made it anew since (in a sticky folder every account may write, as /tmp).
mark_root "$work/lroot"
mkdir -p "$work/listener" "$work/lroot/var/log/oam/uvo/audit"
ln -s "$work/lroot" "$work/lroot-link"
cp "$(realpath /usr/bin/python3)" "$work/listener/norvane_agent"
# (HOLD: a file it holds open for reading, as an agent holds its logs.)
listen='
import os, socket, sys
held = []
if os.environ.get("HOLD"):
    held.append(open(os.environ["HOLD"], "rb"))
try:
    for p in sys.argv[1:]:
        s = socket.socket()
        s.bind(("127.0.0.1", int(p)))
        s.listen()
        held.append(s)
    verdict = "ready"
except OSError:
    verdict = "busy"
print(verdict, flush=True)
if verdict == "ready":
    os.read(os.open(os.environ["NEVER"], os.O_RDWR), 1)
'
# start_listener [as-nobody | as OPTIONS] PROGRAM [VAR=value...]: PROGRAM (a copy of python3) running
# $listen with those variables, as user 65534 after as-nobody (after as, with setpriv's OPTIONS, one
# word), holding the plain, TLS and components' ports of a port it picked (another one where one of them
# is taken); once it holds them, its pid in REPLY and the port in listen_port (REPLY empty when it could
# not, what it said in listen_said).
start_listener() {
  local run=() pid service
  if [ "$1" = as-nobody ]; then
    run=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    shift
  elif [ "$1" = as ]; then
    read -r -a run <<< "setpriv $2"
    shift 2
  fi
  local program=$1
  shift
  REPLY=
  for _ in $(seq 1 50); do
    random_sandbox_port
    listen_port=$REPLY
    service=$(unset agent_service_port DEVMON_PORT MANAGER_PORT; . "$src/sandbox/ports.sh"; sandbox_ports "$listen_port"; echo "$agent_service_port")
    # It says on its standard output whether it holds them (a stand-in that failed to start ends it).
    exec {said}< <(exec "${run[@]}" env "$@" "$program" -c "$listen" "$listen_port" $((listen_port - 1)) "$service")
    pid=$!
    listen_said=
    read -r listen_said <&"$said"
    exec {said}<&-
    if [ "$listen_said" = ready ]; then
      REPLY=$pid
      keep_stand_in "$pid"
      return 0
    fi
    wait "$pid"
    [ "$listen_said" = busy ] || break
  done
  return 1
}
: >> "$work/lroot/var/log/oam/uvo/audit/oru_audit.log"
mkdir -p "$work/gone-build/bin" "$work/shared/b/bin"
cp "$work/listener/norvane_agent" "$work/gone-build/bin/"
cp "$work/listener/norvane_agent" "$work/shared/b/bin/"
open_up 1777 "$work/shared" || fail "a sticky folder every account may write: $work/shared not opened"
taken_cases=(
  # the stand-in|its program's folder|the NORVANE_ROOT it is started with|what is removed once it runs
  # (-: nothing)|who makes it anew then, with a norvane_agent of its own in its bin (-: nobody; 65534,
  # as root only)
  "linked root's agent|$work/listener|$work/lroot-link|-|-"
  "an agent whose build folder was removed|$work/gone-build/bin|$work/lroot|$work/gone-build|-"
  "an agent whose build folder was removed and made anew by another account|$work/shared/b/bin|$work/lroot|$work/shared/b|65534"
)
for c in "${taken_cases[@]}"; do
  IFS='|' read -r what dir given removed remade <<< "$c"
  if [ "$remade" != - ] && [ "$EUID" != 0 ]; then
    echo "SKIP $what: a folder of user 65534's needs root"
    continue
  fi
  start_listener "$dir/norvane_agent" NORVANE_ROOT="$given" NEVER="$work/never" \
    HOLD="$work/lroot/var/log/oam/uvo/audit/oru_audit.log"
  holder=$REPLY port=$listen_port
  if [ -z "$holder" ]; then
    fail "$what: the stand-in holds no free ports (it said \"$listen_said\")"
    continue
  fi
  [ "$removed" = - ] || rm -rf "$removed"
  if [ "$remade" != - ]; then
    mkdir -p "$dir"
    cp "$work/listener/norvane_agent" "$dir/"
    chown -R "$remade:$remade" "$removed"
  fi
  out=$(NRV_SANDBOX_ROOT=$work/lroot "$tree/scripts/run-sandbox" "$port" 2>&1)
  status=$?
  { [ "$status" -eq 1 ] && [ -z "$out" ] && went_on; } ||
    fail "$what on port $port not taken as the root's: status $status, said \"$out\""
  rm -f "$work/went-on"
  running "$holder" || fail "$what: the stand-in $holder was stopped"
  stop_stand_in "$holder"
done
# A process of this account's named norvane_agent and a line feed (a copy of python3 of that name),
# started with NORVANE_ROOT the root and holding its audit log and its ports: no agent, by its name read
# whole, said so as it is (read by line, it passed for a norvane_agent, one whose program another
# account could change); nothing is stopped.
mark_root "$work/lf-root"
mkdir -p "$work/lf-listener" "$work/lf-root/var/log/oam/uvo/audit" "$work/lf-root/opt/kelvane/agent/conf"
: >> "$work/lf-root/var/log/oam/uvo/audit/oru_audit.log"
cp "$(realpath /usr/bin/python3)" "$work/lf-listener/norvane_agent"$'\n'x
start_listener "$work/lf-listener/norvane_agent"$'\n'x NORVANE_ROOT="$work/lf-root" NEVER="$work/never" \
  HOLD="$work/lf-root/var/log/oam/uvo/audit/oru_audit.log"
holder=$REPLY port=$listen_port
if [ -z "$holder" ]; then
  fail "a holder named with a line feed: it holds no free ports (it said \"$listen_said\")"
else
  printf 'norvane_agent_port=%s\n' "$port" > "$work/lf-root/opt/kelvane/agent/conf/norvane_agent_conf"
  out=$(NRV_BUILD_DIR=$tools "$tree/scripts/stop-sandbox" "$work/lf-root" 2>&1)
  status=$?
  nrv_user_name "$EUID"
  says="port $port is held by process $holder of user $REPLY, not an agent of $work/lf-root: \$'norvane_agent\\nx', not a norvane_agent; nothing was stopped"
  { [ "$status" -eq 1 ] && [ "$out" = "$says" ]; } || fail "a holder named with a line feed: status $status, said \"$out\""
  running "$holder" || fail "a holder named with a line feed: $holder was stopped"
  stop_stand_in "$holder"
fi

# run-sandbox watches the daemon its launcher left while it waits for the first answer: one that ends
# meanwhile is told at once (not after the whole minute of the wait), with the end of its run log. A tree
# whose install-deps and cmake (first on PATH) do nothing, whose launcher build/bin/norvane_agent starts
# the daemon (itself, run by a copy of bash named norvane_agent, which holds its run log open as the
# agent does) and returns once it runs, and whose client fails: the daemon ends after the client's first
# call, its last line in the run log. Every wait is bounded.
ended_tree=$work/ended-tree
make_ended_tree "$ended_tree"
# The key-store objects an agent's start made stay no longer than the agent: run-sandbox removes them
# once it has ended.
root_objects make "$work/ended-root" || fail "key-store objects of $work/ended-root not made"
log=$work/ended-root/var/log/oam/uvo/run/norvane_agent.log
for _ in $(seq 1 10); do
  random_sandbox_port
  port=$REPLY
  # A start on a port another run took is tried again: its daemon's lines, at the end of the run log the
  # next start's are told with, go with it.
  rm -f "$work/daemon.pid" "$log"
  begin=${EPOCHREALTIME//[!0-9]/}
  out=$(PATH="$work/no-cmake:$PATH" NRV_SANDBOX_ROOT=$work/ended-root DAEMON_RUNS=$work/daemon-runs \
          CLIENT_ASKED=$work/client-asked DAEMON_PID=$work/daemon.pid \
          timeout 30 "$ended_tree/scripts/run-sandbox" "$port" 2>&1)
  status=$?
  took=$(((${EPOCHREALTIME//[!0-9]/} - begin) / 1000))  # ms
  [[ $out == "port "*" is already in use"* || $out == "port "*" is held by "* ]] || break
done
daemon=$(cat "$work/daemon.pid" 2>/dev/null)
expected="the agent (pid $daemon) ended before it answered on port $((port - 1)); the end of its run log ($log):
[stand-in] [INFO] [$daemon] [agent_start.cpp,498] go_daemon:Gone daemon,pid=$daemon
stand-in agent: start steps went through
stand-in agent: ended before its first answer"
{ [ "$status" -eq 1 ] && [ -n "$daemon" ] && [ "$out" = "$expected" ]; } ||
  fail "agent ended while run-sandbox waited: status $status, said \"$out\""
# Told at the next poll; a wide bound for a loaded machine, far short of the wait's minute.
[ "$took" -lt 15000 ] || fail "agent ended while run-sandbox waited: told after $took ms"
left=$(root_objects left "$work/ended-root")
[ -z "$left" ] || fail "agent ended while run-sandbox waited: its root's key-store objects ($left) were left"
# The daemon's pid run by another program before its first answer (the daemon runs one in its stead:
# one pid, started without NORVANE_ROOT), as a pid taken again once the agent ended: named norvane_agent
# and a line feed (read by line, its name passed for norvane_agent, and its state after the name was
# misread), or norvane_agent itself (by its name alone, it passed for the agent). Its end is told as the
# agent's, not waited out (the wait cut to 10 s here), and that program is left running.
mkdir -p "$work/other-program"
n=0
for becomes in "$work/other-program/norvane_agent" "$work/other-program/norvane_agent"$'\n'x; do
  n=$((n + 1))
  cp "$(realpath "$(command -v bash)")" "$becomes"
  printf -v row 'the daemon'"'"'s pid taken by %q before the first answer' "$becomes"
  for _ in $(seq 1 10); do
    random_sandbox_port
    port=$REPLY
    rm -f "$work/daemon.pid"
    out=$(PATH="$work/no-cmake:$PATH" NRV_SANDBOX_ROOT=$work/became-root-$n DAEMON_RUNS=$work/daemon-runs \
            CLIENT_ASKED=$work/client-asked DAEMON_PID=$work/daemon.pid DAEMON_BECOMES=$becomes BECOMES_NEVER=$work/never \
            NRV_TEST_ANSWER_WAIT=10 timeout 30 "$ended_tree/scripts/run-sandbox" "$port" 2>&1)
    status=$?
    port_refused "$out" || break
  done
  daemon=$(cat "$work/daemon.pid" 2>/dev/null)
  [ -z "$daemon" ] || keep_stand_in "$daemon"
  log=$work/became-root-$n/var/log/oam/uvo/run/norvane_agent.log
  expected="the agent (pid $daemon) ended before it answered on port $((port - 1)); the end of its run log ($log):
[stand-in] [INFO] [$daemon] [agent_start.cpp,498] go_daemon:Gone daemon,pid=$daemon
stand-in agent: start steps went through
stand-in agent: its pid runs another program now"
  { [ "$status" -eq 1 ] && [ -n "$daemon" ] && [ "$out" = "$expected" ]; } || fail "$row: status $status, said \"$out\""
  [ ! -e "$work/became-root-$n/agent.pid" ] || fail "$row: the pid file stays"
  if [ -n "$daemon" ]; then
    running "$daemon" || fail "$row: the program at its pid ($daemon) was stopped"
    stop_stand_in "$daemon"
  fi
done

# A start the agent refuses (its launcher ends 1 with the refusal's line) leaves no key-store objects
# either: those its steps made are removed; another root's stay.
root_objects make "$work/refused-root" || fail "key-store objects of $work/refused-root not made"
root_objects make "$work/other-root" || fail "key-store objects of $work/other-root not made"
for _ in $(seq 1 10); do
  random_sandbox_port
  port=$REPLY
  out=$(PATH="$work/no-cmake:$PATH" NRV_SANDBOX_ROOT=$work/refused-root REFUSE=1 \
          timeout 30 "$ended_tree/scripts/run-sandbox" "$port" 2>&1)
  status=$?
  [[ $out == "port "*" is already in use"* || $out == "port "*" is held by "* ]] || break
done
expected="norvane_agent: not started: a stand-in refusal
the agent did not start; the end of its run log ($work/refused-root/var/log/oam/uvo/run/norvane_agent.log):
stand-in agent: refused"
{ [ "$status" -eq 1 ] && [ "$out" = "$expected" ]; } || fail "refused start: status $status, said \"$out\""
left=$(root_objects left "$work/refused-root")
[ -z "$left" ] || fail "refused start: its root's key-store objects ($left) were left"
left=$(root_objects left "$work/other-root")
[ "$left" = "shm sem" ] || fail "refused start: another root's key-store objects went (left: \"$left\")"

# The daemon that answers is the one the watch found when `ss` cannot name the process listening on its
# port (no socket diagnosis, as in some containers): its pid is in the pid file and the lines printed.
mkdir -p "$work/no-ss"
printf '#!/bin/sh\nexit 1\n' > "$work/no-ss/ss"
chmod +x "$work/no-ss/ss"
for _ in $(seq 1 10); do
  random_sandbox_port
  port=$REPLY
  rm -f "$work/daemon.pid"
  out=$(PATH="$work/no-ss:$work/no-cmake:$PATH" NRV_SANDBOX_ROOT=$work/served-root DAEMON_RUNS=$work/daemon-runs \
          CLIENT_ASKED=$work/client-asked DAEMON_PID=$work/daemon.pid ANSWER=1 \
          timeout 30 "$ended_tree/scripts/run-sandbox" "$port" 2>&1)
  status=$?
  [[ $out == "port "*" is already in use"* || $out == "port "*" is held by "* ]] || break
done
daemon=$(cat "$work/daemon.pid" 2>/dev/null)
[ -z "$daemon" ] || keep_stand_in "$daemon"
{ [ "$status" -eq 0 ] && [ -n "$daemon" ] && [ "$(cat "$work/served-root/agent.pid" 2>/dev/null)" = "$daemon" ] &&
  [[ $out == *"norvane_agent runs as a daemon, pid $daemon (in $work/served-root/agent.pid)"* ]]; } ||
  fail "agent served, ss without processes: status $status, daemon ${daemon:-none}, said \"$out\""
[ -z "$daemon" ] || stop_stand_in "$daemon"

# A build folder whose programs another account could change (its bin, which the build makes, one every
# account may write) is refused once built: its norvane_agent is not started, nor anything stopped or
# laid (the root, made before the build, goes again: the refusal leaves its path as it was).
mkdir -p "$work/open-tree-build"
cp -a "$ended_tree/build/bin" "$work/open-tree-build/"
open_up 0777 "$work/open-tree-build/bin" || fail "a build folder's bin every account may write: not opened"
for _ in $(seq 1 10); do
  random_sandbox_port
  port=$REPLY
  rm -f "$work/daemon.pid"
  out=$(PATH="$work/no-cmake:$PATH" NRV_SANDBOX_ROOT=$work/open-build-root NRV_BUILD_DIR=$work/open-tree-build \
          DAEMON_RUNS=$work/daemon-runs CLIENT_ASKED=$work/client-asked DAEMON_PID=$work/daemon.pid ANSWER=1 \
          timeout 30 "$ended_tree/scripts/run-sandbox" "$port" 2>&1)
  status=$?
  [[ $out == "port "*" is already in use"* || $out == "port "*" is held by "* ]] || break
done
{ [ "$status" -eq 1 ] && [ ! -e "$work/daemon.pid" ] && [ ! -e "$work/open-build-root" ] &&
  [[ $out == "the program $work/open-tree-build/bin/norvane_agent could be changed by another account ($work/open-tree-build/bin may be written by every user (mode 777, $my_owner) and is not sticky), and is not run; ${folder_rule/#it and each folder/a program and each folder}: nothing was stopped or laid; name a build folder that only this account and root can change: NRV_BUILD_DIR=DIR $ended_tree/scripts/run-sandbox [PORT]" ]]; } ||
  fail "a build folder's bin every account may write: status $status, said \"$out\""

# scripts/bound-port-holders --listening lists the listeners that keep the agent off 127.0.0.1 on a
# port, by socket diagnosis and, where that cannot be asked (the netlink socket refused, as in some
# containers), from the kernel's tables. A Perl module loaded into it refuses netlink sockets as such a
# container does (tests/support/NrvRefuseNetlink.pm). One listener a row, each on a port the kernel gave it; the tables do not tell an
# IPv6-only [::] socket from a dual-stack one, and count it as one that keeps the agent off. A row whose
# address the machine lacks (no IPv6) is skipped, said as such.
listeners='
import os, socket, sys
held = []
for bind in sys.argv[1:]:
    kind, addr = bind.split("/")
    try:
        s = socket.socket(socket.AF_INET if kind == "4" else socket.AF_INET6)
        if kind != "4":
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1 if kind == "6only" else 0)
        s.bind((addr, 0))
        s.listen()
        held.append(s)
        print(bind, s.getsockname()[1], os.fstat(s.fileno()).st_ino)
    except OSError:
        print(bind, "-", "-")
print("end", flush=True)
os.read(os.open(os.environ["NEVER"], os.O_RDWR), 1)
'
holder_cases=(
  # kind/address   listed by diagnosis   listed from the tables
  "4/127.0.0.1     yes                   yes"
  "4/0.0.0.0       yes                   yes"
  "4/127.0.0.2     no                    no"
  "6/::            yes                   yes"
  "6only/::        no                    yes"
  "6/::1           no                    no"
  "6/::ffff:127.0.0.1  yes               yes"
)
binds=()
for c in "${holder_cases[@]}"; do read -r bind _ <<< "$c"; binds+=("$bind"); done
exec {said}< <(NEVER=$work/never exec python3 -c "$listeners" "${binds[@]}")
keep_stand_in "$!"
declare -A holder_port holder_inode
while read -r bind p inode <&"$said" && [ "$bind" != end ]; do
  holder_port[$bind]=$p
  holder_inode[$bind]=$inode
done
exec {said}<&-
uid=$(id -u)
for c in "${holder_cases[@]}"; do
  read -r bind by_diag by_table <<< "$c"
  p=${holder_port[$bind]:--}
  if [ "$p" = - ]; then
    echo "SKIP bound-port-holders, a listener at $bind: this machine cannot bind it"
    continue
  fi
  for how in diag table; do
    want=$by_diag opt=
    [ "$how" = diag ] || { want=$by_table; opt=-MNrvRefuseNetlink; }
    out=$(PERL5LIB=$src/tests/support PERL5OPT=$opt "$src/scripts/bound-port-holders" --listening "$p" 2>&1)
    listed=no
    ! grep -qxF "$uid ${holder_inode[$bind]}" <<< "$out" || listed=yes
    [ "$listed" = "$want" ] || fail "bound-port-holders --listening, $how, a listener at $bind port $p: listed $listed, said \"$out\""
  done
done

# The SIGKILL comes 10 s after the SIGTERM by the clock, however long each poll takes: here every pause of
# the poll takes half a second, as on a loaded machine (polls counted, it came after 50 s).
mkdir -p "$work/slow"
printf '#!/bin/sh\nexec %s 0.5\n' "$(command -v sleep)" > "$work/slow/sleep"
chmod +x "$work/slow/sleep"
start_stand_in "$work/stubborn" IGNORE_TERM=1
pid=$REPLY
begin=${EPOCHREALTIME//[!0-9]/}
out=$(PATH="$work/slow:$PATH" NRV_BUILD_DIR=$tools "$src/scripts/stop-sandbox" "$work/stubborn" 2>&1)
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
# An agent that ends at its SIGTERM as a zombie named norvane_agent and a line feed (it runs a program of
# that name, as a process may name itself, which ends at once; its parent, here sleep, reaps nothing): its
# state, which /proc/PID/stat gives after the name, is read as such, and it is stopped at once (read by
# line, the state was misread: stop-sandbox waited 20 s and ended 1, "still runs").
cp "$(realpath "$(command -v bash)")" "$work/bin/norvane_agent"$'\n'x
kept=("${agent[@]}")
agent=(bash -c '"$@" & exec sleep 120' - "${agent[@]}")
start_stand_in "$work/zombie" TERM_EXEC="$work/bin/norvane_agent"$'\n'x
agent=("${kept[@]}")
zombie_parent=$REPLY
pid=$(pgrep -P "$zombie_parent")
echo "$pid" > "$work/zombie/agent.pid"
out=$(NRV_BUILD_DIR=$tools timeout 60 "$src/scripts/stop-sandbox" "$work/zombie" 2>&1)
status=$?
{ [ "$status" -eq 0 ] && [ "$out" = "stopped agent ($pid) in $work/zombie" ]; } ||
  fail "an agent ended as a zombie named with a line feed: status $status, said \"$out\""
{ nrv_proc_comm "$pid" && [ "$REPLY" = norvane_agent$'\n'x ]; } ||
  fail "an agent ended as a zombie named with a line feed: $pid is named $(printf %q "$REPLY")"
stop_stand_in "$zombie_parent"

# An agent that ends at its SIGTERM while stop-sandbox waits, its pid taken at once by another process
# (pids come back: another account's, on a node), is gone: that process is neither waited for nor killed
# 10 s later. Its pid is handed on in a PID namespace of the row's own (ns_last_pid), where nothing else
# forks meanwhile: stop-sandbox's pause (a sleep of the row's) holds on a FIFO until the pid is the other's.
if [ "$(id -u)" != 0 ] || ! unshare --pid --fork --mount-proc true 2>/dev/null; then
  echo "SKIP an agent's pid taken by another process within the stop's wait: it needs root, for a PID namespace of the row's own"
else
  mkdir -p "$work/reuse-bin"
  mkfifo "$work/reuse-go" "$work/reuse-resume"
  cat > "$work/reuse-bin/sleep" <<SH
#!/bin/sh
# The first pause after the agent took its SIGTERM: said, then held until the row resumes it.
if [ -e "$work/reuse-go.termed" ] && mkdir "$work/reuse-paused" 2>/dev/null; then
  : > "$work/reuse-paused/now"
  read -r _ < "$work/reuse-resume"
fi
exec $(command -v sleep) "\$@"
SH
  chmod +x "$work/reuse-bin/sleep"
  cat > "$work/reuse-row.sh" <<'SH'
# In the row's PID namespace: the stand-in agent, stop-sandbox, and the process that takes the agent's pid.
set -u
source "$src/sandbox/root.sh"
root=$work/reused
mkdir -p "$root/var/log/oam/uvo/audit"
nrv_root_lay_mark "$root"
mkfifo "$work/reuse-ready"
env NORVANE_ROOT="$root" HOLD="$root/var/log/oam/uvo/audit/oru_audit.log" READY="$work/reuse-ready" \
  NEVER="$work/never" TERM_WAIT="$work/reuse-go" "$@" &
pid=$!
read -r -t 60 _ < "$work/reuse-ready" || { echo "no start"; exit 1; }
echo "$pid" > "$root/agent.pid"
PATH="$work/reuse-bin:$PATH" NRV_BUILD_DIR=$tools timeout 60 "$src/scripts/stop-sandbox" "$root" > "$work/reuse-said" 2>&1 &
stop=$!
for _ in $(seq 600); do [ -e "$work/reuse-paused/now" ] && break; /bin/sleep 0.1; done
[ -e "$work/reuse-paused/now" ] || { echo "stop-sandbox never paused"; exit 1; }
echo go > "$work/reuse-go"
wait "$pid"
echo $((pid - 1)) > /proc/sys/kernel/ns_last_pid
/bin/sleep 600 &
other=$!
echo resume > "$work/reuse-resume"
wait "$stop"
echo "status $? agent $pid other $other $(kill -0 "$other" 2>/dev/null && echo runs || echo ended)"
kill "$other" 2>/dev/null
SH
  row=$(src=$src work=$work tools=$tools timeout 120 unshare --pid --fork --mount-proc bash "$work/reuse-row.sh" "${agent[@]}" 2>&1)
  read -r _ status _ pid _ other state <<< "$row"
  said=$(cat "$work/reuse-said" 2>/dev/null)
  { [ "$other" = "$pid" ] && [ "$status" = 0 ] && [ "$state" = runs ] && [ "$said" = "stopped agent ($pid) in $work/reused" ]; } ||
    fail "an agent's pid taken by another process within the stop's wait: $row; said \"$said\""
fi

# The sweep of scripts/test stops the agents of whole-program roots (TMPDIR/nrv_agent_test.*) whose test
# process is gone, and no other: an agent whose test process still runs (here this shell, its parent, or
# the parent of the launcher it was started through), one of a root elsewhere (a sandbox), and one that
# carries no record of a test run: a sandbox that run-sandbox started at TMPDIR/nrv_agent.mine, its
# daemon adopted by init (a launcher that ends once it has started it). A root that holds an escape
# sequence is printed quoted, so that it reaches no terminal as it stands.
true &
gone=$!
wait "$gone"
# A case may name its root relative to the folder its agent starts in: only a harness does, and the
# agent's environment then holds that name; its TMPDIR tells whose run it is: this one's (TMPDIR), a left
# run's, or one of a scripts/test still going (another clone's), whose agents are left alone, as are those
# whose TMPDIR lies elsewhere below TMPDIR (a case run by hand with a TMPDIR of its own, its fixtures'
# agents live), in a left run's folder too.
mkdir -p "$work/nrv.going" "$work/nrv.gone"
# (.scripts-test: the pid of the run's scripts/test and its start time, field 22 of /proc/PID/stat.)
read -r stat < "/proc/$$/stat"
read -ra fields <<< "${stat##*) }"
echo "$$ ${fields[19]}" > "$work/nrv.going/.scripts-test"
echo "$gone 1" > "$work/nrv.gone/.scripts-test"
esc=$'\e]0;nrv-title\a\e[2J'
# (The launcher sh: a shell that stays the agent's parent until it ends; daemon: one that ends once it
# has started the agent, which init then adopts, as a daemon's launcher does; lf: a shell named
# "launch" and a line feed, whose parent, read after the name, is the harness (read by line, it was
# misread and the harness's agent taken for a left one); named: no launcher, the agent's program named
# norvane_agent and a line feed, no agent (its name read by line passed for norvane_agent).)
cp "$(realpath "$(command -v bash)")" "$work/bin/launch"$'\n'x
cp "$(realpath "$(command -v bash)")" "$work/bin/norvane_agent"$'\n'x
cases=(
  # root under $work (@ESC@: $esc)  NORVANE_ROOT (-: $work/root)  NRV_TEST_HARNESS_PID (-: none)  TMPDIR (under $work)  stopped  launcher
  "nrv_agent_test.left        -                             $gone                  .                     yes      -"
  "nrv_agent_test.running     -                             $$                     .                     no       -"
  "nrv_agent_test.launched    -                             $$                     .                     no       sh"
  "nrv_agent_test.launched-left  -                           $gone                  .                     yes      sh"
  "nrv_agent_test.launched-lf  -                              $$                     .                     no       lf"
  "nrv_agent_test.named-lf    -                             $gone                  .                     no       named"
  "sandbox-root               -                             $gone                  .                     no       -"
  "nrv_agent.mine             -                             -                      .                     no       daemon"
  "nrv_agent_test.@ESC@       -                             $gone                  .                     yes      -"
  "relative-left              relative-left                 $gone                  .                     yes      -"
  "relative-running           relative-running              $$                     .                     no       -"
  "relative-of-a-left-run     relative-of-a-left-run        $gone                  nrv.gone              yes      -"
  "relative-of-a-run-going    relative-of-a-run-going       $gone                  nrv.going             no       -"
  "relative-below-tmpdir      relative-below-tmpdir         $gone                  x/m6                  no       -"
  "relative-below-a-left-run  relative-below-a-left-run     $gone                  nrv.gone/m6           no       -"
)
declare -A pids names
for c in "${cases[@]}"; do
  read -r root named harness agent_tmp _ launcher <<< "$c"
  root=${root//@ESC@/$esc}
  [ "$named" != - ] || named=$work/$root
  names[$root]=$named
  kept=("${agent[@]}")
  case $launcher in
    sh) agent=(sh -c '"$@"; exit $?' sh "${agent[@]}") ;;
    lf) agent=("$work/bin/launch"$'\n'x -c '"$@"; exit $?' - "${agent[@]}") ;;
    named) agent=("$work/bin/norvane_agent"$'\n'x "${agent[@]:1}") ;;
    daemon) agent=(sh -c '"$@" & echo $! > "$0"' "$work/daemon.pid" "${agent[@]}") ;;
  esac
  if [ "$agent_tmp" = . ]; then agent_tmp=$work; else agent_tmp=$work/$agent_tmp; fi
  record=(NRV_TEST_HARNESS_PID="$harness")
  [ "$harness" != - ] || record=()
  start_stand_in "$work/$root" NORVANE_ROOT="$named" "${record[@]}" TMPDIR="$agent_tmp"
  agent=("${kept[@]}")
  pids[$root]=$REPLY
  # The agent's own pid: the launcher's child (the daemon's, once its launcher has ended).
  case $launcher in
    sh | lf)
      pids[$root]=$(pgrep -P "$REPLY")
      for kept in ${pids[$root]}; do keep_stand_in "$kept"; done ;;
    daemon)
      wait "$REPLY"
      read -r "pids[$root]" < "$work/daemon.pid"
      keep_stand_in "${pids[$root]}" ;;
  esac
done
# Another account's agent of a left case's shape (as root: user 65534 runs the stand-in, from a folder
# of its own that only it may pass): never signalled.
nobody_agent=
if [ "$(id -u)" = 0 ]; then
  as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  sweeper=$nob/sweep-nobody
  mkdir "$sweeper"
  cp "$(realpath "$(command -v bash)")" "$sweeper/norvane_agent"
  cp "$work/bin/stand-in-agent.sh" "$sweeper/"
  mkfifo "$sweeper/ready" "$sweeper/never"
  chown -R 65534:65534 "$sweeper"
  chmod 0700 "$sweeper"
  exec {nobody_ready}<> "$sweeper/ready"
  "${as_nobody[@]}" env NORVANE_ROOT="$work/nrv_agent_test.nobody" NRV_TEST_HARNESS_PID="$gone" \
    READY="$sweeper/ready" NEVER="$sweeper/never" "$sweeper/norvane_agent" "$sweeper/stand-in-agent.sh" &
  nobody_agent=$!
  keep_stand_in "$nobody_agent"
  read -r -t 60 -u "$nobody_ready" _ || fail "sweep: user 65534's stand-in agent did not start"
else
  echo "SKIP the sweep and another account's agent: it needs root, for user 65534 to run one"
fi
out=$(TMPDIR="$work" "$src/scripts/stop-left-test-agents" 2>&1)
for c in "${cases[@]}"; do
  read -r root _ _ _ stopped _ <<< "$c"
  root=${root//@ESC@/$esc}
  pid=${pids[$root]}
  if [ "$stopped" = yes ]; then
    if grep -qxF "stopped agent $pid left by an earlier test run (root $(printf '%q' "${names[$root]}"))" <<< "$out"; then
      # Said once the SIGKILL was sent: it ends at once.
      { wait "$pid"; } 2>/dev/null
    else
      fail "sweep: said $(printf '%q' "$out") for $(printf '%q' "$root")"
    fi
    ! running "$pid" || fail "sweep: the left agent $pid of $(printf '%q' "$root") still runs"
  else
    running "$pid" || fail "sweep: the agent $pid of $(printf '%q' "$root") was stopped"
  fi
done
[[ $out != *$'\e'* ]] || fail "sweep: a root's escape sequence reached the terminal as it stands: $(printf '%q' "$out")"
if [ -n "$nobody_agent" ]; then
  running "$nobody_agent" || fail "sweep: user 65534's agent $nobody_agent was signalled"
  ! grep -qF "stopped agent $nobody_agent " <<< "$out" || fail "sweep: said $(printf '%q' "$out") of user 65534's agent"
  stop_stand_in "$nobody_agent"
fi

# stop-sandbox removes the key-store objects an agent of the root made, once the agent has ended, and
# with no agent running (one that crashed left them), by the build folder's teska_tool (NRV_BUILD_DIR,
# given here), never by the one beside the agent's program (the stand-in's, which notes any run of it); also those
# made under the root's earlier path when it was moved while its agent ran, which carry its folder.
# Where the build folder has none, or one whose bin every account may write, it looks the objects up
# at the root's keys itself: whatever stays is named (key and id) with the command that removes it, and
# it ends 1, also with no agent running. What it cannot tell without the tool (a moved root's, under
# its earlier path's keys) it says waits for one, naming no segment (this account's others are other
# roots', as ipc-other's here), and ends 0. What stays at the keys and is another account's or another
# root's is named and left.
# Another root's objects stay. (A pattern of what it says: @SK@ @SI@ @MK@ @MI@ are the keys and ids of
# the segment and the semaphore set, what follows "stay" is each object named; the reason
# nrv_others_can_change gives is its own.)
mkdir -p "$work/open-build/bin" "$work/ipc-other"
open_up 0777 "$work/open-build/bin" || fail "a teska_tool's bin every account may write: not opened"
printf '#!/bin/sh\necho "$(id -u) $0 $*" >> %s\n' "$work/canary-open" > "$work/open-build/bin/teska_tool"
chmod +x "$work/open-build/bin/teska_tool"
no_tool="no teska_tool at $work/no-build/bin/teska_tool"
open_tool="$work/open-build/bin/teska_tool is not run, as another account could change it ($work/open-build/bin *)"
at_keys="at its keys stay the shared-memory segment at key @SK@ (id @SI@) and the semaphore set at key @MK@ (id @MI@)"
at_keys_nobody="at its keys stay the shared-memory segment at key @SK@ (id @SI@, user nobody's) and the semaphore set at key @MK@ (id @MI@, user nobody's)"
not_released="the key-store objects of the sandbox root @R@ were not released"
moved_waits="nothing stays at the keys of the sandbox root @R@; what it made under an earlier path (a root moved while its agent ran) only a teska_tool can find, and none is run"
failed="$not_released: $tools/bin/teska_tool release failed"
release_cases=(
  # root under $work (-unread: its standard output's reader is gone, the first line lost)|its objects
  # (own; moved: made at ROOT.old, which is moved to ROOT after its agent started; met: marked with
  # another root; nobody: user 65534's, as root only; none)|a stand-in agent runs (-: none)|NRV_BUILD_DIR|
  # status|left after (at ROOT.old's keys when moved)|what it says after its first line
  "ipc-stopped|own|yes|$tools|0||"
  "ipc-no-agent|own|-|$tools|0||"
  "ipc-stopped-unread|own|yes|$tools|0||"
  "ipc-no-agent-unread|own|-|$tools|0||"
  "ipc-moved|moved|yes|$tools|0||"
  "ipc-no-tool|own|yes|$work/no-build|1|shm sem|$not_released ($no_tool): $at_keys; remove them with: ipcrm -m @SI@ -s @MI@"
  "ipc-no-tool-idle|own|-|$work/no-build|1|shm sem|$not_released ($no_tool): $at_keys; remove them with: ipcrm -m @SI@ -s @MI@"
  "ipc-open-tool|own|-|$work/open-build|1|shm sem|$not_released ($open_tool): $at_keys; remove them with: ipcrm -m @SI@ -s @MI@"
  "ipc-moved-no-tool|moved|-|$work/no-build|0|shm sem|$moved_waits ($no_tool): once a build has made one, release that with: teska_tool release @R@"
  "ipc-none-no-tool|none|-|$work/no-build|0||$moved_waits ($no_tool): once a build has made one, release that with: teska_tool release @R@"
  "ipc-none-open-tool|none|yes|$work/open-build|0||$moved_waits ($open_tool): once a build has made one, release that with: teska_tool release @R@"
  "ipc-met|met|-|$tools|1|shm sem|teska_tool: release: the key store's shared-memory segment at key @SK@ (id @SI@) belongs to the sandbox root $work/ipc-other (device *, inode *), whose keys meet those of @R@: kept${nl}$failed; $at_keys"
  "ipc-nobody|nobody|-|$tools|1|shm sem|teska_tool: release: the key store's shared-memory segment at key @SK@ (id @SI@) of sandbox root @R@ belongs to user nobody (uid 65534), not to this process's user root (uid 0): kept${nl}$failed; $at_keys_nobody"
  "ipc-nobody-no-tool|nobody|-|$work/no-build|1|shm sem|$not_released ($no_tool): $at_keys_nobody; they are another account's, left to it"
)
root_objects make "$work/ipc-other" || fail "key-store objects of $work/ipc-other not made"
for c in "${release_cases[@]}"; do
  IFS='|' read -r name made runs build want_status want_left says <<< "$c"
  root=$work/$name
  at=$root
  mark_root "$root"
  case $made in
    own) root_objects make "$root" ;;
    met) root_objects make "$root" "$work/ipc-other" ;;
    nobody)
      if [ "$(id -u)" != 0 ]; then
        echo "SKIP stop-sandbox, key-store objects of $name: planting user 65534's objects needs root"
        continue
      fi
      root_objects as-nobody make "$root" ;;
    moved) at=$root.old; mv "$root" "$at"; root_objects make "$at" ;;
    none) ;;
  esac || fail "key-store objects of $at not made"
  first="no agent running in $root" pid=
  if [ "$runs" != - ]; then
    start_stand_in "$at"
    pid=$REPLY
    first="stopped agent ($pid) in $root"
  fi
  [ "$at" = "$root" ] || mv "$at" "$root"
  read -r shm_key shm_id sem_key sem_id <<< "$(root_objects ids "$at")"
  says=${says//@SK@/$shm_key}
  says=${says//@SI@/$shm_id}
  says=${says//@MK@/$sem_key}
  says=${says//@MI@/$sem_id}
  says=${says//@R@/$root}
  says=${says//$nl/$'\n'}
  if [[ $name == *-unread ]]; then
    # (As `| true` gone by: the stop, the pid file's removal and the release are done all the same.)
    gone_reader
    out=$(NRV_BUILD_DIR=$build "$src/scripts/stop-sandbox" "$root" 2>&1 >&"$gone_fd")
    status=$?
    exec {gone_fd}>&-
    first=
    [ ! -e "$root/agent.pid" ] || fail "stop-sandbox, key-store objects of $name: its pid file stays"
    [ -z "$pid" ] || ! running "$pid" || fail "stop-sandbox, key-store objects of $name: its agent $pid runs on"
  else
    out=$(NRV_BUILD_DIR=$build "$src/scripts/stop-sandbox" "$root" 2>&1)
    status=$?
  fi
  expected=$first${says:+$'\n'$says}
  expected=${expected#$'\n'}
  # (expected is a pattern: its paths hold no pattern characters.)
  # shellcheck disable=SC2053
  { [ "$status" -eq "$want_status" ] && [[ $out == $expected ]]; } ||
    fail "stop-sandbox, key-store objects of $name: status $status, said \"$out\""
  left=$(root_objects left "$at")
  [ "$left" = "$want_left" ] || fail "stop-sandbox, key-store objects of $name: left \"$left\", not \"$want_left\""
  # What a case leaves goes with it (another account's and those marked with another root are not the
  # clean-up's to release).
  [[ $left != *shm* ]] || ipcrm -m "$shm_id"
  [[ $left != *sem* ]] || ipcrm -s "$sem_id"
done
left=$(root_objects left "$work/ipc-other")
[ "$left" = "shm sem" ] || fail "stop-sandbox: another root's key-store objects went (left: \"$left\")"
for canary in canary-beside canary-open; do
  [ ! -e "$work/$canary" ] || fail "stop-sandbox ran a teska_tool it must not run: $(cat "$work/$canary")"
done
# Without NRV_BUILD_DIR (a sandbox built elsewhere, its stop line pasted without it) the objects are
# released by the teska_tool beside the program the stopped agent ran, judged as a build folder's: the
# tree's stop-sandbox, whose clone has no build, releases them so; one every account may write is not
# run, and what stays is named with the ipcrm that removes it.
mkdir -p "$work/elsewhere/bin" "$work/elsewhere-open/bin"
for dir in elsewhere elsewhere-open; do cp "$work/bin/norvane_agent" "$work/$dir/bin/"; done
ln -s "$teska_tool" "$work/elsewhere/bin/teska_tool"
printf '#!/bin/sh\necho "$(id -u) $0 $*" >> %s\n' "$work/canary-elsewhere" > "$work/elsewhere-open/bin/teska_tool"
chmod 0777 "$work/elsewhere-open/bin/teska_tool"
beside_cases=(
  # its program's folder|status|what it says after its first line (a pattern, as above; @B@ the folder)
  "elsewhere|0|"
  "elsewhere-open|1|$not_released (@B@/bin/teska_tool is not run, as another account could change it (*)): $at_keys; remove them with: ipcrm -m @SI@ -s @MI@"
)
saved_agent=("${agent[@]}")
for c in "${beside_cases[@]}"; do
  IFS='|' read -r dir want_status says <<< "$c"
  row="stop-sandbox without NRV_BUILD_DIR, the teska_tool beside its agent's program in $dir"
  root=$work/beside-$dir
  mark_root "$root"
  root_objects make "$root" || fail "$row: key-store objects not made"
  agent=("$work/$dir/bin/norvane_agent" "$work/bin/stand-in-agent.sh")
  start_stand_in "$root"
  pid=$REPLY
  agent=("${saved_agent[@]}")
  read -r shm_key shm_id sem_key sem_id <<< "$(root_objects ids "$root")"
  says=${says//@SK@/$shm_key} says=${says//@SI@/$shm_id} says=${says//@MK@/$sem_key} says=${says//@MI@/$sem_id}
  says=${says//@R@/$root} says=${says//@B@/$work/$dir}
  out=$(env -u NRV_BUILD_DIR "$tree/scripts/stop-sandbox" "$root" 2>&1)
  status=$?
  expected="stopped agent ($pid) in $root${says:+$'\n'$says}"
  # shellcheck disable=SC2053
  { [ "$status" -eq "$want_status" ] && [[ $out == $expected ]]; } || fail "$row: status $status, said \"$out\""
  left=$(root_objects left "$root")
  [[ $left != *shm* ]] || ipcrm -m "$shm_id"
  [[ $left != *sem* ]] || ipcrm -s "$sem_id"
  [ "$status" -ne 0 ] || [ -z "$left" ] || fail "$row: left \"$left\""
done
[ ! -e "$work/canary-elsewhere" ] || fail "stop-sandbox ran a teska_tool every account may write: $(cat "$work/canary-elsewhere")"

# The kernel makes a /proc file's text anew for each read that seeks back, as bash's line-by-line read
# does after every line: what changed meanwhile moves the next line read. What stands at a root's keys
# is found whole while other processes make and remove segments of their own (private ones, which no
# root's key names) in the gaps of the list below the root's rows; the real and effective uid are told
# of a process whose state changes all the time (from running to sleeping and back).
cat > "$work/ipc-churn.py" <<'PY'
import ctypes, sys, threading
libc = ctypes.CDLL(None)
made = [libc.shmget(0, 4096, 0o1000 | 0o600) for _ in range(300)]
print("ready", flush=True)
sys.stdin.readline()  # the root's objects are made, after these
# Gaps below the root's rows: half of them removed again.
for i in made[::2]: libc.shmctl(i, 0, None)
made = made[1::2]
stop = threading.Event()
def churn():
    while not stop.is_set():
        ids = [libc.shmget(0, 4096, 0o1000 | 0o600) for _ in range(20)]
        for i in ids: libc.shmctl(i, 0, None)
churners = [threading.Thread(target=churn) for _ in range(3)]
for t in churners: t.start()
print("churning", flush=True)
sys.stdin.readline()  # the looks are done
stop.set()
for t in churners: t.join()
for i in made: libc.shmctl(i, 0, None)
PY
row="the kernel's lists, changing while they are read"
churn_root=$work/ipc-churn
mark_root "$churn_root"
coproc churner { exec python3 "$work/ipc-churn.py"; }
read -r -t 60 -u "${churner[0]}" _
root_objects make "$churn_root" || fail "$row: key-store objects not made"
read -r churn_shm_key churn_shm churn_sem_key churn_sem <<< "$(root_objects ids "$churn_root")"
echo go >&"${churner[1]}"
read -r -t 60 -u "${churner[0]}" _
want=$(printf 'the shared-memory segment at key %s (id %s) and the semaphore set at key %s (id %s)' \
  "$churn_shm_key" "$churn_shm" "$churn_sem_key" "$churn_sem")
missed=0
for ((look = 0; look < 100; look++)); do
  root_objects_at_keys "$churn_root" && [ "$REPLY" = "$want" ] || missed=$((missed + 1))
done
echo done >&"${churner[1]}"
wait "$churner_PID"
[ "$missed" = 0 ] || fail "$row: $missed of 100 looks at the keys of $churn_root did not find \"$want\""
ipcrm -m "$churn_shm" -s "$churn_sem"
flipping=$work/bin/flipping
cp "$(realpath "$(command -v bash)")" "$flipping"
"$flipping" -c 'while :; do for ((i = 0; i < 300; i++)); do :; done; read -r -t 0.0002 _ <> "$1"; done' - "$work/never" &
flip_pid=$!
keep_stand_in "$flip_pid"
missed=0
for ((look = 0; look < 500; look++)); do
  process_uids "$flip_pid" && [ "$nrv_ruid $nrv_euid" = "$EUID $EUID" ] || missed=$((missed + 1))
done
stop_stand_in "$flip_pid"
[ "$missed" = 0 ] || fail "$row: $missed of 500 looks at the uids of a process that runs and sleeps by turns failed"

# A stand-in takes the root it runs in, not the path it was laid at: NORVANE_ROOT, which the agent gives
# every script it runs (also named through a link), and without it the root its link leads to. A root
# laid at one path and moved to another keeps its calls and answers, its old path being a folder again
# (where the stand-ins would otherwise write). A NORVANE_ROOT that is not an absolute path of the root
# the stand-in lies in (another laid root, a relative or empty name) is refused, nothing recorded. The
# stand-in sudo takes its root the same way and runs nothing when refused.
NRV_LAY_ONLY="10-tree.sh 20-scripts.sh" "$src/sandbox/lay" "$work/laid-at" 7470 > /dev/null ||
  fail "stand-in roots: $work/laid-at not laid"
NRV_LAY_ONLY="10-tree.sh 20-scripts.sh" "$src/sandbox/lay" "$work/another" 7471 > /dev/null ||
  fail "stand-in roots: $work/another not laid"
mv "$work/laid-at" "$work/moved"
mkdir "$work/laid-at"
ln -s "$work/moved" "$work/moved-link"
echo 'norvane_agent_handle.sh probe* result=0;value=moved;' >> "$work/moved/replies"
handle=opt/kelvane/agent/script/norvane_agent_handle.sh
standin_cases=(
  # NORVANE_ROOT (-: unset)|the script, under $work|how it is run (sh, or - itself)|its answer|the line recorded in moved/calls (-: none)
  "$work/moved|moved/$handle|-|result=0;value=moved;|norvane_agent_handle.sh [probe] [1]"
  "-|moved/$handle|-|result=0;value=moved;|norvane_agent_handle.sh [probe] [1]"
  "-|moved-link/$handle|-|result=0;value=moved;|norvane_agent_handle.sh [probe] [1]"
  "-|moved/$handle|sh|result=0;value=moved;|norvane_agent_handle.sh [probe] [1]"
  "$work/moved-link|moved/$handle|-|result=0;value=moved;|norvane_agent_handle.sh [probe] [1]"
  "$work/another|moved/$handle|-|result=1;value=stand-in outside its root;|-"
  "moved|moved/$handle|-|result=1;value=stand-in outside its root;|-"
  "|moved/$handle|-|result=1;value=stand-in outside its root;|-"
  "$work/moved|moved/usr/bin/sudo|-|sudo ran|sudo user=nobody"
  "-|moved/usr/bin/sudo|-|sudo ran|sudo user=nobody"
  "$work/another|moved/usr/bin/sudo|-||-"
)
for c in "${standin_cases[@]}"; do
  IFS='|' read -r named script how answer recorded <<< "$c"
  : > "$work/moved/calls"
  : > "$work/another/calls"
  envs=(--unset=NORVANE_ROOT)
  [ "$named" = - ] || envs=("NORVANE_ROOT=$named")
  run=("$work/$script")
  [ "$how" = - ] || run=("$how" "$work/$script")
  if [[ $script == */sudo ]]; then run+=(-u nobody echo "sudo ran"); else run+=(probe 1); fi
  out=$(cd "$work" && env "${envs[@]}" "${run[@]}" 2> "$work/standin.err")
  status=$?
  calls=$(cat "$work/moved/calls")
  row="stand-in ${run[*]}, NORVANE_ROOT $named"
  [ "$out" = "$answer" ] || fail "$row: answered \"$out\" (status $status)"
  if [ "$recorded" = - ]; then
    { [ "$status" -eq 1 ] && [ -z "$calls" ] && [ -s "$work/standin.err" ]; } ||
      fail "$row: not refused: status $status, recorded \"$calls\", said \"$(cat "$work/standin.err")\""
  else
    { [ "$status" -eq 0 ] && [ "$calls" = "$recorded" ]; } || fail "$row: status $status, recorded \"$calls\""
  fi
  [ ! -s "$work/another/calls" ] || fail "$row: recorded in another root: \"$(cat "$work/another/calls")\""
  [ -z "$(ls -A "$work/laid-at")" ] || fail "$row: wrote at the path the root was laid at: $(ls -A "$work/laid-at")"
done

# NRV_LAY_FRESH=1 gives a laid root what a first lay gives: what a command, the agent or a user left
# in it (a bond record, a changed port address, replies and calls) goes. A folder that holds something
# but no laid root is refused, as it is.
fresh_parts="10-tree.sh 20-scripts.sh 60-devmon.sh"
NRV_LAY_ONLY=$fresh_parts "$src/sandbox/lay" "$work/first" 7470 > /dev/null || fail "NRV_LAY_FRESH: $work/first not laid"
NRV_LAY_ONLY=$fresh_parts "$src/sandbox/lay" "$work/relaid" 7470 > /dev/null || fail "NRV_LAY_FRESH: $work/relaid not laid"
mkdir -p "$work/relaid/opt/kelvane/agent/tmp"
printf 'bond0\n2\n' > "$work/relaid/opt/kelvane/agent/tmp/bond_info"
echo 'aa:bb:cc:dd:ee:ff' > "$work/relaid/sys/class/net/eth0/address"
echo 'norvane_agent_handle.sh * result=1;value=no;' >> "$work/relaid/replies"
echo 'norvane_agent_handle.sh [x]' >> "$work/relaid/calls"
# While an agent of the root runs, nothing is removed from under it.
start_stand_in "$work/relaid"
fresh_agent=$REPLY
out=$(NRV_LAY_FRESH=1 NRV_LAY_ONLY=$fresh_parts "$src/sandbox/lay" "$work/relaid" 7470 2>&1)
status=$?
# (The paths shell-quoted, as the script prints them: a clone whose path holds a blank gets it escaped.)
{ [ "$status" -eq 22 ] && [ "$out" = "lay: NRV_LAY_FRESH lays a root anew by emptying it, and the agent of $(printf '%q' "$work/relaid") runs (pid $fresh_agent): nothing was removed; stop it first: $(printf '%q' "$src/scripts/stop-sandbox") $(printf '%q' "$work/relaid")" ]; } ||
  fail "NRV_LAY_FRESH over a root whose agent runs: status $status, said \"$out\""
[ -f "$work/relaid/opt/kelvane/agent/tmp/bond_info" ] && [ -f "$work/relaid/agent.pid" ] ||
  fail "NRV_LAY_FRESH over a root whose agent runs: it was emptied"
kill -KILL "$fresh_agent"
wait "$fresh_agent" 2>/dev/null
out=$(NRV_LAY_FRESH=1 NRV_LAY_ONLY=$fresh_parts "$src/sandbox/lay" "$work/relaid" 7470 2>&1) ||
  fail "NRV_LAY_FRESH over a laid root: status $?, said \"$out\""
differs=$(diff -r --no-dereference "$work/first" "$work/relaid" 2>&1) ||
  fail "NRV_LAY_FRESH over a laid root: not what a first lay gives: $differs"
# The stamps' key takes the sandbox folder's files by what they hold: one written again as it was (a
# checkout, a copy or a touch while a case lays one root after another) gives a fresh lay the stamps of
# the first, and an edit gives it others (in a tree of its own: the clone's folder stays as it is).
fresh_tree=$work/fresh-tree
make_tree "$fresh_tree"
cp -a "$src/sandbox/." "$fresh_tree/sandbox/"
NRV_LAY_ONLY=$fresh_parts "$fresh_tree/sandbox/lay" "$work/fresh-root" 7470 > /dev/null ||
  fail "NRV_LAY_FRESH, the tree's first lay: not laid"
first_stamps=$(cd "$work/fresh-root/.lay" && grep -r . | sort)
touch -d @1000000000 "$fresh_tree/sandbox/scripts/standin.sh" "$fresh_tree/sandbox/lay.d/20-scripts.sh"
out=$(NRV_LAY_FRESH=1 NRV_LAY_ONLY=$fresh_parts "$fresh_tree/sandbox/lay" "$work/fresh-root" 7470 2>&1) ||
  fail "NRV_LAY_FRESH, stand-ins written again as they were: status $?, said \"$out\""
stamps=$(cd "$work/fresh-root/.lay" && grep -r . | sort)
[ -n "$first_stamps" ] && [ "$stamps" = "$first_stamps" ] ||
  fail "NRV_LAY_FRESH, stand-ins written again as they were: the stamps \"$stamps\", not the first lay's \"$first_stamps\""
echo '# an edit' >> "$fresh_tree/sandbox/lay.d/60-devmon.sh"
out=$(NRV_LAY_FRESH=1 NRV_LAY_ONLY=$fresh_parts "$fresh_tree/sandbox/lay" "$work/fresh-root" 7470 2>&1) ||
  fail "NRV_LAY_FRESH, a part edited: status $?, said \"$out\""
stamps=$(cd "$work/fresh-root/.lay" && grep -r . | sort)
[ "$stamps" != "$first_stamps" ] || fail "NRV_LAY_FRESH, a part edited: the stamps stayed \"$stamps\""
# (Marked, as a test's root is before it is laid, and holding only what a laid root may hold: one that
# holds anything else, or not even the mark, is no root lay lays at all, below.)
mark_root "$work/not-laid"
mkdir -p "$work/not-laid/var"
echo kept > "$work/not-laid/var/notes"
out=$(NRV_LAY_FRESH=1 NRV_LAY_ONLY=$fresh_parts "$src/sandbox/lay" "$work/not-laid" 7470 2>&1)
status=$?
{ [ "$status" -eq 22 ] && [ "$out" = "lay: NRV_LAY_FRESH lays a root anew by emptying it, and $work/not-laid holds no root sandbox/lay laid (no .lay nor .standin/standin.sh): nothing was removed; name a laid root or an empty folder" ]; } ||
  fail "NRV_LAY_FRESH over a folder that is no laid root: status $status, said \"$out\""
[ "$(ls -A "$work/not-laid" | grep -vxF "$nrv_root_lock_name")" = "$nrv_root_mark"$'\n'var ] && [ "$(cat "$work/not-laid/var/notes")" = kept ] ||
  fail "NRV_LAY_FRESH over a folder that is no laid root: it holds $(ls -A "$work/not-laid")"

# ---- Who could change a root. ----
# The rows of libs/rootpath/root_others_cases.txt (its header says what they hold), which the programs'
# rule is run against too (libs/rootpath/nrv_root_start_test.cpp): each row's folders made below a
# folder of the case's, then judged as the row's user by the scripts' rule (sandbox/root.sh) and by the
# tree's sandbox/lay, which lays the mark alone (it has no parts). A root row is laid as it is, an
# "above" row's root in a new folder below it. Refused: lay ends 22 with one line naming the root and
# the reason, and nothing in the row's folders changed (no folder made, no mark written; a link at the
# mark's name leads to a canary of the case's that stays as it was). Taken: laid, its mark a regular file.
# Rows that name another account run as root only.
# Besides OWNER:GROUP:MODE, a folder's token may carry ACL entries, +u.WHO.PERMS (a named user),
# +g.WHO.PERMS (a named group), +g.PERMS (the owning group), +m.PERMS (the mask), +o.PERMS (others),
# each of them after "d." a default entry (WHO: me, root, nobody, mine, nogroup, listed or a number),
# applied by setfacl after chmod (a row is skipped, saying why, where that fails); a token link:OWNER
# is a link there, owned by OWNER, to the next token's folder, which is made beside the first one's
# (t<N>), the tokens after it inside it; the name judged is the way through the link. GROUP listed is a group made for the run (as root), user nobody a listed
# member of it, no one's primary group: {g} in a verdict is its "NAME (GID)". {my} is the owner phrase
# of the user who judges ("user root's (0)"). {N} of a link token is the link's path by its name, of a
# folder its real path.
printf 'canary\n' > "$work/canary"
chmod 0600 "$work/canary"
# Rows judged by user 65534 lie in its folder, with a tree of the scripts it may read.
if [ -n "$nob" ]; then
  make_tree "$nob/tree"
  mkdir -p "$nob/others"
  printf 'canary\n' > "$nob/canary"
  chmod 0600 "$nob/canary"
fi
# The case's user's own group may write a row's folders: rows that do assume it holds no other account.
own_group_shared=
if [ "$EUID" != 0 ]; then
  my_group=$(id -g)
  getent passwd | awk -F: -v g="$my_group" -v u="$EUID" '$4 == g && $3 != u && $3 != 0 { found = 1 } END { exit !found }' &&
    own_group_shared=1
  getent group "$my_group" | cut -d: -f4 | tr ',' '\n' | grep -qvx -e "$(id -un)" -e root -e '' && own_group_shared=1
fi
# listed_gid: the group of GROUP listed, made at its first row (as root), removed at the end.
listed_gid=
listed_group_made() {
  [ -z "$listed_gid" ] || return 0
  listed_group=nrvsh$$
  groupadd "$listed_group" && gpasswd -a nobody "$listed_group" > /dev/null || return 1
  listed_gid=$(getent group "$listed_group" | cut -d: -f3)
  [ -n "$listed_gid" ]
}
# acl_id KIND WHO: the uid (KIND u) or gid (g) a WHO of an ACL entry names, in REPLY.
acl_id() {
  case $2 in
    me) REPLY=$judge_uid ;;
    mine) REPLY=$judge_gid ;;
    root) REPLY=0 ;;
    nobody | nogroup) REPLY=65534 ;;
    listed) REPLY=$listed_gid ;;
    *) REPLY=$2 ;;
  esac
}
# Rows of the scripts' own, after the table's: the owning group's write is its ACL entry's under the
# mask, which an entry of the caller's own raises above it (the mode's group bits show the mask).
own_rows=(
  "a folder above whose group holds another account, the mask raised by an ACL entry of the caller's|root|me|me:nogroup:755+u.me.rwx me:mine:755|file|taken"
)
mkdir -p "$work/others"
row_no=0
while IFS='|' read -r name as judge folders mark verdict; do
  [[ -n $name && $name != '#'* ]] || continue
  row_no=$((row_no + 1))
  row="root_others_cases.txt, \"$name\""
  judge_uid=$EUID judge_gid=$(id -g) others= judged_in=$work
  if [ "$judge" != me ]; then
    [ "$EUID" = 0 ] || continue
    judge_uid=65534 judge_gid=65534 others=1 judged_in=$nob
  fi
  case $mark in file | link | folder | -) ;; *) others=1 ;; esac
  base=$judged_in/others/row$row_no
  mkdir -p "$base"
  chmod 0711 "$base"
  # Its folders are opened to others (1777, ACL entries of other accounts) only below a closed one.
  closed_above "$base" || { fail "$row: $REPLY"; continue; }
  # way: the name given to the judge; path: the real path of the last folder made.
  way=$base path=$base want=$verdict n=0 group_writes= target= acls=() unmade=
  nrv_user_named "$judge_uid"
  want=${want//"{my}"/$REPLY}
  for f in $folders; do
    n=$((n + 1))
    if [[ $f == link:* ]]; then
      owner=${f#link:}
      [ "$owner" = me ] || others=1
      case $owner in me) owner=$judge_uid ;; root) owner=0 ;; nobody) owner=65534 ;; esac
      target=$base/t$((n + 1))
      ln -s "$target" "$path/d$n"
      [ "$EUID" != 0 ] || chown -h "$owner" "$path/d$n"
      way+=/d$n
      want=${want//"{$n}"/$way}
      continue
    fi
    entries=${f#*+}
    [ "$entries" != "$f" ] || entries=
    IFS=: read -r owner group mode <<< "${f%%+*}"
    if [ -n "$target" ]; then
      path=$target target=
    else
      path+=/d$n way+=/d$n
    fi
    want=${want//"{$n}"/$path}
    [ "$owner" = me ] && [ "$group" = mine ] || others=1
    [ "$group" != mine ] || { (( (8#$mode & 8#020) == 0 )) && [[ +$entries+ != *+?(d.)g.?w?+* ]]; } || group_writes=1
    if [ "$group" = listed ] || [[ $entries == *.listed.* ]]; then
      if [ "$EUID" != 0 ] || ! listed_group_made; then unmade="no group of its own could be made"; break; fi
      want=${want//"{g}"/"$listed_group ($listed_gid)"}
    fi
    case $owner in me) owner=$judge_uid ;; root) owner=0 ;; nobody) owner=65534 ;; esac
    case $group in mine) group=$judge_gid ;; root) group=0 ;; nogroup) group=65534 ;; listed) group=$listed_gid ;; esac
    mkdir "$path"
    [ "$EUID" != 0 ] || chown "$owner:$group" "$path"
    chmod "$mode" "$path"
    acls=()
    for e in ${entries//+/ }; do
      scope=
      [[ $e != d.* ]] || { scope=d: e=${e#d.}; }
      IFS=. read -r tag who perms <<< "$e"
      if [ -z "$perms" ]; then
        # No WHO: the owner's, the owning group's, the mask or others'.
        acls+=("$scope$tag::$who")
        continue
      fi
      [ "$who" = me ] || [ "$who" = mine ] || others=1
      acl_id "$tag" "$who"
      acls+=("$scope$tag:$REPLY:$perms")
    done
    if [ ${#acls[@]} -gt 0 ]; then
      if ! command -v setfacl > /dev/null; then unmade="no setfacl"; break; fi
      acl_text=$(IFS=,; echo "${acls[*]}")
      setfacl -m "$acl_text" "$path" 2> /dev/null || { unmade="setfacl -m $acl_text refused here"; break; }
    fi
  done
  if [ -n "$others" ] && [ "$EUID" != 0 ]; then continue; fi
  if [ -n "$unmade" ]; then
    echo "SKIP $row: $unmade"
    continue
  fi
  if [ -n "$group_writes" ] && [ -n "$own_group_shared" ]; then
    echo "SKIP $row: the group $judge_gid of user $judge_uid holds another account"
    continue
  fi
  root=$path named=$way
  if [ "$as" = above ]; then
    root=$path/new named=$way/new
  else
    case $mark in
      link) ln -s "$judged_in/canary" "$root/$nrv_root_mark" ;;
      folder) mkdir "$root/$nrv_root_mark" ;;
      *) echo "marked by the case" > "$root/$nrv_root_mark"
         case $mark in root) owner=0 ;; nobody) owner=65534 ;; *) owner=$judge_uid ;; esac
         [ "$EUID" != 0 ] || chown -h "$owner:$judge_gid" "$root/$nrv_root_mark" ;;
    esac
  fi
  want=${want//"{m}"/$root/$nrv_root_mark}
  as_judge=() judge_tree=$tree
  [ "$judge" = me ] || { as_judge=(setpriv --reuid=65534 --regid=65534 --clear-groups); judge_tree=$nob/tree; }
  if [ "$as" = above ]; then
    said=$("${as_judge[@]}" bash -c '. "$1"; if nrv_others_can_change "$2" above; then echo "$REPLY"; else echo taken; fi' \
             judge "$judge_tree/sandbox/root.sh" "$way" 2>&1)
  else
    said=$("${as_judge[@]}" bash -c '. "$1"; if nrv_root_others_refused "$2"; then echo "$REPLY"; else echo taken; fi' \
             judge "$judge_tree/sandbox/root.sh" "$named" 2>&1)
  fi
  # A "{*}" of the verdict stands for an account's name.
  [[ $said == ${want//"{*}"/+([!\ ])} ]] || fail "$row: the scripts' rule said \"$said\", not \"$want\""
  before=$(find "$base" -printf '%p %y %U %G %m %s %l\n' | sort)
  out=$(cd "$judged_in" && "${as_judge[@]}" env -u NRV_LAY_CACHE "$judge_tree/sandbox/lay" "$named" 7470 2>&1)
  status=$?
  if [ "$verdict" = taken ]; then
    { [ "$status" -eq 0 ] && [ -f "$root/$nrv_root_mark" ] && [ ! -L "$root/$nrv_root_mark" ]; } ||
      fail "$row: lay did not lay it: status $status, said \"$out\""
  else
    by="the ROOT argument of sandbox/lay"
    [ "$named" = "$root" ] || by+="; real path $root"
    says="lay: the sandbox root $named ($by) is refused: $want; ${others_rule/"(uid $EUID)"/"(uid $judge_uid)"}: nothing was laid"
    [[ $status -eq 22 && $out == ${says//"{*}"/+([!\ ])} ]] || fail "$row: lay ended $status, said \"$out\""
    after=$(find "$base" -printf '%p %y %U %G %m %s %l\n' | sort)
    [ "$after" = "$before" ] || fail "$row: lay changed it, which is refused: $(diff <(echo "$before") <(echo "$after"))"
  fi
  [ "$(cat "$judged_in/canary")" = canary ] || fail "$row: the canary behind the mark's name was written"
done < <(cat "$src/libs/rootpath/root_others_cases.txt"; printf '%s\n' "${own_rows[@]}")
[ "$row_no" -gt 0 ] || fail "root_others_cases.txt: no rows read"

# The mark is laid only where nothing is at its name, never through a link: a link planted there (to the
# canary, or dangling) is refused and nothing is written, a mark that is there is kept as it is.
mkdir -p "$work/marks/link" "$work/marks/dangling" "$work/marks/kept" "$work/marks/none"
ln -s "$work/canary" "$work/marks/link/$nrv_root_mark"
ln -s "$work/marks/written" "$work/marks/dangling/$nrv_root_mark"
echo "marked by the case" > "$work/marks/kept/$nrv_root_mark"
# Rows: the folder under $work/marks | laid | the mark's text after (- none: no file)
mark_rows=(
  "link|no|-"
  "dangling|no|-"
  "kept|yes|marked by the case"
  "none|yes|a sandbox root of norvane_agent, laid by sandbox/lay"
)
for c in "${mark_rows[@]}"; do
  IFS='|' read -r dir laid text <<< "$c"
  out=$(. "$src/sandbox/root.sh" && nrv_root_lay_mark "$work/marks/$dir" 2>&1)
  status=$?
  if [ "$laid" = yes ]; then
    { [ "$status" -eq 0 ] && [ "$(cat "$work/marks/$dir/$nrv_root_mark")" = "$text" ]; } ||
      fail "the mark in $dir: status $status, said \"$out\", holds \"$(cat "$work/marks/$dir/$nrv_root_mark")\""
  else
    [ "$status" -ne 0 ] && [ -L "$work/marks/$dir/$nrv_root_mark" ] || fail "the mark over a link ($dir): status $status"
  fi
done
[ "$(cat "$work/canary")" = canary ] || fail "the mark was written through a link, into the canary"
[ ! -e "$work/marks/written" ] || fail "the mark was written through a dangling link"

# A root moved (mv) while its agent runs is its agent's new path's, told by the log the agent holds, not
# by the name it was started with: sandbox/lay refuses to lay it anew, with nothing removed, and
# stop-sandbox stops it there; a root laid again at the old path, its pid file naming the agent (a copy
# of the moved one's), is not that agent's.
NRV_LAY_ONLY=10-tree.sh "$src/sandbox/lay" "$work/move-old" 7470 > /dev/null || fail "moved root: $work/move-old not laid"
start_stand_in "$work/move-old"
moved_agent=$REPLY
mv "$work/move-old" "$work/move-new"
NRV_LAY_ONLY=10-tree.sh "$src/sandbox/lay" "$work/move-old" 7470 > /dev/null || fail "moved root: $work/move-old not laid again"
cp "$work/move-new/agent.pid" "$work/move-old/agent.pid"
moved_cases=(
  # what runs (a root under $work after it)|its status|what it says|the agent still runs after it
  "lay move-new|22|lay: NRV_LAY_FRESH lays a root anew by emptying it, and the agent of $(printf '%q' "$work/move-new") runs (pid $moved_agent): nothing was removed; stop it first: $(printf '%q' "$src/scripts/stop-sandbox") $(printf '%q' "$work/move-new")|yes"
  "stop-sandbox move-old|0|no agent running in $work/move-old|yes"
  "lay move-old|0||yes"
  "stop-sandbox move-new|0|stopped agent ($moved_agent) in $work/move-new|no"
)
for c in "${moved_cases[@]}"; do
  IFS='|' read -r what want_status says runs <<< "$c"
  read -r script name <<< "$what"
  if [ "$script" = lay ]; then
    out=$(NRV_LAY_FRESH=1 NRV_LAY_ONLY=10-tree.sh "$src/sandbox/lay" "$work/$name" 7470 2>&1 >/dev/null)
  else
    out=$(NRV_BUILD_DIR=$tools "$src/scripts/stop-sandbox" "$work/$name" 2>&1)
  fi
  status=$?
  { [ "$status" -eq "$want_status" ] && [ "$out" = "$says" ]; } || fail "moved root, $what: status $status, said \"$out\""
  if [ "$runs" = yes ]; then
    running "$moved_agent" || fail "moved root, $what: its agent $moved_agent was stopped"
  else
    ! running "$moved_agent" || fail "moved root, $what: its agent $moved_agent still runs"
  fi
done
[ -f "$work/move-new/var/log/oam/uvo/audit/oru_audit.log" ] && [ -d "$work/move-new/.lay" ] ||
  fail "moved root: its files were removed while its agent ran"

# A program rebuilt while its agent runs (run-sandbox builds before it stops the root's agent) lies in no
# folder any more, and so does one whose build folder was removed with it (rm -rf build, a clean
# rebuild): the agent is the root's still, judged by the file it runs alone (through /proc/PID/exe: its
# owner, its mode, its ACL), never by what stands at its old path now: a folder there that every account
# may write, or the build folder made anew there by another account in a sticky folder every account may
# write (as one in /tmp is; its own program in it). Its stop says the program was removed, where a
# folder of its path is gone, and the key-store objects that the build's teska_tool would have released
# are named with the command that removes them, also where NRV_BUILD_DIR names the build folder made anew,
# which is refused and runs nothing (run-sandbox takes it for the root's agent on its ports: above).
# Another account's program, or one that another account may write by its mode or its ACL, is refused
# still.
program_gone_cases=(
  # the case: the folder under $work that holds the build folder (@A@)|what goes (program: it alone, its
  # folder kept; build: its build folder, @B@)|a path given a mode, or the program given an ACL
  # entry|that mode, or the entry (u:...)|the program's owner (-: this account)|what stands at @B@ after
  # (-: nothing made; 65534: user 65534's own @B@/bin and norvane_agent in it, as root only)|NRV_BUILD_DIR
  # |stop-sandbox's status|what it says (@PID@: the agent, @R@: its root; @SI@ @MI@ ...: its objects' keys
  # and ids)|the agent runs after
  "rebuilt-755|program|@B@/bin|755|-|-|$tools|0|stopped agent (@PID@) in @R@|no"
  "rebuilt-777|program|@B@/bin|777|-|-|$tools|0|stopped agent (@PID@) in @R@|no"
  "rebuilt-file-777|program|@B@/bin/norvane_agent|777|-|-|$tools|1|process @PID@, which @R@/agent.pid names, is not taken for the root's agent: a norvane_agent whose program another account could change (@B@/bin/norvane_agent (deleted) may be written by every user (mode 777, $my_owner)); nothing was stopped|yes"
  "rebuilt-file-acl|program|@B@/bin/norvane_agent|u:65534:rwx|-|-|$tools|1|process @PID@, which @R@/agent.pid names, is not taken for the root's agent: a norvane_agent whose program another account could change (@B@/bin/norvane_agent (deleted) may be written by user nobody (65534) through its ACL entry user:nobody:rwx ($my_owner)); nothing was stopped|yes"
  "gone|build|@A@|755|-|-|@B@|1|stopped agent (@PID@) in @R@; its program @B@/bin/norvane_agent was removed with @B@${nl}$not_released (no teska_tool at @B@/bin/teska_tool): $at_keys; remove them with: ipcrm -m @SI@ -s @MI@|no"
  "gone-open|build|@A@|777|-|-|$tools|0|stopped agent (@PID@) in @R@; its program @B@/bin/norvane_agent was removed with @B@|no"
  "gone-nobody|build|@A@|755|65534|-|$tools|1|process @PID@, which @R@/agent.pid names, is not taken for the root's agent: a norvane_agent whose program another account could change (@B@/bin/norvane_agent (removed with @B@) is user nobody's (65534)); nothing was stopped|yes"
  "gone-remade|build|@A@|1777|-|65534|$tools|0|stopped agent (@PID@) in @R@|no"
  "gone-remade-named|build|@A@|1777|-|65534|@B@|1|stopped agent (@PID@) in @R@${nl}$not_released (the build folder @B@ (NRV_BUILD_DIR) is refused: @B@ is user nobody's (65534), so no teska_tool of it is run): $at_keys; remove them with: ipcrm -m @SI@ -s @MI@|no"
)
for c in "${program_gone_cases[@]}"; do
  IFS='|' read -r name goes opened mode owner after build want_status says runs <<< "$c"
  row="an agent whose program went ($name)"
  if { [ "$owner" != - ] || [ "$after" != - ]; } && [ "$(id -u)" != 0 ]; then
    echo "SKIP $row: a program or folder of user 65534's needs root"
    continue
  fi
  above=$work/$name root=$work/$name-root
  mkdir -p "$above/build/bin"
  cp "$work/bin/norvane_agent" "$above/build/bin/"
  [ "$owner" = - ] || chown "$owner" "$above/build/bin/norvane_agent"
  for v in "R:$root" "B:$above/build" "A:$above"; do opened=${opened//@${v%%:*}@/${v#*:}}; done
  if [[ $mode == *:* ]]; then
    closed_above "$opened" || { fail "$row: $REPLY"; continue; }
    if ! setfacl -m "$mode" "$opened" 2> /dev/null; then
      echo "SKIP $row: no setfacl, or no ACLs in $work"
      continue
    fi
  fi
  mark_root "$root"
  root_objects make "$root" || fail "key-store objects of $root not made"
  built=("${agent[@]}")
  agent=("$above/build/bin/norvane_agent" "$work/bin/stand-in-agent.sh")
  start_stand_in "$root"
  gone=$REPLY
  agent=("${built[@]}")
  read -r shm_key shm_id sem_key sem_id <<< "$(root_objects ids "$root")"
  for v in "PID:$gone" "R:$root" "B:$above/build" "A:$above" "SK:$shm_key" "SI:$shm_id" "MK:$sem_key" "MI:$sem_id"; do
    says=${says//@${v%%:*}@/${v#*:}}
    build=${build//@${v%%:*}@/${v#*:}}
  done
  says=${says//$nl/$'\n'}
  [[ $mode == *:* ]] || open_up "$mode" "$opened" || fail "$row: $opened not made of mode $mode"
  if [ "$goes" = program ]; then rm "$above/build/bin/norvane_agent"; else rm -rf "$above/build"; fi
  if [ "$after" != - ]; then
    mkdir -p "$above/build/bin"
    cp "$work/bin/norvane_agent" "$above/build/bin/"
    chown -R "$after:$after" "$above/build"
  fi
  out=$(NRV_BUILD_DIR=$build "$src/scripts/stop-sandbox" "$root" 2>&1)
  status=$?
  { [ "$status" -eq "$want_status" ] && [ "$out" = "$says" ]; } || fail "$row: status $status, said \"$out\""
  if [ "$runs" = yes ]; then
    running "$gone" || fail "$row: the agent was stopped"
    stop_stand_in "$gone"
  else
    ! running "$gone" || fail "$row: the agent still runs"
  fi
  left=$(root_objects left "$root")
  [[ $left != *shm* ]] || ipcrm -m "$shm_id"
  [[ $left != *sem* ]] || ipcrm -s "$sem_id"
done

# Only an agent this account runs from a program no other account can change is the root's: another
# process that holds the root's ports, or that the root's pid file names, is said with its user, nothing
# is signalled, stop-sandbox and run-sandbox end 1, and no program of its folder runs (a teska_tool
# planted beside it notes any run of it). Each fake is a copy of python3 named norvane_agent, run with
# NORVANE_ROOT=ROOT, holding the root's audit log and its ports: run by user 65534 (from its own folder,
# or from one of root's), by root from a folder that 65534 owns or every account may write, or from
# root's folder with a real and an effective uid of which one is 65534's (an agent is this account's
# only by both). User 65534 cannot stop root's fakes, and says so; nor root's stand-in agent, whose
# root's pid file names it.
# The fakes' roots lie in $work, which user 65534 cannot pass: a fake holds its root's audit log by a
# descriptor opened here. The programs it runs, the tree whose scripts it runs and the roots it is to
# read lie in its folder, $nob; root's fake from a folder every account may write lies in $work.
if [ "$(id -u)" != 0 ]; then
  echo "SKIP fakes of another account's agent: they need root, for user 65534 to act"
else
  nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  mkdir -p "$nob/own-bin" "$work/open-bin"
  open_up 0777 "$work/open-bin" || fail "fakes of another account's agent: a folder every account may write not opened"
  "${nobody[@]}" mkdir "$nob/bin"
  "${nobody[@]}" mkfifo "$nob/never"
  for dir in "$nob/bin" "$nob/own-bin" "$work/open-bin"; do
    cp "$(realpath /usr/bin/python3)" "$dir/norvane_agent"
    printf '#!/bin/sh\necho "$(id -u) $0 $*" >> %s\n' "$work/fake-canary" > "$dir/teska_tool"
    chmod +x "$dir/teska_tool"
  done
  chown 65534:65534 "$nob/bin/"*
  # Why a fake is not the root's agent, as is_root_agent says it (a pattern: nrv_others_can_change's
  # reason is its own).
  of_nobody="a norvane_agent of user nobody, not of this account (root)"
  changeable="a norvane_agent whose program another account could change (*)"
  named_nobody="is a norvane_agent of user nobody, and this account (root) stops only an agent of its own"
  fake_cases=(
    # setpriv's options it is run with (-: as root)|its user, as the port's holder (its real uid)|its program's folder|why it is not the root's agent|what stop-sandbox says of it after "process N, which ROOT/agent.pid names, "
    "--reuid=65534 --regid=65534 --clear-groups|nobody|$nob/bin|$of_nobody|$named_nobody"
    "--reuid=65534 --regid=65534 --clear-groups|nobody|$nob/own-bin|$of_nobody|$named_nobody"
    "-|root|$nob/bin|$changeable|is not taken for the root's agent: $changeable"
    "-|root|$work/open-bin|$changeable|is not taken for the root's agent: $changeable"
    "--ruid=65534|nobody|$nob/own-bin|$of_nobody|$named_nobody"
    "--euid=65534|root|$nob/own-bin|$of_nobody|$named_nobody"
  )
  i=0
  for c in "${fake_cases[@]}"; do
    IFS='|' read -r uids user dir why named <<< "$c"
    i=$((i + 1))
    root=$work/fake-root-$i
    mark_root "$root"
    mkdir -p "$root/var/log/oam/uvo/audit" "$root/opt/kelvane/agent/conf"
    : > "$root/var/log/oam/uvo/audit/oru_audit.log"
    as=() never=$work/never
    [ "$uids" = - ] || { as=(as "$uids"); never=$nob/never; }
    exec {held}< "$root/var/log/oam/uvo/audit/oru_audit.log"
    start_listener "${as[@]}" "$dir/norvane_agent" NORVANE_ROOT="$root" NEVER="$never"
    fake=$REPLY
    exec {held}<&-
    if [ -z "$fake" ]; then
      fail "fake agent of $user ($uids) from $dir: it holds no free ports (it said \"$listen_said\")"
      continue
    fi
    p=$listen_port
    printf 'norvane_agent_port=%s\n' "$p" > "$root/opt/kelvane/agent/conf/norvane_agent_conf"
    held="port $p is held by process $fake of user $user, not an agent of $root: $why"
    runs=(
      # how|the command (words after it)|what it says (a pattern)
      "stop-sandbox|$tree/scripts/stop-sandbox $root|$held; nothing was stopped"
      "stop-sandbox, named by the pid file|$tree/scripts/stop-sandbox $root|process $fake, which $root/agent.pid names, $named; nothing was stopped"
      "run-sandbox|env NRV_SANDBOX_ROOT=$root $tree/scripts/run-sandbox $p|$held; nothing was stopped.${nl}Pick another port, or another root for a second sandbox: NRV_SANDBOX_ROOT=DIR $tree/scripts/run-sandbox PORT"
    )
    if [ "$uids" = - ]; then
      # User 65534 reads a root of its folder that names the same port.
      twin=$nob/fake-root-$i
      mark_root "$twin"
      mkdir -p "$twin/opt/kelvane/agent/conf"
      cp "$root/opt/kelvane/agent/conf/norvane_agent_conf" "$twin/opt/kelvane/agent/conf/"
      runs+=(
        "stop-sandbox as nobody|${nobody[*]} $nob/tree/scripts/stop-sandbox $twin|port $p is held by a process of user root that this account (nobody) cannot see, not an agent of $twin; nothing was stopped"
      )
    fi
    for r in "${runs[@]}"; do
      IFS='|' read -r how command says <<< "$r"
      says=${says//$nl/$'\n'}
      read -r -a words <<< "$command"
      rm -f "$root/agent.pid"
      [[ $how != *"pid file"* ]] || echo "$fake" > "$root/agent.pid"
      out=$("${words[@]}" 2>&1)
      status=$?
      row="fake agent of $user ($uids) from $dir, $how"
      # shellcheck disable=SC2053
      { [ "$status" -eq 1 ] && [[ $out == $says ]]; } || fail "$row: status $status, said \"$out\""
      ! went_on || fail "$row: went on to install the packages and build"
      rm -f "$work/went-on"
      running "$fake" || fail "$row: the fake $fake was stopped"
    done
    kill -KILL "$fake" 2>/dev/null
  done
  [ ! -e "$work/fake-canary" ] || fail "a teska_tool beside a fake agent ran: $(cat "$work/fake-canary")"
  # The pid of an agent that ended unstopped (a kill, a crash) taken by another account's process, here a
  # norvane_agent of user 65534's started with NORVANE_ROOT the root, while root's own agent of the root
  # (started by hand: the pid file does not name it) runs: in root's own root the pid file is stale, said
  # so, that process is left alone, and root's agent, told by the logs it holds, is stopped; with nothing
  # else running, "no agent running". (Where that process holds the root's port, the pid file's line
  # stays: the rows above.)
  for own in yes no; do
    row="a stale pid file naming user 65534's norvane_agent of the root, root's own agent beside it"
    [ "$own" = yes ] || row="a stale pid file naming user 65534's norvane_agent of the root, no agent of root's"
    root=$work/stale-root-$own
    start_stand_in "$root"
    own_agent=$REPLY
    [ "$own" = yes ] || { stop_stand_in "$own_agent"; wait "$own_agent" 2>/dev/null; }
    start_listener as-nobody "$nob/bin/norvane_agent" NORVANE_ROOT="$root" NEVER="$nob/never"
    fake=$REPLY
    if [ -z "$fake" ]; then
      fail "$row: it holds no free ports (it said \"$listen_said\")"
      continue
    fi
    echo "$fake" > "$root/agent.pid"
    out=$(NRV_BUILD_DIR=$tools "$tree/scripts/stop-sandbox" "$root" 2>&1)
    status=$?
    says="$root/agent.pid is stale: process $fake, which it names, is $of_nobody, and is left alone"
    if [ "$own" = yes ]; then says+=$'\n'"stopped agent ($own_agent) in $root"; else says+=$'\n'"no agent running in $root"; fi
    { [ "$status" -eq 0 ] && [ "$out" = "$says" ]; } || fail "$row: status $status, said \"$out\""
    running "$fake" || fail "$row: user 65534's process $fake was stopped"
    ! running "$own_agent" || fail "$row: root's agent $own_agent runs on"
    [ ! -e "$root/agent.pid" ] || fail "$row: the stale pid file stays"
    stop_stand_in "$fake"
  done
  # Root's own agent (a stand-in of $work/bin) is not stopped by user 65534, who says why: the pid file
  # names a norvane_agent of root's, or it cannot read the pid file or the settings that name the port.
  start_stand_in "$nob/watched"
  watched=$REPLY
  mkdir -p "$nob/watched/opt/kelvane/agent/conf"
  printf 'norvane_agent_port=7470\n' > "$nob/watched/opt/kelvane/agent/conf/norvane_agent_conf"
  unreadable="cannot be read by this account (nobody), which cannot tell whether the root's agent runs; nothing was stopped"
  not_own="process $watched, which $nob/watched/agent.pid names, is a norvane_agent of user root, and this account (nobody) stops only an agent of its own; nothing was stopped"
  watched_cases=(
    # what is made unreadable (-: nothing; .: the root, which may be passed but not listed, told a root
    # by its mark)|its mode then|what stop-sandbox says
    "-|-|$not_own"
    ".|0711|$not_own"
    "agent.pid|0600|$nob/watched/agent.pid $unreadable"
    "opt/kelvane/agent/conf/norvane_agent_conf|0600|$nob/watched/opt/kelvane/agent/conf/norvane_agent_conf $unreadable"
  )
  for c in "${watched_cases[@]}"; do
    IFS='|' read -r hidden mode says <<< "$c"
    [ "$hidden" = - ] || { was=$(stat -c %a "$nob/watched/$hidden"); chmod "$mode" "$nob/watched/$hidden"; }
    out=$("${nobody[@]}" "$nob/tree/scripts/stop-sandbox" "$nob/watched" 2>&1)
    status=$?
    [ "$hidden" = - ] || chmod "$was" "$nob/watched/$hidden"
    { [ "$status" -eq 1 ] && [ "$out" = "$says" ]; } ||
      fail "stop-sandbox as nobody against root's agent, $hidden unreadable: status $status, said \"$out\""
    running "$watched" || fail "stop-sandbox as nobody: root's agent $watched was stopped"
    [ -f "$nob/watched/agent.pid" ] || fail "stop-sandbox as nobody: root's agent's pid file was removed"
  done
  # Started from a folder that user cannot pass (as sudo -u starts a command from root's home), the walk
  # of the root reads it all the same: find, which goes back to that folder at its end, fails there.
  out=$(cd "$work" && "${nobody[@]}" "$nob/tree/scripts/stop-sandbox" "$nob/watched" 2>&1)
  status=$?
  { [ "$status" -eq 1 ] && [ "$out" = "$not_own" ]; } ||
    fail "stop-sandbox as nobody from a folder it cannot pass, against root's agent: status $status, said \"$out\""
  # Where /proc hides other accounts' processes (hidepid=2, in a mount namespace of the case's own where
  # one can be made), the agent the pid file names is said to be hidden.
  hide_proc=(unshare -m --propagation private sh -c 'mount -t proc -o hidepid=2 proc /proc && exec "$@"' sh)
  if "${hide_proc[@]}" true 2>/dev/null; then
    out=$("${hide_proc[@]}" "${nobody[@]}" "$nob/tree/scripts/stop-sandbox" "$nob/watched" 2>&1)
    status=$?
    { [ "$status" -eq 1 ] && [ "$out" = "process $watched, which $nob/watched/agent.pid names, is hidden from this account (nobody), which can neither tell whether it is the root's agent nor stop it; nothing was stopped" ]; } ||
      fail "stop-sandbox as nobody, root's agent hidden in /proc: status $status, said \"$out\""
    running "$watched" || fail "stop-sandbox as nobody, hidden in /proc: root's agent $watched was stopped"
  else
    echo "SKIP stop-sandbox against an agent hidden in /proc: no mount namespace with hidepid=2 can be made here"
  fi
fi

# A root removed (rm -rf) while its agent runs: the agent runs on from its removed files, and holds the
# key-store objects at the root's keys, which a lay's teska_tool and a new agent there may not use. It is
# found by its removed logs whatever is made at the path since: sandbox/lay refuses to lay there while it
# runs, with nothing laid, naming it and the command that stops it; that command (stop-sandbox, of the
# missing root or of the empty one the lay left) stops it, and run-sandbox stops it (its objects released)
# before it lays, and serves. So too where rm lost its race with the agent's stand-ins, which wrote
# ROOT/calls while it worked, and left the folder holding only that ("left calls", the state made
# directly): stop-sandbox stops the agent and says the file stays, with the command that removes it;
# run-sandbox takes the folder for the removed root's, which its agent proves, says so, stops the agent
# and lays and serves the root, the file kept. A folder holding a file of the user's there ("left
# notes") is no root: stop-sandbox stops the agent and reads and removes nothing in it; run-sandbox
# refuses it, naming the agent and the command that stops it. One whose program another account could
# change is left to the kill the lines name. Another account's look-alike (user 65534's, started with
# the root as its NORVANE_ROOT and holding the root's log) is neither signalled nor named, nor proves a
# path.
mkdir -p "$work/removed-open"
cp "$work/bin/norvane_agent" "$work/removed-open/"
open_up 0777 "$work/removed-open" || fail "a removed root's agent: $work/removed-open not opened"
nrv_user_name "$EUID"
removed_of="of the sandbox root @R@, which was removed while it ran"
removed_cases=(
  # its agent (own; open: run from a folder every account may write; nobody: user 65534's)|what runs
  # once the root is removed (made anew: an empty folder made at its path first)|its status|what it
  # says (a pattern; @PID@: the agent, @R@: its root, @STOP@: stop-sandbox, quoted)|the agent runs after
  "own|lay|1|lay: the agent (pid @PID@) $removed_of, still runs and holds the key-store objects at the root's keys: nothing was laid; stop it first: @STOP@ @R@|yes"
  "own|stop-sandbox|0|stopped agent (@PID@) $removed_of|no"
  "own|stop-sandbox, made anew|0|stopped agent (@PID@) $removed_of|no"
  "own|run-sandbox|0|stopped agent (@PID@) $removed_of${nl}norvane_agent runs as a daemon, pid *|no"
  "own|lay, left calls|1|lay: the agent (pid @PID@) $removed_of, still runs and holds the key-store objects at the root's keys: nothing was laid; stop it first: @STOP@ @R@|yes"
  "own|stop-sandbox, left calls|0|stopped agent (@PID@) $removed_of${nl}@R@ holds what the agent of the sandbox root removed there wrote since (@R@/calls), which stays: remove it with: rm -r -- @R@/calls|no"
  "own|run-sandbox, left calls|0|the sandbox root @R@ was removed while its agent (pid @PID@) ran, and holds only what that agent wrote there since (@R@/calls): taken as that root's, laid anew once its agent is stopped${nl}stopped agent (@PID@) $removed_of${nl}norvane_agent runs as a daemon, pid *|no"
  "own|stop-sandbox, left notes|0|stopped agent (@PID@) $removed_of${nl}@R@ is no sandbox root: it holds @R@/notes.txt, which no root that sandbox/lay laid holds; nothing in it was read or removed|no"
  "own|stop-sandbox, left a line-fed link|0|stopped agent (@PID@) $removed_of${nl}@R@ is no sandbox root: it holds \$'@R@/var/l\\\\n', a link; nothing in it was read or removed|no"
  "own|stop-sandbox, left calls of 65534|0|stopped agent (@PID@) $removed_of${nl}@R@ is no sandbox root: it holds @R@/calls, user nobody's (65534); nothing in it was read or removed|no"
  "own|run-sandbox, left a link|22|the sandbox root @R@ (NRV_SANDBOX_ROOT) holds @R@/calls, a link, which no root that sandbox/lay laid holds, so it is a folder of the user's, whose files would be laid among or removed: nothing was laid in it; name a new or empty folder: NRV_SANDBOX_ROOT=DIR *${nl}the agent (pid @PID@) $removed_of, still runs and holds the key-store objects at the root's keys; stop it with: */scripts/stop-sandbox @R@|yes"
  "own|run-sandbox, left notes|22|the sandbox root @R@ (NRV_SANDBOX_ROOT) holds @R@/notes.txt, which no root that sandbox/lay laid holds, so it is a folder of the user's, whose files would be laid among or removed: nothing was laid in it; name a new or empty folder: NRV_SANDBOX_ROOT=DIR *${nl}the agent (pid @PID@) $removed_of, still runs and holds the key-store objects at the root's keys; stop it with: */scripts/stop-sandbox @R@|yes"
  "open|lay|1|lay: the agent (pid @PID@) $removed_of, still runs and holds the key-store objects at the root's keys: nothing was laid; stop it first: kill @PID@|yes"
  "open|stop-sandbox|1|process @PID@, an agent of this account ($REPLY) whose sandbox root @R@ was removed while it ran, is not taken for that root's agent: a norvane_agent whose program another account could change ($work/removed-open may be written by every user (mode 777, $my_owner) and is not sticky); nothing was stopped; stop it with: kill @PID@|yes"
  "open|run-sandbox, left calls|1|process @PID@, an agent of this account ($REPLY) whose sandbox root @R@ was removed while it ran, is not taken for that root's agent: a norvane_agent whose program another account could change ($work/removed-open may be written by every user (mode 777, $my_owner) and is not sticky); nothing was stopped; stop it with: kill @PID@|yes"
  "nobody|stop-sandbox|1|no sandbox root at @R@|yes"
  "nobody|lay|0||yes"
  "nobody|stop-sandbox, left calls|1|no sandbox root at @R@: it holds @R@/calls but neither $nrv_root_mark nor .lay, one of which every root that sandbox/lay laid holds; nothing was stopped or removed|yes"
)
for c in "${removed_cases[@]}"; do
  IFS='|' read -r kind what want_status says runs <<< "$c"
  root=$work/removed-$kind-${what//[ ,]/}
  row="a removed root's agent ($kind), $what"
  if [[ $what == *65534* ]] && [ "$(id -u)" != 0 ]; then
    echo "SKIP $row: a file of user 65534's needs root"
    continue
  fi
  mark_root "$root"
  case $kind in
    own)
      root_objects make "$root" || fail "key-store objects of $root not made"
      start_stand_in "$root" ;;
    open)
      built=("${agent[@]}")
      agent=("$work/removed-open/norvane_agent" "$work/bin/stand-in-agent.sh")
      start_stand_in "$root"
      agent=("${built[@]}") ;;
    nobody)
      if [ "$(id -u)" != 0 ]; then
        echo "SKIP $row: user 65534's look-alike needs root"
        continue
      fi
      mkdir -p "$root/var/log/oam/uvo/audit"
      : > "$root/var/log/oam/uvo/audit/oru_audit.log"
      exec {held}< "$root/var/log/oam/uvo/audit/oru_audit.log"
      start_listener as-nobody "$nob/bin/norvane_agent" NORVANE_ROOT="$root" NEVER="$nob/never"
      exec {held}<&- ;;
  esac
  agent_pid=$REPLY
  if [ -z "$agent_pid" ]; then
    fail "$row: its agent did not start"
    continue
  fi
  rm -rf "$root"
  [[ $what != *"made anew" ]] || mkdir "$root"
  case $what in
    *"left calls") mkdir "$root" && echo "norvane_agent_handle.sh a call" > "$root/calls" ;;
    *"left notes") mkdir "$root" && echo "the user's own" > "$root/notes.txt" ;;
    *"left calls of 65534")
      mkdir "$root" && echo "norvane_agent_handle.sh a call" > "$root/calls" && chown 65534 "$root/calls" ;;
    *"left a link") mkdir "$root" && ln -s "$work/canary" "$root/calls" ;;
    *"left a line-fed link") mkdir -p "$root/var" && ln -s "$work/canary" "$root/var/l"$'\n' ;;
  esac
  listed=$(ls -A "$root" 2>/dev/null)
  case $what in
    lay*) out=$(NRV_LAY_ONLY=10-tree.sh "$src/sandbox/lay" "$root" 7470 2>&1 >/dev/null) ;;
    stop-sandbox*) out=$(NRV_BUILD_DIR=$tools "$src/scripts/stop-sandbox" "$root" 2>&1) ;;
    run-sandbox*)
      run_served "$ended_tree" PATH="$work/no-cmake:$PATH" NRV_SANDBOX_ROOT="$root"
      out=$REPLY
      [ -z "$served_daemon" ] || stop_stand_in "$served_daemon" ;;
  esac
  status=$?
  [[ $what != run-sandbox* ]] || status=$served_status
  says=${says//@PID@/$agent_pid}
  says=${says//@R@/$root}
  # (Quoted as the lay quotes it: a clone's path with a blank shows a backslash, which the pattern takes
  # literally once doubled.)
  printf -v stop_shown '%q' "$src/scripts/stop-sandbox"
  stop_shown=${stop_shown//\\/\\\\}
  says=${says//@STOP@/"$stop_shown"}
  says=${says//$nl/$'\n'}
  # (says is a pattern: its paths hold no other pattern characters.)
  # shellcheck disable=SC2053
  { [ "$status" -eq "$want_status" ] && [[ $out == $says ]]; } || fail "$row: status $status, said \"$out\""
  # What the folder held stays as it was, but the lock (a refused lay or run-sandbox, a stop), and so
  # does the file of a folder taken for the removed root's, which is laid (run-sandbox).
  after=$(ls -A "$root" 2>/dev/null | grep -vxF "$nrv_root_lock_name")
  if [[ $what != run-sandbox* && $want_status -ne 0 || $what == stop-sandbox* || $want_status -eq 22 ]] &&
     [ "$after" != "$listed" ]; then
    fail "$row: the folder held \"${listed//$'\n'/ }\" and then \"${after//$'\n'/ }\""
  fi
  if [[ $what == *"left calls"* || $what == *"left notes" ]] && ! grep -qx "norvane_agent_handle.sh a call\|the user's own" "$root/$listed"; then
    fail "$row: $root/$listed was written or removed"
  fi
  if [ "$what" = "run-sandbox, left calls" ] && [ "$want_status" -eq 0 ] && [ ! -f "$root/$nrv_root_mark" ]; then
    fail "$row: the root was not laid"
  fi
  if [ "$runs" = yes ]; then
    running "$agent_pid" || fail "$row: the agent $agent_pid was stopped"
    stop_stand_in "$agent_pid"
  else
    ! running "$agent_pid" || fail "$row: the agent $agent_pid still runs"
  fi
done

# ---- Every path the scripts are given, settled once along the way its name takes. ----
# sandbox/root.sh's nrv_settle walks each name from "/" (links and ACLs judged on the way) before its
# first use, and the scripts then use only the real path it settled (docs/sandbox.md, "The paths the
# scripts are given", lists each input and its case here). nobody_as runs a command as user 65534.
nobody_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
# (run_served TREE VAR=value...: TREE's run-sandbox on a free port, tests/support/sandbox_trees.sh.)

# Each input, below a folder of this account's whose ACL lets user 65534 write it (its mode says 775,
# the mask; a rule of mode bits alone takes it), or whose default ACL lets every user write what is made
# in it (its mode 755; what is made there takes the default ACL in place of the umask): refused in one
# line naming the input, the path and the folder at fault with its owner, before anything is made,
# built, stopped or run (the trees' install-deps notes any going on; the folder's entries stay as they
# were; the stand-in agent of the root that stop-sandbox is given still runs). stop-sandbox's build
# folder keeps it from nothing but the release its teska_tool would do: it stops the root's agent, and
# names what stays at the root's keys with its line. As any user: the folder is this account's own, its
# ACL set once the tree and the root in it are made.
mkdir -p "$work/fine-root"
# A laid root with key-store objects at its keys, which stop-sandbox with a refused NRV_BUILD_DIR names
# (its teska_tool is not run) once it has stopped what there is to stop.
mark_root "$work/fine-stop"
root_objects make "$work/fine-stop" || fail "key-store objects of $work/fine-stop not made"
read -r shm_key shm_id sem_key sem_id <<< "$(root_objects ids "$work/fine-stop")"
fine_stop_keys="at its keys stay the shared-memory segment at key $shm_key (id $shm_id) and the semaphore set at key $sem_key (id $sem_id); remove them with: ipcrm -m $shm_id -s $sem_id"
cc_home=$(cd ~ && pwd)
# (scripts/ccache-env is sourced from the clone's root.)
printf '#!/bin/bash\ncd %q && . scripts/ccache-env\n' "$src" > "$work/source-ccache-env"
chmod +x "$work/source-ccache-env"
# Rows: the folder under $work|setfacl's arguments|where the inputs are, as a failure says|why it is
# refused ({acl} for the folder)
open_folders=(
  "acl-open|-m u:65534:rwx|under a folder whose ACL lets another account write|{acl} may be written by user nobody (65534) through its ACL entry user:nobody:rwx ($my_owner) and is not sticky"
  "default-open|-d -m o::rwx|under a folder whose default ACL lets every user write what is made in it|{acl} lets every user write what is made in it through its default ACL entry default:other::rwx ($my_owner)"
)
for open in "${open_folders[@]}"; do
  IFS='|' read -r acl facl where why <<< "$open"
  why=${why//"{acl}"/$work/$acl} acl=$work/$acl
  mkdir -p "$acl"
  chmod 0755 "$acl"
  make_tree "$acl/tree"
  start_stand_in "$acl/stop-root"
  acl_agent=$REPLY
  read -r -a facl <<< "$facl"
  closed_above "$acl" || { fail "the inputs $where: $REPLY"; continue; }
  if ! setfacl "${facl[@]}" "$acl" 2> /dev/null; then
    echo "SKIP the inputs $where: no setfacl, or no ACLs in $work"
    continue
  fi
  input_cases=(
    # the input|env (one NAME=value, or --unset=NAME)|the command (words; a relative one under $work)|status|what it says
    "NRV_SANDBOX_ROOT of run-sandbox|NRV_SANDBOX_ROOT=$acl/root|tree/scripts/run-sandbox 7470|22|the sandbox root $acl/root (NRV_SANDBOX_ROOT) is refused: $why; $others_rule: NRV_SANDBOX_ROOT=DIR $tree/scripts/run-sandbox [PORT]"
    "the clone's sandbox-root of run-sandbox|--unset=NRV_SANDBOX_ROOT|$acl/tree/scripts/run-sandbox 7470|22|the sandbox root $acl/tree/sandbox-root (the clone's sandbox-root, NRV_SANDBOX_ROOT being unset) is refused: $why; $others_rule: NRV_SANDBOX_ROOT=DIR $acl/tree/scripts/run-sandbox [PORT]"
    "NRV_BUILD_DIR of run-sandbox|NRV_BUILD_DIR=$acl/build|env NRV_SANDBOX_ROOT=$work/fine-root $tree/scripts/run-sandbox 7470|22|the build folder $acl/build (NRV_BUILD_DIR) is refused: $why; $folder_rule: NRV_BUILD_DIR=DIR $tree/scripts/run-sandbox [PORT]"
    "the clone's build of run-sandbox|NRV_SANDBOX_ROOT=$work/fine-root|$acl/tree/scripts/run-sandbox 7470|22|the build folder $acl/tree/build (the clone's build, NRV_BUILD_DIR being unset) is refused: $why; $folder_rule: NRV_BUILD_DIR=DIR $acl/tree/scripts/run-sandbox [PORT]"
    "the ROOT argument of stop-sandbox|--unset=NRV_SANDBOX_ROOT|tree/scripts/stop-sandbox $acl/stop-root|22|the sandbox root $acl/stop-root (the ROOT argument of scripts/stop-sandbox) is refused: $why; $others_rule: nothing was stopped"
    "NRV_SANDBOX_ROOT of stop-sandbox|NRV_SANDBOX_ROOT=$acl/stop-root|tree/scripts/stop-sandbox|22|the sandbox root $acl/stop-root (NRV_SANDBOX_ROOT) is refused: $why; $others_rule: nothing was stopped"
    "NRV_BUILD_DIR of stop-sandbox|NRV_BUILD_DIR=$acl/build|tree/scripts/stop-sandbox $work/fine-stop|1|no agent running in $work/fine-stop${nl}the key-store objects of the sandbox root $work/fine-stop were not released (the build folder $acl/build (NRV_BUILD_DIR) is refused: $why, so no teska_tool of it is run): $fine_stop_keys"
    "the ROOT argument of sandbox/lay|--unset=NRV_SANDBOX_ROOT|tree/sandbox/lay $acl/lay-root 7470|22|lay: the sandbox root $acl/lay-root (the ROOT argument of sandbox/lay) is refused: $why; $others_rule: nothing was laid"
    "NRV_BIN_DIR of sandbox/lay|NRV_BIN_DIR=$acl/bin|tree/sandbox/lay $work/bin-root 7470|22|lay: the programs' folder $acl/bin (NRV_BIN_DIR) is refused: $why; $folder_rule: nothing was laid"
    "NRV_LAY_CACHE of sandbox/lay|NRV_LAY_CACHE=$acl/cache|tree/sandbox/lay $work/cache-root 7470|22|lay: the folder of sandbox templates $acl/cache (NRV_LAY_CACHE) is refused: $why; $folder_rule: nothing was laid"
    "CCACHE_DIR of scripts/ccache-env|CCACHE_DIR=$acl/ccache|source-ccache-env|22|the compiler cache $acl/ccache (CCACHE_DIR) is refused: $why; $folder_rule: name another, or unset it for $cc_home/.cache/ccache"
  )
  listed=$(ls -A "$acl")
  for c in "${input_cases[@]}"; do
    IFS='|' read -r input env command want_status says <<< "$c"
    says=${says//$nl/$'\n'}
    read -r -a words <<< "$command"
    [[ ${words[0]} == /* || ${words[0]} == env ]] || words[0]=$work/${words[0]}
    out=$(cd "$work" && env "$env" "${words[@]}" 2>&1)
    status=$?
    { [ "$status" -eq "$want_status" ] && [ "$out" = "$says" ]; } || fail "$input, $where: status $status, said \"$out\""
    ! went_on || fail "$input, $where: went on to install the packages and build"
    rm -f "$work/went-on"
    [ "$(ls -A "$acl")" = "$listed" ] || fail "$input, $where: made $(ls -A "$acl" | grep -vxF "$listed")"
  done
  running "$acl_agent" || fail "stop-sandbox, $where: the agent $acl_agent was stopped"
  for made in "$work/bin-root" "$work/cache-root"; do
    [ ! -e "$made" ] || fail "sandbox/lay, $where: $made was made"
  done
done

# CCACHE_DIR that the caller set is exported as its real path, made where it is missing (through a link
# of the caller's own too).
mkdir -p "$work/cc-real"
ln -s "$work/cc-real" "$work/cc-link"
for c in "$work/cc-new/cache|$work/cc-new/cache" "$work/cc-link/cache|$work/cc-real/cache"; do
  IFS='|' read -r given real <<< "$c"
  out=$(cd "$src" && CCACHE_DIR=$given bash -c '. scripts/ccache-env && echo "$CCACHE_DIR"' 2>&1)
  { [ "$out" = "$real" ] && [ -d "$real" ] && [ ! -L "$real" ]; } || fail "CCACHE_DIR $given: said \"$out\", not its real path $real made"
done

# A name that another process makes between the judgement and the mkdir that makes it is refused: a
# stand-in mkdir first on PATH plants a link at the root's name (user 65534's as root, this account's
# otherwise) to a folder of this account's, then runs the real one, which finds the name taken. Nothing is
# laid through the link. (mkdir -p, or the name judged before it was made, followed it.)
mkdir -p "$work/race-bin" "$work/race-target"
cat > "$work/race-bin/mkdir" <<SH
#!/bin/bash
if [ "\${!#}" = "$work/race-root" ]; then
  ln -s "$work/race-target" "$work/race-root"
  [ -z "\${PLANTER:-}" ] || chown -h "\$PLANTER" "$work/race-root"
fi
exec "$(command -v mkdir)" "\$@"
SH
chmod +x "$work/race-bin/mkdir"
# Rows: the link's owner (-: the caller, a link of its own is no folder either)|its owner phrase
planters=("-|$my_owner")
[ "$EUID" != 0 ] || planters+=("65534|user nobody's (65534)")
for c in "${planters[@]}"; do
  IFS='|' read -r planter phrase <<< "$c"
  [ "$planter" != - ] || planter=
  rm -f "$work/race-root"
  out=$(PATH="$work/race-bin:$PATH" PLANTER=$planter "$tree/sandbox/lay" "$work/race-root" 7470 2>&1)
  status=$?
  { [ "$status" -eq 22 ] &&
    [ "$out" = "lay: the sandbox root $work/race-root (the ROOT argument of sandbox/lay) is refused: $work/race-root was made by $phrase while it was being made; $others_rule: nothing was laid" ]; } ||
    fail "a root made a link of $phrase while lay made it: status $status, said \"$out\""
  [ -z "$(ls -A "$work/race-target")" ] || fail "a root made a link while lay made it: laid through the link into $work/race-target"
done

# A new root path that is refused once part of it was made leaves nothing behind: a stand-in mkdir first
# on PATH fails for the root's own name ("No space left on device") after lay or run-sandbox made the
# folder above it, which is then removed again; the folder the path began in keeps what it held.
mkdir -p "$work/nospace-bin" "$work/nospace"
cat > "$work/nospace-bin/mkdir" <<SH
#!/bin/bash
if [ "\${!#}" = "$work/nospace/up/root" ]; then
  echo "mkdir: cannot create directory '\${!#}': No space left on device" >&2
  exit 1
fi
exec "$(command -v mkdir)" "\$@"
SH
chmod +x "$work/nospace-bin/mkdir"
nospace_made="$work/nospace/up/root cannot be made (No space left on device)"
nospace_cases=(
  # the command (words, under the tree)|what it says
  "sandbox/lay $work/nospace/up/root 7470|lay: the sandbox root $work/nospace/up/root (the ROOT argument of sandbox/lay) is refused: $nospace_made; $others_rule: nothing was laid"
  "env NRV_SANDBOX_ROOT=$work/nospace/up/root $tree/scripts/run-sandbox 7470|the sandbox root $work/nospace/up/root (NRV_SANDBOX_ROOT) is refused: $nospace_made; nothing was built, stopped or laid"
)
for c in "${nospace_cases[@]}"; do
  IFS='|' read -r command says <<< "$c"
  read -r -a words <<< "$command"
  [ "${words[0]}" = env ] || words[0]=$tree/${words[0]}
  prog=${words[0]##*/}
  [ "$prog" != env ] || prog=${words[2]##*/}
  out=$(PATH="$work/nospace-bin:$PATH" "${words[@]}" 2>&1)
  status=$?
  { [ "$status" -eq 22 ] && [ "$out" = "$says" ]; } || fail "a root that cannot be made, $prog: status $status, said \"$out\""
  [ -z "$(ls -A "$work/nospace")" ] || fail "a root that cannot be made, $prog: left $(ls -A "$work/nospace") in $work/nospace"
  rm -rf "$work/nospace/up"
done

# A name whose links lead round in a loop (more than 40 on its way) is refused, nothing made or stopped,
# as a path where no folder can be: no account could change that (the rule of other accounts is not
# said after it).
ln -s "$work/loop-b" "$work/loop-a"
ln -s "$work/loop-a" "$work/loop-b"
loop_named="$work/loop-a/root (the ROOT argument of"
loop_cases=(
  # the command (words, under the tree)|what it says
  "sandbox/lay $work/loop-a/root 7470|lay: the sandbox root $loop_named sandbox/lay) has too many links on its way: name a folder, or a path where one can be made"
  "scripts/stop-sandbox $work/loop-a/root|the sandbox root $loop_named scripts/stop-sandbox) has too many links on its way: no agent runs there, nothing was stopped"
  "env NRV_SANDBOX_ROOT=$work/loop-a/root $tree/scripts/run-sandbox 7470|the sandbox root $work/loop-a/root (NRV_SANDBOX_ROOT) has too many links on its way: name a folder, or a path where one can be made: NRV_SANDBOX_ROOT=DIR $tree/scripts/run-sandbox [PORT]"
)
for c in "${loop_cases[@]}"; do
  IFS='|' read -r command says <<< "$c"
  read -r -a words <<< "$command"
  [ "${words[0]}" = env ] || words[0]=$tree/${words[0]}
  out=$("${words[@]}" 2>&1)
  status=$?
  { [ "$status" -eq 22 ] && [ "$out" = "$says" ]; } || fail "a root whose links loop, ${words[0]##*/}: status $status, said \"$out\""
  ! went_on || fail "a root whose links loop, ${words[0]##*/}: went on to install the packages and build"
  rm -f "$work/went-on"
done

# The mark is written with noclobber: a link planted at its name after it was looked at and before it
# is written (a DEBUG trap runs just before the write) is not written through; the canary it leads to
# stays as it was.
mkdir -p "$work/mark-race"
out=$(cd "$work" && canary=$work/canary at=$work/mark-race bash -c '. "$1"; set -T
      trap '\''[[ $BASH_COMMAND != printf\ * ]] || ln -s "$canary" "$at/$nrv_root_mark" 2>/dev/null'\'' DEBUG
      nrv_root_lay_mark "$at"' judge "$src/sandbox/root.sh" 2>&1)
status=$?
{ [ "$status" -ne 0 ] && [ "$(cat "$work/canary")" = canary ]; } ||
  fail "a link planted at the mark's name as it is written: status $status, the canary holds \"$(cat "$work/canary")\", said \"$out\""

# A stand-in takes NORVANE_ROOT by the real path it leads to, once: a link that NORVANE_ROOT names,
# re-pointed to another root just before the call is recorded (a DEBUG trap of BASH_ENV), records the
# call in the root the link led to when it was judged, never in the other one.
ln -sfn "$work/moved" "$work/repointed"
cat > "$work/repoint.sh" <<'SH'
set -T
trap '[[ $BASH_COMMAND != *'\''>> "$ROOT/calls"'\''* ]] || ln -sfn "$REPOINT_TO" "$REPOINT"' DEBUG
SH
for script in "opt/kelvane/agent/script/norvane_agent_handle.sh probe 1" "usr/bin/sudo -u nobody true"; do
  : > "$work/moved/calls"
  : > "$work/another/calls"
  ln -sfn "$work/moved" "$work/repointed"
  read -r -a words <<< "$script"
  out=$(BASH_ENV=$work/repoint.sh REPOINT=$work/repointed REPOINT_TO=$work/another NORVANE_ROOT=$work/repointed \
          "$work/moved/${words[0]}" "${words[@]:1}" 2>&1)
  { [ -s "$work/moved/calls" ] && [ ! -s "$work/another/calls" ]; } ||
    fail "stand-in ${words[0]##*/}, its NORVANE_ROOT re-pointed before it recorded: moved holds \"$(cat "$work/moved/calls")\", another \"$(cat "$work/another/calls")\", said \"$out\""
done

# ---- A folder of the user's is no root; one lay, start or stop of a root at a time. ----
# A folder that holds an entry that no root sandbox/lay laid holds (sandbox/root.sh's nrv_root_tops, of the
# kind given there), or holds something but neither the mark nor a part's stamp in .lay: a project, a
# home, a copy of a home with an empty .lay folder, a clone named as "." from inside it, a folder holding
# a mark-named file of the user's beside a document, one holding only a .lay file, one holding only a var
# folder, one holding only etc, usr and var (each with the user's files) beside an empty .lay, and one
# holding only a .lay whose one file is the user's, named as a part's stamp is.
# sandbox/lay and run-sandbox (NRV_LAY_FRESH=1 too) refuse it (22), and stop-sandbox (1), in one line
# naming the setting, the folder and the entry at fault, before anything is made in it (its entries and
# their contents stay as they were: no mark, no lock; run-sandbox goes on to nothing). A folder holding
# only the mark or only the lock, a root laid before the mark was (a part's stamp in .lay), one a lay cut
# short left (the mark and a part's work folder), one holding only an empty .lay, and a new folder in a
# home are laid.
home=$work/home-of-me
mkdir -p "$home/.config" "$work/thesis/docs" "$work/a-clone/.git" "$work/old-laid/.lay" "$work/old-laid/opt" \
  "$work/lock-only" "$work/home-copy/.lay" "$work/home-copy/.ssh" "$work/home-copy/Documents" "$work/user-mark" \
  "$work/lay-file" "$work/only-var/var" "$work/cut-short/.tls.Ab3xY9" "$work/cut-short/opt" \
  "$work/system-copy/.lay" "$work/system-copy/etc" "$work/system-copy/usr/share" "$work/system-copy/var/data" \
  "$work/lay-of-mine/.lay" "$work/empty-lay/.lay"
for f in etc/hostname etc/os-release usr/share/readme var/data/db.txt; do echo "the user's $f" > "$work/system-copy/$f"; done
echo "my own script" > "$work/lay-of-mine/.lay/10-tree.sh"
# (A part's stamp, as sandbox/lay writes it once the part is laid: its inputs' key and the port.)
echo "0123456789abcdef 7470" > "$work/old-laid/.lay/10-tree.sh"
echo "alias ll='ls -l'" > "$home/.bashrc"
echo "chapter 1" > "$work/thesis/docs/thesis.txt"
echo "to read" > "$work/thesis/notes.txt"
echo "a clone" > "$work/a-clone/README"
for f in .bashrc .profile .ssh/config Documents/letter.txt; do echo "the user's $f" > "$work/home-copy/$f"; done
echo "my sandbox notes" > "$work/user-mark/$nrv_root_mark"
echo "a document" > "$work/user-mark/doc.txt"
: > "$work/lay-file/.lay"
: > "$work/lock-only/$nrv_root_lock_name"
mark_root "$work/mark-only"
mark_root "$work/cut-short"
# listing NAME: every entry of $work/NAME, with its kind and mode, and each file's checksum, in REPLY.
listing() {
  REPLY=$(cd "$work" && find "$1" -printf '%p %y %m\n' | sort && find "$1" -type f -exec md5sum {} + | sort)
}
foreign_so="so it is a folder of the user's, whose files would be laid among or removed: nothing was laid in it; name a new or empty folder"
no_root_laid="which no root that sandbox/lay laid holds"
foreign_cases=(
  # the folder (under $work)|the command (lay: the tree's sandbox/lay FOLDER; fresh: the same with
  # NRV_LAY_FRESH=1; dot: the tree's sandbox/lay . from inside FOLDER; run: the tree's run-sandbox with
  # NRV_SANDBOX_ROOT=FOLDER; freshrun: the same with NRV_LAY_FRESH=1; stop: the tree's stop-sandbox
  # FOLDER)|the entry named (-: laid, status 0)|what is said of it (-: that no laid root holds it)
  "thesis|lay|docs|-"
  "thesis|fresh|docs|-"
  "thesis|run|docs|-"
  "home-of-me|lay|.bashrc|-"
  "home-of-me|run|.bashrc|-"
  "home-copy|lay|.bashrc|-"
  "home-copy|fresh|.bashrc|-"
  "home-copy|freshrun|.bashrc|-"
  "home-copy|stop|.bashrc|-"
  "user-mark|lay|doc.txt|-"
  "user-mark|fresh|doc.txt|-"
  "user-mark|freshrun|doc.txt|-"
  "user-mark|stop|doc.txt|-"
  "lay-file|lay|.lay|a regular file, where a root that sandbox/lay laid holds a folder"
  "lay-file|stop|.lay|a regular file, where a root that sandbox/lay laid holds a folder"
  "only-var|lay|var|neither"
  "only-var|stop|var|neither"
  "system-copy|lay|etc|no-stamp"
  "system-copy|fresh|etc|no-stamp"
  "system-copy|freshrun|etc|no-stamp"
  "system-copy|stop|etc|no-stamp"
  "lay-of-mine|lay|.lay/10-tree.sh|no-stamp"
  "lay-of-mine|fresh|.lay/10-tree.sh|no-stamp"
  "lay-of-mine|stop|.lay/10-tree.sh|no-stamp"
  "a-clone|dot|.git|-"
  "a-clone|run|.git|-"
  "home-of-me/sandbox|lay|-|-"
  "mark-only|lay|-|-"
  "lock-only|lay|-|-"
  "old-laid|lay|-|-"
  "cut-short|lay|-|-"
  "empty-lay|lay|-|-"
)
for c in "${foreign_cases[@]}"; do
  IFS='|' read -r name how entry what <<< "$c"
  folder=$work/$name
  listing "$name"
  before=$REPLY
  case $how in
    lay) out=$("$tree/sandbox/lay" "$folder" 7470 2>&1) ;;
    fresh) out=$(NRV_LAY_FRESH=1 "$tree/sandbox/lay" "$folder" 7470 2>&1) ;;
    dot) out=$(cd "$folder" && "$tree/sandbox/lay" . 7470 2>&1) ;;
    run) out=$(NRV_SANDBOX_ROOT=$folder "$tree/scripts/run-sandbox" 7470 2>&1) ;;
    freshrun) out=$(NRV_LAY_FRESH=1 NRV_SANDBOX_ROOT=$folder "$tree/scripts/run-sandbox" 7470 2>&1) ;;
    stop) out=$(NRV_BUILD_DIR=$tools "$tree/scripts/stop-sandbox" "$folder" 2>&1) ;;
  esac
  status=$?
  row="$how of $name"
  if [ "$entry" = - ]; then
    { [ "$status" -eq 0 ] && [ -f "$folder/$nrv_root_mark" ]; } || fail "$row: not laid: status $status, said \"$out\""
    continue
  fi
  case $what in
    -) why="$folder/$entry, $no_root_laid" ;;
    neither) why="$folder/$entry but neither $nrv_root_mark nor .lay, one of which every root that sandbox/lay laid holds" ;;
    no-stamp) why="$folder/$entry but neither $nrv_root_mark nor a part's stamp in .lay, one of which every root that sandbox/lay laid holds" ;;
    *) why="$folder/$entry, $what" ;;
  esac
  want_status=22
  case $how in
    run | freshrun) says="the sandbox root $folder (NRV_SANDBOX_ROOT) holds $why, $foreign_so: NRV_SANDBOX_ROOT=DIR $tree/scripts/run-sandbox [PORT]" ;;
    stop) says="no sandbox root at $folder: it holds $why; nothing was stopped or removed" want_status=1 ;;
    *) says="lay: the sandbox root $folder (the ROOT argument of sandbox/lay) holds $why, $foreign_so" ;;
  esac
  { [ "$status" -eq "$want_status" ] && [ "$out" = "$says" ]; } || fail "$row, a folder of the user's: status $status, said \"$out\""
  listing "$name"
  [ "$REPLY" = "$before" ] || fail "$row, a folder of the user's: its entries changed: $(diff <(echo "$before") <(echo "$REPLY"))"
  ! went_on || fail "$row, a folder of the user's: went on to install the packages and build"
  rm -f "$work/went-on"
done
# An empty folder holds neither the mark nor .lay: no root for stop-sandbox, which makes no lock there.
mkdir -p "$work/empty-folder"
out=$(NRV_BUILD_DIR=$tools "$tree/scripts/stop-sandbox" "$work/empty-folder" 2>&1)
status=$?
{ [ "$status" -eq 1 ] && [ -z "$(ls -A "$work/empty-folder")" ] &&
  [ "$out" = "no sandbox root at $work/empty-folder: it holds neither $nrv_root_mark nor .lay, which sandbox/lay lays in every root; nothing was stopped or removed" ]; } ||
  fail "stop-sandbox of an empty folder: status $status, it holds $(ls -A "$work/empty-folder"), said \"$out\""
# Nor does one that holds only an empty .lay, which proves no lay.
mkdir -p "$work/empty-lay-only/.lay"
out=$(NRV_BUILD_DIR=$tools "$tree/scripts/stop-sandbox" "$work/empty-lay-only" 2>&1)
status=$?
{ [ "$status" -eq 1 ] && [ "$(ls -A "$work/empty-lay-only")" = .lay ] &&
  [ "$out" = "no sandbox root at $work/empty-lay-only: it holds $work/empty-lay-only/.lay, an empty folder, but neither $nrv_root_mark nor a part's stamp in it, one of which every root that sandbox/lay laid holds; nothing was stopped or removed" ]; } ||
  fail "stop-sandbox of a folder holding only an empty .lay: status $status, it holds $(ls -A "$work/empty-lay-only"), said \"$out\""
[ "$(cat "$work/thesis/notes.txt" "$work/thesis/docs/thesis.txt" "$work/user-mark/doc.txt" "$work/user-mark/$nrv_root_mark")" = \
  "to read"$'\n'"chapter 1"$'\n'"a document"$'\n'"my sandbox notes" ] || fail "a folder of the user's: its files changed"

# stop-sandbox named at a folder no lay laid, holding notes.txt and an agent.pid that names a process of
# the folder's (a stand-in agent holding a log under it, as an agent of it would) or one that has ended:
# no sandbox root, said in one line (exit status 1), nothing signalled, the pid file kept.
users=$work/users-folder
mkdir -p "$users/var/log/oam/uvo/audit"
echo "to read" > "$users/notes.txt"
env NORVANE_ROOT="$users" HOLD="$users/var/log/oam/uvo/audit/oru_audit.log" READY="$work/ready" NEVER="$work/never" \
  "${agent[@]}" &
users_agent=$!
keep_stand_in "$users_agent"
read -r -t 60 -u "$ready" _ || fail "the stand-in agent of $users ($users_agent) did not start"
true &
ended=$!
wait "$ended"
for named in "$users_agent" "$ended"; do
  echo "$named" > "$users/agent.pid"
  out=$(NRV_BUILD_DIR=$tools "$src/scripts/stop-sandbox" "$users" 2>&1)
  status=$?
  { [ "$status" -eq 1 ] && [ "$out" = "no sandbox root at $users: it holds $users/notes.txt, $no_root_laid; nothing was stopped or removed" ]; } ||
    fail "stop-sandbox of a folder of the user's, its agent.pid naming $named: status $status, said \"$out\""
  [ "$(cat "$users/agent.pid" 2>/dev/null)" = "$named" ] ||
    fail "stop-sandbox of a folder of the user's, its agent.pid naming $named: the pid file was removed"
  running "$users_agent" || fail "stop-sandbox of a folder of the user's: process $users_agent was stopped"
done
[ ! -e "$users/$nrv_root_lock_name" ] || fail "stop-sandbox of a folder of the user's: it made a lock there"
stop_stand_in "$users_agent"

# While a lay holds the root's lock (its part 50-wait.sh, of a tree of its own, waits until the case lets
# it go on), a second lay (NRV_LAY_FRESH=1 too), a stop-sandbox and a run-sandbox of that root are each
# refused at once (exit status 1) in one line naming the lay's pid, with nothing laid, removed or
# stopped (the root's entries as they were, its stand-in agent running); then the first lay ends whole.
# No part holds the lock's descriptor (a process a part leaves would hold the lock on). (Each second run
# is bounded: one that went on would wait at the part as the first does.)
wait_tree=$work/wait-tree
make_tree "$wait_tree"
cp "$src/sandbox/part-errors.sh" "$wait_tree/sandbox/"
mkdir -p "$wait_tree/sandbox/lay.d"
cat > "$wait_tree/sandbox/lay.d/50-wait.sh" <<SH
set -euo pipefail
for fd in /proc/\$\$/fd/*; do [ ! "\$fd" -ef "\$ROOT/$nrv_root_lock_name" ] || echo "\${fd##*/}"; done > "\$ROOT/var/part-lock-fds"
echo started > "\$WAIT_STARTED"
read -r _ < "\$WAIT_GO"
echo laid > "\$ROOT/var/part-laid"
SH
chmod -R a+rX "$wait_tree"
mkfifo "$work/lay-started" "$work/lay-go"
exec {lay_started}<> "$work/lay-started" {lay_go}<> "$work/lay-go"
held=$work/one-at-a-time
start_stand_in "$held"
held_agent=$REPLY
WAIT_STARTED=$work/lay-started WAIT_GO=$work/lay-go "$wait_tree/sandbox/lay" "$held" 7470 > "$work/first-lay.out" 2>&1 &
first_lay=$!
if ! read -r -t 60 _ <&"$lay_started"; then
  fail "a lay that holds the root's lock: its part did not start: $(cat "$work/first-lay.out")"
else
  before=$(cd "$held" && find . | sort)
  by="is being laid, started or stopped by process $first_lay (lay), which holds its lock ($nrv_root_lock_name)"
  second_cases=(
    # what runs|what it says
    "lay|lay: the sandbox root $held $by: nothing was laid; lay it once that has ended"
    "fresh lay|lay: the sandbox root $held $by: nothing was laid; lay it once that has ended"
    "stop-sandbox|the sandbox root $held $by: nothing was stopped; stop it once that has ended"
    "run-sandbox|the sandbox root $held $by: nothing was stopped or laid; run it again once that has ended"
  )
  for c in "${second_cases[@]}"; do
    IFS='|' read -r what says <<< "$c"
    case $what in
      lay) out=$(WAIT_STARTED=$work/lay-started WAIT_GO=$work/lay-go timeout 30 "$wait_tree/sandbox/lay" "$held" 7470 2>&1) ;;
      "fresh lay") out=$(NRV_LAY_FRESH=1 WAIT_STARTED=$work/lay-started WAIT_GO=$work/lay-go timeout 30 "$wait_tree/sandbox/lay" "$held" 7470 2>&1) ;;
      stop-sandbox) out=$(NRV_BUILD_DIR=$tools timeout 30 "$tree/scripts/stop-sandbox" "$held" 2>&1) ;;
      run-sandbox) run_served "$ended_tree" PATH="$work/no-cmake:$PATH" NRV_SANDBOX_ROOT="$held"
                   out=$REPLY
                   [ -z "$served_daemon" ] || stop_stand_in "$served_daemon" ;;
    esac
    status=$?
    [ "$what" != run-sandbox ] || status=$served_status
    { [ "$status" -eq 1 ] && [ "$out" = "$says" ]; } || fail "a $what while a lay holds the root's lock: status $status, said \"$out\""
    [ "$(cd "$held" && find . | sort)" = "$before" ] ||
      fail "a $what while a lay holds the root's lock: the root changed: $(diff <(echo "$before") <(cd "$held" && find . | sort))"
    running "$held_agent" || fail "a $what while a lay holds the root's lock: the root's agent $held_agent was stopped"
  done
fi
printf 'go\n%.0s' {1..10} >&"$lay_go"
wait "$first_lay"
status=$?
{ [ "$status" -eq 0 ] && [ -f "$held/var/part-laid" ] && [ -f "$held/.lay/50-wait.sh" ]; } ||
  fail "a lay that held the root's lock: status $status, not laid whole, said \"$(cat "$work/first-lay.out")\""
[ ! -s "$held/var/part-lock-fds" ] || fail "a part of lay holds the root's lock (descriptor $(cat "$held/var/part-lock-fds"))"
exec {lay_started}>&- {lay_go}>&-
stop_stand_in "$held_agent"

# run-sandbox holds the root's lock through the start: while it waits for its agent's first answer (the
# client's first call runs the hook), a second run-sandbox, a lay and a stop-sandbox of the root are
# refused naming it. The agent it started holds no descriptor of the lock. A run-sandbox after it stops
# that agent (stop-sandbox under the lock run-sandbox passes down; refused, it would end run-sandbox) and
# starts its own.
starting=$work/while-starting
mkdir -p "$starting"
# (The ports its run-sandbox tries, one after another where one is taken: random_sandbox_port's.)
hook_ports=()
for _ in $(seq 1 10); do random_sandbox_port; hook_ports+=("$REPLY"); done
cat > "$starting/hook" <<SH
#!/bin/bash
unset CLIENT_HOOK
root=$work/started-root
# (run-sandbox: the nearest of the client's ancestors that runs it; the client runs in a job of its own.)
runner=\$PPID
while [ "\$runner" -gt 1 ] && ! tr '\\0' '\\n' < /proc/\$runner/cmdline 2>/dev/null | grep -q '/scripts/run-sandbox\$'; do
  { read -r _ _ _ runner _ < /proc/\$runner/stat; } 2>/dev/null || runner=0
done
echo "\$runner" > "$starting/runner"
for port in ${hook_ports[*]}; do
  out=\$(NRV_SANDBOX_ROOT=\$root timeout 30 "$ended_tree/scripts/run-sandbox" "\$port" 2>&1)
  echo \$? > "$starting/run-sandbox.status"
  [[ \$out == "port "*" is already in use"* || \$out == "port "*" is held by "* ]] || break
done
printf '%s\n' "\$out" > "$starting/run-sandbox.out"
timeout 30 "$ended_tree/sandbox/lay" "\$root" 7470 > "$starting/lay.out" 2>&1
echo \$? > "$starting/lay.status"
NRV_BUILD_DIR=$tools timeout 30 "$ended_tree/scripts/stop-sandbox" "\$root" > "$starting/stop-sandbox.out" 2>&1
echo \$? > "$starting/stop-sandbox.status"
SH
chmod +x "$starting/hook"
run_served "$ended_tree" PATH="$work/no-cmake:$PATH" NRV_SANDBOX_ROOT="$work/started-root" CLIENT_HOOK="$starting/hook"
first_daemon=$served_daemon
{ [ "$served_status" -eq 0 ] && [ -n "$first_daemon" ]; } || fail "run-sandbox with a hook at its client: status $served_status, said \"$REPLY\""
runner=$(cat "$starting/runner" 2>/dev/null)
by="is being laid, started or stopped by process $runner (run-sandbox), which holds its lock ($nrv_root_lock_name)"
while_cases=(
  # what runs|what it says
  "run-sandbox|the sandbox root $work/started-root $by: nothing was stopped or laid; run it again once that has ended"
  "lay|lay: the sandbox root $work/started-root $by: nothing was laid; lay it once that has ended"
  "stop-sandbox|the sandbox root $work/started-root $by: nothing was stopped; stop it once that has ended"
)
for c in "${while_cases[@]}"; do
  IFS='|' read -r what says <<< "$c"
  status=$(cat "$starting/$what.status" 2>/dev/null)
  out=$(cat "$starting/$what.out" 2>/dev/null)
  { [ "$status" = 1 ] && [ "$out" = "$says" ]; } || fail "a $what while run-sandbox starts the root's agent: status $status, said \"$out\""
done
if [ -n "$first_daemon" ]; then
  for fd in /proc/"$first_daemon"/fd/*; do
    [ ! "$fd" -ef "$work/started-root/$nrv_root_lock_name" ] || fail "the agent run-sandbox started holds the root's lock (descriptor ${fd##*/})"
  done
fi
mkdir -p "$work/started-root/opt"
run_served "$ended_tree" PATH="$work/no-cmake:$PATH" NRV_SANDBOX_ROOT="$work/started-root"
{ [ "$served_status" -eq 0 ] && [ -n "$served_daemon" ] && [ "$served_daemon" != "$first_daemon" ]; } ||
  fail "run-sandbox of a root whose agent runs: status $served_status, said \"$REPLY\""
[ -z "$first_daemon" ] || ! running "$first_daemon" || fail "run-sandbox of a root whose agent runs: that agent $first_daemon still runs"
[ -z "$first_daemon" ] || stop_stand_in "$first_daemon"
[ -z "$served_daemon" ] || stop_stand_in "$served_daemon"

# NRV_LAY_FRESH=1 empties a laid root but for its mark and its lock, which the lay holds (and a caller,
# run-sandbox): a lock removed under its holder would let a second lay lock a new one.
"$tree/sandbox/lay" "$work/fresh-lock" 7470 > /dev/null || fail "$work/fresh-lock not laid"
echo "what the agent said" > "$work/fresh-lock/agent.out"
lock_before=$(stat -c %i "$work/fresh-lock/$nrv_root_lock_name" 2>/dev/null)
out=$(NRV_LAY_FRESH=1 "$tree/sandbox/lay" "$work/fresh-lock" 7470 2>&1) || fail "NRV_LAY_FRESH=1 of a laid root: status $?, said \"$out\""
{ [ -n "$lock_before" ] && [ "$(stat -c %i "$work/fresh-lock/$nrv_root_lock_name" 2>/dev/null)" = "$lock_before" ] &&
  [ ! -e "$work/fresh-lock/agent.out" ] && [ -f "$work/fresh-lock/$nrv_root_mark" ]; } ||
  fail "NRV_LAY_FRESH=1 of a laid root: its lock was removed or its entries kept: $(ls -A "$work/fresh-lock")"

# What the lock cases below run lies in a folder of this account's alone.
own=$work/own
mkdir -m 0700 "$own"
# hold-lock LOCK: holds the flock of LOCK, opened anew, until it is killed; "ready" on $READY once it does.
cat > "$own/hold-lock" <<'SH'
exec {fd}<> "$1"
flock -n "$fd" || exit 1
echo ready > "$READY"
read -r _ <> "$NEVER"
SH
# start_holder SCRIPT LOCK [PROGRAM]: SCRIPT (a copy of hold-lock) run by bash (by PROGRAM, a copy of it,
# where given), holding LOCK once this returns; its pid in REPLY.
start_holder() {
  READY=$work/ready NEVER=$work/never "${3:-bash}" "$1" "$2" &
  REPLY=$!
  keep_stand_in "$REPLY"
  read -r -t 60 -u "$ready" _ || fail "the holder of $2 ($REPLY) did not take it"
}
held_by() {
  REPLY="is being laid, started or stopped by $1, which holds its lock ($nrv_root_lock_name)"
}

# A descriptor named in NRV_ROOT_LOCK_FD is taken only when it is one with the lock that is held: one on
# another file (flock on it takes nothing), or on the lock opened anew (its flock is refused while another
# holds the lock), is not, and the lay is refused naming the holder, with nothing laid (no .lay).
fd_root=$work/fd-root
mark_root "$fd_root"
start_holder "$own/hold-lock" "$fd_root/$nrv_root_lock_name"
fd_holder=$REPLY
held_by "process $fd_holder (hold-lock)"
fd_says="lay: the sandbox root $fd_root $REPLY: nothing was laid; lay it once that has ended"
: > "$own/other-file"
for what in "another file" "the lock opened anew"; do
  if [ "$what" = "another file" ]; then
    exec {passed}<> "$own/other-file"
  else
    exec {passed}<> "$fd_root/$nrv_root_lock_name"
  fi
  out=$(NRV_ROOT_LOCK_FD=$passed timeout 60 "$tree/sandbox/lay" "$fd_root" 7470 2>&1)
  status=$?
  exec {passed}>&-
  { [ "$status" -eq 1 ] && [ "$out" = "$fd_says" ] && [ ! -e "$fd_root/.lay" ]; } ||
    fail "NRV_ROOT_LOCK_FD naming $what while another process holds the lock: status $status, it holds $(ls -A "$fd_root" | tr '\n' ' '), said \"$out\""
done
stop_stand_in "$fd_holder"

# A lock that its holder removed as it gave it up (run-sandbox leaves a root it made, refused, as it
# was) is not taken by a lay that opened it just before: a stand-in flock first on PATH removes the file
# right before the real flock takes it, as the holder would in between. The lay is refused, nothing laid;
# taken, it would lay a root whose lock no other run could see.
gone_root=$work/gone-lock-root
mark_root "$gone_root"
mkdir -p "$work/gone-flock"
printf '#!/bin/bash
rm -f %q
exec %q "$@"
' "$gone_root/$nrv_root_lock_name" "$(command -v flock)" > "$work/gone-flock/flock"
chmod +x "$work/gone-flock/flock"
out=$(PATH="$work/gone-flock:$PATH" timeout 60 "$tree/sandbox/lay" "$gone_root" 7470 2>&1)
status=$?
{ [ "$status" -eq 1 ] && [ ! -e "$gone_root/.lay" ] &&
  [ "$out" = "lay: the lock of the sandbox root $gone_root is refused: $gone_root/$nrv_root_lock_name was removed while it was taken: nothing was laid" ]; } ||
  fail "a root's lock removed by its holder while a lay took it: status $status, it holds $(ls -A "$gone_root" | tr '\n' ' '), said \"$out\""

# The holder named is a process with a descriptor that is the lock file itself, its name quoted as the
# shell would quote it: another process's file at the lock's path (another account's, in a mount namespace
# of its own with a tmpfs over the root), started first, is no holder while this case's holder holds the
# real lock; a holder whose script's name holds an escape sequence and a line feed (a forged line after
# it) is named without a control byte, and so is one named by its program, whose name holds a line feed
# (read whole: read by line, it was cut there). By lay and by stop-sandbox of the root, each refused (exit
# status 1).
name_root=$work/named-root
mark_root "$name_root"
odd=$'\e[31mred\nstopped agent (1): done'
cp "$own/hold-lock" "$own/$odd"
cp "$(realpath "$(command -v bash)")" "$own/hold"$'\n'x
for holder in "in a mount namespace of its own" "with an odd name" "whose program's name holds a line feed"; do
  shadow=
  if [ "$holder" = "in a mount namespace of its own" ]; then
    # As root, user 65534 in a mount namespace that root made; otherwise this account in a user namespace.
    # Its file is opened before that user runs, and handed to it as its descriptor: it cannot pass
    # $work, which no other account may.
    shadow_as=(unshare -m bash -c 'mount -t tmpfs -o mode=0700,uid=65534,gid=65534 shadow "$1" && exec {fd}<> "$1/'"$nrv_root_lock_name"'" && chown 65534:65534 "$1/'"$nrv_root_lock_name"'" && exec "${@:3}" bash -c "$2" shadow "$fd"' shadow)
    shadow_by=("${nobody_as[@]}")
    if [ "$EUID" != 0 ]; then
      shadow_as=(unshare -Urm bash -c 'mount -t tmpfs shadow "$1" && exec {fd}<> "$1/'"$nrv_root_lock_name"'" && exec bash -c "$2" shadow "$fd"' shadow)
      shadow_by=()
    fi
    if ! "${shadow_as[@]}" "$work" true "${shadow_by[@]}" 2>/dev/null; then
      echo "SKIP the holder of another file at the lock's path: no mount namespace with a tmpfs of its own here"
      continue
    fi
    # Its file made and locked there, ready said on the case's FIFO and then waiting on the never-written
    # one, each held open for it (user 65534 may open neither).
    exec {ready_never}<> "$work/never"
    "${shadow_as[@]}" "$name_root" "flock -n \"\$1\" && echo ready >&$ready; read -r _ <&$ready_never" \
      "${shadow_by[@]}" &
    shadow=$!
    keep_stand_in "$shadow"
    exec {ready_never}>&-
    if ! read -r -t 60 -u "$ready" _; then
      fail "a holder in a mount namespace of its own: it did not lock its file"
      stop_stand_in "$shadow"
      continue
    fi
    start_holder "$own/hold-lock" "$name_root/$nrv_root_lock_name"
    printf -v shown 'process %s (hold-lock)' "$REPLY"
  elif [ "$holder" = "with an odd name" ]; then
    start_holder "$own/$odd" "$name_root/$nrv_root_lock_name"
    printf -v shown 'process %s (%q)' "$REPLY" "$odd"
  else
    start_holder "$own/hold-lock" "$name_root/$nrv_root_lock_name" "$own/hold"$'\n'x
    printf -v shown 'process %s (%q)' "$REPLY" "hold"$'\n'x
  fi
  real_holder=$REPLY
  held_by "$shown"
  by=$REPLY
  for what in lay stop-sandbox; do
    if [ "$what" = lay ]; then
      out=$(timeout 60 "$tree/sandbox/lay" "$name_root" 7470 2>&1)
      status=$?
      says="lay: the sandbox root $name_root $by: nothing was laid; lay it once that has ended"
    else
      out=$(NRV_BUILD_DIR=$tools timeout 60 "$tree/scripts/stop-sandbox" "$name_root" 2>&1)
      status=$?
      says="the sandbox root $name_root $by: nothing was stopped; stop it once that has ended"
    fi
    { [ "$status" -eq 1 ] && [ "$out" = "$says" ] && [[ $out != *[[:cntrl:]]* ]]; } ||
      fail "a $what while a holder $holder holds the lock: status $status, said \"$(printf '%q' "$out")\""
  done
  stop_stand_in "$real_holder"
  [ -z "$shadow" ] || stop_stand_in "$shadow"
done

# The holders seen may all have ended by the time they are named: a lock then still held is another's,
# which took it meanwhile (refused, nothing laid), and a lock then free is taken (laid). The holder is a
# child of a process that waits for its end and then, in the first row, takes the lock itself; stand-ins
# of find (the whole look before anything of it is read: no descriptor opened later is in it) and of grep
# (once it has found the holder's descriptor carrying the lock, the holder ends and its parent is told to
# go on) put that end between the look and the naming.
cat > "$own/hold-and-pass" <<'SH'
# hold-and-pass LOCK RETAKE: a child holds LOCK until a line comes on $RACE_GO, and this, once it has
# ended, takes LOCK itself when RETAKE is yes; "done" on $RACE_DONE then.
(
  exec {fd}<> "$1"
  flock -n "$fd" || exit 1
  echo "$BASHPID" > "$READY"
  read -r _ < "$RACE_GO"
)&
wait "$!"
if [ "$2" = yes ]; then
  exec {fd}<> "$1"
  flock -n "$fd" || exit 1
fi
echo done > "$RACE_DONE"
read -r _ <> "$NEVER"
SH
# (Each stand-in runs the real program, found on PATH without its own folder, the first.)
mkdir -p "$own/race-bin"
mkfifo "$own/race-go" "$own/race-done"
cat > "$own/race-bin/find" <<'SH'
PATH=${PATH#*:}
case " $* " in *" -samefile "*) ;; *) exec find "$@" ;; esac
mapfile -d '' -t found < <(find "$@")
[ ${#found[@]} -eq 0 ] || printf '%s\0' "${found[@]}"
SH
cat > "$own/race-bin/grep" <<'SH'
PATH=${PATH#*:}
grep "$@"
status=$?
if [ "$status" -eq 0 ] && [[ ${!#} == /proc/$RACE_HOLDER/fdinfo/* ]]; then
  echo go > "$RACE_GO"
  read -r _ < "$RACE_DONE"
fi
exit "$status"
SH
sed -i '1i #!/bin/bash' "$own/race-bin/find" "$own/race-bin/grep"
chmod 0700 "$own/race-bin/find" "$own/race-bin/grep"
held_by "a process this account cannot see"
race_cases=(
  # the holder's parent takes the lock once the holder has ended|what lay says (-: it lays, status 0)
  "yes|lay: the sandbox root $work/passed-root $REPLY: nothing was laid; lay it once that has ended"
  "no|-"
)
for c in "${race_cases[@]}"; do
  IFS='|' read -r retake says <<< "$c"
  mark_root "$work/passed-root"
  READY=$work/ready NEVER=$work/never RACE_GO=$own/race-go RACE_DONE=$own/race-done \
    bash "$own/hold-and-pass" "$work/passed-root/$nrv_root_lock_name" "$retake" &
  passer=$!
  keep_stand_in "$passer"
  read -r -u "$ready" race_holder
  keep_stand_in "$race_holder"
  out=$(PATH="$own/race-bin:$PATH" RACE_HOLDER=$race_holder RACE_GO=$own/race-go RACE_DONE=$own/race-done \
          timeout 60 "$tree/sandbox/lay" "$work/passed-root" 7470 2>&1)
  status=$?
  laid=no
  [ ! -d "$work/passed-root/.lay" ] || laid=yes
  if [ "$says" = - ]; then
    { [ "$status" -eq 0 ] && [ "$laid" = yes ]; } ||
      fail "a lay whose lock's holder ended after the look, the lock free then: status $status, laid $laid, said \"$out\""
  else
    { [ "$status" -eq 1 ] && [ "$out" = "$says" ] && [ "$laid" = no ]; } ||
      fail "a lay whose lock's holder ended after the look, the lock taken by another then: status $status, laid $laid, said \"$out\""
  fi
  stop_stand_in "$race_holder"
  stop_stand_in "$passer"
  rm -rf "$work/passed-root"
done

# lay looks at the root again once it holds the lock: a document put there after the first look (a copy
# of the user's still running, here put by a stand-in of flock once the lock is taken) refuses the lay,
# with nothing laid in it and the document kept.
mkdir -p "$own/copy-bin" "$work/copied-into"
cat > "$own/copy-bin/flock" <<'SH'
#!/bin/bash
PATH=${PATH#*:}
flock "$@"
status=$?
echo "a letter" > "$COPY_TO"
exit "$status"
SH
chmod 0700 "$own/copy-bin/flock"
out=$(PATH="$own/copy-bin:$PATH" COPY_TO=$work/copied-into/letter.txt "$tree/sandbox/lay" "$work/copied-into" 7470 2>&1)
status=$?
{ [ "$status" -eq 22 ] &&
  [ "$out" = "lay: the sandbox root $work/copied-into (the ROOT argument of sandbox/lay) holds $work/copied-into/letter.txt, $no_root_laid, $foreign_so" ] &&
  [ "$(ls -A "$work/copied-into")" = "$nrv_root_lock_name"$'\n'letter.txt ] && [ "$(cat "$work/copied-into/letter.txt")" = "a letter" ]; } ||
  fail "a lay into a folder that a copy filled once the lock was taken: status $status, it holds $(ls -A "$work/copied-into" | tr '\n' ' '), said \"$out\""

# What lies at the top of a root of every part of sandbox/lay.d, the opt-in ones too, is what
# sandbox/root.sh's nrv_root_tops lists: a part that lays another entry is found here, before a root of
# it is refused as a folder of the user's.
full=$work/full
ipc_roots+=("$full")
out=$(NRV_BIN_DIR=$tools/bin NRV_LAY_WITH="$(cd "$src/sandbox/lay.d/opt-in" && echo *)" "$src/sandbox/lay" "$full" 7470 2>&1) ||
  fail "a root of every part: not laid: status $?, said \"$out\""
if nrv_root_foreign "$full"; then
  fail "a root of every part holds $REPLY: add it to nrv_root_tops (sandbox/root.sh)"
fi

# No copy of a root's secret material is more readable than where it comes from (mode 0600): every file
# holding the enciphered TLS key password (conf/ssl/uvo_ssl_password), the key store's constant, a private
# key's text or a key store's bytes has mode 0600, or lies in a folder closed to all but its owner, in a
# root laid under umask 022 and 002, in a lay cache's template and in a root copied from it (cp -a); the
# handle script's get_ssl_passwd still answers with the root's own password.
# open_secret_copies TREE ROOT: the files under TREE holding secret material of the laid root ROOT that
# another account could read, "PATH (MODE)" blank-separated in REPLY (empty: none).
open_secret_copies() {
  local tree=$1 root=$2 f d words=() found=() closed
  words=("$(head -n 1 "$root/opt/kelvane/agent/conf/ssl/uvo_ssl_password")"
         "$(sed -n 's/^tesk_kdf_constant=//p' "$root/opt/kelvane/agent/conf/norvane_agent_conf")")
  while IFS= read -r f; do words+=("$(sed -n 2p "$f")"); done < <(grep -rl -e 'PRIVATE KEY-----$' -- "$root")
  mapfile -t found < <(grep -rlF "${words[@]/#/-e}" -- "$tree"
                       for f in "$root"/opt/norvane/agent/conf/tesk/*/*.key; do
                         find "$tree" -type f -size "$(stat -c %s -- "$f")c" -exec cmp -s -- "$f" {} \; -print
                       done)
  REPLY=
  for f in "${found[@]}"; do
    (( 8#$(stat -c %a -- "$f") & 8#077 )) || continue
    d=$f closed=
    while [ "$d" != "$tree" ] && [ -z "$closed" ]; do
      d=${d%/*}
      (( 8#$(stat -c %a -- "$d") & 8#077 )) || closed=1
    done
    [ -n "$closed" ] || REPLY+="$f ($(stat -c %a -- "$f")) "
  done
  REPLY=${REPLY% }
}
secret_parts="10-tree.sh 20-scripts.sh 40-tls.sh"
for row in "022|laid" "002|laid" "002|template" "022|template"; do
  IFS='|' read -r mask how <<< "$row"
  root=$work/secret-$mask-$how
  cache=$work/secret-cache-$mask
  vars=()
  [ "$how" = laid ] || vars=(NRV_LAY_CACHE="$cache")
  if ! out=$(umask "$mask" && env "${vars[@]}" NRV_BIN_DIR="$tools/bin" NRV_LAY_ONLY="$secret_parts" "$src/sandbox/lay" "$root" 7470 2>&1); then
    fail "secret material, umask $mask, $how: not laid: status $?, said \"$out\""
    continue
  fi
  for looked in "$root" ${vars[@]:+"$cache"}; do
    open_secret_copies "$looked" "$root"
    [ -z "$REPLY" ] || fail "secret material, umask $mask, $how: other accounts may read $REPLY"
  done
  answer=$(NORVANE_ROOT=$root "$root/opt/kelvane/agent/script/norvane_agent_handle.sh" get_ssl_passwd)
  [ "$answer" = "result=0;value=$(head -n 1 "$root/opt/kelvane/agent/conf/ssl/uvo_ssl_password");" ] ||
    fail "secret material, umask $mask, $how: get_ssl_passwd answered \"$answer\""
done

# Whatever the caller's umask, nothing that sandbox/lay, stop-sandbox and the stand-ins make is writable
# by the group or by other accounts: a root laid under umask 000 at a new path (its folder made by lay)
# and in an empty folder of mode 0755, and under umask 002 in a folder whose setgid bit gives what is
# made in it the group nogroup (65534), which holds user nobody (as root; the caller's own group
# otherwise). The scripts' own judge takes the root so laid: it is laid again and stop-sandbox finds no
# agent there. What the stand-ins make as the agent runs them, under umask 000 (as sorrelin or a hand
# run may run them), is so too: a folder that agent_operate_sys.sh create_dir makes, and one that a
# program the stand-in sudo runs makes.
# (umask_roots, open_entries: tests/support/sandbox_trees.sh.)
umask_roots || fail "the umask cases' roots could not be made ready"
for row in "${umask_rows[@]}"; do
  IFS='|' read -r mask root <<< "$row"
  for round in first second; do
    out=$(umask "$mask" && NRV_BIN_DIR="$tools/bin" "$src/sandbox/lay" "$root" 7470 2>&1) ||
      fail "umask $mask: the $round lay of $root ended $?, said \"$out\""
  done
  open_entries "$root"
  [ -z "$REPLY" ] || fail "umask $mask: the laid root holds entries its group or others may write: $REPLY"
  out=$(umask "$mask" && NRV_BUILD_DIR=$tools "$src/scripts/stop-sandbox" "$root" 2>&1) ||
    fail "umask $mask: stop-sandbox of the laid root ended $?, said \"$out\""
  [ "$out" = "no agent running in $root" ] || fail "umask $mask: stop-sandbox of the laid root said \"$out\""
done
root=$work/umask-000/root
standin_made_rows=(
  # what makes the folder (words; ROOT the root)|the folder made
  "ROOT/opt/kelvane/agent_safe/script/rootScript/agent_operate_sys.sh create_dir ROOT/made/by-standin|made/by-standin"
  "ROOT/usr/bin/sudo -u root mkdir -p ROOT/made/by-sudo|made/by-sudo"
)
for row in "${standin_made_rows[@]}"; do
  IFS='|' read -r command made <<< "$row"
  read -r -a words <<< "${command//ROOT/$root}"
  out=$(umask 000 && NORVANE_ROOT=$root "${words[@]}" 2>&1)
  [ -d "$root/$made" ] || fail "${words[0]##*/} under umask 000: made no $made, said \"$out\""
  open_entries "$root"
  [ -z "$REPLY" ] || fail "${words[0]##*/} under umask 000: made entries its group or others may write: $REPLY"
done

# The stand-ins are written under names of their own (mktemp) and moved into place: a name another run of
# the part writes too (a link planted there, to a canary) is neither written through nor moved over the
# stand-in.
mkdir -p "$work/tmp-names/.standin" "$work/tmp-names/usr/bin"
echo canary > "$work/tmp-canary"
ln -s "$work/tmp-canary" "$work/tmp-names/.standin/standin.sh.tmp"
ln -s "$work/tmp-canary" "$work/tmp-names/usr/bin/sudo.tmp"
out=$(ROOT=$work/tmp-names SANDBOX=$src/sandbox bash "$src/sandbox/lay.d/20-scripts.sh" 2>&1) ||
  fail "20-scripts.sh: status $?, said \"$out\""
{ [ "$(cat "$work/tmp-canary")" = canary ] && [ ! -L "$work/tmp-names/.standin/standin.sh" ] &&
  cmp -s "$src/sandbox/scripts/standin.sh" "$work/tmp-names/.standin/standin.sh" && [ -x "$work/tmp-names/usr/bin/sudo" ] &&
  [ ! -L "$work/tmp-names/usr/bin/sudo" ] && [ "$(ls -A "$work/tmp-names/.standin")" = standin.sh$'\n'standin.sh.tmp ]; } ||
  fail "20-scripts.sh over a link at a temporary name: the canary holds \"$(cat "$work/tmp-canary")\", .standin holds $(ls -lA "$work/tmp-names/.standin")"

# Every part writes its temporary files under names of its own (mktemp) and moves them into place: a
# link of this account's at the name one used before (FILE.lay, FILE.tmp), to a canary, is neither
# written through nor moved over the file laid.
part_tmp_cases=(
  # the part|the file it lays, under the root|the name of the temporary it used before
  "30-conf.sh|etc/node_manager_ip|etc/node_manager_ip.lay"
  "30-conf.sh|opt/kelvane/agent/conf/norvane_agent_conf|opt/kelvane/agent/conf/norvane_agent_conf.lay"
  "34-intervaltask.sh|opt/kelvane/agent/conf/intervaltask|opt/kelvane/agent/conf/intervaltask.tmp"
  "36-alarm-info.sh|opt/kelvane/agent/conf/oru_alarm_info|opt/kelvane/agent/conf/oru_alarm_info.lay"
  "60-disks.sh|dev/dido-dm.media|dev/dido-dm.media.tmp"
  "60-storage-clients.sh|opt/norvane/vbs/conf/vbs_cluster_info|opt/norvane/vbs/conf/vbs_cluster_info.lay"
  "61-command-map.sh|opt/kelvane/agent/conf/command_map|opt/kelvane/agent/conf/command_map.lay"
  "62-deploy.sh|opt/norvane/service/dgw/dgw/config/dgw.cfg|opt/norvane/service/dgw/dgw/config/dgw.cfg.lay"
  "63-supervision-cycle.sh|opt/kelvane/agent/conf/norvane_cluster_info|opt/kelvane/agent/conf/norvane_cluster_info.lay"
  "66-maintenance.sh|opt/kelvane/NorvaneAgentNodeVersion|opt/kelvane/NorvaneAgentNodeVersion.lay"
  "67-info-collect.sh|opt/kelvane/agent/conf/pmi.cfg|opt/kelvane/agent/conf/pmi.cfg.lay"
  "69-environment.sh|opt/kelvane/agent/script/modify_electronic_label.py|opt/kelvane/agent/script/modify_electronic_label.py.lay"
  "70-daz.sh|opt/kelvane/agent/conf/daz_process_para_info.cfg|opt/kelvane/agent/conf/daz_process_para_info.cfg.tmp"
  "71-init-conf.sh|opt/kelvane/agent/script/init_conf.sh|opt/kelvane/agent/script/init_conf.sh.lay"
  "22-core-scripts.sh|replies|replies.tmp"
)
for c in "${part_tmp_cases[@]}"; do
  IFS='|' read -r part file tmp <<< "$c"
  r=$work/part-tmp
  rm -rf "$r"
  mkdir -p "$r"
  [[ $tmp != */* ]] || mkdir -p "$r/${tmp%/*}"
  echo canary > "$work/part-tmp-canary"
  ln -s "$work/part-tmp-canary" "$r/$tmp"
  # (63-supervision-cycle.sh adds to the cluster information 30-conf.sh lays.)
  [ "$part" != 63-supervision-cycle.sh ] || printf '[NORVANE_CLUSTER_INFO]\n' > "$r/$file"
  out=$(ROOT=$r SANDBOX=$src/sandbox PORT=7470 bash "$src/sandbox/lay.d/$part" 2>&1) ||
    fail "$part over a link at $tmp: status $?, said \"$out\""
  { [ "$(cat "$work/part-tmp-canary")" = canary ] && [ -f "$r/$file" ] && [ ! -L "$r/$file" ]; } ||
    fail "$part over a link at $tmp: the canary holds \"$(cat "$work/part-tmp-canary")\", $file is $(ls -ld "$r/$file" 2>&1)"
done

# ---- A root that holds what another account made or may change is not laid into, emptied or stopped. ----
# As root, user 65534 makes entries in a folder of root's while that folder is open to every account
# (mode 1777, as a shared scratch folder often is), which root then closes (0755): in an empty folder of
# root's, a .lay of its own holding a copy of a part's stamp, an etc of its own holding a link where
# 30-conf.sh writes its node_manager_ip, to a file of root's outside the root, and calls (laid, run,
# laid fresh and stopped); in root's laid root a stamp of its own in root's .lay, a link of its own in
# root's etc to that file, a folder of its own deep in it (which NRV_LAY_FRESH=1 would remove), and a
# hard link in root's etc/nubix to a file of root's outside it that 46-nubix-release.sh writes; beside
# root's mark an etc of its own, its calls and its agent.pid (which stop-sandbox would remove). As any
# account, a folder of a laid root that every account may write still, and one whose ACL lets user
# 65534 write. sandbox/lay (NRV_LAY_FRESH=1 too) and run-sandbox refuse the root (22), stop-sandbox (1),
# in one line naming the entry and its owner, or why another account may change it, before anything
# is laid, removed or written: its entries and their contents stay as they were, the files outside are
# untouched, and run-sandbox goes on to nothing.
others_entry_cases=(
  # the root's name (under $work)|what root laid first (-: nothing; mark: its mark; else the lay.d
  # parts laid)|the folder of it opened (.: the root)|how (nobody: user 65534 runs the commands in it,
  # and it is closed again; open: left open to every account; acl: an ACL entry lets user 65534 write
  # it)|those commands (C: the file outside; H: the file outside that user 65534 may write)|the command
  # (lay, fresh, run, stop: as in foreign_cases)|the entry named|what is said of it (@R@: the root)
  "oe-shared-lay|-|.|nobody|mkdir .lay etc && echo '0123456789abcdef 7470' > .lay/10-tree.sh && ln -s \"\$C\" etc/node_manager_ip.lay && : > calls|lay|.lay|a folder of user nobody's (65534)"
  "oe-shared-run|-|.|nobody|mkdir .lay etc && echo '0123456789abcdef 7470' > .lay/10-tree.sh && ln -s \"\$C\" etc/node_manager_ip.lay && : > calls|run|.lay|a folder of user nobody's (65534)"
  "oe-shared-fresh|-|.|nobody|mkdir .lay etc && echo '0123456789abcdef 7470' > .lay/10-tree.sh && ln -s \"\$C\" etc/node_manager_ip.lay && : > calls|fresh|.lay|a folder of user nobody's (65534)"
  "oe-shared-stop|-|.|nobody|mkdir .lay etc && echo '0123456789abcdef 7470' > .lay/10-tree.sh && ln -s \"\$C\" etc/node_manager_ip.lay && : > calls|stop|.lay|a folder of user nobody's (65534)"
  "oe-stamp|10-tree.sh|.lay|nobody|echo '0123456789abcdef 7470' > 30-conf.sh|lay|.lay/30-conf.sh|a regular file of user nobody's (65534)"
  "oe-etc|mark|.|nobody|mkdir etc|lay|etc|a folder of user nobody's (65534)"
  "oe-link|10-tree.sh|etc|nobody|ln -s \"\$C\" node_manager_ip.lay|lay|etc/node_manager_ip.lay|a link of user nobody's (65534)"
  "oe-link-run|10-tree.sh|etc|nobody|ln -s \"\$C\" node_manager_ip.lay|run|etc/node_manager_ip.lay|a link of user nobody's (65534)"
  "oe-calls|mark|.|nobody|: > calls|lay|calls|a regular file of user nobody's (65534)"
  "oe-deep|10-tree.sh|opt/kelvane|nobody|mkdir mine && echo 'its notes' > mine/notes|fresh|opt/kelvane/mine|a folder of user nobody's (65534)"
  "oe-pid|mark|.|nobody|echo 1 > agent.pid|stop|agent.pid|a regular file of user nobody's (65534)"
  "oe-deep-stop|10-tree.sh|opt/kelvane|nobody|mkdir mine|stop|opt/kelvane/mine|a folder of user nobody's (65534)"
  "oe-hard|10-tree.sh|etc/nubix|nobody|ln \"\$H\" nubix-release|lay|etc/nubix/nubix-release|a regular file of 2 names (hard links: one may lie outside the root)"
  "oe-open|10-tree.sh|etc|open|-|lay|etc|a folder that another account may change (@R@/etc may be written by every user (mode 1777, $my_owner))"
  "oe-open-run|10-tree.sh|etc|open|-|run|etc|a folder that another account may change (@R@/etc may be written by every user (mode 1777, $my_owner))"
  "oe-acl|10-tree.sh|opt|acl|-|lay|opt|a folder that another account may change (@R@/opt may be written by user nobody (65534) through its ACL entry user:nobody:rwx ($my_owner))"
)
others_so="and no root holds what another account made or may change"
others_nothing="a lay would write into it, through it or remove it; nothing was laid, removed or written; name a new or empty folder"
oe_only="10-tree.sh 30-conf.sh 46-nubix-release.sh"
oe_out=$work/oe-outside
skipped=
for c in "${others_entry_cases[@]}"; do
  IFS='|' read -r name laid opened how commands cmd entry what <<< "$c"
  r=$work/$name
  if [ "$how" = nobody ] && [ "$EUID" != 0 ]; then
    skipped+=" $name"
    continue
  fi
  if [ "$how" = acl ] && ! command -v setfacl > /dev/null; then
    echo "SKIP $name: no setfacl"
    continue
  fi
  mkdir -p "$r" "$oe_out"
  case $laid in
    -) ;;
    mark) mark_root "$r" ;;
    *) out=$(NRV_LAY_ONLY=$laid "$src/sandbox/lay" "$r" 7470 2>&1) || fail "$name: not laid first: status $?, said \"$out\"" ;;
  esac
  # The files outside the root: root's, one of which user 65534 may write (and so link to), in its folder.
  echo "root's own" > "$oe_out/canary"
  hard=${nob:-$work}/oe-hard-canary
  echo "root's own" > "$hard"
  chmod 0666 "$hard"
  case $how in
    nobody)
      open_up 1777 "$r/$opened" || fail "$name: $opened not opened"
      (cd "$r/$opened" && "${nobody_as[@]}" env C="$oe_out/canary" H="$hard" bash -c "$commands") ||
        fail "$name: user 65534 made nothing"
      chmod 0755 "$r/$opened" ;;
    open) open_up 1777 "$r/$opened" || fail "$name: $opened not opened" ;;
    acl) setfacl -m u:65534:rwx "$r/$opened" || fail "$name: no ACL entry set on $opened" ;;
  esac
  listing "$name"
  before=$REPLY
  case $cmd in
    lay) out=$(NRV_LAY_ONLY=$oe_only "$src/sandbox/lay" "$r" 7470 2>&1) ;;
    fresh) out=$(NRV_LAY_FRESH=1 NRV_LAY_ONLY=$oe_only "$src/sandbox/lay" "$r" 7470 2>&1) ;;
    run) out=$(NRV_SANDBOX_ROOT=$r "$tree/scripts/run-sandbox" 7470 2>&1) ;;
    stop) out=$(NRV_BUILD_DIR=$tools "$tree/scripts/stop-sandbox" "$r" 2>&1) ;;
  esac
  status=$?
  why="$r/$entry, ${what//@R@/$r}, $others_so"
  want_status=22
  case $cmd in
    run) says="the sandbox root $r (NRV_SANDBOX_ROOT) holds $why: $others_nothing: NRV_SANDBOX_ROOT=DIR $tree/scripts/run-sandbox [PORT]" ;;
    stop) says="no sandbox root at $r: it holds $why; nothing was stopped or removed" want_status=1 ;;
    *) says="lay: the sandbox root $r (the ROOT argument of sandbox/lay) holds $why: $others_nothing" ;;
  esac
  { [ "$status" -eq "$want_status" ] && [ "$out" = "$says" ]; } || fail "$name ($cmd): status $status, said \"$out\""
  listing "$name"
  [ "$REPLY" = "$before" ] || fail "$name ($cmd): its entries changed: $(diff <(echo "$before") <(echo "$REPLY"))"
  { [ "$(cat "$oe_out/canary")" = "root's own" ] && [ "$(cat "$hard")" = "root's own" ]; } ||
    fail "$name ($cmd): a file outside the root was written: \"$(cat "$oe_out/canary")\", \"$(cat "$hard")\""
  ! went_on || fail "$name ($cmd): went on to install the packages and build"
  rm -f "$work/went-on" "$hard"
done
[ -z "$skipped" ] || echo "SKIP$skipped: user 65534's entries in a root of root's need root"
# The same refusal of stop-sandbox while the root's agent runs (a stand-in holding its audit log): the
# agent, told by what it holds, is named with the kill that stops it, and runs on; its pid file stays.
if [ "$EUID" = 0 ]; then
  r=$work/oe-running
  start_stand_in "$r"
  oe_agent=$REPLY
  open_up 1777 "$r/var/log/oam/uvo" || fail "oe-running: var/log/oam/uvo not opened"
  (cd "$r/var/log/oam/uvo" && "${nobody_as[@]}" mkdir mine) || fail "oe-running: user 65534 made nothing"
  chmod 0755 "$r/var/log/oam/uvo"
  out=$(NRV_BUILD_DIR=$tools "$tree/scripts/stop-sandbox" "$r" 2>&1)
  status=$?
  { [ "$status" -eq 1 ] &&
    [ "$out" = "no sandbox root at $r: it holds $r/var/log/oam/uvo/mine, a folder of user nobody's (65534), $others_so; nothing was stopped or removed; its agent (pid $oe_agent) runs on: stop it with: kill $oe_agent" ]; } ||
    fail "stop-sandbox of a root holding another account's folder, its agent running: status $status, said \"$out\""
  { running "$oe_agent" && [ "$(cat "$r/agent.pid")" = "$oe_agent" ]; } ||
    fail "stop-sandbox of a root holding another account's folder: its agent was stopped, or its pid file removed"
  stop_stand_in "$oe_agent"
fi

# ---- The walk of a laid root judges every entry. ----
# In a root laid by 10-tree.sh, a folder below etc made to be one that another account may change, then
# a lay of 30-conf.sh: refused (22) in one line naming it, nothing written (no etc/node_manager_ip).
# The names getfacl escapes (a line feed, a carriage return, a backslash), decoded exactly: "d\0121" is a
# line feed and a "1", which printf's %b read as "dQ", a path that is not there and that the walk passed
# over. Two entries of one group that holds another account, the first closed by its ACL: each entry of
# it is judged, not the first alone. A path past the longest the system's calls take (PATH_MAX), which
# find walks and getfacl and lstat do not: an ACL there, and a folder its group may write there.
# Rows: what it is|the name in etc (of the entry made; each component of "@L@/" a name of 200 bytes,
# 21 of them)|how it is made (acl: an ACL entry lets user 65534 write it; group: it and etc are of a
# group that holds user nobody (made for the run, as root), writable by it, etc closed by its ACL)|the
# refusal's why (@E@: the entry's path as the shell quotes it, @G@: the group as "NAME (GID)").
acl_open="a folder that another account may change (@E@ may be written by user nobody (65534) through its ACL entry user:nobody:rwx ($my_owner))"
walk_cases=(
  "a line feed before a digit|"$'d\n1'"|acl|@E@, $acl_open"
  "a carriage return before a digit|"$'d\r7'"|acl|@E@, $acl_open"
  "a line feed before a letter|"$'d\nx'"|acl|@E@, $acl_open"
  "a backslash, then a line feed before a digit|"$'d\\\n1'"|acl|@E@, $acl_open"
  "a backslash before three digits|d\\101|acl|@E@, $acl_open"
  "the text of an escaped line feed, then a digit|d\\0121|acl|@E@, $acl_open"
  "a byte past ASCII, then a line feed before a digit|"$'d\303\270\n0'"|acl|@E@, $acl_open"
  "a second entry of a group that holds another account, the first closed by its ACL|nubix|group|@E@, a folder that another account may change (@E@ may be written by its group @G@, which holds user nobody (mode 775, $my_owner))"
  "an ACL past the longest path|@L@/last|acl|an entry whose ACL getfacl cannot read (File name too long)"
  "a folder its group may write, past the longest path|@L@/last|group|@E@, an entry the walk listed that cannot be looked at again (File name too long)"
)
long=$(printf 'a%.0s' {1..200})
long_way=$(printf "$long/%.0s" {1..21})
row_no=0
for c in "${walk_cases[@]}"; do
  what=${c%%|*} c=${c#*|}
  name=${c%%|*} c=${c#*|}
  how=${c%%|*} why=${c#*|}
  row_no=$((row_no + 1))
  if [ "$how" = group ] && { [ "$EUID" != 0 ] || ! listed_group_made; }; then
    echo "SKIP the walk, $what: it needs a group of its own that holds user nobody (as root)"
    continue
  fi
  if ! command -v setfacl > /dev/null; then
    echo "SKIP the walk, $what: no setfacl"
    continue
  fi
  r=$work/walk-$row_no
  out=$(NRV_LAY_ONLY=10-tree.sh "$src/sandbox/lay" "$r" 7470 2>&1) || fail "the walk, $what: not laid first: status $?, said \"$out\""
  name=${name//@L@\//$long_way}
  # (Made from within: the path past the longest cannot be named whole.)
  (cd "$r/etc" || exit 1
   if [[ $name == */* ]]; then
     for _ in {1..21}; do mkdir "$long" && cd "$long" || exit 1; done
   fi
   leaf=${name##*/}
   [ -d "$leaf" ] || mkdir -- "$leaf" || exit 1
   case $how in
     acl) setfacl -m u:65534:rwx -- "$leaf" ;;
     group) chgrp "$listed_gid" -- "$leaf" "$r/etc" && chmod 0775 -- "$leaf" && setfacl -m "u:$EUID:rwx,g::r-x,m::rwx" "$r/etc" ;;
   esac) || fail "the walk, $what: not made"
  printf -v shown '%q' "$r/etc/$name"
  why=${why//@E@/"$shown"}
  why=${why//@G@/"${listed_group:-} (${listed_gid:-})"}
  out=$(NRV_LAY_ONLY=30-conf.sh "$src/sandbox/lay" "$r" 7470 2>&1)
  status=$?
  { [ "$status" -eq 22 ] &&
    [ "$out" = "lay: the sandbox root $r (the ROOT argument of sandbox/lay) holds $why, $others_so: $others_nothing" ] &&
    [ ! -e "$r/etc/node_manager_ip" ]; } ||
    fail "the walk, $what: status $status, $( [ -e "$r/etc/node_manager_ip" ] && echo "etc/node_manager_ip written, ")said \"${out//$long/L}\""
  rm -rf "$r"
done

# getfacl's text of a name decoded: each row's text, then the bytes it stands for (-: no name getfacl
# writes; refused). And the names of every byte but the slash, each followed by a digit, each with an
# ACL entry: what getfacl lists of them, decoded, are the names find lists.
unescape_cases=(
  'd\0121|'$'d\n1'
  'd\0157|'$'d\r7'
  'a\\\\b|a\\b'
  'b\\012|b\012'
  'd\\\0121|'$'d\\\n1'
  '\303\270\012|'$'\303\270\n'
  'd\|-'
  'd\q|-'
  'd\01|-'
  'd\000|-'
  'd\400|-'
)
for c in "${unescape_cases[@]}"; do
  text=${c%%|*} want=${c#*|}
  if nrv_unescape "$text"; then got=$REPLY; else got=-; fi
  [ "$got" = "$want" ] || fail "getfacl's text $text decoded: $(printf '%q' "$got"), not $(printf '%q' "$want")"
done
if command -v setfacl > /dev/null; then
  bytes=$work/bytes
  mkdir -p "$bytes"
  byte_names=()
  for ((i = 1; i < 256; i++)); do
    [ "$i" -ne 47 ] || continue
    printf -v c "\\$(printf '%03o' "$i")"
    byte_names+=("$bytes/n${c}1")
  done
  mkdir -- "${byte_names[@]}" && setfacl -m u:65534:rwx -- "${byte_names[@]}" || fail "the names of every byte: not made"
  declare -A byte_listed=()
  while IFS= read -r line; do
    [[ $line == "# file: "* ]] || continue
    if nrv_unescape "${line#"# file: "}"; then byte_listed[$REPLY]=1; else fail "getfacl's text ${line#"# file: "} not decoded"; fi
  done < <(LC_ALL=C getfacl --recursive --physical --skip-base --absolute-names -- "$bytes" 2> /dev/null)
  n=0
  while IFS= read -r -d '' line; do
    n=$((n + 1))
    [ -n "${byte_listed[$line]-}" ] || fail "the names of every byte: getfacl's listing, decoded, lacks $(printf '%q' "$line")"
  done < <(find "$bytes" -mindepth 1 -print0)
  [ "$n" -eq 254 ] && [ ${#byte_listed[@]} -eq 254 ] || fail "the names of every byte: find lists $n, getfacl ${#byte_listed[@]}, of 254"
  unset byte_listed
  rm -rf "$bytes"
fi

# The look after the walk: an entry the walk listed and its look does not find is passed over only where
# it is gone. Made in etc of a root laid by 10-tree.sh, with an act between the walk and the look (run
# once, in etc, as nrv_lstat is first called; misread: getfacl's names read as printf's %b read them).
# Rows: what it is|what is made in etc|the act|what nrv_root_foreign says of the root (taken: nothing).
look_cases=(
  "an entry with an ACL removed between the walk and the look|mkdir gone && setfacl -m u:65534:rwx gone|rm -r gone|taken"
  "a folder writable by all when the walk met it, closed before the look|mkdir -m 0777 open && mkdir open/in|chmod 0755 open|@R@/etc/open, a folder that another account may change (@R@/etc/open may be written by every user (mode 777, $my_owner)), $others_so"
  "a name read wrong, which getfacl lists still|mkdir \$'d\\n1' && setfacl -m u:65534:rwx \$'d\\n1'|misread|@R@/etc/dQ, an entry the walk listed that cannot be looked at again (getfacl lists it still, as @R@/etc/d\\\\0121), $others_so"
)
eval "walk_$(declare -f nrv_lstat)"
eval "walk_$(declare -f nrv_unescape)"
nrv_lstat() {
  if [ -n "$look_act" ]; then
    (cd "$r/etc" && eval "$look_act") || fail "the look, $what: the act failed"
    look_act=
  fi
  walk_nrv_lstat "$@"
}
for c in "${look_cases[@]}"; do
  IFS='|' read -r what made act want <<< "$c"
  if ! command -v setfacl > /dev/null; then
    echo "SKIP the look, $what: no setfacl"
    continue
  fi
  r=$work/look
  out=$(NRV_LAY_ONLY=10-tree.sh "$src/sandbox/lay" "$r" 7470 2>&1) || fail "the look, $what: not laid first: status $?, said \"$out\""
  (cd "$r/etc" && eval "$made") || fail "the look, $what: not made"
  look_act=$act
  if [ "$act" = misread ]; then
    look_act=
    nrv_unescape() { printf -v REPLY '%b' "$1"; }
  fi
  if nrv_root_foreign "$r"; then got=$REPLY; else got=taken; fi
  eval "$(declare -f walk_nrv_unescape | sed 1s/walk_//)"
  [ "$got" = "${want//@R@/"$r"}" ] || fail "the look, $what: said \"$got\""
  rm -rf "$r"
done
eval "$(declare -f walk_nrv_lstat | sed 1s/walk_//)"

# A template cache that user 65534 could once write (mode 1777, closed since): a template of its own at
# the name of the one a lay copies (a file in it), and a link of its own at the name of a template's
# lock, to a file of root's, where no template is laid yet. The lay refuses it (22) before it copies,
# lays, removes or opens anything of the cache: the root holds nothing of it, the file is untouched.
if [ "$EUID" != 0 ]; then
  echo "SKIP a template cache holding another account's template or lock: it needs root, for user 65534 to make them"
else
  template_cases=(
    # the cache's name (under $work)|what user 65534 makes there (K: the template's name)|the entry named|what is said of it
    "oe-cache-template|mkdir \"\$K\" && echo 'its notes' > \"\$K/notes\"|@K@|a folder of user nobody's (65534)"
    "oe-cache-lock|ln -s \"\$C\" \"\$K.lock\"|@K@.lock|a link of user nobody's (65534)"
  )
  for c in "${template_cases[@]}"; do
    IFS='|' read -r name commands entry what <<< "$c"
    cache_dir=$work/$name
    mkdir -p "$cache_dir"
    # The template's name, as a first lay through the cache makes it; removed (but for the template's
    # mark, in the first row) for user 65534 to make its own.
    out=$(NRV_LAY_ONLY=10-tree.sh NRV_LAY_CACHE=$cache_dir "$src/sandbox/lay" "$work/$name-first" 7470 2>&1) ||
      fail "$name: no template laid: status $?, said \"$out\""
    key=$(cd "$cache_dir" && ls -d ????????????????)
    rm -rf "${cache_dir:?}/$key"
    [ "$name" = oe-cache-template ] || rm -f "$cache_dir/$key".*
    echo "root's own" > "$oe_out/canary"
    open_up 1777 "$cache_dir" || fail "$name: the cache not opened"
    (cd "$cache_dir" && "${nobody_as[@]}" env K="$key" C="$oe_out/canary" bash -c "$commands") || fail "$name: user 65534 made nothing"
    chmod 0755 "$cache_dir"
    out=$(NRV_LAY_ONLY=10-tree.sh NRV_LAY_CACHE=$cache_dir "$src/sandbox/lay" "$work/$name-root" 7470 2>&1)
    status=$?
    entry=$cache_dir/${entry//@K@/$key}
    { [ "$status" -eq 22 ] &&
      [ "$out" = "lay: the folder of sandbox templates $cache_dir (NRV_LAY_CACHE) holds $entry, $what, and no template holds what another account made: it would be copied into the root, laid over or removed; nothing was laid, removed or written; name another NRV_LAY_CACHE" ]; } ||
      fail "$name: status $status, said \"$out\""
    { [ "$(ls -A "$work/$name-root")" = "$nrv_root_lock_name" ] && [ "$(cat "$oe_out/canary")" = "root's own" ] &&
      { [ -L "$entry" ] || [ "$(cat "$entry/notes")" = "its notes" ]; }; } ||
      fail "$name: the root holds $(ls -A "$work/$name-root" | tr '\n' ' '), the file outside \"$(cat "$oe_out/canary")\", $entry is $(ls -lA "$entry" 2>&1)"
  done
fi

# As root, with user 65534 as the other account, the ways another account took a root's scripts (it
# acts in the sticky folder and in its own, below $work, which it cannot pass, given each as its working
# folder):
# - a link of its own in a sticky folder that all may write (/tmp), named as NRV_SANDBOX_ROOT, to a
#   folder of root's: refused, nothing laid there (the kernel here may follow such links:
#   fs.protected_symlinks=0);
# - NRV_LAY_FRESH=1 sandbox/lay through such a link to root's laid root: refused, nothing removed;
# - NRV_BUILD_DIR a folder of its own whose CMakeCache.txt names a compiler of its own, which a cmake
#   first on PATH runs as a configure does: refused before cmake runs;
# - a free name in a sticky folder, made a link to a folder of root's while run-sandbox builds (its cmake)
#   and re-pointed once the agent answers (its client) to a folder of its own, whose agent.pid is a link
#   to a file of root's: run-sandbox made the root itself before the build and writes only there.
if [ "$EUID" != 0 ]; then
  echo "SKIP the links, build folder and race of another account: they need root, for user 65534 to make them"
else
  sticky=$work/sticky-open
  mkdir -p "$sticky" "$work/roots-folder" "$work/nobody-own"
  open_up 1777 "$sticky" || fail "a sticky folder all may write: not opened"
  chown 65534:65534 "$work/nobody-own"
  (cd "$sticky" && "${nobody_as[@]}" ln -s "$work/roots-folder" L)
  out=$(NRV_SANDBOX_ROOT=$sticky/L "$tree/scripts/run-sandbox" 7470 2>&1)
  status=$?
  link_of="$sticky/L is a link of user nobody's (65534) in $sticky, which another account may write (mode 1777, user root's (0))"
  { [ "$status" -eq 22 ] &&
    [ "$out" = "the sandbox root $sticky/L (NRV_SANDBOX_ROOT; real path $work/roots-folder) is refused: $link_of; $others_rule: NRV_SANDBOX_ROOT=DIR $tree/scripts/run-sandbox [PORT]" ]; } ||
    fail "NRV_SANDBOX_ROOT, another account's link to a folder of root's: status $status, said \"$out\""
  ! went_on || fail "NRV_SANDBOX_ROOT, another account's link to a folder of root's: went on to install the packages and build"
  rm -f "$work/went-on"
  [ -z "$(ls -A "$work/roots-folder")" ] || fail "NRV_SANDBOX_ROOT, another account's link: laid into $work/roots-folder"

  NRV_LAY_ONLY=10-tree.sh "$src/sandbox/lay" "$work/laid-r2" 7470 > /dev/null || fail "$work/laid-r2 not laid"
  echo "the user's" > "$work/laid-r2/notes"
  (cd "$sticky" && "${nobody_as[@]}" ln -s "$work/laid-r2" L2)
  out=$(NRV_LAY_FRESH=1 NRV_LAY_ONLY=10-tree.sh "$src/sandbox/lay" "$sticky/L2" 7470 2>&1)
  status=$?
  { [ "$status" -eq 22 ] &&
    [ "$out" = "lay: the sandbox root $sticky/L2 (the ROOT argument of sandbox/lay; real path $work/laid-r2) is refused: ${link_of//"/L "/"/L2 "}; $others_rule: nothing was laid" ]; } ||
    fail "NRV_LAY_FRESH=1 through another account's link to a laid root: status $status, said \"$out\""
  [ "$(cat "$work/laid-r2/notes" 2>/dev/null)" = "the user's" ] || fail "NRV_LAY_FRESH=1 through another account's link: the laid root was emptied"

  # The compiler names the uid it runs as in the canary.
  build_of_nobody=$work/build-of-nobody
  mkdir "$build_of_nobody"
  chown 65534:65534 "$build_of_nobody"
  (cd "$build_of_nobody" && "${nobody_as[@]}" bash -c 'printf "#!/bin/sh\nid -u >> %s\n" "$2" > cc; chmod +x cc
    printf "CMAKE_CXX_COMPILER:FILEPATH=%s\n" "$1/cc" > CMakeCache.txt' cc "$build_of_nobody" "$work/nobody-cc-ran")
  mkdir -p "$work/cache-cmake"
  printf '#!/bin/bash\n[ "$1" = -S ] || exit 0\ncc=$(sed -n "s/^CMAKE_CXX_COMPILER:FILEPATH=//p" "$4/CMakeCache.txt" 2>/dev/null)\n[ -z "$cc" ] || "$cc"\n' \
    > "$work/cache-cmake/cmake"
  chmod +x "$work/cache-cmake/cmake"
  run_served "$ended_tree" PATH="$work/cache-cmake:$PATH" NRV_SANDBOX_ROOT="$work/b-root" NRV_BUILD_DIR="$build_of_nobody"
  { [ "$served_status" -eq 22 ] &&
    [ "$REPLY" = "the build folder $build_of_nobody (NRV_BUILD_DIR) is refused: $build_of_nobody is user nobody's (65534); $folder_rule: NRV_BUILD_DIR=DIR $ended_tree/scripts/run-sandbox [PORT]" ]; } ||
    fail "NRV_BUILD_DIR of another account's, its compiler in CMakeCache.txt: status $served_status, said \"$REPLY\""
  [ ! -e "$work/nobody-cc-ran" ] || fail "NRV_BUILD_DIR of another account's: its compiler ran as uid $(cat "$work/nobody-cc-ran")"

  printf 'canary\n' > "$work/race-canary"
  mkdir -p "$work/race-cmake"
  printf '#!/bin/bash\n[ -z "${CMAKE_HOOK:-}" ] || "$CMAKE_HOOK" || true\n' > "$work/race-cmake/cmake"
  printf '#!/bin/bash\ncd "%s" && exec setpriv --reuid=65534 --regid=65534 --clear-groups ln -s "%s" N 2>/dev/null\n' \
    "$sticky" "$work/roots-folder" > "$work/race-cmake/link-it"
  printf '#!/bin/bash\ncd "%s" && setpriv --reuid=65534 --regid=65534 --clear-groups ln -sfn "%s" agent.pid 2>/dev/null\ncd "%s" && exec setpriv --reuid=65534 --regid=65534 --clear-groups bash -c %q 2>/dev/null\n' \
    "$work/nobody-own" "$work/race-canary" "$sticky" "rm -f N; ln -sfn '$work/nobody-own' N; true" \
    > "$work/race-cmake/repoint-it"
  chmod +x "$work/race-cmake/"*
  run_served "$ended_tree" PATH="$work/race-cmake:$PATH" NRV_SANDBOX_ROOT="$sticky/N" \
    CMAKE_HOOK="$work/race-cmake/link-it" CLIENT_HOOK="$work/race-cmake/repoint-it"
  { [ "$served_status" -eq 0 ] && [ -d "$sticky/N" ] && [ ! -L "$sticky/N" ] && [ -n "$served_daemon" ] &&
    [ "$(cat "$sticky/N/agent.pid" 2>/dev/null)" = "$served_daemon" ]; } ||
    fail "a free root made a link during run-sandbox: status $served_status, $(ls -ld "$sticky/N"), said \"$REPLY\""
  [ "$(cat "$work/race-canary")" = canary ] || fail "a free root made a link during run-sandbox: root's file behind it now holds \"$(cat "$work/race-canary")\""
  [ -z "$(ls -A "$work/roots-folder")" ] || fail "a free root made a link during run-sandbox: laid into $work/roots-folder"
  [ -z "$served_daemon" ] || stop_stand_in "$served_daemon"
fi

# ---- Every program the scripts run from a folder they are given or find, judged before it runs. ----
# sandbox/root.sh's nrv_program_judge, by the file rule: the program's owner the caller or root, no other
# account able to write it by its mode or its ACL, nor a folder above it, links on its way by the link
# rule. Each program is a stand-in that notes any run of it (its uid and arguments) in a canary.
program_rule=${folder_rule/#it and each folder/a program and each folder}
# plant_program PATH: the stand-in at PATH (its folder made).
plant_program() {
  mkdir -p "${1%/*}"
  printf '#!/bin/sh\necho "$(id -u) $0 $*" >> %s\n' "$work/program-canary" > "$1"
  chmod 0755 "$1"
}
# spoil PATH HOW: makes the program at PATH one another account could change (mode: every account may
# write it; acl: an ACL entry of user 65534's; nobody: user 65534's), its reason in REPLY; false where
# that cannot be made here (said).
spoil() {
  case $2 in
    mode) open_up 0777 "$1" || { fail "$3: not opened"; return 1; }
          REPLY="$1 may be written by every user (mode 777, $my_owner)" ;;
    acl) closed_above "$1" || { fail "$3: $REPLY"; return 1; }
         setfacl -m u:65534:rwx "$1" 2> /dev/null || { echo "SKIP $3: no setfacl, or no ACLs in $work"; return 1; }
         REPLY="$1 may be written by user nobody (65534) through its ACL entry user:nobody:rwx ($my_owner)" ;;
    nobody) [ "$EUID" = 0 ] || { echo "SKIP $3: a program of user 65534's needs root"; return 1; }
            chown 65534:65534 "$1"; REPLY="$1 is user nobody's (65534)" ;;
  esac
}
# lay_tree_parts TREE: the TLS part of sandbox/lay in TREE (made by make_tree), its only part.
lay_tree_parts() {
  mkdir -p "$1/sandbox/lay.d"
  cp "$src/sandbox/lay.d/40-tls.sh" "$1/sandbox/lay.d/"
  cp "$src/sandbox/part-errors.sh" "$1/sandbox/"
}
# sandbox/lay judges the teska_tool its TLS part runs (NRV_BIN_DIR's, else the clone's build/bin, else a
# build-*/bin of the clone) before anything is made, and the part judges it again as it runs it alone: a
# tree holding lay.d/40-tls.sh alone, laid with NRV_LAY_ONLY=40-tls.sh.
lay_tool_cases=(
  # where the teska_tool lies (bin: NRV_BIN_DIR=$work/tool-bin; build, build-x: under the tree)|how another account could change it|run (lay, or part: 40-tls.sh alone)
  "bin|mode|lay"
  "bin|acl|lay"
  "bin|nobody|lay"
  "build|mode|lay"
  "build-x|mode|lay"
  "bin|mode|part"
)
n=0
for c in "${lay_tool_cases[@]}"; do
  IFS='|' read -r where how run <<< "$c"
  n=$((n + 1))
  row="a teska_tool in $where that another account could change ($how), $run"
  t=$work/tool-tree-$n
  make_tree "$t"
  lay_tree_parts "$t"
  env=(--unset=NRV_BIN_DIR)
  case $where in
    bin) tool=$work/tool-bin-$n/teska_tool by=NRV_BIN_DIR
         env=(NRV_BIN_DIR="$work/tool-bin-$n") ;;
    build) tool=$t/build/bin/teska_tool by="the clone's build/bin" ;;
    *) tool=$t/$where/bin/teska_tool by="a build folder of the clone" ;;
  esac
  plant_program "$tool"
  spoil "$tool" "$how" "$row" || continue
  why=$REPLY
  rm -f "$work/program-canary"
  if [ "$run" = lay ]; then
    out=$(env "${env[@]}" NRV_LAY_ONLY=40-tls.sh "$t/sandbox/lay" "$work/tool-root-$n" 7470 2>&1)
    status=$?
    says="lay: the teska_tool $tool ($by) is refused: $why; $program_rule: nothing was laid"
    want_status=22
    [ ! -e "$work/tool-root-$n" ] || fail "$row: the root was made"
  else
    mkdir -p "$work/tool-root-$n"
    out=$(env "${env[@]}" ROOT="$work/tool-root-$n" SANDBOX="$t/sandbox" bash "$t/sandbox/lay.d/40-tls.sh" 2>&1)
    status=$?
    says="40-tls.sh: the teska_tool $tool ($by) is refused: $why; $program_rule"
    want_status=1
  fi
  { [ "$status" -eq "$want_status" ] && [ "$out" = "$says" ]; } || fail "$row: status $status, said \"$out\""
  [ ! -e "$work/program-canary" ] || fail "$row: it ran: $(cat "$work/program-canary")"
done
# One that is missing, or a dangling link in its place, is said to be missing, with what to build, by
# the part that would run it (lay goes on: a root laid again, or copied from a template, runs none).
t=$work/tool-tree-missing
make_tree "$t"
lay_tree_parts "$t"
mkdir -p "$work/tool-bin-missing" "$work/tool-bin-dangling"
ln -s "$work/tool-none" "$work/tool-bin-dangling/teska_tool"
build_tool="build it (cmake --build build --target teska_tool), or set NRV_BIN_DIR to the folder that holds it"
missing_cases=(
  # NRV_BIN_DIR|what 40-tls.sh says
  "$work/tool-bin-missing|40-tls.sh: no teska_tool at $work/tool-bin-missing/teska_tool, $t/build/bin/teska_tool, $t/build-*/bin/teska_tool: $build_tool"
  "$work/tool-bin-dangling|40-tls.sh: $work/tool-bin-dangling/teska_tool is a link to $work/tool-none, which is missing (NRV_BIN_DIR): $build_tool"
)
for c in "${missing_cases[@]}"; do
  IFS='|' read -r bin says <<< "$c"
  rm -rf "$work/tool-root-missing"
  out=$(NRV_BIN_DIR=$bin NRV_LAY_ONLY=40-tls.sh "$t/sandbox/lay" "$work/tool-root-missing" 7470 2>&1)
  status=$?
  { [ "$status" -eq 1 ] &&
    [ "$out" = "lay: lay.d/40-tls.sh failed (exit status 1) laying $work/tool-root-missing; what it said:"$'\n'"$says" ]; } ||
    fail "a teska_tool missing from $bin: status $status, said \"$out\""
done

# run-sandbox judges the agent, its client and the teska_tool of the build folder's bin once built,
# before anything is stopped or laid: the tree whose build/bin is the stand-in agent's, a copy of it in
# a build folder of its own per row, one program there spoilt, missing, or a dangling link.
run_program_cases=(
  # the program|how (mode, acl, nobody: another account could change it; missing; dangling)
  "norvane_agent|mode"
  "nrv_mgmt_client|mode"
  "nrv_mgmt_client|acl"
  "teska_tool|mode"
  "teska_tool|nobody"
  "norvane_agent|missing"
  "teska_tool|dangling"
)
n=0
for c in "${run_program_cases[@]}"; do
  IFS='|' read -r program how <<< "$c"
  n=$((n + 1))
  row="run-sandbox, its $program $how"
  build=$work/run-build-$n
  mkdir -p "$build"
  cp -a "$ended_tree/build/bin" "$build/"
  rm -f "$build/bin/teska_tool"
  plant_program "$build/bin/teska_tool"
  p=$build/bin/$program
  case $how in
    missing) rm -f "$p"; why="the program $p is missing, and is not run: nothing was stopped or laid; build it: cmake --build $build --target $program" ;;
    dangling) rm -f "$p"; ln -s "$work/none" "$p"
              why="the program $p is a link to $work/none, which is missing, and is not run: nothing was stopped or laid; build it: cmake --build $build --target $program" ;;
    *) spoil "$p" "$how" "$row" || continue
       why="the program $p could be changed by another account ($REPLY), and is not run; $program_rule: nothing was stopped or laid; name a build folder that only this account and root can change: NRV_BUILD_DIR=DIR $ended_tree/scripts/run-sandbox [PORT]" ;;
  esac
  rm -f "$work/program-canary"
  run_served "$ended_tree" PATH="$work/no-cmake:$PATH" NRV_SANDBOX_ROOT="$work/run-root-$n" NRV_BUILD_DIR="$build"
  { [ "$served_status" -eq 1 ] && [ "$REPLY" = "$why" ] && [ -z "$served_daemon" ] && [ ! -e "$work/run-root-$n" ]; } ||
    fail "$row: status $served_status, daemon ${served_daemon:-none}, said \"$REPLY\""
  [ ! -e "$work/program-canary" ] || fail "$row: it ran: $(cat "$work/program-canary")"
  [ -z "$served_daemon" ] || stop_stand_in "$served_daemon"
done

# The stop line run-sandbox prints serves as pasted, from any folder, NRV_BUILD_DIR unset: with a build
# folder outside the clone (NRV_BUILD_DIR), it stops the agent and releases the root by that build's
# teska_tool, not by the clone's.
stop_build=$work/stop-line-build
mkdir -p "$stop_build"
cp -a "$ended_tree/build/bin" "$stop_build/"
rm -f "$stop_build/bin/teska_tool"
plant_program "$stop_build/bin/teska_tool"
run_served "$ended_tree" PATH="$work/no-cmake:$PATH" NRV_SANDBOX_ROOT="$work/stop-line-root" NRV_BUILD_DIR="$stop_build"
stop_line=$(printf '%s\n' "$REPLY" | sed -n '/^Stop it:$/{n;p;}')
stop_line=${stop_line%%      (or: kill*}
rm -f "$work/program-canary"
out=$(cd "$work/caller" && unset NRV_BUILD_DIR && eval "$stop_line" 2>&1)
status=$?
{ [ "$served_status" -eq 0 ] && [ -n "$served_daemon" ] && [ "$status" -eq 0 ] &&
  [ "$out" = "stopped agent ($served_daemon) in $work/stop-line-root" ] &&
  grep -qxF "$EUID $stop_build/bin/teska_tool release $work/stop-line-root" "$work/program-canary"; } ||
  fail "the stop line run-sandbox prints for a build folder outside the clone: run-sandbox status $served_status, said \"$REPLY\", its line \"$stop_line\"; it ended $status, said \"$out\", ran \"$(cat "$work/program-canary" 2>/dev/null)\""
[ -z "$served_daemon" ] || ! running "$served_daemon" || fail "the stop line run-sandbox prints: its agent $served_daemon runs on"
[ -z "$served_daemon" ] || stop_stand_in "$served_daemon"

# scripts/tsan-agent-stop judges what it runs from build-tsan/bin once built (cmake does nothing here),
# before anything is killed or laid.
t=$work/tsan-tree
make_tree "$t"
for program in norvane_agent nrv_mgmt_client teska_tool; do plant_program "$t/build-tsan/bin/$program"; done
open_up 0777 "$t/build-tsan/bin/nrv_mgmt_client" || fail "tsan-agent-stop, its client every account may write: not opened"
rm -f "$work/program-canary"
out=$(PATH="$work/no-cmake:$PATH" "$t/scripts/tsan-agent-stop" 7470 2>&1)
status=$?
{ [ "$status" -eq 1 ] &&
  [ "$out" = "the program $t/build-tsan/bin/nrv_mgmt_client could be changed by another account ($t/build-tsan/bin/nrv_mgmt_client may be written by every user (mode 777, $my_owner)), and is not run; $program_rule: nothing was killed or laid" ]; } ||
  fail "tsan-agent-stop, its client every account may write: status $status, said \"$out\""
[ ! -e "$work/program-canary" ] || fail "tsan-agent-stop, its client every account may write: a program ran: $(cat "$work/program-canary")"
[ ! -e "$t/build-tsan/agent-stop" ] || fail "tsan-agent-stop, its client every account may write: its root was laid"

# scripts/tsan-agent-stop takes only this account's agents of its root for its own (another account's of
# that root, as root user 65534's, leading a session of its own and started first, is neither killed nor
# taken for the daemon), and releases the root's key-store objects on every way out: after a run, after
# a refused start, and before the root is laid anew (those an earlier run left, which the next start
# would refuse as an earlier folder's). A tree in a folder only this account may pass, whose cmake does
# nothing, whose lay makes the root's folders, whose client answers, and whose agent is a stand-in: a
# launcher that starts the daemon (itself, leading a session) and returns once the daemon has made the
# root's objects, refusing a root whose keys hold objects already; the teska_tool is the real one. With
# no load client the load gets no answer: status 1, said.
# ($own, this account's alone, made above.)
t2=$own/tsan-tree
make_tree "$t2"
printf '#!/bin/bash\nmkdir -p "$1/client" "$1/var/log/oam/uvo/run"\n' > "$t2/sandbox/lay"
mkdir -p "$t2/build-tsan/bin"
printf '#!/bin/sh\necho "status=0 length=0"\n' > "$t2/build-tsan/bin/nrv_mgmt_client"
ln -s "$teska_tool" "$t2/build-tsan/bin/teska_tool"
cat > "$t2/build-tsan/bin/norvane_agent" <<'SH'
#!/bin/bash
real=$(realpath "$NORVANE_ROOT")
if [ "${1:-}" != --daemon ]; then
  [ -z "$(python3 "$ROOT_OBJECTS_PY" left "$real")" ] || { echo "stand-in agent: refused: objects at the keys of $real" >&2; exit 1; }
  if [ -n "${REFUSE:-}" ]; then python3 "$ROOT_OBJECTS_PY" make "$real"; exit 1; fi
  exec {ready}<> "$TSAN_READY"
  setsid "$0" --daemon < /dev/null > /dev/null 2>&1 &
  read -r -t 60 -u "$ready" _
  exit
fi
python3 "$ROOT_OBJECTS_PY" make "$real" && echo ready > "$TSAN_READY"
read -r _ <> "$TSAN_NEVER"
SH
chmod +x "$t2/sandbox/lay" "$t2/build-tsan/bin/"*
mkfifo "$own/tsan-ready"
t2_root=$t2/build-tsan/agent-stop/root
mkdir -p "$t2_root"
ipc_roots+=("$t2_root")
tsan_other=
if [ "$(id -u)" = 0 ]; then
  "${as_nobody[@]}" setsid env NORVANE_ROOT="$t2_root" READY="$sweeper/ready" NEVER="$sweeper/never" \
    "$sweeper/norvane_agent" "$sweeper/stand-in-agent.sh" &
  tsan_other=$!
  keep_stand_in "$tsan_other"
  read -r -t 60 -u "$nobody_ready" _ || fail "tsan-agent-stop: user 65534's stand-in agent did not start"
fi
# This account's process started with that root, named norvane_agent and a line feed (a copy of bash of
# that name), leading a session of its own: no agent of it, neither killed nor taken for the daemon (its
# name read by line passed for norvane_agent).
cp "$(realpath "$(command -v bash)")" "$own/norvane_agent"$'\n'x
setsid env NORVANE_ROOT="$t2_root" READY="$work/ready" NEVER="$work/never" "$own/norvane_agent"$'\n'x \
  "$work/bin/stand-in-agent.sh" &
tsan_named=$!
keep_stand_in "$tsan_named"
read -r -t 60 -u "$ready" _ || fail "tsan-agent-stop: the process named with a line feed did not start"
# An earlier run's objects, left at the root's keys.
root_objects make "$t2_root"
# run_tsan_stop [VAR=value...]: the tree's tsan-agent-stop on a port it picks, again on another where one
# it needs is taken; its status in REPLY, what it said in $own/tsan-out.
run_tsan_stop() {
  local port
  for _ in 1 2 3 4 5; do
    random_sandbox_port
    port=$REPLY
    env PATH="$work/no-cmake:$PATH" ROOT_OBJECTS_PY="$src/tests/support/root_objects.py" \
      TSAN_READY="$own/tsan-ready" TSAN_NEVER="$work/never" NRV_LOAD_CLIENTS=0 NRV_LOAD_SECONDS=0 "$@" \
      "$t2/scripts/tsan-agent-stop" "$port" > "$own/tsan-out" 2>&1 < /dev/null
    REPLY=$?
    grep -q "^port [0-9]* is already in use" "$own/tsan-out" || return 0
  done
}
run_tsan_stop
out=$(cat "$own/tsan-out")
daemon=$(sed -n 's/^agent \([0-9]*\) answers after .*/\1/p' <<< "$out")
{ [ "$REPLY" -eq 1 ] && [ -n "$daemon" ] && [[ $out == *"agent $daemon ended "*" s after SIGTERM"* ]] &&
  [[ $out == *"the load got no answer"* ]] && [[ $out == *"ThreadSanitizer: no report"* ]]; } ||
  fail "tsan-agent-stop: status $REPLY, said \"$out\""
left=$(root_objects left "$t2_root")
[ -z "$left" ] || fail "tsan-agent-stop: its root's key-store objects stay after its run: $left"
if [ -n "$tsan_other" ]; then
  [ "$daemon" != "$tsan_other" ] || fail "tsan-agent-stop took user 65534's agent $tsan_other for its daemon"
  running "$tsan_other" || fail "tsan-agent-stop: user 65534's agent $tsan_other of its root was killed: $out"
fi
[ "$daemon" != "$tsan_named" ] || fail "tsan-agent-stop took a process named \$'norvane_agent\\nx' ($tsan_named) for its daemon"
running "$tsan_named" || fail "tsan-agent-stop: a process of its root named \$'norvane_agent\\nx' ($tsan_named) was killed: $out"
stop_stand_in "$tsan_named"
run_tsan_stop REFUSE=1
out=$(cat "$own/tsan-out")
{ [ "$REPLY" -eq 1 ] && [[ $out == "the agent did not start; "* ]]; } ||
  fail "tsan-agent-stop, a refused start: status $REPLY, said \"$out\""
left=$(root_objects left "$t2_root")
[ -z "$left" ] || fail "tsan-agent-stop: its root's key-store objects stay after a refused start: $left"
[ -z "$tsan_other" ] || { running "$tsan_other" || fail "tsan-agent-stop, a refused start: user 65534's agent was killed"; }
[ -z "$tsan_other" ] || stop_stand_in "$tsan_other"

# stop-sandbox releases a root's objects with the build folder's teska_tool only when the way to it
# passes the link rule too: build/bin/teska_tool a link to a link of user 65534's in a sticky folder
# all may write, which leads to a stand-in of root's (judged by its real path alone, it ran).
if [ "$EUID" != 0 ]; then
  echo "SKIP stop-sandbox, its teska_tool through another account's link: it needs root, for user 65534 to make it"
else
  mkdir -p "$work/link-build/bin" "$work/link-sticky"
  mark_root "$work/link-root"
  open_up 1777 "$work/link-sticky" || fail "stop-sandbox, its teska_tool through another account's link: no sticky folder"
  plant_program "$work/link-tool/teska_tool"
  (cd "$work/link-sticky" && "${nobody_as[@]}" ln -s "$work/link-tool/teska_tool" T)
  ln -s "$work/link-sticky/T" "$work/link-build/bin/teska_tool"
  rm -f "$work/program-canary"
  # (What it says after its first line hangs on the segments root has on this machine.)
  out=$(NRV_BUILD_DIR=$work/link-build "$src/scripts/stop-sandbox" "$work/link-root" 2>&1)
  [ "${out%%$'\n'*}" = "no agent running in $work/link-root" ] ||
    fail "stop-sandbox, its teska_tool through another account's link: said \"$out\""
  [ ! -e "$work/program-canary" ] || fail "stop-sandbox, its teska_tool through another account's link: it ran: $(cat "$work/program-canary")"
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "sandbox_scripts: all cases passed"
