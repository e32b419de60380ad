# shellcheck shell=bash
# The processes a test script starts and kills at its end (sourced; bash). Each is kept with its start
# time, and killed only while its pid still names that process: the pid of one that has ended goes to
# another process soon on a busy machine (pids wrap within seconds there), and a kill by the bare pid
# at the end took whatever held it then, another run's agent or test program among them.
#   keep_stand_in PID   kills PID at the end, if it is still that process
#   stop_stand_in PID   kills PID now, if it is still the process kept under it, and waits for its end
#                       where it is this shell's child (a lock it holds is free then: a kill returns
#                       before the process has ended, and the next holder started at once met it)
#   kill_stand_ins      kills every kept process that still runs (an EXIT trap's)
#   running PID         true while PID runs (a zombie has ended)
#   kept_open FILE [FD [PID...]]
#                       the processes but this shell (and the PIDs) that hold FILE open, in kept
#   gone_reader         the write end of a pipe whose reader has ended (a `| true` gone by), in the
#                       descriptor gone_fd: a write there fails, or ends its writer by SIGPIPE
stand_ins=()
# (nrv_test_proc_start: a process's start time.)
. "${BASH_SOURCE[0]%/*}/../../scripts/test-run-env"

# (The callers' REPLY is theirs: these leave it alone.)
# The start time of process $1 (nrv_test_proc_start) in stand_in_started; empty once it is gone.
stand_in_started=
stand_in_start_time() {
  local REPLY
  nrv_test_proc_start "$1"
  stand_in_started=$REPLY
}

keep_stand_in() {
  stand_in_start_time "$1"
  [ -z "$stand_in_started" ] || stand_ins+=("$1:$stand_in_started")
}

# stand_in_kill ENTRY: the kill of one kept "PID:START".
stand_in_kill() {
  stand_in_start_time "${1%%:*}"
  [ -n "$stand_in_started" ] && [ "$stand_in_started" = "${1#*:}" ] && kill -KILL "${1%%:*}" 2>/dev/null
}

stop_stand_in() {
  local entry
  for entry in "${stand_ins[@]}"; do
    [ "${entry%%:*}" != "$1" ] || { stand_in_kill "$entry" && wait "$1" 2>/dev/null; }
  done
  return 0
}

kill_stand_ins() {
  local entry
  for entry in "${stand_ins[@]}"; do stand_in_kill "$entry"; done
  return 0
}

running() {
  local stat=
  { IFS= read -r -d '' stat < "/proc/$1/stat"; } 2>/dev/null
  stat=${stat##*) }
  [ -n "$stat" ] && [ "${stat:0:1}" != Z ]
}

# kept_open FILE [FD [PID...]]: the processes but this shell and the PIDs that hold FILE open (a lock
# file: whoever holds its descriptor keeps the lock, or waits to take it), "PID (NAME)" blank-separated,
# in kept; this shell's descriptor FD, if given (empty: none), is not passed to the search. (find opens
# FILE itself, to compare with.)
kept_open() {
  local fd=${2:-} p found finder name skip=" ${*:3} "
  kept=
  exec {found}< <([ -z "$fd" ] || exec {fd}<&-
                  exec find -L /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -samefile "$1" -print0 2>/dev/null)
  finder=$!
  while IFS= read -r -d '' -u "$found" p; do
    p=${p#/proc/}
    p=${p%%/*}
    [ "$p" != $$ ] && [ "$p" != "$finder" ] && [[ $skip != *" $p "* ]] || continue
    # (One that has ended since keeps nothing.)
    name=$(cat "/proc/$p/comm" 2>/dev/null) || continue
    [[ " $kept" == *" $p ("* ]] || kept+="$p ($name) "
  done
  exec {found}<&-
  kept=${kept% }
}

gone_reader() {
  exec {gone_fd}> >(exec true)
  wait "$!"
}
