# Sourced by scripts/run-sandbox, scripts/stop-sandbox, sandbox/lay and scripts/test-run-env (bash): how
# a sandbox root's name is judged, and a clone's and a build folder's, and how the agent of a root is
# told.

# The characters besides the blank and the control characters that a root's real path may not hold: the
# set the programs that read NORVANE_ROOT compile in, read from its one line (builtins only: sandbox/lay
# sources this for every root it lays).
nrv_root_chars_file=${BASH_SOURCE[0]%/*}/../libs/rootpath/root_shell_chars.h
nrv_root_read_chars() {
  local line head='inline constexpr char kNrvRootShellChars[] = R"chars(' tail=')chars";'
  nrv_root_shell_chars=
  while IFS= read -r line; do
    if [[ $line == "$head"*"$tail" ]]; then
      nrv_root_shell_chars=${line:${#head}:${#line}-${#head}-${#tail}}
    fi
  done < "$nrv_root_chars_file"
  [ -n "$nrv_root_shell_chars" ]
}
if ! nrv_root_read_chars; then
  echo "${BASH_SOURCE[0]}: no set of refused characters in $nrv_root_chars_file" >&2
  exit 1
fi

# The mark of a laid root, a file at its top that the programs refuse a root without (nrv_root_mark):
# the name they compile in, read from its line.
nrv_root_mark_file=${BASH_SOURCE[0]%/*}/../libs/rootpath/root_mark.h
nrv_root_read_mark() {
  local line re='^inline constexpr char kNrvRootMark\[\] = "([.A-Za-z0-9_-]+)";$'
  nrv_root_mark=
  while IFS= read -r line; do
    [[ $line =~ $re ]] && nrv_root_mark=${BASH_REMATCH[1]}
  done < "$nrv_root_mark_file"
  [ -n "$nrv_root_mark" ]
}
if ! nrv_root_read_mark; then
  echo "${BASH_SOURCE[0]}: no kNrvRootMark in $nrv_root_mark_file" >&2
  exit 1
fi

# The longest real path of a root and the longest folder the agent's program may run from, in bytes:
# the limits the programs compile in, read from their lines (nrv_root_max_len, nrv_bin_dir_max_len).
nrv_root_limits_file=${BASH_SOURCE[0]%/*}/../libs/rootpath/root_limits.h
nrv_root_read_limits() {
  local line re='^inline constexpr size_t (kNrvRootMaxLen|kNrvBinDirMaxLen) = ([1-9][0-9]*);$'
  nrv_root_max_len= nrv_bin_dir_max_len=
  while IFS= read -r line; do
    [[ $line =~ $re ]] || continue
    case ${BASH_REMATCH[1]} in
      kNrvRootMaxLen) nrv_root_max_len=${BASH_REMATCH[2]} ;;
      kNrvBinDirMaxLen) nrv_bin_dir_max_len=${BASH_REMATCH[2]} ;;
    esac
  done < "$nrv_root_limits_file"
  [ -n "$nrv_root_max_len" ] && [ -n "$nrv_bin_dir_max_len" ]
}
if ! nrv_root_read_limits; then
  echo "${BASH_SOURCE[0]}: no kNrvRootMaxLen and kNrvBinDirMaxLen in $nrv_root_limits_file" >&2
  exit 1
fi

# lay_fresh_judge: exits 22 after one line unless NRV_LAY_FRESH is unset, empty or 1. Any other word
# would empty a laid root as 1 does (a "0" or "no" meant as "keep it" among them): judged as text
# before anything is stopped, removed or laid.
lay_fresh_judge() {
  case ${NRV_LAY_FRESH:-} in
    '' | 1) ;;
    *) echo "NRV_LAY_FRESH must be 1 (empty the laid root and lay it anew) or empty, not $(printf '%q' "$NRV_LAY_FRESH"): nothing was stopped, removed or laid" >&2
       exit 22 ;;
  esac
}

# byte_len TEXT: the length of TEXT in bytes, in REPLY (the limits count bytes; ${#...} counts the
# locale's characters: an "ø" is two bytes).
byte_len() {
  local LC_ALL=C
  REPLY=${#1}
}

# real_dir DIR: the real path of the folder DIR in REPLY, as it is (builtins only; $(pwd -P) would drop
# a trailing line feed of its name).
real_dir() {
  local here=$PWD CDPATH=
  cd -P -- "$1" && REPLY=$PWD && cd -- "$here"
}

# shown_path NAME REAL: NAME quoted for the shell, with REAL, the real path it leads to, after it where
# the two differ ("/tmp/l (real path /tmp/r)"), in REPLY.
shown_path() {
  local real
  printf -v REPLY '%q' "$1"
  [ "$2" = "$1" ] || { printf -v real '%q' "$2"; REPLY+=" (real path $real)"; }
}

# build_refused_char TEXT: true when TEXT, the real path of a source or build folder, holds a character
# CMake cannot configure a project under: a line feed (it cuts its paths there), a carriage return, a
# double quote or a semicolon (its list separator). Its name in REPLY.
build_refused_char() {
  case $1 in
    *$'\n'*) REPLY="a newline" ;;
    *$'\r'*) REPLY="a carriage return" ;;
    *'"'*) REPLY='a quote (")' ;;
    *';'*) REPLY="a semicolon (;)" ;;
    *) return 1 ;;
  esac
}

# root_not_folder PATH: true when no folder can be at PATH, a real path as `realpath -m` gives it (links
# followed, a dangling one to where it leads): PATH, or the nearest of its parents that exists, is
# something else than a folder. Says what, in REPLY ("is a regular file, not a folder", or "cannot be
# made: /x/f, on its path, is a regular file, not a folder").
root_not_folder() {
  local p=$1 what
  while [ ! -e "$p" ] && [ ! -L "$p" ] && [ "$p" != / ]; do
    p=${p%/*}
    [ -n "$p" ] || p=/
  done
  [ ! -d "$p" ] || return 1
  if [ -L "$p" ]; then what="a link that cannot be followed"
  elif [ -f "$p" ]; then what="a regular file"
  elif [ -p "$p" ]; then what="a FIFO"
  elif [ -S "$p" ]; then what="a socket"
  elif [ -c "$p" ]; then what="a character device"
  elif [ -b "$p" ]; then what="a block device"
  else what="something else"
  fi
  if [ "$p" = "$1" ]; then
    REPLY="is $what, not a folder"
  else
    REPLY="cannot be made: $p, on its path, is $what, not a folder"
  fi
  return 0
}

# root_refused_char TEXT: true when TEXT holds a byte that a word of the agent's command lines cannot
# hold (the agent joins its root into them, splits them at blanks and runs them through a shell): a
# blank, a control character or one of the set. The first one's name in REPLY, as the programs name it
# ("a blank", "a newline", "a shell character ($)").
root_refused_char() {
  local LC_ALL=C text=$1 i c
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    if [[ $c == [[:cntrl:]] ]]; then
      case $c in
        $'\t') REPLY="a tab" ;;
        $'\n') REPLY="a newline" ;;
        *) printf -v REPLY 'a control character (0x%02X)' "'$c" ;;
      esac
      return 0
    fi
    [[ $c == ' ' || $nrv_root_shell_chars == *"$c"* ]] || continue
    case $c in
      ' ') REPLY="a blank" ;;
      [\'\"]) REPLY="a quote ($c)" ;;
      \`) REPLY="a backquote (\`)" ;;
      \\) REPLY="a backslash (\\)" ;;
      *) REPLY="a shell character ($c)" ;;
    esac
    return 0
  done
  return 1
}

# nrv_user_name UID: the name of the account UID, else UID itself, in REPLY.
nrv_user_name() {
  local name
  name=$(getent passwd "$1" | cut -d: -f1 || true)
  REPLY=${name:-$1}
}

# process_uids PID: the real and effective uid of PID, in nrv_ruid and nrv_euid (false when /proc has
# no status of it).
process_uids() {
  local key
  nrv_ruid= nrv_euid=
  while IFS=$'\t' read -r key nrv_ruid nrv_euid _; do
    [ "$key" != Uid: ] || return 0
  done 2>/dev/null < "/proc/$1/status"
  nrv_ruid= nrv_euid=
  return 1
}

# agent_holds_root_log PID ROOT: true when PID holds one of the logs of the root whose real path is ROOT
# open, as a running agent always does (its daemon works in "/", so its working folder tells nothing):
# a descriptor on a file under .../var/log/oam/uvo/ whose root folder, as the kernel names it now, is
# ROOT by device and inode. A root moved (mv) while its agent runs is so its new path's, whatever name
# the agent was started with (its environment keeps the name given, relative, through a link, or the
# old path).
agent_holds_root_log() {
  local entry target
  while IFS= read -r -d '' entry; do
    target=${entry#*/}
    [[ $target == /*/var/log/oam/uvo/* ]] || continue
    [ "${target%/var/log/oam/uvo/*}" -ef "$2" ] && return 0
  done < <(find "/proc/$1/fd" -mindepth 1 -maxdepth 1 -printf '%f/%l\0' 2>/dev/null)
  return 1
}

# agent_program_others_can_change PID: true when the program PID runs is no norvane_agent, or one that
# an account other than this one and root could change (nrv_others_can_change on its real path, as
# /proc/PID/exe names it), or cannot be judged; why in REPLY, its path in nrv_agent_program. A program
# rebuilt since the agent started lies in no folder any more ("PATH (deleted)"): the folder it lay in is
# judged, and the file by its owner and mode, as nrv_others_can_change judges a file.
agent_program_others_can_change() {
  local exe owner gid mode
  nrv_agent_program=
  exe=$(readlink -- "/proc/$1/exe" 2>/dev/null) || { REPLY="its program cannot be read"; return 0; }
  nrv_agent_program=$exe
  if [ "/proc/$1/exe" -ef "$exe" ]; then
    [ "${exe##*/}" = norvane_agent ] || { printf -v REPLY 'its program %q is not a norvane_agent' "$exe"; return 0; }
    nrv_others_can_change "$exe"
    return
  fi
  if [[ $exe != /*/norvane_agent" (deleted)" ]]; then
    printf -v REPLY 'its program %q is no norvane_agent of a folder' "$exe"
    return 0
  fi
  exe=${exe% (deleted)}
  nrv_others_can_change "${exe%/*}" above && return 0
  read -r owner gid mode < <(stat -L -c '%u %g %a' -- "/proc/$1/exe" 2>/dev/null) ||
    { REPLY="its program cannot be read"; return 0; }
  printf -v exe '%q (deleted)' "$exe"
  if [ "$owner" != "$EUID" ] && [ "$owner" != 0 ]; then
    nrv_user_name "$owner"
    REPLY="$exe is user $REPLY's"
  elif (( (8#$mode & 8#002) != 0 )); then
    REPLY="$exe may be written by every user (mode $mode)"
  elif (( (8#$mode & 8#020) != 0 )) && nrv_group_holds_other "$gid"; then
    REPLY="$exe may be written by its group $(getent group "$gid" | cut -d: -f1 || true) ($gid), which holds user $REPLY (mode $mode)"
  else
    return 1
  fi
}

# is_root_agent PID ROOT: true when PID is the agent of the root whose real path is ROOT, one this account
# takes for its own: a norvane_agent that this account runs (its real and effective uid), started with a
# NORVANE_ROOT, that holds one of the root's logs open (agent_holds_root_log) and whose program no other
# account can change (agent_program_others_can_change). Its environment is read entry by entry, each
# whole (a value may hold a line feed), its name from the start. False otherwise, why in REPLY ("a
# norvane_agent of user nobody, not of this account (root)"), and in nrv_not_agent what PID is: gone (no
# such process), hidden (one this account cannot see), other (no norvane_agent, or one of no root or of
# another one), user (another account's norvane_agent, in nrv_agent_user) or program (a norvane_agent of
# this account and this root whose program another account could change).
is_root_agent() {
  local comm= var given= user
  nrv_not_agent=gone nrv_agent_user=
  REPLY="no such process"
  [[ $1 =~ ^[1-9][0-9]*$ ]] || return 1
  if ! { read -r comm < "/proc/$1/comm"; } 2>/dev/null; then
    # Gone, or hidden in /proc (hidepid): the kill(2) of no signal tells them apart.
    if [[ $(LC_ALL=C kill -0 "$1" 2>&1) == *"Operation not permitted"* ]]; then
      nrv_user_name "$EUID"
      nrv_not_agent=hidden REPLY="hidden from this account ($REPLY)"
    fi
    return 1
  fi
  nrv_not_agent=other
  if [ "$comm" != norvane_agent ]; then
    printf -v REPLY '%q, not a norvane_agent' "$comm"
    return 1
  fi
  process_uids "$1" || { nrv_not_agent=gone REPLY="no such process"; return 1; }
  if [ "$nrv_ruid" != "$EUID" ] || [ "$nrv_euid" != "$EUID" ]; then
    nrv_not_agent=user
    user=$nrv_ruid
    [ "$user" != "$EUID" ] || user=$nrv_euid
    nrv_user_name "$user"
    nrv_agent_user=$REPLY
    nrv_user_name "$EUID"
    REPLY="a norvane_agent of user $nrv_agent_user, not of this account ($REPLY)"
    return 1
  fi
  while IFS= read -r -d '' var; do
    [[ $var != NORVANE_ROOT=?* ]] || { given=1; break; }
  done 2>/dev/null < "/proc/$1/environ"
  if [ -z "$given" ]; then
    REPLY="a norvane_agent started without NORVANE_ROOT"
    return 1
  fi
  if ! agent_holds_root_log "$1" "$2"; then
    REPLY="a norvane_agent that holds none of the root's logs"
    return 1
  fi
  if agent_program_others_can_change "$1"; then
    nrv_not_agent=program
    REPLY="a norvane_agent whose program another account could change ($REPLY)"
    return 1
  fi
  return 0
}

# root_agents ROOT: the pids of the agents of the root whose real path is ROOT (is_root_agent),
# blank-separated in REPLY (empty: none runs).
root_agents() {
  local dir comm found=
  for dir in /proc/[0-9]*; do
    { read -r comm < "$dir/comm"; } 2>/dev/null || continue
    [ "$comm" = norvane_agent ] && is_root_agent "${dir#/proc/}" "$1" && found+="${dir#/proc/} "
  done
  REPLY=${found% }
}

# root_agents_end ROOT SECONDS: true once no norvane_agent of the root whose real path is ROOT runs,
# waiting up to SECONDS by the clock for those that do (a refused start's daemon ends after its launcher
# has returned with the refusal).
root_agents_end() {
  local deadline=$((${EPOCHREALTIME//[!0-9]/} + $2 * 1000000))
  while root_agents "$1" && [ -n "$REPLY" ]; do
    [ "${EPOCHREALTIME//[!0-9]/}" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# socket_holders INODE: the pids of the processes that hold the socket INODE open, blank-separated and in
# order, in REPLY (empty: none this account can see).
socket_holders() {
  REPLY=$(find /proc/[0-9]*/fd -maxdepth 1 -lname "socket:\[$1\]" 2>/dev/null | cut -d/ -f3 | sort -nu || true)
  REPLY=${REPLY//$'\n'/ }
}

# port_held_by_other PORT ROOT: true when a process other than the agent of the root whose real path is
# ROOT (is_root_agent) listens on PORT where the agent does (scripts/bound-port-holders --listening),
# said in REPLY: "port P is held by process N of user U, not an agent of ROOT: why" (or "by a process of
# user U that this account cannot see"). Otherwise false, the pid of the root's agent that listens there
# in nrv_port_agent (empty: nothing does).
nrv_bound_port_holders=${BASH_SOURCE[0]%/*}/../scripts/bound-port-holders
port_held_by_other() {
  local port=$1 shown uid inode holders holder user why
  printf -v shown '%q' "$2"
  nrv_port_agent=
  while read -r uid inode; do
    [ -n "$inode" ] || continue
    socket_holders "$inode"
    holders=$REPLY
    if [ -z "$holders" ]; then
      nrv_user_name "$uid"
      user=$REPLY
      nrv_user_name "$EUID"
      REPLY="port $port is held by a process of user $user that this account ($REPLY) cannot see, not an agent of $shown"
      return 0
    fi
    for holder in $holders; do
      if is_root_agent "$holder" "$2"; then
        nrv_port_agent=$holder
        continue
      fi
      why=$REPLY
      user=$uid
      ! process_uids "$holder" || user=$nrv_ruid
      nrv_user_name "$user"
      REPLY="port $port is held by process $holder of user $REPLY, not an agent of $shown: $why"
      return 0
    done
  done < <("$nrv_bound_port_holders" --listening "$port" 2>/dev/null || true)
  return 1
}

# The fixed keys of the key store's System V objects and the bytes of its segment, read from the lines
# the programs compile in (platform/tesk), once they are first needed.
nrv_tesk_keys_file=${BASH_SOURCE[0]%/*}/../platform/tesk/tesk_platform.h
nrv_tesk_shm_file=${BASH_SOURCE[0]%/*}/../platform/tesk/tesk_root_ipc.h
nrv_tesk_shm_key= nrv_tesk_sem_key= nrv_tesk_shm_size=
nrv_tesk_read_keys() {
  local line re='^constexpr uint32_t (TESK_SHM_KEY|TESK_PROC_LOCK_KEY) = (0x[0-9a-fA-F]+);$'
  [ -z "$nrv_tesk_shm_size" ] || return 0
  while IFS= read -r line; do
    [[ $line =~ $re ]] || continue
    case ${BASH_REMATCH[1]} in
      TESK_SHM_KEY) nrv_tesk_shm_key=$((BASH_REMATCH[2])) ;;
      TESK_PROC_LOCK_KEY) nrv_tesk_sem_key=$((BASH_REMATCH[2])) ;;
    esac
  done < "$nrv_tesk_keys_file"
  re='^inline constexpr size_t kTeskShmSize = ([1-9][0-9]*);$'
  while IFS= read -r line; do
    [[ $line =~ $re ]] && nrv_tesk_shm_size=${BASH_REMATCH[1]}
  done < "$nrv_tesk_shm_file"
  [ -n "$nrv_tesk_shm_key" ] && [ -n "$nrv_tesk_sem_key" ] && [ -n "$nrv_tesk_shm_size" ] && return 0
  echo "${BASH_SOURCE[0]}: no TESK_SHM_KEY, TESK_PROC_LOCK_KEY and kTeskShmSize in $nrv_tesk_keys_file and $nrv_tesk_shm_file" >&2
  return 1
}

# nrv_ipc_key ROOT FIXED: the key of the object with the fixed key FIXED that the programs of the root
# whose real path is ROOT use (TeskIpcKeyOf of platform/tesk: FNV-1a over the path's bytes and FIXED's,
# never 0 nor a node's fixed key), as /proc/sysvipc lists it (a signed number), in REPLY.
nrv_ipc_key() {
  local LC_ALL=C root=$1 i b h=2166136261
  for ((i = 0; i < ${#root}; i++)); do
    printf -v b '%d' "'${root:i:1}"
    h=$((((h ^ (b & 255)) * 16777619) & 0xFFFFFFFF))
  done
  for i in 0 1 2 3; do
    h=$((((h ^ (($2 >> (8 * i)) & 255)) * 16777619) & 0xFFFFFFFF))
  done
  [ "$h" != 0 ] || h=1
  [ "$h" != "$nrv_tesk_shm_key" ] && [ "$h" != "$nrv_tesk_sem_key" ] || h=$((h ^ 0x80000000))
  REPLY=$((h >= 0x80000000 ? h - 0x100000000 : h))
}

# nrv_ipc_owned UID CUID: ", user NAME's" after an object's id where another account than this one
# owns or made it, else nothing, in REPLY.
nrv_ipc_owned() {
  local uid=$1
  [ "$uid" = "$EUID" ] && uid=$2
  [ "$uid" != "$EUID" ] || { REPLY=; return; }
  nrv_user_name "$uid"
  REPLY=", user $REPLY's"
}

# root_objects_at_keys ROOT: what stands at the keys of the key-store objects of the root whose real path
# is ROOT, as the kernel lists it (readable by every account): "the shared-memory segment at key 0x...
# (id N) and the semaphore set at key 0x... (id M)" (", user U's" after an id of another account's
# object), in REPLY (empty: nothing); the ipcrm arguments that remove this account's among them in
# nrv_ipc_mine ("-m N -s M"), and in nrv_ipc_theirs whether another account's are among them. False when
# the keys cannot be derived or the list cannot be read.
root_objects_at_keys() {
  local shm_key sem_key key id perms size uid cuid _ found=()
  nrv_ipc_mine= nrv_ipc_theirs= REPLY=
  nrv_tesk_read_keys || return 1
  nrv_ipc_key "$1" "$nrv_tesk_shm_key"
  shm_key=$REPLY
  nrv_ipc_key "$1" "$nrv_tesk_sem_key"
  sem_key=$REPLY
  [ -r /proc/sysvipc/shm ] && [ -r /proc/sysvipc/sem ] || return 1
  while read -r key id perms size _ _ _ uid _ cuid _; do
    [ "$key" = "$shm_key" ] || continue
    nrv_ipc_owned "$uid" "$cuid"
    found+=("$(printf 'the shared-memory segment at key 0x%08x (id %s%s)' $((key & 0xFFFFFFFF)) "$id" "$REPLY")")
    if [ -n "$REPLY" ]; then nrv_ipc_theirs=1; else nrv_ipc_mine+="-m $id "; fi
  done < /proc/sysvipc/shm
  while read -r key id perms size uid _ cuid _; do
    [ "$key" = "$sem_key" ] || continue
    nrv_ipc_owned "$uid" "$cuid"
    found+=("$(printf 'the semaphore set at key 0x%08x (id %s%s)' $((key & 0xFFFFFFFF)) "$id" "$REPLY")")
    if [ -n "$REPLY" ]; then nrv_ipc_theirs=1; else nrv_ipc_mine+="-s $id "; fi
  done < /proc/sysvipc/sem
  nrv_ipc_mine=${nrv_ipc_mine% }
  REPLY=${found[0]:-}
  [ ${#found[@]} -lt 2 ] || REPLY+=" and ${found[1]}"
}

# own_key_store_segments: this account's segments that may be a root's key-store segment (its own, of
# mode 0600, as big as one), "key 0x... (id N)" comma-separated in REPLY (empty: none). Which root one
# belongs to only its mark tells, which a teska_tool reads.
own_key_store_segments() {
  local key id perms size uid cuid _ found=
  REPLY=
  nrv_tesk_read_keys || return 1
  [ -r /proc/sysvipc/shm ] || return 1
  while read -r key id perms size _ _ _ uid _ cuid _; do
    [ "$uid" = "$EUID" ] && [ "$cuid" = "$EUID" ] && [ "$perms" = 600 ] && [[ $size =~ ^[0-9]+$ ]] &&
      [ "$size" -ge "$nrv_tesk_shm_size" ] || continue
    found+=$(printf ', key 0x%08x (id %s)' $((key & 0xFFFFFFFF)) "$id")
  done < /proc/sysvipc/shm
  REPLY=${found#, }
}

# release_root_objects ROOT TOOL: removes the key-store objects of the root whose real path is ROOT, the
# System V shared-memory segment and semaphore set whose keys its agent derives from that path
# (platform/tesk), and those it made under an earlier path when it was moved while its agent ran (found
# by its folder's device and inode, which their segment carries), by `TOOL release ROOT` (a teska_tool of
# a build folder, never one found beside a running program), once no agent of the root runs (an agent
# that ended or was refused at its start leaves them). A TOOL that is missing, or that an account other
# than this one and root could change, is not run: the objects at the root's keys are then looked up in
# the kernel's list, and true only when none stands there and this account has no segment that could
# be the root's under an earlier path. False, after a line on standard error naming what stays (each
# object's key and id) and how to remove it, when an agent of the root still runs, TOOL does not release
# them all, or TOOL is not run and something may stay.
release_root_objects() {
  local root=$1 tool=$2 shown why stays
  printf -v shown '%q' "$root"
  root_agents "$root"
  if [ -n "$REPLY" ]; then
    local agents=$REPLY
    root_objects_at_keys "$root" || true
    echo "the key-store objects of the sandbox root $shown are kept: its agent (pid $agents) still runs${REPLY:+; at its keys stay $REPLY}" >&2
    return 1
  fi
  if [ ! -f "$tool" ] || [ ! -x "$tool" ]; then
    why="no teska_tool at $(printf '%q' "$tool")"
  elif nrv_others_can_change "$(realpath -- "$tool")"; then
    why="$(printf '%q' "$tool") is not run, as another account could change it ($REPLY)"
  else
    "$tool" release "$root" && return 0
    root_objects_at_keys "$root" || true
    echo "the key-store objects of the sandbox root $shown were not released: $(printf '%q' "$tool") release failed${REPLY:+; at its keys stay $REPLY}" >&2
    return 1
  fi
  # No teska_tool to run: what stands at the root's keys is found without it.
  if ! root_objects_at_keys "$root"; then
    echo "the key-store objects of the sandbox root $shown were not released ($why), and the kernel's list of System V objects cannot be read to tell whether any stay; release them with: teska_tool release $shown" >&2
    return 1
  fi
  stays=$REPLY
  if [ -n "$stays" ]; then
    local how
    if [ -z "$nrv_ipc_theirs" ]; then how="; remove them with: ipcrm $nrv_ipc_mine"
    elif [ -n "$nrv_ipc_mine" ]; then how="; remove this account's with: ipcrm $nrv_ipc_mine; another account's are left to it"
    else how="; they are another account's, left to it"
    fi
    echo "the key-store objects of the sandbox root $shown were not released ($why): at its keys stay $stays$how" >&2
    return 1
  fi
  own_key_store_segments || true
  [ -n "$REPLY" ] || return 0
  echo "nothing stays at the keys of the sandbox root $shown, but a teska_tool must tell whether segments of this account are its key-store objects made under an earlier path (a root moved while its agent ran), and none is run ($why): $REPLY; release them with: teska_tool release $shown" >&2
  return 1
}

# nrv_user_named UID: "user NAME's (UID)", or "user UID's" for an owner without an account, in REPLY.
nrv_user_named() {
  nrv_user_name "$1"
  if [ "$REPLY" != "$1" ]; then REPLY="user $REPLY's ($1)"; else REPLY="user $1's"; fi
}

# nrv_group_holds_other GID: true when an account other than this one (the effective uid) and root
# belongs to the group GID, as its primary group or as a member listed for it (a name other than this
# one's and root's); that account's name in REPLY, the first in the account database's order. A user's
# own group (umask 002 makes its folders group-writable) holds that user alone. libs/rootpath's
# nrv_group_holds_other (nrv_root_others.h) judges alike.
nrv_group_holds_other() {
  local me name uid gid members m
  me=$(id -un 2>/dev/null || true)
  while IFS=: read -r name _ uid gid _; do
    [ "$gid" = "$1" ] && [ "$uid" != "$EUID" ] && [ "$uid" != 0 ] && { REPLY=$name; return 0; }
  done < <(getent passwd)
  members=$(getent group "$1" | cut -d: -f4)
  IFS=, read -r -a members <<<"$members"
  for m in "${members[@]}"; do
    [ -n "$m" ] && [ "$m" != "$me" ] && [ "$m" != root ] && { REPLY=$m; return 0; }
  done
  return 1
}

# nrv_others_can_change PATH [above]: true when an account other than this one (the effective uid) and
# root could change PATH (a real path: a folder, or a file such as a program) or a folder above it: one
# owned by another account, one writable by every account, or by a group that holds another account
# (nrv_group_holds_other). A folder above PATH may be writable so with its sticky bit (/tmp, /var/tmp),
# which keeps each entry its owner's; PATH itself may not, unless "above" is given (PATH is a folder
# where something of the caller's is to be made, as the test run's TMPDIR). The first one at fault, PATH
# first, and why, in REPLY, in the words of the programs' rule (nrv_others_can_change of
# libs/rootpath/nrv_root_others.h, which libs/rootpath/root_others_cases.txt runs against both):
# "/tmp/p is user nobody's (65534)", "/tmp/p may be written by every user (mode 777)" (" and is not
# sticky" for a folder above), "/tmp/p may be written by its group nogroup (65534), which holds user
# nobody (mode 775)", "/tmp/p cannot be read". Every folder is looked at by one stat.
nrv_others_can_change() {
  local top=$1 dir=$1 dirs=() stats=() i owner gid mode shown group
  [ "${2:-}" != above ] || top=
  while :; do
    dirs+=("${dir:-/}")
    [ -n "$dir" ] && [ "$dir" != / ] || break
    dir=${dir%/*}
  done
  if ! mapfile -t stats < <(stat -c '%u %g %a' -- "${dirs[@]}" 2>/dev/null) || [ ${#stats[@]} -ne ${#dirs[@]} ]; then
    # One could not be looked at, and the lines after it name the next ones: each on its own.
    stats=()
    for dir in "${dirs[@]}"; do
      stats+=("$(stat -c '%u %g %a' -- "$dir" 2>/dev/null || true)")
    done
  fi
  for i in "${!dirs[@]}"; do
    dir=${dirs[i]}
    printf -v shown '%q' "$dir"
    read -r owner gid mode <<<"${stats[i]}"
    [ -n "$mode" ] || { REPLY="$shown cannot be read"; return 0; }
    if [ "$owner" != "$EUID" ] && [ "$owner" != 0 ]; then
      nrv_user_named "$owner"
      REPLY="$shown is $REPLY"
      return 0
    fi
    # In PATH itself others could still make entries, sticky or not.
    if { [ -n "$top" ] && [ "$dir" = "$top" ]; } || (( (8#$mode & 8#1000) == 0 )); then
      if (( (8#$mode & 8#002) != 0 )); then
        REPLY="$shown may be written by every user (mode $mode)"
        [ "$dir" = "$top" ] || REPLY+=" and is not sticky"
        return 0
      fi
      if (( (8#$mode & 8#020) != 0 )) && nrv_group_holds_other "$gid"; then
        group=$(getent group "$gid" | cut -d: -f1 || true)
        REPLY="$shown may be written by its group ${group:+$group (}$gid${group:+)}, which holds user $REPLY (mode $mode)"
        return 0
      fi
    fi
  done
  return 1
}

# nrv_root_mark_refused MARK: true when the file MARK, a root's mark (nrv_root_mark), is there but is no
# regular file of this user's or root's: a link (never followed), a folder or another kind of file, or
# another account's file, as the programs refuse it (nrv_root_mark_refused of nrv_root_others.h). Why,
# in REPLY ("/tmp/r/.norvane_sandbox is a link, not a file", "... is not a regular file", "... is user
# nobody's (65534)").
nrv_root_mark_refused() {
  local shown owner
  printf -v shown '%q' "$1"
  if [ -L "$1" ]; then
    REPLY="$shown is a link, not a file"
    return 0
  fi
  [ -e "$1" ] || return 1
  if [ ! -f "$1" ]; then
    REPLY="$shown is not a regular file"
    return 0
  fi
  ! [ -O "$1" ] || return 1
  owner=$(stat -c %u -- "$1" 2>/dev/null) || { REPLY="$shown cannot be read"; return 0; }
  [ "$owner" != 0 ] || return 1
  nrv_user_named "$owner"
  REPLY="$shown is $REPLY"
}

# nrv_root_others_refused ROOT: true when the sandbox root ROOT, a real path, may not be laid or taken for
# who could change it: an account other than this one and root could change ROOT or a folder above it
# (nrv_others_can_change; where ROOT is missing, the nearest folder above it that exists, as one above),
# or its mark is there and no regular file of this user's or root's (nrv_root_mark_refused). Why, in
# REPLY; nrv_root_others_rule says what a root must be.
nrv_root_others_rule="a root, its mark and each folder above it must be root's or yours (uid $EUID) and writable by no other account (a folder above it by all only with the sticky bit, as /tmp)"
nrv_root_others_refused() {
  local dir=$1
  if [ -d "$dir" ]; then
    nrv_others_can_change "$dir" || nrv_root_mark_refused "$dir/$nrv_root_mark"
    return
  fi
  while [ -n "$dir" ] && [ ! -e "$dir" ] && [ ! -L "$dir" ]; do dir=${dir%/*}; done
  nrv_others_can_change "${dir:-/}" above
}

# nrv_root_lay_mark ROOT: lays the mark at the top of ROOT, a root judged by nrv_root_others_refused,
# unless a regular file is there already: never through a link at its name, which it refuses (an
# existing name is not opened: noclobber, O_EXCL). False after the shell's line when it is not laid.
nrv_root_lay_mark() {
  local mark=$1/$nrv_root_mark status
  if [ -L "$mark" ]; then
    echo "${BASH_SOURCE[0]}: the mark $(printf '%q' "$mark") is a link, which is never written through" >&2
    return 1
  fi
  [ ! -f "$mark" ] || return 0
  set -C
  printf 'a sandbox root of norvane_agent, laid by sandbox/lay\n' > "$mark"
  status=$?
  set +C
  return "$status"
}
