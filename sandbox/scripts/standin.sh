#!/bin/bash
# Stand-in for the product's scripts in a sandbox root.
#
# Every product script path listed in sandbox/scripts/standins.list is installed (by
# sandbox/lay.d/20-scripts.sh) as a relative link to one copy of this file, ROOT/.standin/standin.sh.
# To stand in for one more script, add its product path as a line to standins.list and lay again.
#
# ROOT is the root the stand-in runs in, never the path it was laid at (a root reached through a bind
# mount, or moved after it was laid, keeps its calls inside it): NORVANE_ROOT, which the agent and
# sorrelin give every script they run (their root's real path); without it (a script run by hand), the
# root whose copy the script leads to, through its link. A NORVANE_ROOT that is not an absolute path of
# the root the stand-in lies in is refused: nothing is recorded, and the answer is "result=1".
#
# Each call appends one line to ROOT/calls:
#     <script name> [arg1] [arg2] ...            (line feeds in an argument written as \n)
# followed by " stdin=***" when the call carries a secret on standard input: one whose last argument is
# value_on_stdin (docs/scripts.md), or one that a ROOT/secret_stdin line "<script name> <glob over the
# arguments>" names; the secret line is read, never recorded.
# A secret argument is recorded as [***]: ROOT/secret_args lines "<script name> <glob over the
# arguments> <argument number>" name it (numbers from 1). Without such a line the names tell: a
# NAME=VALUE argument whose name says it holds a secret is recorded [NAME=***], and a non-empty argument
# after such a name standing alone (from the second argument on: the first is the script's action)
# [***]. The names are the agent's (libs/secretmask): containing passw, pwd, passphrase, secret, token
# or credential, beginning with kms_, iam_, wqv_ or tesk_, or a key after a word of key material
# (private_key, accessKey); any case.
#
# The answer is the last line of ROOT/replies that matches the call:
#     <script name> <glob over the arguments joined by blanks> <reply line>
# e.g. "norvane_agent_handle.sh alarm?add* result=0;value=ok;". A reply line starting "exit=N " ends the
# script with exit code N after printing the rest; one starting "sleep=S " (seconds, fractions allowed)
# waits that long before answering with the rest (both may stand together, sleep first). A reply line
# starting "call=N " answers only the script's Nth call (counted in ROOT/calls from 1), so successive
# calls can be answered differently; a later matching line still overrides an earlier one.
# Without a matching line a script with a built-in
# action (below) does it and answers; any other answers "result=0;value=" and a line feed, the product's
# plain echo of an empty value. A component script (dr_*.sh) answers "running" to its status action.
# Run as "sh <script>" (the agent does so for some scripts): the rest needs bash.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
# What it writes or makes in the root (calls, a folder an action asks for) is writable by none but its
# user, whatever umask its caller runs under (sorrelin and a hand run keep theirs): group and others
# lose the write bit, a stricter umask stays.
umask go-w
name=${0##*/}
# Builtins where NORVANE_ROOT names the root: a call of the agent costs no process start for it.
if [ "${NORVANE_ROOT+set}" = set ]; then
  # Taken by its real path, resolved once (a link on its way is never followed again): it must lead
  # to the root this stand-in lies in. (Builtins: the working folder is kept.)
  ROOT=$NORVANE_ROOT
  if [[ $ROOT == /* ]] && cd -P . 2>/dev/null; then
    here=$PWD
    ! cd -P -- "$ROOT" 2>/dev/null || ROOT=$PWD
    cd -- "$here" || exit 1
  fi
else
  ROOT=$(realpath -- "$0" 2>/dev/null)
  ROOT=${ROOT%/.standin/standin.sh}
fi
if [[ $ROOT != /* ]] || [ ! "$ROOT/.standin/standin.sh" -ef "$0" ]; then
  if [ "${NORVANE_ROOT+set}" = set ]; then
    printf '%s: NORVANE_ROOT %q is not an absolute path of the sandbox root this stand-in lies in: nothing recorded\n' \
      "$name" "$NORVANE_ROOT" >&2
  else
    printf '%s: %q leads to no stand-in of a sandbox root (ROOT/.standin/standin.sh): nothing recorded\n' "$name" "$0" >&2
  fi
  printf 'result=1;value=stand-in outside its root;\n'
  exit 1
fi
args="$*"

# ROOT/streams, once a test has made it, gets a line a call: "<script name> 0=T 1=T 2=T caller=PID NAME
# 0=T", each T where that descriptor of the script, then of its caller, leads ("closed": nowhere).
if [ -e "$ROOT/streams" ]; then
  fd_target() { readlink "/proc/$1/fd/$2" 2>/dev/null || echo closed; }
  printf '%s 0=%s 1=%s 2=%s caller=%s %s 0=%s\n' "$name" "$(fd_target $$ 0)" "$(fd_target $$ 1)" \
    "$(fd_target $$ 2)" "$PPID" "$(cat "/proc/$PPID/comm" 2>/dev/null)" "$(fd_target $PPID 0)" >> "$ROOT/streams"
fi

# True when $1 is a name (letters, digits, "_", ".", "-") that says it holds a secret.
secret_name() {
  local n=${1,,}
  while [[ $n == -* ]]; do n=${n#-}; done
  [[ $n =~ ^[a-z0-9_.-]+$ ]] || return 1
  [[ $n == *passw* || $n == *pwd* || $n == *passphrase* || $n == *secret* || $n == *token* ||
     $n == *credential* || $n == kms_* || $n == iam_* || $n == wqv_* || $n == tesk_* ]] && return 0
  [[ $n =~ (^|[^a-z])(private|access|api|master|root|work|session|shared|auth|sign|enc|encrypt|crypt|crypto|cipher|hmac|ssh)[_.-]*key$ ]]
}

secret_arg=0
if [ -r "$ROOT/secret_args" ]; then
  while read -r s pattern n; do
    # shellcheck disable=SC2053
    [[ $s == "$name" && $args == $pattern ]] && secret_arg=$n
  done < "$ROOT/secret_args"
fi

record="$name"
i=0
after_name=0
for a in "$@"; do
  i=$((i + 1))
  if [ "$i" = "$secret_arg" ] || { [ "$after_name" = 1 ] && [ -n "$a" ]; }; then
    record+=" [***]"
  elif [[ $a == ?*=* ]] && secret_name "${a%%=*}"; then
    record+=" [${a%%=*}=***]"
  else
    record+=" [${a//$'\n'/\\n}]"
  fi
  after_name=0
  [ "$i" -gt 1 ] && secret_name "$a" && after_name=1
done

on_stdin=0
[ "$#" -gt 0 ] && [ "${!#}" = value_on_stdin ] && on_stdin=1
if [ "$on_stdin" = 0 ] && [ -r "$ROOT/secret_stdin" ]; then
  while read -r s pattern; do
    # shellcheck disable=SC2053
    if [[ $s == "$name" && $args == $pattern ]]; then
      on_stdin=1
      break
    fi
  done < "$ROOT/secret_stdin"
fi
_secret=
if [ "$on_stdin" = 1 ]; then
  IFS= read -r _secret || true
  record+=" stdin=***"
fi
printf '%s\n' "$record" >> "$ROOT/calls"

# ROOT/secret_watch, once a test has written it, holds secrets, one a line. Each call then appends
# "<its calls line> | argv=N environ=N stdin=N" to ROOT/secret_seen: how many of them stand on the
# command line (which /proc shows every account) or in the environment of this script or of a process
# above it, and in the line it read on standard input.
if [ -s "$ROOT/secret_watch" ]; then
  mapfile -t _watch < "$ROOT/secret_watch"
  _argv= _env=
  _pid=$$
  while [[ $_pid =~ ^[0-9]+$ ]] && [ "$_pid" -gt 1 ]; do
    if mapfile -d "" -t _words 2>/dev/null < "/proc/$_pid/cmdline"; then _argv+=$'\n'"${_words[*]}"; fi
    if mapfile -d "" -t _words 2>/dev/null < "/proc/$_pid/environ"; then _env+=$'\n'"${_words[*]}"; fi
    _next=
    while IFS=$':\t ' read -r _k _v _; do
      [ "$_k" = PPid ] && { _next=$_v; break; }
    done 2>/dev/null < "/proc/$_pid/status"
    _pid=$_next
  done
  watched() {  # text: how many watched secrets it holds
    local n=0 w
    for w in "${_watch[@]}"; do [[ -n $w && $1 == *"$w"* ]] && n=$((n + 1)); done
    echo "$n"
  }
  printf '%s | argv=%s environ=%s stdin=%s\n' "$record" "$(watched "$_argv")" "$(watched "$_env")" \
    "$(watched "$_secret")" >> "$ROOT/secret_seen"
  unset _argv _env _words _watch
fi
unset _secret

# nth: this call's number among the script's calls (from 1), counted only for a reply that answers one
# call.
nth=
reply=
if [ -r "$ROOT/replies" ]; then
  while read -r s pattern line; do
    # shellcheck disable=SC2053
    [[ $s == "$name" && $args == $pattern ]] || continue
    if [[ $line =~ ^call=([0-9]+)\ (.*)$ ]]; then
      want=${BASH_REMATCH[1]} text=${BASH_REMATCH[2]}
      if [ -z "$nth" ]; then
        nth=0
        while read -r c _; do [[ $c == "$name" ]] && nth=$((nth + 1)); done < "$ROOT/calls"
      fi
      [ "$want" = "$nth" ] && reply=$text
    else
      reply=$line
    fi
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

# The node's TLS key password, enciphered, as the product's script gives it: read at each call from the
# agent's conf/ssl/uvo_ssl_password (mode 0600), of which no copy lies in a file another account may
# read (the reply table). Without the file, the plain empty answer.
if [ "$name $args" = "norvane_agent_handle.sh get_ssl_passwd" ] &&
   { IFS= read -r _value || [ -n "$_value" ]; } 2>/dev/null < "$ROOT/opt/kelvane/agent/conf/ssl/uvo_ssl_password"; then
  answer "result=0;value=$_value;"
fi

# Ini edits of the built-in actions: files of "[section]" and "key=value" lines. Builtins only: a
# process start costs more than the whole edit, and some calls edit a file a dozen times.
ini_lines() {  # file: its lines in the array lines; false when it is not a file
  lines=()
  [ -f "$1" ] || return 1
  mapfile -t lines < "$1"
}
ini_get() {  # file section key: the key's first value in the section, in REPLY
  local l in_s=0 lines
  REPLY=
  ini_lines "$1" || return 0
  for l in "${lines[@]}"; do
    if [[ $l == \[* ]]; then
      [[ $l == "[$2]" ]] && in_s=1 || in_s=0
    fi
    if ((in_s)) && [[ $l == "$3="* ]]; then
      REPLY=${l#"$3="}
      return 0
    fi
  done
}
ini_write() {  # file: the array out written over it, a line feed after each line
  if ((${#out[@]})); then printf '%s\n' "${out[@]}" > "$1"; else : > "$1"; fi
}
ini_drop_section() {  # file section: the section's header and lines go
  local l skip=0 lines out=()
  ini_lines "$1" || return 0
  for l in "${lines[@]}"; do
    if [[ $l == \[* ]]; then
      [[ $l == "[$2]" ]] && skip=1 || skip=0
    fi
    ((skip)) || out+=("$l")
  done
  ini_write "$1"
}
ini_drop_key() {  # file section key: every line of the key in the section goes
  local l in_s=0 lines out=()
  ini_lines "$1" || return 0
  for l in "${lines[@]}"; do
    if [[ $l == \[* ]]; then
      [[ $l == "[$2]" ]] && in_s=1 || in_s=0
    fi
    ((in_s)) && [[ $l == "$3="* ]] && continue
    out+=("$l")
  done
  ini_write "$1"
}
ini_set() {  # file section key value: an existing key's value
  local l in_s=0 lines out=()
  ini_lines "$1" || return 0
  for l in "${lines[@]}"; do
    if [[ $l == \[* ]]; then
      [[ $l == "[$2]" ]] && in_s=1 || in_s=0
    fi
    ((in_s)) && [[ $l == "$3="* ]] && l=$3=$4
    out+=("$l")
  done
  ini_write "$1"
}
list_without() {  # "@"-list item: the list without the item, in REPLY
  local out= x items
  IFS=@ read -r -a items <<< "$1"
  for x in "${items[@]}"; do [ -n "$x" ] && [ "$x" != "$2" ] && out+="${out:+@}$x"; done
  REPLY=$out
}
ini_list_add() {  # file section key item: added once, the key (and section) made when missing
  local v l lines out=() found=0
  [ -f "$1" ] || return 0
  ini_get "$1" "$2" "$3"
  v=$REPLY
  if [ -n "$v" ]; then
    [[ @$v@ == *@"$4"@* ]] || ini_set "$1" "$2" "$3" "$v@$4"
    return 0
  fi
  ini_lines "$1"
  for l in "${lines[@]}"; do
    out+=("$l")
    [[ $l == "[$2]" ]] && found=1 && out+=("$3=$4")
  done
  if ((found)); then
    ini_write "$1"
  else
    printf '\n[%s]\n%s=%s\n' "$2" "$3" "$4" >> "$1"
  fi
}
ini_list_remove() {  # file section key item: the key goes when its list empties
  ini_get "$1" "$2" "$3"
  list_without "$REPLY" "$4"
  if [ -n "$REPLY" ]; then ini_set "$1" "$2" "$3" "$REPLY"; else ini_drop_key "$1" "$2" "$3"; fi
}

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
  component_process_monitor.sh)
    # The file actions a restarted agent relies on: what they take out must stay out.
    info=$ROOT/opt/kelvane/agent/conf/componentConfig/component_cluster_info
    case "$1" in
      clear_process_cfg)
        inside_root "$2" || answer "result=1;value=path outside sandbox;"
        rm -f -- "$2"
        ;;
      clear_vol_cfg)  # type id file
        inside_root "$4" || answer "result=1;value=path outside sandbox;"
        ini_drop_section "$4" "$2_$3_zk"
        ini_list_remove "$4" global "$2_id_list" "$3"
        ;;
      clear_cfg_by_type)  # monitor-file process-type component-type id
        inside_root "$2" || answer "result=1;value=path outside sandbox;"
        ini_drop_section "$2" "$3_PROCESS"
        ;;
      clear_cluster_info)
        inside_root "$2" || answer "result=1;value=path outside sandbox;"
        ini_list_remove "$info" DEFAULT "$4_$5_process_type" "$3"
        ;;
      clear_one_process)  # monitor-file process-type para component-type id
        inside_root "$2" || answer "result=1;value=path outside sandbox;"
        f=$2 pt=$3 para=$4 sec=$3_PROCESS
        ini_get "$f" "$sec" "${pt}_num"
        num=${REPLY:-0}
        found=0
        for ((n = 1; n <= num; n++)); do
          if [ "$found" = 0 ]; then
            ini_get "$f" "$sec" "${pt}_${n}_para"
            [ "$REPLY" = "$para" ] && found=$n
          fi
        done
        if [ "$found" != 0 ]; then
          for ((n = found; n < num; n++)); do
            ini_get "$f" "$sec" "${pt}_$((n + 1))_para"
            ini_set "$f" "$sec" "${pt}_${n}_para" "$REPLY"
            ini_get "$f" "$sec" "${pt}_$((n + 1))_is_monitor"
            ini_set "$f" "$sec" "${pt}_${n}_is_monitor" "$REPLY"
          done
          ini_drop_key "$f" "$sec" "${pt}_${num}_para"
          ini_drop_key "$f" "$sec" "${pt}_${num}_is_monitor"
          ini_set "$f" "$sec" "${pt}_num" "$((num - 1))"
        fi
        ;;
      clear_component)  # id component-type
        ini_drop_key "$info" DEFAULT "$3_$2_process_type"
        ini_list_remove "$info" DEFAULT "$3_id_list" "$2"
        ;;
      clear_component_list)  # component-type
        ini_drop_key "$info" DEFAULT "$2_id_list"
        ini_list_remove "$info" DEFAULT component_list "$2"
        ;;
    esac
    ;;
  component_process_disk.sh)
    # The disk of a device name: a partition's suffix taken off (sdb1 -> sdb, nvme0n1p2 -> nvme0n1).
    if [ "$1" = get_disk ]; then
      d=$2
      if [[ $d == *nvme* ]]; then d=${d%p[0-9]*}; else d=${d%%[0-9]*}; fi
      answer "result=0;value=$d;"
    fi
    ;;
  norvane_agent_handle.sh)
    # The OSDs of the monitored-process file: the sum of the osd_<pool>_num keys of its OSD section.
    if [ "$1" = get_osd_num_in_monitor_file ]; then
      n=0 in_s=0
      ini_lines "$ROOT/opt/kelvane/agent/conf/agentMonitor"
      for l in "${lines[@]}"; do
        if [[ $l == \[* ]]; then
          [[ $l == "[OSD_PROCESS]" ]] && in_s=1 || in_s=0
        fi
        ((in_s)) && [[ $l =~ ^osd_[0-9]+_num=([0-9]+) ]] && n=$((n + 10#${BASH_REMATCH[1]}))
      done
      answer "result=0;value=$n;"
    fi
    # An attached volume's block device.
    [ "$1" = attach_volume ] && answer "result=0;value=/dev/sdz;"
    # Every pool asked for is normal.
    if [ "$1" = query_pool_status ]; then
      out="code=0"
      IFS=, read -r -a ids <<< "$3"
      for id in "${ids[@]}"; do out+="@id=$id@code=0@desc=normal"; done
      answer "result=0;value=$out;"
    fi
    ;;
  multi_pool_oper.sh)
    # The pool lists the agent reads back: own side (1) "osd_pool_list", opposite side (0)
    # "opposite_osd_pool_list" of the cluster information file.
    info=$ROOT/opt/kelvane/agent/conf/norvane_cluster_info
    case "$1" in
      add_storage_pool_info|rmv_storage_pool_info)
        pool=$2
        if [ "$1" = add_storage_pool_info ]; then side=$4; else side=$3; fi
        [[ $pool =~ ^[0-9]+$ ]] || answer "result=1;value=bad pool id;"
        if [ "$side" = 0 ]; then sec=OPPOSITE_NORVANE_CLUSTER_INFO key=opposite_osd_pool_list
        else sec=NORVANE_CLUSTER_INFO key=osd_pool_list; fi
        if [ "$1" = add_storage_pool_info ]; then ini_list_add "$info" "$sec" "$key" "$pool"
        else ini_list_remove "$info" "$sec" "$key" "$pool"; fi
        answer "result=0;value=ok;"
        ;;
    esac
    ;;
  comm_adapter.sh)
    # A component's service list ("id:addr:port,..."): tests give the fakes' through a reply line.
    [ "$1" = query_ip_list ] && answer "result=1;value=no service listed;"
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
