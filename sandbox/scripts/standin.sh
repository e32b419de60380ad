#!/bin/bash
# Stand-in for the product's scripts in a sandbox root.
#
# Every product script path listed in sandbox/scripts/standins.list is installed (by
# sandbox/lay.d/20-scripts.sh) as a link to one copy of this file, with @ROOT@ set to the sandbox root.
# To stand in for one more script, add its product path as a line to standins.list and lay again.
#
# Each call appends one line to ROOT/calls:
#     <script name> [arg1] [arg2] ...            (line feeds in an argument written as \n)
# followed by " stdin=***" when the call carries a secret on standard input: ROOT/secret_stdin lines
# "<script name> <glob over the arguments>" name such calls; the secret line is read, never recorded.
# A secret argument is recorded as [***]: ROOT/secret_args lines "<script name> <glob over the
# arguments> <argument number>" name it (numbers from 1).
#
# The answer is the last line of ROOT/replies that matches the call:
#     <script name> <glob over the arguments joined by blanks> <reply line>
# e.g. "norvane_agent_handle.sh alarm?add* result=0;value=ok;". A reply line starting "exit=N " ends the
# script with exit code N after printing the rest; one starting "sleep=S " (seconds, fractions allowed)
# waits that long before answering with the rest (both may stand together, sleep first). Without a matching line a script with a built-in
# action (below) does it and answers; any other answers "result=0;value=" and a line feed, the product's
# plain echo of an empty value. A component script (dr_*.sh) answers "running" to its status action.
ROOT='@ROOT@'
name=${0##*/}
args="$*"

secret_arg=0
if [ -r "$ROOT/secret_args" ]; then
  while read -r s pattern n; do
    # shellcheck disable=SC2053
    [[ $s == "$name" && $args == $pattern ]] && secret_arg=$n
  done < "$ROOT/secret_args"
fi

record="$name"
i=0
for a in "$@"; do
  i=$((i + 1))
  if [ "$i" = "$secret_arg" ]; then
    record+=" [***]"
  else
    record+=" [${a//$'\n'/\\n}]"
  fi
done

if [ -r "$ROOT/secret_stdin" ]; then
  while read -r s pattern; do
    # shellcheck disable=SC2053
    if [[ $s == "$name" && $args == $pattern ]]; then
      IFS= read -r _secret
      unset _secret
      record+=" stdin=***"
      break
    fi
  done < "$ROOT/secret_stdin"
fi
printf '%s\n' "$record" >> "$ROOT/calls"

reply=
if [ -r "$ROOT/replies" ]; then
  while read -r s pattern line; do
    # shellcheck disable=SC2053
    [[ $s == "$name" && $args == $pattern ]] && reply=$line
  done < "$ROOT/replies"
fi

answer() {
  local code=0 text=$1
  if [[ $text =~ ^sleep=([0-9]+(\.[0-9]+)?)\ (.*)$ ]]; then
    sleep "${BASH_REMATCH[1]}"
    text=${BASH_REMATCH[3]}
  fi
  if [[ $text =~ ^exit=([0-9]+)\ (.*)$ ]]; then
    code=${BASH_REMATCH[1]}
    text=${BASH_REMATCH[2]}
  fi
  printf '%s\n' "$text"
  exit "$code"
}

[ -n "$reply" ] && answer "$reply"

# Built-in actions: what a later step of the agent relies on actually happening, kept inside the root.
inside_root() {
  [[ $1 == "$ROOT"/* && $1 != *..* ]]
}

# The ZooKeeper slot file's ESN line, appended as the product script does.
if [ "$name $1" = "norvane_agent_handle.sh write_zk_esn" ]; then
  printf 'zk_esn=%s\n' "$3" >> "$ROOT/opt/kelvane/agent/conf/zk_slot_info" || answer "result=1;value=write failed;"
  answer "result=0;value=ok;"
fi

case "$name" in
  agent_operate_sys.sh)
    op=$1 f1=$2 f2=$3
    inside_root "$f1" || answer "result=1;value=path outside sandbox;"
    case "$op" in
      mv_file|cp_file) inside_root "$f2" || answer "result=1;value=path outside sandbox;" ;;
    esac
    case "$op" in
      mv_file) mv -f -- "$f1" "$f2" 2>/dev/null || answer "result=1;value=mv failed;" ;;
      cp_file) cp -f -- "$f1" "$f2" 2>/dev/null || answer "result=1;value=cp failed;" ;;
      rm_file) rm -f -- "$f1" ;;
      create_dir) mkdir -p -- "$f1" || answer "result=1;value=mkdir failed;" ;;
      create_fifo) [ -p "$f1" ] || mkfifo -- "$f1" || answer "result=1;value=mkfifo failed;" ;;
      chmod_file|chown_file|modify_nubix_release) ;;
      *) answer "result=1;value=unknown operation;" ;;
    esac
    ;;
  dr_*.sh)
    # A component's status action: its processes run unless a reply says otherwise.
    [ "$1" = status ] && answer "result=0;value=running;"
    ;;
  norvane_agent_handle_monitor_process.sh)
    # The supervised names as the monitored-process file holds them, each followed by '@'.
    if [ "$1 $2" = "monitor_process query_process_name" ]; then
      names=
      file=$ROOT/opt/kelvane/agent/conf/agentMonitor
      if [ -r "$file" ]; then
        while IFS= read -r l; do
          [[ $l == process_name=* ]] && names+="${l#process_name=}@"
        done < "$file"
      fi
      # An empty value needs the plain form without ";" to read as a reply.
      [ -n "$names" ] && answer "result=0;value=$names;"
      answer "result=0;value="
    fi
    ;;
esac
printf 'result=0;value=\n'
