# Sourced by scripts/run-sandbox, scripts/stop-sandbox, sandbox/lay and scripts/test-run-env (bash): how
# a sandbox root's name is judged, and a clone's and a build folder's, and how the agent of a root is
# told.

# What the scripts make is writable by none but their user, whatever umask they were started with (000
# would make every folder of a root one another account may fill, its stand-ins among them, which the
# agent runs as this user; 002 its group's, which may hold another account): group and others lose the
# write bit, and a stricter umask stays as it is (027, 077). Sourced before anything is made (by
# scripts/test and test-tsan through scripts/test-run-env's first step, nrv_test_judge_clone); what a
# script runs (the lay's parts, the build, the template, the test programs, the agent) inherits it. The
# stand-ins (sandbox/scripts), which the agent and sorrelin run, and sorrelin say the same themselves.
umask go-w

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

# ---- What a root holds, and one lay, start or stop of it at a time. ----
# The lock of a root: a file at its top that sandbox/lay, run-sandbox and stop-sandbox hold (flock) while
# they lay, start or stop its agent. It is none of the root's entries: a folder holding only it (and the
# mark) is laid as an empty one, and NRV_LAY_FRESH leaves it to whoever holds it.
nrv_root_lock_name=.lay-lock

# The entries at the top of a root that sandbox/lay laid, and nothing else, each NAME:KIND (KIND d a
# folder, f a regular file, never a link): what lay.d lays (its parts' stamps, .lay, among them), the
# work folders a part cut short leaves (named by mktemp, a pattern here), what run-sandbox and the agent
# make (agent.pid, agent.out), what lay.d lays for the stand-ins (calls, replies, secret_args,
# secret_stdin; replies.sh's temporary file, replies.tmp.XXXXXX or an older lay's replies.tmp, left by a
# part cut short), what the stand-ins write (calls; secret_seen once secret_watch is written) and what a
# user or a case writes for them (replies, streams, secret_watch). A folder holding anything else is a
# folder of the user's. The mark is judged with them; the lock is none of the entries. The
# sandbox_scripts test lays a root of every part and fails on an entry this lacks.
nrv_root_tops=(
  "$nrv_root_mark:f" .lay:d .standin:d OLX:d client:d dev:d etc:d manager:d opt:d proc:d run:d sys:d
  tmp:d usr:d var:d calls:f replies:f secret_args:f secret_stdin:f '.tls.??????:d' '.grpc-tls.??????:d'
  agent.out:f agent.pid:f replies.tmp:f 'replies.tmp.??????:f' secret_seen:f streams:f secret_watch:f
)

# nrv_root_entries ROOT: the entries at the top of the folder ROOT, its lock left out, as paths in the
# array nrv_root_entries (in the order of their names).
nrv_root_entries() {
  local e
  nrv_root_entries=()
  shopt -s nullglob dotglob
  for e in "$1"/*; do
    [ "$e" = "$1/$nrv_root_lock_name" ] || nrv_root_entries+=("$e")
  done
  shopt -u nullglob dotglob
}

# nrv_kind_words PATH: what PATH is, never followed ("a link", "a folder", "a regular file", "a FIFO"),
# in REPLY.
nrv_kind_words() {
  if [ -L "$1" ]; then REPLY="a link"
  elif [ -d "$1" ]; then REPLY="a folder"
  elif [ -f "$1" ]; then REPLY="a regular file"
  elif [ -p "$1" ]; then REPLY="a FIFO"
  elif [ -S "$1" ]; then REPLY="a socket"
  elif [ -b "$1" ] || [ -c "$1" ]; then REPLY="a device"
  else REPLY="something else"
  fi
}

# nrv_root_alien ENTRY: true when ENTRY, a path at the top of a folder, is nothing a root that
# sandbox/lay laid holds there: a name none of nrv_root_tops', or one of them of another kind (a .lay
# that is a file, a link). ENTRY quoted for the shell and what it is, in REPLY ("/h/.bashrc, which no
# root that sandbox/lay laid holds", "/h/.lay, a regular file, where a root that sandbox/lay laid holds
# a folder").
nrv_root_alien() {
  local name=${1##*/} top kind= shown
  printf -v shown '%q' "$1"
  for top in "${nrv_root_tops[@]}"; do
    # (The name as a pattern: a part's work folder is named by mktemp.)
    # shellcheck disable=SC2053
    [[ $name == ${top%:*} ]] || continue
    kind=${top##*:}
    break
  done
  if [ -z "$kind" ]; then
    REPLY="$shown, which no root that sandbox/lay laid holds"
    return 0
  fi
  ! [ -L "$1" ] || { REPLY="$shown, a link, which no root that sandbox/lay laid holds"; return 0; }
  case $kind in
    d) [ ! -d "$1" ] || return 1; kind="a folder" ;;
    f) [ ! -f "$1" ] || return 1; kind="a regular file" ;;
  esac
  nrv_kind_words "$1"
  REPLY="$shown, $REPLY, where a root that sandbox/lay laid holds $kind"
}

# nrv_root_stamped ROOT: true when ROOT/.lay, a folder (no link), holds a stamp of one of sandbox/lay's
# parts, which lay writes there once it has laid that part (lay_parts_again): a regular file, no link,
# of this account's or root's, named as a part (NAME.sh), whose one line is the part's inputs' key (16
# hex digits) and the port. An empty .lay, or one holding only other files, proves no lay: a user can
# make one, and another account can copy a stamp into a folder it could once write. The first entry of
# .lay that is no stamp in nrv_root_lay_other (empty: none); the first that another account made, as
# nrv_root_entry_other says it, in nrv_root_lay_others (empty: none).
nrv_root_stamped() {
  local e line stamped=1 re='^[0-9a-f]{16} [1-9][0-9]*$'
  nrv_root_lay_other= nrv_root_lay_others=
  [ -d "$1/.lay" ] && [ ! -L "$1/.lay" ] || return 1
  shopt -s nullglob dotglob
  for e in "$1"/.lay/*; do
    line=
    if nrv_root_entry_other "$e"; then
      nrv_root_lay_others=${nrv_root_lay_others:-$REPLY}
      nrv_root_lay_other=${nrv_root_lay_other:-$e}
    elif [[ $e == *.sh ]] && [ -f "$e" ] && [ ! -L "$e" ] && { IFS= read -r line < "$e"; } 2>/dev/null &&
      [[ $line =~ $re ]]; then
      stamped=0
    else
      nrv_root_lay_other=${nrv_root_lay_other:-$e}
    fi
  done
  shopt -u nullglob dotglob
  return "$stamped"
}

# nrv_root_entry_other PATH: true when PATH, never followed, is there and is neither this account's nor
# root's (another account made it). PATH quoted for the shell, what it is and its owner in REPLY
# ("/tmp/r/etc, a folder of user nobody's (65534)"). Builtins alone for an entry of this account's.
nrv_root_entry_other() {
  local uid kind
  [ -L "$1" ] || { [ -e "$1" ] && ! [ -O "$1" ]; } || return 1
  uid=$(stat -c %u -- "$1" 2>/dev/null) || return 1
  [ "$uid" != "$EUID" ] && [ "$uid" != 0 ] || return 1
  nrv_kind_words "$1"
  kind=$REPLY
  nrv_user_named "$uid"
  printf -v REPLY '%q, %s of %s' "$1" "$kind" "$REPLY"
}

# nrv_unescape TEXT: TEXT, a name as getfacl writes it, decoded to its bytes in REPLY. getfacl writes a
# backslash as \\, and a line feed, a carriage return (any byte it quotes) as a backslash and exactly
# three octal digits ("\012"); every other byte as it is. Exactly three are read, whatever follows them:
# "\0121" is a line feed and a "1" (printf's %b reads four there, a "Q"), "\\0121" a backslash and
# "0121". False when TEXT holds a backslash followed by neither, or "\000" (no name holds a NUL).
nrv_unescape() {
  local LC_ALL=C text=$1 byte
  REPLY=
  while [[ $text == *\\* ]]; do
    REPLY+=${text%%\\*} text=${text#*\\}
    case $text in
      \\*) REPLY+=\\ text=${text:1} ;;
      00[1-7]* | 0[1-7][0-7]* | [1-3][0-7][0-7]*)
        printf -v byte "\\${text:0:3}"
        REPLY+=$byte text=${text:3} ;;
      *) return 1 ;;
    esac
  done
  REPLY+=$text
}

# nrv_root_others_entry ROOT: true when the folder ROOT holds, at any depth, an entry that another
# account than this one and root made, a regular file of more than one name (a hard link: another
# account may have linked a file of root's from outside the root into a folder it could once write,
# and a lay's write there would change that file), or one that another account may write, or make
# names in, by its mode, its group or its ACL (nrv_folder_rule, as a top folder; a socket's mode lets
# others connect to it, not write it). A folder of root's that was once writable by all (a shared
# scratch folder) holds what others made in it anywhere; one still writable takes what they make next,
# a link among it, between this look and a lay's write. Each link is judged by its owner, never followed:
# one of this account's or root's is no other account's to re-point. The entry, quoted for the shell,
# what it is and why in REPLY ("/tmp/r/etc/x.lay, a link of user nobody's (65534)", "/tmp/r/calls, a
# regular file of 2 names (hard links: one may lie outside the root)", "/tmp/r/etc, a folder that
# another account may change (/tmp/r/etc may be written by every user (mode 1777, user root's (0)))").
# Every entry is judged (nrv_root_walk), by one find, and one getfacl where it is there, for the whole
# tree. Where either could not read all of it, the tree is walked once more (the agent may remove a file
# while they read), and a second such walk refuses the root ("an entry whose ACL getfacl cannot read
# (File name too long)": a path longer than the system's calls take, which find walks and getfacl does
# not).
# nrv_find PATH... EXPRESSION: find, run from / where the caller's folder is one this account cannot read
# and pass (a script run as another account from root's home, as sudo -u starts it) and the first path is
# absolute: GNU find goes back to the folder it started in once it has walked, and fails there ("Failed to
# restore initial working directory"), which a walk took for an entry that it could not look at.
nrv_find() {
  if { [ -r . ] && [ -x . ]; } || [[ $1 != /* ]]; then
    find "$@"
  else
    (cd / && exec find "$@")
  fi
}

declare -gA nrv_group_others_of=()
nrv_root_others_entry() {
  local line
  for _ in 1 2; do
    nrv_root_walk "$1"
    case $? in 0) return 0 ;; 1) return 1 ;; esac
  done
  # Its first complaint, asked again (only here: the walk keeps neither tool's errors).
  if [ "$nrv_root_walk_failed" = find ]; then
    line=$(LC_ALL=C nrv_find "$1" -mindepth 1 -printf '' 2>&1 > /dev/null | head -n 1)
    REPLY="an entry that find cannot look at"
  else
    line=$(LC_ALL=C getfacl --recursive --physical --skip-base --absolute-names -- "$1" 2>&1 > /dev/null | head -n 1)
    REPLY="an entry whose ACL getfacl cannot read"
  fi
  line=${line##*: }
  [[ -n $line && $line != *[![:print:]]* ]] || line="it failed twice"
  REPLY+=" ($line)"
}

# nrv_root_walk ROOT: nrv_root_others_entry's walk of ROOT, once. One find lists the entries of another
# account's and those of more than one name (each refused as listed), those writable by all (the first
# refused by its mode as find saw it, whether it is gone or closed since: the walk ends there), and
# those writable by their group where the group holds another account: each group asked once (a user's
# own, which umask 002 makes every entry writable by, holds that user alone: a root so laid costs no
# look per entry), and every entry of such a group judged. One getfacl lists those with an extended
# ACL, each name decoded exactly (nrv_unescape; one it cannot decode is refused, naming getfacl's text).
# Each listed is then looked at and judged by the folder rule; one that the look does not find is
# passed over only where it is gone (nrv_root_gone), else refused. Status 0: refused, why in REPLY; 1:
# none; 2: none, but find or getfacl could not read the whole tree (an entry it could not look at, or
# one removed while it read), which in nrv_root_walk_failed.
nrv_root_walk() {
  local entry kind field path candidates=() found=() missing=() line uid gid mode
  # (getfacl's text of each name it listed, and its listing made again: nrv_root_gone reads them.)
  local -A acl_texts=() acl_again=()
  local acl_relisted= walked=
  nrv_root_walk_failed=
  while IFS= read -r -d '' entry; do
    kind=${entry:0:1} entry=${entry:1}
    field=${entry%%/*} path=/${entry#*/}
    case $kind in
      o)
        nrv_kind_words "$path"
        kind=$REPLY
        nrv_user_named "$field"
        printf -v REPLY '%q, %s of %s' "$path" "$kind" "$REPLY"
        return 0 ;;
      h)
        printf -v REPLY '%q, a regular file of %s names (hard links: one may lie outside the root)' "$path" "$field"
        return 0 ;;
      w)
        # (Judged by its mode as find saw it, which the folder rule refuses, gone or closed since or not.)
        IFS=: read -r uid gid mode <<< "$field"
        nrv_stat_of=(["$path"]="?|$uid|$gid|$mode") nrv_acl_of=(["$path"]=)
        nrv_root_judged "$path"
        return 0 ;;
      g)
        if [ -z "${nrv_group_others_of[$field]-}" ]; then
          nrv_group_others_of[$field]=no
          ! nrv_group_holds_other "$field" || nrv_group_others_of[$field]=yes
        fi
        [ "${nrv_group_others_of[$field]}" = no ] || candidates+=("$path") ;;
      e) walked=1 ;;
    esac
  done < <(nrv_find "$1" -mindepth 1 \( ! -user "$EUID" ! -user 0 -printf 'o%U%p\0' -quit \) \
             -o \( -type f -links +1 -printf 'h%n%p\0' -quit \) \
             -o \( ! -type l ! -type s -perm -0002 -printf 'w%U:%G:%m%p\0' -quit \) \
             -o \( ! -type l ! -type s -perm -0020 -printf 'g%G%p\0' \) 2>/dev/null &&
           printf 'e/\0')
  [ -n "$walked" ] || nrv_root_walk_failed=find
  # The entries with an extended ACL (getfacl --skip-base lists only those); "# walked" once it has read
  # the whole tree (no such line of its own: a line feed of a name is written \012).
  if command -v getfacl > /dev/null; then
    walked=
    while IFS= read -r line; do
      case $line in
        "# file: "*)
          line=${line#"# file: "}
          if ! nrv_unescape "$line"; then
            printf -v REPLY '%q, as getfacl names an entry with an extended ACL, which is no name it writes' "$line"
            return 0
          fi
          candidates+=("$REPLY") acl_texts[$REPLY]=$line ;;
        "# walked") walked=1 ;;
      esac
    done < <(LC_ALL=C getfacl --recursive --physical --skip-base --absolute-names -- "$1" 2>/dev/null &&
             echo "# walked")
    [ -n "$walked" ] || nrv_root_walk_failed=${nrv_root_walk_failed:-getfacl}
  fi
  if [ ${#candidates[@]} -gt 0 ]; then
    nrv_stat_of=() nrv_acl_of=()
    nrv_lstat "${candidates[@]}"
    for path in "${candidates[@]}"; do
      [ "$path" != "$1" ] || continue
      if [ -n "${nrv_stat_of[$path]-}" ]; then found+=("$path"); else missing+=("$path"); fi
    done
    [ ${#found[@]} -eq 0 ] || nrv_read_acls "${found[@]}"
    for path in "${found[@]}"; do
      ! nrv_root_judged "$path" || return 0
    done
    for path in "${missing[@]}"; do
      nrv_root_gone "$1" "$path" || return 0
    done
  fi
  [ -n "$nrv_root_walk_failed" ] && return 2
  return 1
}

# nrv_root_judged PATH: true when another account may change PATH, an entry of a root looked at by
# nrv_lstat and nrv_read_acls, by the folder rule as a top folder (a link and a socket are none to
# write); PATH quoted, what it is and why in REPLY ("/tmp/r/etc, a folder that another account may
# change (...)").
nrv_root_judged() {
  local why
  case ${nrv_stat_of[$1]%%|*} in socket | "symbolic link") return 1 ;; esac
  nrv_folder_rule "$1" top || return 1
  why=$REPLY
  nrv_kind_words "$1"
  printf -v REPLY '%q, %s that another account may change (%s)' "$1" "$REPLY" "$why"
}

# nrv_root_gone ROOT PATH: true when PATH, an entry that nrv_root_walk of ROOT listed and whose look did
# not find it, is gone since (a file the agent made and removed meanwhile is nobody's to change): the
# kernel has no such entry (ENOENT, not another error: "File name too long"), its folder lists no entry
# of that name, and, where getfacl listed it, its listing of ROOT made again (once a walk) no longer
# holds getfacl's text of it (acl_texts, acl_again of nrv_root_walk): a name read wrong would still be
# listed there. One there again (made anew meanwhile) is judged as found. Else false, why in REPLY
# ("/tmp/r/etc/x, an entry the walk listed that cannot be looked at again (File name too long)").
nrv_root_gone() {
  local path=$2 line e listed=
  if line=$(LC_ALL=C stat --printf '%F|%u|%g|%a' -- "$path" 2>&1); then
    nrv_stat_of[$path]=$line
    nrv_read_acls "$path"
    ! nrv_root_judged "$path"
    return
  fi
  line=${line##*: }
  if [ "$line" = "No such file or directory" ]; then
    shopt -s nullglob dotglob
    for e in "${path%/*}"/*; do
      [ "$e" != "$path" ] || listed="its folder lists it still"
    done
    shopt -u nullglob dotglob
    if [ -z "$listed" ] && [ -n "${acl_texts[$path]-}" ]; then
      if [ -z "$acl_relisted" ]; then
        acl_relisted=1
        while IFS= read -r line; do
          [[ $line != "# file: "* ]] || acl_again[${line#"# file: "}]=1
        done < <(LC_ALL=C getfacl --recursive --physical --skip-base --absolute-names -- "$1" 2>/dev/null)
      fi
      [ -z "${acl_again[${acl_texts[$path]}]-}" ] ||
        printf -v listed 'getfacl lists it still, as %q' "${acl_texts[$path]}"
    fi
    [ -n "$listed" ] || return 0
    line=$listed
  fi
  printf -v REPLY '%q, an entry the walk listed that cannot be looked at again (%s)' "$path" "$line"
  return 1
}

# nrv_root_foreign ROOT: true when the folder ROOT holds something and is no root that sandbox/lay laid:
# it holds an entry that none does (nrv_root_alien), or neither the mark (nrv_root_mark, which lay lays
# first) nor a stamp of its parts in .lay (nrv_root_stamped, as in a root laid before the mark was). A
# folder of the user's (a home, a project, /etc, one of them with a .lay or a mark of the user's, a
# folder holding etc, usr and var beside an empty .lay), whose files a lay would be laid among and
# NRV_LAY_FRESH remove. A folder holding nothing but an empty .lay is as an empty one. True too, with
# nrv_root_others set, when an entry at its top or in .lay is another account's (nrv_root_entry_other),
# or, where the mark or a stamp proves a lay, when any entry below it is another account's or one that
# another account may change (nrv_root_others_entry): what proves a lay must be this account's, and a
# lay writes into its folders and through its names. The entry at fault, quoted for the shell, and why,
# in REPLY; the entries in nrv_root_entries; nrv_root_proven set when the mark or a stamp is there.
nrv_root_foreign() {
  local e held= lay=
  nrv_root_proven= nrv_root_others=
  nrv_root_entries "$1"
  [ ${#nrv_root_entries[@]} -gt 0 ] || return 1
  for e in "${nrv_root_entries[@]}"; do
    if nrv_root_entry_other "$e"; then
      nrv_root_others_line
      return 0
    fi
    ! nrv_root_alien "$e" || return 0
    if [ "$e" = "$1/$nrv_root_mark" ]; then
      nrv_root_proven=1
    elif [ "$e" = "$1/.lay" ]; then
      lay=1
      nrv_root_stamped "$1" && nrv_root_proven=1
      if [ -n "$nrv_root_lay_others" ]; then
        REPLY=$nrv_root_lay_others
        nrv_root_others_line
        return 0
      fi
    else
      held=${held:-$e}
    fi
  done
  if [ -n "$nrv_root_proven" ]; then
    nrv_root_others_entry "$1" || return 1
    nrv_root_others_line
    return 0
  fi
  if [ -z "$lay" ]; then
    printf -v REPLY '%q but neither %s nor .lay, one of which every root that sandbox/lay laid holds' \
      "$held" "$nrv_root_mark"
    return 0
  fi
  held=${held:-$nrv_root_lay_other}
  [ -n "$held" ] || return 1
  printf -v REPLY "%q but neither %s nor a part's stamp in .lay, one of which every root that sandbox/lay laid holds" \
    "$held" "$nrv_root_mark"
}

# nrv_root_others_line: REPLY, an entry of another account's as nrv_root_entry_other or
# nrv_root_others_entry says it, made nrv_root_foreign's, nrv_root_others set.
nrv_root_others_line() {
  nrv_root_others=1
  REPLY+=", and no root holds what another account made or may change"
}

# nrv_root_laid ROOT: true when the folder ROOT is a root that sandbox/lay laid: it holds the mark or its
# parts' stamps (nrv_root_stamped), and nothing that no such root holds (nrv_root_foreign, whose REPLY
# it leaves, or that names the empty .lay of a folder holding nothing else). One this account may not
# list (another's, mode 0711) is told by the mark, no link, or the stamps alone.
nrv_root_laid() {
  if [ ! -r "$1" ]; then
    nrv_root_entries=()
    { [ -f "$1/$nrv_root_mark" ] && [ ! -L "$1/$nrv_root_mark" ]; } || nrv_root_stamped "$1"
    return
  fi
  ! nrv_root_foreign "$1" || return 1
  [ -z "$nrv_root_proven" ] || return 0
  [ ${#nrv_root_entries[@]} -eq 0 ] ||
    printf -v REPLY "%q, an empty folder, but neither %s nor a part's stamp in it, one of which every root that sandbox/lay laid holds" \
      "$1/.lay" "$nrv_root_mark"
  return 1
}

# nrv_root_foreign_line ROOT SETTING: the refusal of nrv_root_foreign's ROOT, named by SETTING, in REPLY.
nrv_root_foreign_line() {
  local shown
  printf -v shown '%q' "$1"
  if [ -n "${nrv_root_others:-}" ]; then
    REPLY="the sandbox root $shown ($2) holds $REPLY: a lay would write into it, through it or remove it; nothing was laid, removed or written; name a new or empty folder"
    return
  fi
  REPLY="the sandbox root $shown ($2) holds $REPLY, so it is a folder of the user's, whose files would be laid among or removed: nothing was laid in it; name a new or empty folder"
}

# nrv_root_lock ROOT: holds the lock of the sandbox root whose real path is ROOT (judged by nrv_settle),
# until the caller ends or closes nrv_root_lock_fd, its descriptor (which no program the caller leaves
# running may keep: such a one is started with it closed, {nrv_root_lock_fd}>&-), made and taken as
# nrv_lock_take takes a lock. A caller that holds it already and runs another of the scripts on the root
# names its descriptor to it in NRV_ROOT_LOCK_FD: that descriptor is taken when it is one with the lock
# (flock on it is flock on the same open file), never waited on. Never waits: status 1 when another
# process holds it, "process PID (NAME)" in REPLY; 2 when it cannot be made or opened, why in REPLY.
nrv_root_lock() {
  local lock=$1/$nrv_root_lock_name fd=${NRV_ROOT_LOCK_FD:-}
  unset NRV_ROOT_LOCK_FD
  nrv_root_lock_fd=
  if [[ $fd =~ ^[0-9]+$ ]] && [ "/proc/self/fd/$fd" -ef "$lock" ] && flock -n "$fd"; then
    nrv_root_lock_fd=$fd
    return 0
  fi
  nrv_lock_take "$lock" && { nrv_root_lock_fd=$nrv_lock_fd; return 0; }
  set -- "$?"
  [ -z "$nrv_lock_fd" ] || exec {nrv_lock_fd}>&-
  nrv_lock_fd=
  return "$1"
}

# nrv_lock_take LOCK: opens the lock file LOCK (a root's, a build folder's, a clone's runs') on a new
# descriptor, in nrv_lock_fd, and holds it (flock) unless another process does. The file is made with
# O_EXCL (noclobber, under umask 077), which never follows a link; an existing one is taken only as a
# regular file of this account's, no link, and only when what was opened is still the file at its name,
# once held too (a holder that gave it up removed it: run-sandbox, of a root it made and leaves as it was).
# Status 0: held. 1: another process holds it (the descriptor stays open, for the caller to wait on with
# flock, or to close), "process PID (NAME)" in REPLY (nrv_lock_holder). 2: it cannot be made or opened,
# why in REPLY, the descriptor closed and nrv_lock_fd empty.
nrv_lock_take() {
  local lock=$1 err= mask shown
  printf -v shown '%q' "$lock"
  nrv_lock_fd=
  if [ ! -e "$lock" ] && [ ! -L "$lock" ]; then
    mask=$(umask)
    umask 077
    err=$( { set -C; : > "$lock"; } 2>&1 )
    umask "$mask"
  fi
  if [ -L "$lock" ] || { [ -e "$lock" ] && [ ! -f "$lock" ]; }; then
    REPLY="$shown is no regular file (a link or another kind of file), which is never opened"
    return 2
  fi
  if ! { exec {nrv_lock_fd}<>"$lock"; } 2>/dev/null; then
    nrv_lock_fd=
    [ -e "$lock" ] || { REPLY="$shown cannot be made (${err##*: })"; return 2; }
    REPLY="$shown cannot be opened by this account"
    return 2
  fi
  if [ ! -O "/proc/self/fd/$nrv_lock_fd" ]; then
    REPLY="$shown is not this account's"
  elif [ -L "$lock" ] || [ ! -f "/proc/self/fd/$nrv_lock_fd" ] || [ ! "/proc/self/fd/$nrv_lock_fd" -ef "$lock" ]; then
    REPLY="$shown was changed while it was opened"
  elif flock -n "$nrv_lock_fd" || { nrv_lock_holder "$lock"; [ -n "$nrv_lock_holders_ended" ] && flock -n "$nrv_lock_fd"; }; then
    # (Every holder seen may have ended since: the lock may be free then.)
    [ "/proc/self/fd/$nrv_lock_fd" -ef "$lock" ] && return 0
    REPLY="$shown was removed while it was taken"
  else
    return 1
  fi
  exec {nrv_lock_fd}>&-
  nrv_lock_fd=
  return 2
}

# nrv_lock_holder LOCK: "process PID (NAME)" of the process that holds the flock of the file LOCK, in
# REPLY ("a process this account cannot see" when none is seen): of the processes with a descriptor that
# is the file itself, by its device and inode (stat(2) through /proc/PID/fd/N), whatever path the
# descriptor shows (another process's file at this path in a mount namespace of its own is another
# file), and that carries its lock (/proc/PID/fdinfo), the one whose parent holds it not. NAME, quoted
# for the shell (a name is its holder's to choose), is its program or the script a shell runs.
# nrv_lock_holders_ended is set when holders were seen but all have ended since.
nrv_lock_holder() {
  local holders=() p ppid comm argv status
  nrv_lock_holders_ended=
  while IFS= read -r -d '' p; do
    p=${p#/proc/}
    grep -q '^lock:' "/proc/${p%%/*}/fdinfo/${p##*/}" 2>/dev/null && holders+=("${p%%/*}")
  done < <(find -L /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -samefile "$1" -print0 2>/dev/null)
  REPLY="a process this account cannot see"
  for p in "${holders[@]}"; do
    [ "$p" != "$BASHPID" ] || continue
    ppid=
    if nrv_proc_text "/proc/$p/status" status; then
      while IFS=$'\t' read -r comm ppid; do [ "$comm" != PPid: ] || break; ppid=; done <<< "$status"
    fi
    # Gone meanwhile: a passing child of the holder (a command substitution) that shared its descriptor.
    [ -n "$ppid" ] || continue
    [[ " ${holders[*]} " != *" $ppid "* ]] || continue
    # Named by its program, or by the script a shell runs (sandbox/lay, scripts/run-sandbox run by env
    # or as "bash SCRIPT").
    comm='?'
    ! nrv_proc_comm "$p" || comm=$REPLY
    argv=()
    { mapfile -d '' -t argv < "/proc/$p/cmdline"; } 2>/dev/null
    [[ ${argv[0]:-} != *sh || ${argv[1]:-} != ?* || ${argv[1]} == -* ]] || comm=${argv[1]##*/}
    printf -v REPLY 'process %s (%q)' "$p" "$comm"
    return 0
  done
  [ ${#holders[@]} -eq 0 ] || nrv_lock_holders_ended=1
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

# nrv_user_name UID: the name of the account UID, else UID itself, in REPLY (each looked up once).
declare -gA nrv_user_names=()
nrv_user_name() {
  local name
  if [ -z "${nrv_user_names[$1]-}" ]; then
    name=$(getent passwd "$1" | cut -d: -f1 || true)
    nrv_user_names[$1]=${name:-$1}
  fi
  REPLY=${nrv_user_names[$1]}
}

# nrv_proc_text FILE NAME: the whole text of a file of /proc, read in one pass, in the variable NAME;
# false when it cannot be read. Read line by line, bash seeks back after each line, and the kernel makes
# the text anew for each seek: where it changed meanwhile (a process's state in its status, the rows of
# a table that other programs add and remove) the next line read starts elsewhere, and a line is cut or
# missed.
nrv_proc_text() {
  printf -v "$2" ''
  { IFS= read -r -d '' "$2" < "$1"; } 2>/dev/null  # (false at the text's end, which holds no NUL)
  [ -n "${!2}" ]
}

# nrv_proc_stat PID: the fields of /proc/PID/stat after the parenthesised name (state, ppid, pgrp,
# session, ..., the start time at index 19), in the array nrv_proc_stat; false when PID is gone. The file
# is read whole and split after the name's last ")": the name is its program's to choose, a line feed or
# a ") " in it too.
nrv_proc_stat() {
  local stat=
  nrv_proc_stat=()
  { IFS= read -r -d '' stat < "/proc/$1/stat"; } 2>/dev/null
  [ -n "$stat" ] || return 1
  read -r -a nrv_proc_stat <<< "${stat##*) }"
}

# nrv_proc_comm PID: the name of process PID (/proc/PID/comm), in REPLY; false when PID is gone. Read
# whole, the one line feed the kernel adds dropped: read by line, "norvane_agent" and a line feed
# before anything else would pass for norvane_agent.
nrv_proc_comm() {
  REPLY=
  { IFS= read -r -d '' REPLY < "/proc/$1/comm"; } 2>/dev/null
  [ -n "$REPLY" ] || return 1
  REPLY=${REPLY%$'\n'}
}

# process_uids PID: the real and effective uid of PID, in nrv_ruid and nrv_euid (false when /proc has
# no status of it).
process_uids() {
  local key status
  nrv_ruid= nrv_euid=
  if nrv_proc_text "/proc/$1/status" status; then
    while IFS=$'\t' read -r key nrv_ruid nrv_euid _; do
      [ "$key" != Uid: ] || return 0
    done <<< "$status"
  fi
  nrv_ruid= nrv_euid=
  return 1
}

# process_is_mine PID: true when PID runs as this account, its real and effective uid both (sets
# nrv_ruid and nrv_euid as process_uids does): only such a process is signalled or taken as one's own.
process_is_mine() {
  process_uids "$1" && [ "$nrv_ruid" = "$EUID" ] && [ "$nrv_euid" = "$EUID" ]
}

# agent_holds_root_log PID ROOT: true when PID holds one of the logs of the root whose real path is ROOT
# open, as a running agent always does (its daemon works in "/", so its working folder tells nothing):
# a descriptor on a file under .../var/log/oam/uvo/ whose root folder, as the kernel names it now, is
# ROOT by device and inode. A root moved (mv) while its agent runs is so its new path's, whatever name
# the agent was started with (its environment keeps the name given, relative, through a link, or the
# old path). A removed log ("PATH (deleted)") lies in no folder: what stands at PATH now (a root made
# anew there) is not its root.
agent_holds_root_log() {
  local entry target
  while IFS= read -r -d '' entry; do
    target=${entry#*/}
    [[ $target == /*/var/log/oam/uvo/* && $target != *" (deleted)" ]] || continue
    [ "${target%/var/log/oam/uvo/*}" -ef "$2" ] && return 0
  done < <(find "/proc/$1/fd" -mindepth 1 -maxdepth 1 -printf '%f/%l\0' 2>/dev/null)
  return 1
}

# agent_program_others_can_change PID: true when the program PID runs is no norvane_agent, or one that
# an account other than this one and root could change (nrv_program_judge on its real path, as
# /proc/PID/exe names it), or cannot be judged; why in REPLY, its path in nrv_agent_program. A program
# removed since the agent started (rebuilt, or gone with its build folder: "PATH (deleted)") is no
# longer at its path, and nothing made there since (a folder another account made where the build
# folder was, in a folder every account may write, or a new program) is the file the agent runs: that
# file alone is judged, through /proc/PID/exe, by the rule of a program's file (nrv_folder_rule as a
# top: its owner, its mode, its ACL), which says who could still change it. Where a folder above it
# is missing now (rm -rf build), nrv_agent_removed says so ("/b/bin/norvane_agent was removed with
# /b"), else it is empty.
agent_program_others_can_change() {
  local exe proc=/proc/$1/exe entry line p c gone=
  nrv_agent_program= nrv_agent_removed=
  exe=$(readlink -- "$proc" 2>/dev/null) || { REPLY="its program cannot be read"; return 0; }
  nrv_agent_program=$exe
  if [ "$proc" -ef "$exe" ]; then
    [ "${exe##*/}" = norvane_agent ] || { printf -v REPLY 'its program %q is not a norvane_agent' "$exe"; return 0; }
    # Judged as a program the scripts would run (gone or no program meanwhile: not taken).
    nrv_program_judge "$exe" && return 1
    return 0
  fi
  if [[ $exe != /*/norvane_agent" (deleted)" ]]; then
    printf -v REPLY 'its program %q is no norvane_agent of a folder' "$exe"
    return 0
  fi
  exe=${exe% (deleted)}
  # Said, not judged: the first folder on its old path that is missing now, walked down from "/" through
  # folders that are there (what stands at a name now, a link or a file, ends the look).
  nrv_split "${exe%/*}"
  p=
  for c in "${nrv_parts[@]}"; do
    [ -n "$c" ] || continue
    p+=/$c
    [ ! -L "$p" ] || break
    [ -e "$p" ] || { gone=$p; break; }
    [ -d "$p" ] || break
  done
  if [ -n "$gone" ]; then
    printf -v nrv_agent_removed '%q was removed with %q' "$exe" "$gone"
    printf -v exe '%q (removed with %q)' "$exe" "$gone"
  else
    printf -v exe '%q (deleted)' "$exe"
  fi
  # The file itself, its links followed through /proc (stat -L, getfacl), by its owner, mode and ACL.
  nrv_stat_of=() nrv_acl_of=()
  entry=$(LC_ALL=C stat -L --printf '%F|%u|%g|%a' -- "$proc" 2>/dev/null) && nrv_stat_of[$proc]=$entry
  if command -v getfacl > /dev/null; then
    nrv_read_acls "$proc"
  elif line=$(LC_ALL=C ls -ldL -- "$proc" 2>/dev/null); then
    if [ "${line:10:1}" = + ]; then nrv_acl_of[$proc]=+; else nrv_acl_of[$proc]=; fi
  fi
  nrv_folder_rule "$proc" top || return 1
  REPLY=$exe${REPLY#"$proc"}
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
  local comm var given= user
  nrv_not_agent=gone nrv_agent_user=
  REPLY="no such process"
  [[ $1 =~ ^[1-9][0-9]*$ ]] || return 1
  if ! nrv_proc_comm "$1"; then
    REPLY="no such process"
    # Gone, or hidden in /proc (hidepid): the kill(2) of no signal tells them apart.
    if [[ $(LC_ALL=C kill -0 "$1" 2>&1) == *"Operation not permitted"* ]]; then
      nrv_user_name "$EUID"
      nrv_not_agent=hidden REPLY="hidden from this account ($REPLY)"
    fi
    return 1
  fi
  comm=$REPLY nrv_not_agent=other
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
  local dir found=
  for dir in /proc/[0-9]*; do
    nrv_proc_comm "${dir#/proc/}" || continue
    [ "$REPLY" = norvane_agent ] && is_root_agent "${dir#/proc/}" "$1" && found+="${dir#/proc/} "
  done
  REPLY=${found% }
}

# removed_root_agents ROOT: the agents of the root whose real path was ROOT that run on though the root
# was removed (rm -rf) under them, whatever was made at ROOT since: norvane_agents that this account runs
# (their real and effective uid), started with a NORVANE_ROOT, that hold logs open (files under a
# .../var/log/oam/uvo/) and every one of them removed (the kernel names it "PATH (deleted)": no folder
# holds it any more), ROOT's ones among them or their NORVANE_ROOT ROOT. Such an agent holds the key-store
# objects at ROOT's keys, which neither a lay's teska_tool nor a new agent of ROOT may use while it runs.
# The pids of those whose program no other account can change (agent_program_others_can_change),
# blank-separated, in REPLY; the others as "PID|why" in the array nrv_removed_kept. Another account's
# process is in neither, whatever its environment names.
removed_root_agents() {
  local dir pid var given entry target found= pids=() fds=()
  local -A givens=() removed=() held=()
  nrv_removed_kept=()
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    nrv_proc_comm "$pid" || continue
    [ "$REPLY" = norvane_agent ] || continue
    process_is_mine "$pid" || continue
    given=
    # (Gone meanwhile: the file cannot be opened.)
    { while IFS= read -r -d '' var; do
        [[ $var != NORVANE_ROOT=?* ]] || { given=${var#NORVANE_ROOT=}; break; }
      done < "$dir/environ"; } 2>/dev/null || true
    [ -n "$given" ] || continue
    givens[$pid]=$given pids+=("$pid") fds+=("$dir/fd")
  done
  REPLY=
  [ ${#pids[@]} -gt 0 ] || return 0
  # Their descriptors, looked at in one go.
  while IFS= read -r -d '' entry; do
    pid=${entry#/proc/} pid=${pid%%/*} target=${entry#*|}
    [[ $target == /*/var/log/oam/uvo/* ]] || continue
    if [[ $target == *" (deleted)" ]]; then removed[$pid]+=" ${target% (deleted)}"; else held[$pid]=1; fi
  done < <(find "${fds[@]}" -mindepth 1 -maxdepth 1 -printf '%h|%l\0' 2>/dev/null)
  for pid in "${pids[@]}"; do
    [ -n "${removed[$pid]-}" ] && [ -z "${held[$pid]-}" ] || continue
    [ "${givens[$pid]}" = "$1" ] || [[ ${removed[$pid]} == *" $1/var/log/oam/uvo/"* ]] || continue
    if agent_program_others_can_change "$pid"; then
      nrv_removed_kept+=("$pid|$REPLY")
    else
      found+="$pid "
    fi
  done
  REPLY=${found% }
}

# removed_root_named ROOT STOP: true when an agent of this account runs on from the root at ROOT that
# was removed under it (removed_root_agents, whose REPLY and nrv_removed_kept it leaves in nrv_removed
# and nrv_removed_kept): "the agent (pid N) of the sandbox root ROOT, which was removed while it ran,
# still runs and holds the key-store objects at the root's keys" in REPLY, and in nrv_removed_stop the
# command that stops it: STOP (scripts/stop-sandbox) and ROOT, quoted, or "kill PID" for one whose
# program another account could change, which stop-sandbox does not stop.
removed_root_named() {
  local shown
  removed_root_agents "$1"
  nrv_removed=$REPLY
  if [ -n "$nrv_removed" ]; then
    printf -v nrv_removed_stop '%q %q' "$2" "$1"
  elif [ ${#nrv_removed_kept[@]} -gt 0 ]; then
    REPLY=${nrv_removed_kept[0]%%|*}
    nrv_removed_stop="kill $REPLY"
  else
    return 1
  fi
  printf -v shown '%q' "$1"
  REPLY="the agent (pid $REPLY) of the sandbox root $shown, which was removed while it ran, still runs and holds the key-store objects at the root's keys"
}

# removed_root_left ROOT: true when the folder ROOT, which no lay laid (nrv_root_laid), holds nothing but
# what its agent may write there after the root at ROOT was removed under it (rm -rf ROOT loses its race
# with the stand-ins the agent runs, which write ROOT/calls while rm works: "Directory not empty"):
# entries that a laid root holds at its top, each of its kind (nrv_root_alien), of this account's, and
# neither they nor anything in them a link, another account's or writable by every user. It is taken for
# that root's only while such an agent runs to prove the path (removed_root_agents, which the caller
# asks). The entries, quoted for the shell, in nrv_left_shown (", "-separated) and nrv_left_words
# (blank-separated, for rm); else what is at fault in REPLY.
removed_root_left() {
  local e found
  nrv_left_shown= nrv_left_words=
  nrv_root_entries "$1"
  [ ${#nrv_root_entries[@]} -gt 0 ] || { REPLY="it holds nothing"; return 1; }
  for e in "${nrv_root_entries[@]}"; do
    ! nrv_root_alien "$e" || return 1
    printf -v nrv_left_shown '%s, %q' "$nrv_left_shown" "$e"
    printf -v nrv_left_words '%s %q' "$nrv_left_words" "$e"
  done
  nrv_left_shown=${nrv_left_shown#, } nrv_left_words=${nrv_left_words# }
  # (A slash after the path: $(...) would drop a line feed at the end of its name.)
  found=$(nrv_find "${nrv_root_entries[@]}" \( -type l -o ! -user "$EUID" -o -perm -0002 \) -printf '%p/' -quit 2>/dev/null) ||
    { printf -v REPLY '%q cannot be looked through' "$1"; return 1; }
  [ -n "$found" ] || return 0
  found=${found%/}
  if [ -L "$found" ]; then
    printf -v REPLY '%q, a link' "$found"
  elif [ -O "$found" ]; then
    printf -v REPLY '%q, which every user may write' "$found"
  else
    nrv_user_named "$(stat -c %u -- "$found" 2>/dev/null)"
    printf -v REPLY '%q, %s' "$found" "$REPLY"
  fi
  return 1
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

# port_held_by_other PORT ROOT [KNOWN]: true when a process other than the agent of the root whose real path is
# ROOT (is_root_agent) listens on PORT where the agent does (scripts/bound-port-holders --listening),
# said in REPLY: "port P is held by process N of user U, not an agent of ROOT: why" (or "by a process of
# user U that this account cannot see"), the holder's pid in nrv_port_holder (empty where it cannot be
# seen). Otherwise false, the pid of the root's agent that listens there in nrv_port_agent (empty:
# nothing does). The pids in KNOWN (blank-separated), where given, are taken for the root's agents
# unasked: the daemon a start left, known by its own line (run-sandbox).
nrv_bound_port_holders=${BASH_SOURCE[0]%/*}/../scripts/bound-port-holders
port_held_by_other() {
  local port=$1 shown uid inode holders holder user why
  printf -v shown '%q' "$2"
  nrv_port_agent= nrv_port_holder=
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
      if [[ " ${3-} " == *" $holder "* ]] || is_root_agent "$holder" "$2"; then
        nrv_port_agent=$holder
        continue
      fi
      why=$REPLY
      user=$uid
      ! process_uids "$holder" || user=$nrv_ruid
      nrv_user_name "$user"
      nrv_port_holder=$holder
      REPLY="port $port is held by process $holder of user $REPLY, not an agent of $shown: $why"
      return 0
    done
  done < <("$nrv_bound_port_holders" --listening "$port" 2>/dev/null || true)
  return 1
}

# The fixed keys of the key store's System V objects, read from the lines the programs compile in
# (platform/tesk), once they are first needed.
nrv_tesk_keys_file=${BASH_SOURCE[0]%/*}/../platform/tesk/tesk_platform.h
nrv_tesk_shm_key= nrv_tesk_sem_key=
nrv_tesk_read_keys() {
  local line re='^constexpr uint32_t (TESK_SHM_KEY|TESK_PROC_LOCK_KEY) = (0x[0-9a-fA-F]+);$'
  [ -z "$nrv_tesk_shm_key" ] || [ -z "$nrv_tesk_sem_key" ] || return 0
  while IFS= read -r line; do
    [[ $line =~ $re ]] || continue
    case ${BASH_REMATCH[1]} in
      TESK_SHM_KEY) nrv_tesk_shm_key=$((BASH_REMATCH[2])) ;;
      TESK_PROC_LOCK_KEY) nrv_tesk_sem_key=$((BASH_REMATCH[2])) ;;
    esac
  done < "$nrv_tesk_keys_file"
  [ -n "$nrv_tesk_shm_key" ] && [ -n "$nrv_tesk_sem_key" ] && return 0
  echo "${BASH_SOURCE[0]}: no TESK_SHM_KEY and TESK_PROC_LOCK_KEY in $nrv_tesk_keys_file" >&2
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
  # (Each list read whole first: other programs' objects come and go while it is read.)
  local shm_list sem_list
  nrv_proc_text /proc/sysvipc/shm shm_list && nrv_proc_text /proc/sysvipc/sem sem_list || return 1
  while read -r key id perms size _ _ _ uid _ cuid _; do
    [ "$key" = "$shm_key" ] || continue
    nrv_ipc_owned "$uid" "$cuid"
    found+=("$(printf 'the shared-memory segment at key 0x%08x (id %s%s)' $((key & 0xFFFFFFFF)) "$id" "$REPLY")")
    if [ -n "$REPLY" ]; then nrv_ipc_theirs=1; else nrv_ipc_mine+="-m $id "; fi
  done <<< "$shm_list"
  while read -r key id perms size uid _ cuid _; do
    [ "$key" = "$sem_key" ] || continue
    nrv_ipc_owned "$uid" "$cuid"
    found+=("$(printf 'the semaphore set at key 0x%08x (id %s%s)' $((key & 0xFFFFFFFF)) "$id" "$REPLY")")
    if [ -n "$REPLY" ]; then nrv_ipc_theirs=1; else nrv_ipc_mine+="-s $id "; fi
  done <<< "$sem_list"
  nrv_ipc_mine=${nrv_ipc_mine% }
  REPLY=${found[0]:-}
  [ ${#found[@]} -lt 2 ] || REPLY+=" and ${found[1]}"
}

# release_root_objects ROOT TOOL: removes the key-store objects of the root whose real path is ROOT, the
# System V shared-memory segment and semaphore set whose keys its agent derives from that path
# (platform/tesk), and those it made under an earlier path when it was moved while its agent ran (found
# by its folder's device and inode, which their segment carries), by `TOOL release ROOT` (a teska_tool of
# a build folder, never one found beside a running program), once no agent of the root runs (an agent
# that ended or was refused at its start leaves them). A TOOL that is missing, or that an account other
# than this one and root could change (nrv_program_judge), is not run: the objects at the root's keys
# are then looked up in the kernel's list, and true when none stands there, after a line on standard
# error saying that what the root made under an earlier path waits for a teska_tool (only the mark in a
# segment ties it to the root: no other segment is named). False, after a line on standard error naming
# what stays (each object's key and id) and how to remove it, when an agent of the root still runs, TOOL
# does not release them all, or TOOL is not run and something stays at the root's keys. WHY, where
# given, says why no teska_tool is run at all (the build folder is refused): TOOL is then neither judged
# nor run.
release_root_objects() {
  local root=$1 tool=$2 shown why stays judged
  printf -v shown '%q' "$root"
  root_agents "$root"
  if [ -n "$REPLY" ]; then
    local agents=$REPLY
    root_objects_at_keys "$root" || true
    echo "the key-store objects of the sandbox root $shown are kept: its agent (pid $agents) still runs${REPLY:+; at its keys stay $REPLY}" >&2
    return 1
  fi
  judged=0
  [ -n "${3:-}" ] || nrv_program_judge "$tool" || judged=$?
  case ${3:+refused}$judged in
    refused*) why=$3 ;;
    0)
      "$REPLY" release "$root" && return 0
      root_objects_at_keys "$root" || true
      echo "the key-store objects of the sandbox root $shown were not released: $(printf '%q' "$tool") release failed${REPLY:+; at its keys stay $REPLY}" >&2
      return 1 ;;
    1) why="$nrv_program_shown is not run, as another account could change it ($REPLY)" ;;
    2) why="no teska_tool at $(printf '%q' "$tool")" ;;
    *) why="no teska_tool at $(printf '%q' "$tool"): $REPLY" ;;
  esac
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
  echo "nothing stays at the keys of the sandbox root $shown; what it made under an earlier path (a root moved while its agent ran) only a teska_tool can find, and none is run ($why): once a build has made one, release that with: teska_tool release $shown" >&2
}

# nrv_user_named UID: "user NAME's (UID)", or "user UID's" for an owner without an account, in REPLY.
nrv_user_named() {
  nrv_user_name "$1"
  if [ "$REPLY" != "$1" ]; then REPLY="user $REPLY's ($1)"; else REPLY="user $1's"; fi
}

# nrv_group_name GID: the name of the group GID, else GID itself, in REPLY.
nrv_group_name() {
  local name
  name=$(getent group "$1" | cut -d: -f1 || true)
  REPLY=${name:-$1}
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

# ---- The path rule: who could change a path, judged along the way its name takes. ----
# The programs' twin is libs/rootpath (nrv_others_can_change and the walk of nrv_root_judge); both are
# run against the rows of libs/rootpath/root_others_cases.txt and say the same words.

# nrv_lstat PATH...: each PATH looked at by lstat (a link is never followed), into nrv_stat_of[PATH] as
# "TYPE|UID|GID|MODE" (TYPE as stat's %F names it, MODE in octal with the sticky bit); a path that
# cannot be looked at gets none. One process for them all.
declare -gA nrv_stat_of=() nrv_acl_of=()
nrv_lstat() {
  local entry rest type uid gid mode
  while IFS= read -r -d '' entry; do
    type=${entry%%|*} rest=${entry#*|}
    uid=${rest%%|*} rest=${rest#*|}
    gid=${rest%%|*} rest=${rest#*|}
    mode=${rest%%|*}
    nrv_stat_of[${rest#*|}]="$type|$uid|$gid|$mode"
  done < <(LC_ALL=C stat --printf '%F|%u|%g|%a|%n\0' -- "$@" 2>/dev/null)
}

# nrv_read_acls PATH...: the ACL of each PATH, its entries one a line as getfacl prints them with
# numbers (user:65534:rwx, default:mask::rwx), into nrv_acl_of[PATH]: "-" where it cannot be read,
# "+" where it is an extended one and there is no getfacl to read it (ls -l marks it with a "+"), ""
# for none but the mode's where there is no getfacl. One getfacl for them all.
nrv_read_acls() {
  local line acl= blocks=() p i
  if ! command -v getfacl > /dev/null; then
    for p in "$@"; do
      line=$(LC_ALL=C ls -ld -- "$p" 2>/dev/null) || { nrv_acl_of[$p]=-; continue; }
      line=${line%% *}
      if [ "${line:10:1}" = + ]; then nrv_acl_of[$p]=+; else nrv_acl_of[$p]=; fi
    done
    return 0
  fi
  # Each ACL ends with an empty line; one that cannot be read has none, and the others are then read
  # each on its own.
  while IFS= read -r line; do
    if [ -n "$line" ]; then acl+=${line%%$'\t'*}$'\n'; else blocks+=("$acl") acl=; fi
  done < <(LC_ALL=C getfacl --numeric --absolute-names --omit-header -- "$@" 2>/dev/null)
  if [ ${#blocks[@]} -eq $# ]; then
    i=0
    for p in "$@"; do nrv_acl_of[$p]=${blocks[i]} i=$((i + 1)); done
    return 0
  fi
  for p in "$@"; do
    acl=$(LC_ALL=C getfacl --numeric --absolute-names --omit-header -- "$p" 2>/dev/null) || { nrv_acl_of[$p]=-; continue; }
    nrv_acl_of[$p]=
    while IFS= read -r line; do
      [ -z "$line" ] || nrv_acl_of[$p]+=${line%%$'\t'*}$'\n'
    done <<< "$acl"
  done
}

# nrv_folder_rule PATH ROLE: true when an account other than this one (the effective uid) and root could
# change PATH, a real path looked at by nrv_lstat and nrv_read_acls: a folder, or a file at the end of a
# name (a program), judged as ROLE: top (the folder named, or a file) or above (a folder above it, whose
# sticky bit keeps each entry its owner's, as /tmp: it may be writable by others so, and is still
# refused for its owner and its default ACL). Why in REPLY, the first of, in this order: it is another
# account's ("/tmp/p is user nobody's (65534)"); "other" may write it ("/tmp/p may be written by every
# user (mode 777, user root's (0))", the owner after the mode, and " and is not sticky" after it for a
# folder above, here and below); its owning group may write it (its ACL's group entry under the mask,
# else the mode's) and holds another account (nrv_group_holds_other: "... may be written by its group
# nogroup (65534), which holds user nobody (mode 775, user root's (0))"); an access ACL entry of another user, or of a group that holds another account, may write it
# under the mask ("... may be written by user nobody (65534) through its ACL entry user:nobody:rwx (user
# root's (0))", the entry as getfacl shows it, the owner after it); its default ACL, which what is made
# in it takes in place of the umask, would let another account write that: others' entry ("... lets
# every user write what is made in it through its default ACL entry default:other::rwx (user root's
# (0))"), the owning group's under the default mask where that group holds another account ("... lets
# its group nogroup (65534), which holds user nobody, write ... default:group::rwx ..."), or an entry of
# such a user or group under the default mask ("... lets user nobody (65534) write what is made in it
# through its default ACL entry default:user:nobody:rwx (user root's (0))"); it cannot be looked at
# ("... cannot be read"); it has an extended ACL and no getfacl reads it here.
nrv_folder_rule() {
  local path=$1 role=$2 type uid gid mode shown tail= exempt= owner acl line tag id perms scope
  local mask= dmask= group_obj= dgroup_obj= dother= entries=() entry kind holds who sep
  printf -v shown '%q' "$path"
  IFS='|' read -r type uid gid mode <<< "${nrv_stat_of[$path]-}"
  acl=${nrv_acl_of[$path]--}
  if [ -z "${mode:-}" ] || [ "$acl" = - ]; then
    REPLY="$shown cannot be read"
    return 0
  fi
  if [ "$uid" != "$EUID" ] && [ "$uid" != 0 ]; then
    nrv_user_named "$uid"
    REPLY="$shown is $REPLY"
    return 0
  fi
  if [ "$role" = above ]; then
    tail=" and is not sticky"
    (( (8#$mode & 8#1000) == 0 )) || exempt=1
  fi
  nrv_user_named "$uid"
  owner=$REPLY
  if [ -z "$exempt" ] && (( (8#$mode & 8#002) != 0 )); then
    REPLY="$shown may be written by every user (mode $mode, $owner)$tail"
    return 0
  fi
  # The entries: the mask bounds what the named entries and the owning group's may do.
  if [ "$acl" != + ]; then
    while IFS= read -r line; do
      [ -n "$line" ] || continue
      scope=access
      [[ $line != default:* ]] || { scope=default line=${line#default:}; }
      IFS=: read -r tag id perms <<< "$line"
      case $scope:$tag:$id in
        access:mask:) mask=$perms ;;
        default:mask:) dmask=$perms ;;
        access:group:) group_obj=$perms ;;
        default:group:) dgroup_obj=$perms ;;
        default:other:) dother=$perms ;;
        *:user:?* | *:group:?*) entries+=("$scope:$tag:$id:$perms") ;;
      esac
    done <<< "$acl"
  fi
  if [ -n "$group_obj" ]; then
    [[ $group_obj == ?w? && ${mask:-rwx} == ?w? ]] && holds=1 || holds=
  else
    (( (8#$mode & 8#020) == 0 )) && holds= || holds=1
  fi
  if [ -z "$exempt" ] && [ -n "$holds" ] && nrv_group_holds_other "$gid"; then
    holds=$REPLY
    nrv_group_name "$gid"
    [ "$REPLY" = "$gid" ] || REPLY+=" ($gid)"
    REPLY="$shown may be written by its group $REPLY, which holds user $holds (mode $mode, $owner)$tail"
    return 0
  fi
  # Access entries before default ones (others' and the owning group's first), users before groups,
  # each in the ACL's order.
  for kind in access:user access:group default:user default:group; do
    [ -z "$exempt" ] || [[ $kind == default:* ]] || continue
    if [ "$kind" = default:user ]; then
      # What is made in it takes its default ACL in place of the umask: others' entry, and the owning
      # group's under the default mask, count as the mode's bits do (on a sticky folder too).
      if [[ $dother == ?w? ]]; then
        REPLY="$shown lets every user write what is made in it through its default ACL entry default:other::$dother ($owner)"
        return 0
      fi
      if [[ $dgroup_obj == ?w? && ${dmask:-rwx} == ?w? ]] && nrv_group_holds_other "$gid"; then
        holds=$REPLY
        nrv_group_name "$gid"
        [ "$REPLY" = "$gid" ] || REPLY+=" ($gid)"
        REPLY="$shown lets its group $REPLY, which holds user $holds, write what is made in it through its default ACL entry default:group::$dgroup_obj ($owner)"
        return 0
      fi
    fi
    for entry in "${entries[@]}"; do
      [[ $entry == "$kind":* ]] || continue
      IFS=: read -r scope tag id perms <<< "$entry"
      [[ $perms == ?w? ]] || continue
      if [ "$scope" = access ]; then [[ ${mask:-rwx} == ?w? ]] || continue; else [[ ${dmask:-rwx} == ?w? ]] || continue; fi
      if [ "$tag" = user ]; then
        [ "$id" != "$EUID" ] && [ "$id" != 0 ] || continue
        nrv_user_name "$id"
        who="user $REPLY" sep=
      else
        nrv_group_holds_other "$id" || continue
        holds=$REPLY
        nrv_group_name "$id"
        who="group $REPLY" sep=,
      fi
      line="$tag:$REPLY:$perms"
      [ "$REPLY" = "$id" ] || who+=" ($id)"
      [ "$tag" = user ] || who+=", which holds user $holds"
      if [ "$scope" = access ]; then
        REPLY="$shown may be written by $who$sep through its ACL entry $line ($owner)$tail"
      else
        REPLY="$shown lets $who$sep write what is made in it through its default ACL entry default:$line ($owner)"
      fi
      return 0
    done
  done
  if [ "$acl" = + ]; then
    REPLY="$shown has an extended ACL that cannot be judged here (no getfacl: install the Debian package acl)"
    return 0
  fi
  return 1
}

# nrv_type_words TYPE: what a file of stat's %F TYPE is, in the words of a refusal ("a regular file").
nrv_type_words() {
  case $1 in
    "regular file" | "regular empty file") REPLY="a regular file" ;;
    fifo) REPLY="a FIFO" ;;
    socket) REPLY="a socket" ;;
    "character special file") REPLY="a character device" ;;
    "block special file") REPLY="a block device" ;;
    *) REPLY="something else" ;;
  esac
}

# nrv_split PATH: the components of PATH between its slashes, in the array nrv_parts (empty ones, of
# "//", and a line feed at its end kept as they are).
nrv_split() {
  IFS=/ read -r -d '' -a nrv_parts <<< "$1" || true
  [ ${#nrv_parts[@]} -eq 0 ] || nrv_parts[-1]=${nrv_parts[-1]%$'\n'}
}

# nrv_walk NAME ROLE WANT: walks NAME from "/" component by component as the kernel takes it (a relative
# one from the real path of the working folder), each component looked at by lstat, never followed by
# the look: "." is skipped, ".." goes to the parent of the real path reached so far, a link is judged by
# the link rule (below) and its target's components are put in front of those still to go (an absolute
# one from "/"), 40 links at most. Each folder on the way is judged by nrv_folder_rule as one above,
# the folder the name ends in as ROLE (top or above) instead. With WANT file the name may end in a file
# (a program), judged as a top folder is; with WANT folder a file there is refused as one on the way is
# (no folder can be there). A link that an account other than this one and root owns counts only in a folder that
# no other account could change by the folder rule judged as the top (its sticky bit does not do):
# "/tmp/l is a link of user nobody's (65534) in /tmp, which another account may write (mode 1777, user
# root's (0))". The first fault met, walking down, is the verdict.
# Sets nrv_walk_real, the real path reached (no link in it), and nrv_walk_rest, the components of the
# name missing from there (an array: the folder reached was judged as one above); nrv_walk_known is empty
# when the walk stopped before the end of the name (a fault). True when refused, why in REPLY and its
# kind in nrv_walk_fault: others (another account could change it, or it cannot be looked at), folder
# (no folder can be there: REPLY "is a regular file of user root's (0), not a folder", "cannot be made:
# /x/f, on its path, is a FIFO of user nobody's (65534), not a folder" or "has too many links on its
# way").
nrv_walk() {
  local name=$1 role=$2 want=$3 real=/ todo=() batch=() kinds=(d) paths=(/) mores=('') judged=()
  local p c i entry type uid mode links=0 target cwd shown holder
  nrv_stat_of=() nrv_acl_of=()
  nrv_walk_real= nrv_walk_rest=() nrv_walk_known= nrv_walk_fault= nrv_walk_last=
  if [[ $name != /* ]]; then
    cwd=$(pwd -P && echo .)
    name=${cwd%$'\n.'}/$name
  fi
  nrv_split "$name"
  todo=("${nrv_parts[@]}")
  batch=(/)
  while :; do
    # The components still to go, as far as no link turns the way, are looked at in one go.
    p=$real
    for c in "${todo[@]}"; do
      case $c in
        '' | .) ;;
        ..) p=${p%/*} p=${p:-/} ;;
        *) p=${p%/}/$c batch+=("$p") ;;
      esac
    done
    [ ${#batch[@]} -eq 0 ] || nrv_lstat "${batch[@]}"
    batch=()
    while [ ${#todo[@]} -gt 0 ]; do
      c=${todo[0]}
      todo=("${todo[@]:1}")
      case $c in
        '' | .) continue ;;
        ..) real=${real%/*} real=${real:-/}; continue ;;
      esac
      p=${real%/}/$c
      entry=${nrv_stat_of[$p]-}
      if [ -z "$entry" ]; then
        if [ ! -x "$real" ]; then
          kinds+=(r) paths+=("$p") mores+=('')
          break 2
        fi
        # Missing from here on: made by nrv_walk_make, or judged by the folder reached. (The kernel
        # goes up from no missing folder.)
        nrv_walk_rest=("$c")
        for c in "${todo[@]}"; do
          case $c in
            '' | .) ;;
            ..) kinds+=(m) paths+=("$p") mores+=('')
                break 3 ;;
            *) nrv_walk_rest+=("$c") ;;
          esac
        done
        todo=()
        break
      fi
      IFS='|' read -r type uid _ <<< "$entry"
      case $type in
        directory)
          kinds+=(d) paths+=("$p") mores+=('')
          real=$p ;;
        "symbolic link")
          links=$((links + 1))
          if [ "$links" -gt 40 ]; then
            kinds+=(x) paths+=("$p") mores+=('')
            break 2
          fi
          kinds+=(l) paths+=("$p") mores+=("$real")
          if ! target=$(readlink -- "$p" && echo .); then
            kinds+=(r) paths+=("$p") mores+=('')
            break 2
          fi
          target=${target%$'\n.'}
          [[ $target != /* ]] || real=/
          nrv_split "$target"
          todo=("${nrv_parts[@]}" "${todo[@]}")
          continue 2 ;;
        *)
          if [ ${#todo[@]} -eq 0 ] && [ "$want" = file ]; then
            kinds+=(f) paths+=("$p") mores+=('')
            real=$p
            break
          fi
          # No folder can be here, nor below (its path said as it would be).
          kinds+=(n) paths+=("$p") mores+=("$type")
          nrv_walk_real=$p nrv_walk_known=1 nrv_walk_last=1
          for c in "${todo[@]}"; do
            case $c in '' | .) ;; *) nrv_walk_rest+=("$c") nrv_walk_last= ;; esac
          done
          break 2 ;;
      esac
    done
    nrv_walk_known=1
    nrv_walk_real=$real
    # The folder the name ends in, judged as ROLE (not as one above too).
    if [ ${#nrv_walk_rest[@]} -eq 0 ] && [ "${kinds[-1]}" != f ] && [ "$role" = top ]; then
      if [ "${kinds[-1]}" = d ] && [ "${paths[-1]}" = "$real" ]; then
        kinds[-1]=t
      else
        kinds+=(t) paths+=("$real") mores+=('')
      fi
    fi
    break
  done
  for i in "${!kinds[@]}"; do
    case ${kinds[i]} in d | t | f) judged+=("${paths[i]}") ;; esac
  done
  nrv_read_acls "${judged[@]}"
  nrv_walk_fault=others
  for i in "${!kinds[@]}"; do
    p=${paths[i]}
    printf -v shown '%q' "$p"
    case ${kinds[i]} in
      d) ! nrv_folder_rule "$p" above || return 0 ;;
      t | f) ! nrv_folder_rule "$p" top || return 0 ;;
      r) REPLY="$shown cannot be read"; return 0 ;;
      x)
        # No folder nor file can be reached there (the kernel's ELOOP), whoever owns the links.
        nrv_walk_fault=folder
        REPLY="has too many links on its way"
        return 0 ;;
      l)
        holder=${mores[i]}
        IFS='|' read -r _ uid _ <<< "${nrv_stat_of[$p]}"
        [ "$uid" != "$EUID" ] && [ "$uid" != 0 ] || continue
        nrv_folder_rule "$holder" top || continue
        IFS='|' read -r _ uid _ mode <<< "${nrv_stat_of[$holder]}"
        nrv_user_named "$uid"
        holder=$REPLY
        IFS='|' read -r _ uid _ <<< "${nrv_stat_of[$p]}"
        nrv_user_named "$uid"
        printf -v REPLY '%s is a link of %s in %q, which another account may write (mode %s, %s)' \
          "$shown" "$REPLY" "${mores[i]}" "$mode" "$holder"
        return 0 ;;
      m)
        nrv_walk_fault=folder
        REPLY="cannot be made: $p does not exist, and \"..\" after it goes up from it"
        return 0 ;;
      n)
        nrv_walk_fault=folder
        IFS='|' read -r _ uid _ <<< "${nrv_stat_of[$p]}"
        nrv_user_named "$uid"
        holder=$REPLY
        nrv_type_words "${mores[i]}"
        if [ -n "$nrv_walk_last" ]; then
          REPLY="is $REPLY of $holder, not a folder"
        else
          REPLY="cannot be made: $p, on its path, is $REPLY of $holder, not a folder"
        fi
        return 0 ;;
    esac
  done
  nrv_walk_fault=
  return 1
}

# nrv_walk_make ROLE: makes what the last nrv_walk found missing (nrv_walk_rest) in the folder it reached
# (nrv_walk_real), one component after the other with mkdir, which follows nothing, and judges each made
# as nrv_walk judges a folder: the last as ROLE, the others as folders above. A name that another process
# made meanwhile (mkdir found it there) is refused naming it and its owner ("/tmp/r was made by user
# nobody's (65534) while it was being made"), unless it is a folder of this account's or root's (a run of
# its own made it first), which is judged as made. True when refused, why in REPLY, with what its own
# mkdir made removed again (nrv_walk_unmake; nrv_walk_made then empty): a refused path is left missing,
# as it was. Else nrv_walk_real is the path made, and nrv_walk_made holds the folders that its own mkdir
# made, in order (what a caller that gives up later may remove again: scripts/run-sandbox's unmake_root).
nrv_walk_make() {
  local role=$1 made=() p c err type uid i shown as
  nrv_walk_fault=others
  nrv_walk_made=()
  for c in "${nrv_walk_rest[@]}"; do
    p=${nrv_walk_real%/}/$c
    printf -v shown '%q' "$p"
    if ! err=$(LC_ALL=C mkdir -- "$p" 2>&1); then
      nrv_stat_of=()
      nrv_lstat "$p"
      IFS='|' read -r type uid _ <<< "${nrv_stat_of[$p]-}"
      if [ -z "${type:-}" ]; then
        REPLY="$shown cannot be made (${err##*: })"
        nrv_walk_unmake "${nrv_walk_made[@]}"; nrv_walk_made=()
        return 0
      fi
      if [ "$type" != directory ] || { [ "$uid" != "$EUID" ] && [ "$uid" != 0 ]; }; then
        nrv_user_named "$uid"
        REPLY="$shown was made by $REPLY while it was being made"
        nrv_walk_unmake "${nrv_walk_made[@]}"; nrv_walk_made=()
        return 0
      fi
    else
      nrv_walk_made+=("$p")
    fi
    made+=("$p")
    nrv_walk_real=$p
  done
  nrv_walk_rest=()
  [ ${#made[@]} -gt 0 ] || { nrv_walk_fault=; return 1; }
  nrv_stat_of=() nrv_acl_of=()
  nrv_lstat "${made[@]}"
  nrv_read_acls "${made[@]}"
  for i in "${!made[@]}"; do
    as=above
    [ "$i" -ne $((${#made[@]} - 1)) ] || as=$role
    if nrv_folder_rule "${made[i]}" "$as"; then
      nrv_walk_unmake "${nrv_walk_made[@]}"; nrv_walk_made=()
      return 0
    fi
  done
  nrv_walk_fault=
  return 1
}

# nrv_walk_unmake PATH...: removes the folders PATH that nrv_walk_make made, each in the one before, the
# last first, by rmdir: one that another process put something in meanwhile stays, with what it holds,
# and so do those above it.
nrv_walk_unmake() {
  local i
  for ((i = $#; i > 0; i--)); do
    rmdir -- "${!i}" 2>/dev/null || return 0
  done
}

# nrv_others_can_change PATH [above]: true when an account other than this one (the effective uid) and
# root could change PATH (a folder, or a file such as a program), a folder above it, or a link on the
# way its name takes (nrv_walk), PATH judged as a top folder, or with "above" as a folder above (one where
# something of the caller's is to be made, as the test run's TMPDIR). Why in REPLY, in the words of the
# programs' rule (nrv_others_can_change of libs/rootpath/nrv_root_others.h, which
# libs/rootpath/root_others_cases.txt runs against both); a PATH that is not there "cannot be read".
nrv_others_can_change() {
  local role=top
  [ "${2:-}" != above ] || role=above
  if nrv_walk "$1" "$role" file; then
    [ "$nrv_walk_fault" != folder ] || printf -v REPLY '%q %s' "$1" "$REPLY"
    return 0
  fi
  [ ${#nrv_walk_rest[@]} -ne 0 ] || return 1
  printf -v REPLY '%q cannot be read' "${nrv_walk_real%/}/${nrv_walk_rest[0]}"
}

# nrv_program_judge PROGRAM: judges PROGRAM, a program that a script is to run from a folder it was
# given or found (NRV_BIN_DIR, a build folder's bin), before it runs: its name walked as
# nrv_others_can_change walks it (each link on the way by the link rule, each folder above by the folder
# rule), the file by the folder rule as a top folder (its owner the caller or root, and no other account
# able to write it by its mode or its ACL). The one judgement of every program the scripts run so.
# Status 0: it may run, its real path in REPLY, by which the caller runs it (never by the name again).
# 1: another account could change it, a folder above it or a link on its way, or it cannot be looked at;
# why in REPLY, in the words of nrv_others_can_change ("/b/bin may be written by every user (mode 777,
# user root's (0)) and is not sticky").
# 2: it is missing: nothing at its name, a dangling link in its place, or no folder on its way; why in
# REPLY ("/b/bin/teska_tool is missing", "/b/bin/teska_tool is a link to /x/teska_tool, which is
# missing"), for the caller to say what to build.
# 3: what is there is no program this account may run: a folder, a FIFO, a file without the execute
# bit; why in REPLY ("/b/bin/teska_tool is a FIFO of user root's (0), not a program").
# nrv_program_shown holds PROGRAM as a line names it, with its real path where they differ.
nrv_program_others_rule="a program and each folder above it must be root's or yours (uid $EUID) and writable by no other account, by its mode or its ACL (a folder above it by all only with the sticky bit, as /tmp), and each link on its way root's or yours or in a folder no other account may write"
nrv_program_judge() {
  local shown type uid target
  printf -v shown '%q' "$1"
  nrv_program_shown=$shown
  if nrv_walk "$1" top file; then
    [ "$nrv_walk_fault" = folder ] || return 1
    # No folder on its way (a file, a loop of links): nothing can be built there either.
    REPLY="$shown is missing ($REPLY)"
    return 2
  fi
  if [ ${#nrv_walk_rest[@]} -ne 0 ]; then
    if [ -L "$1" ] && target=$(readlink -- "$1" && echo .); then
      printf -v REPLY '%s is a link to %q, which is missing' "$shown" "${target%$'\n.'}"
    else
      REPLY="$shown is missing"
    fi
    return 2
  fi
  [ "$nrv_walk_real" = "$1" ] || printf -v nrv_program_shown '%s (real path %q)' "$shown" "$nrv_walk_real"
  IFS='|' read -r type uid _ <<< "${nrv_stat_of[$nrv_walk_real]-}"
  case $type in
    "regular file" | "regular empty file")
      if [ ! -x "$nrv_walk_real" ]; then
        REPLY="$nrv_program_shown may not be run by this account (no execute bit)"
        return 3
      fi ;;
    *)
      if [ "$type" = directory ]; then REPLY="a folder"; else nrv_type_words "$type"; fi
      type=$REPLY
      nrv_user_named "$uid"
      REPLY="$nrv_program_shown is $type of $REPLY, not a program"
      return 3 ;;
  esac
  REPLY=$nrv_walk_real
}

# nrv_lay_tool SANDBOX NAME: the program NAME that a part of sandbox/lay runs (teska_tool, in
# 40-tls.sh; SANDBOX the folder of lay): the first of NRV_BIN_DIR/NAME, the clone's build/bin/NAME and
# build-*/bin/NAME that is there (a link counts, dangling or not), judged by nrv_program_judge. Status
# 0: its real path in REPLY. Else nrv_program_judge's status, or 2 when none is there, and the line that
# says why in REPLY, naming the program, where it was found (NRV_BIN_DIR, the clone's build/bin) and,
# for one that is missing or no program, what to build: "the teska_tool /b/teska_tool (NRV_BIN_DIR) is
# refused: /b/teska_tool is user nobody's (65534); a program and each folder above it must be ...".
nrv_lay_tool() {
  local t clone=${1%/*} tried=() by build
  [ "$clone" != "$1" ] || clone=.
  [ -n "$clone" ] || clone=/
  build="build it (cmake --build build --target $2), or set NRV_BIN_DIR to the folder that holds it"
  for t in ${NRV_BIN_DIR:+"$NRV_BIN_DIR/$2"} "$clone/build/bin/$2" "$clone"/build-*/bin/"$2"; do
    [ -e "$t" ] || [ -L "$t" ] || { [ "$t" = "$clone/build-*/bin/$2" ] || tried+=("$t"); continue; }
    case $t in
      "${NRV_BIN_DIR:-/}/$2") by=NRV_BIN_DIR ;;
      "$clone/build/bin/$2") by="the clone's build/bin" ;;
      *) by="a build folder of the clone" ;;
    esac
    nrv_program_judge "$t" && return 0
    set -- "$?" "$2" "$t"
    case $1 in
      1) printf -v REPLY 'the %s %q (%s) is refused: %s; %s' "$2" "$3" "$by" "$REPLY" "$nrv_program_others_rule" ;;
      *) REPLY="$REPLY ($by): $build" ;;
    esac
    return "$1"
  done
  printf -v REPLY '%q, ' "${tried[@]}"
  printf -v t '%q' "$clone"
  REPLY="no $2 at $REPLY$t/build-*/bin/$2: $build"
  return 2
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

# nrv_root_others_refused ROOT: true when the sandbox root ROOT may not be laid or taken for who could
# change it: an account other than this one and root could change ROOT, a folder above it or a link on
# its way (nrv_walk; where ROOT is missing, the nearest folder above it that exists, as one above), or
# its mark is there and no regular file of this user's or root's (nrv_root_mark_refused). Why, in REPLY;
# nrv_root_others_rule says what a root must be.
nrv_root_others_rule="a root, its mark and each folder above it must be root's or yours (uid $EUID) and writable by no other account, by its mode or its ACL (a folder above it by all only with the sticky bit, as /tmp), and each link on its way root's or yours or in a folder no other account may write"
nrv_root_others_refused() {
  nrv_walk "$1" top folder && return 0
  [ ${#nrv_walk_rest[@]} -eq 0 ] || return 1
  nrv_root_mark_refused "${nrv_walk_real%/}/$nrv_root_mark"
}

# What a folder other than a root must be (nrv_settle's folder and above).
nrv_folder_others_rule="it and each folder above it must be root's or yours (uid $EUID) and writable by no other account, by its mode or its ACL (a folder above it by all only with the sticky bit, as /tmp), and each link on its way root's or yours or in a folder no other account may write"

# nrv_settle SETTING WHAT NAME KIND: settles NAME, a path that SETTING gives (NRV_SANDBOX_ROOT, "the ROOT
# argument of sandbox/lay", ...), WHAT (the sandbox root, the build folder, ...) in what is said. It is
# walked and judged once (nrv_walk) as KIND: root (a sandbox root: the folder rule, then its mark),
# folder (a folder the caller works in: a build folder, a cache) or above (a folder where the caller
# makes one of its own: TMPDIR); its caller then uses only the real path settled, never NAME again.
# Status 0: taken, the real path in REPLY (its missing components in nrv_walk_rest: nrv_settle_make
# makes them). 1: refused for who could change it, in one line in REPLY that names SETTING, NAME (with
# its real path where they differ) and the link or folder at fault and its owner ("the sandbox root
# /tmp/l (NRV_SANDBOX_ROOT; real path /var/v) is refused: /tmp/l is a link of user nobody's (65534) in
# /tmp, which another account may write (mode 1777, user root's (0))"). 2: no folder can be there, why
# in REPLY ("is a FIFO of user nobody's (65534), not a folder", "cannot be made: /x/f, on its path, is a
# regular file of user root's (0), not a folder", "has too many links on its way"), its real path in
# nrv_settle_real; its line names the path as nrv_settle_named does.
nrv_settle() {
  local role=top refused=
  nrv_settle_setting=$1 nrv_settle_what=$2 nrv_settle_name=$3 nrv_settle_kind=$4 nrv_settle_state=
  [ "$4" != above ] || role=above
  nrv_walk "$3" "$role" folder && refused=$REPLY
  nrv_settle_real=$nrv_walk_real
  if [ ${#nrv_walk_rest[@]} -ne 0 ]; then
    printf -v nrv_settle_real '%s/' "${nrv_walk_real%/}" "${nrv_walk_rest[@]}"
    nrv_settle_real=${nrv_settle_real%/}
  fi
  printf -v nrv_settle_shown '%q' "$3"
  if [ -n "$nrv_walk_known" ] && [ "$nrv_settle_real" != "$3" ]; then
    printf -v nrv_settle_shown '%s (real path %q)' "$nrv_settle_shown" "$nrv_settle_real"
  fi
  if [ -n "$refused" ]; then
    REPLY=$refused
    [ "$nrv_walk_fault" = others ] || return 2
    nrv_settle_line "$refused"
    return 1
  fi
  if [ ${#nrv_walk_rest[@]} -eq 0 ] && [ "$4" = root ] && nrv_root_mark_refused "${nrv_walk_real%/}/$nrv_root_mark"; then
    nrv_settle_line "$REPLY"
    return 1
  fi
  printf -v nrv_settle_state '%q ' "$1" "$2" "$3" "$4" "$nrv_walk_real" "${nrv_walk_rest[@]}"
  REPLY=$nrv_settle_real
}

# nrv_settle_line WHY: the line of a refusal of the path nrv_settle is settling, in REPLY.
nrv_settle_line() {
  nrv_settle_named
  REPLY="$nrv_settle_what $REPLY is refused: $1"
}

# nrv_settle_named: the path nrv_settle is settling as a line names it, its setting and its real path
# where they differ after it ("/tmp/l (NRV_SANDBOX_ROOT; real path /var/v)"), in REPLY. The lines of a
# path where no folder can be (status 2) name it so too: "the sandbox root /tmp/f (NRV_SANDBOX_ROOT) is
# a FIFO of user nobody's (65534), not a folder".
nrv_settle_named() {
  printf -v REPLY '%q' "$nrv_settle_name"
  REPLY+=" ($nrv_settle_setting"
  if [ -n "$nrv_walk_known" ] && [ "$nrv_settle_real" != "$nrv_settle_name" ]; then
    printf -v REPLY '%s; real path %q' "$REPLY" "$nrv_settle_real"
  fi
  REPLY+=")"
}

# nrv_settle_make STATE: makes what nrv_settle found missing, judged as made (nrv_walk_make); STATE is
# the nrv_settle_state it left (kept while other paths are settled). Status 0: the real path in REPLY;
# 1: refused, the line in REPLY as nrv_settle says it.
nrv_settle_make() {
  local role=top state
  eval "state=($1)"
  nrv_settle_setting=${state[0]} nrv_settle_what=${state[1]} nrv_settle_name=${state[2]} nrv_settle_kind=${state[3]}
  nrv_walk_real=${state[4]} nrv_walk_rest=("${state[@]:5}") nrv_walk_known=1 nrv_settle_real=${state[4]}
  if [ ${#nrv_walk_rest[@]} -ne 0 ]; then
    printf -v nrv_settle_real '%s/' "${nrv_walk_real%/}" "${nrv_walk_rest[@]}"
    nrv_settle_real=${nrv_settle_real%/}
  fi
  [ "$nrv_settle_kind" != above ] || role=above
  if nrv_walk_make "$role"; then
    nrv_settle_line "$REPLY"
    return 1
  fi
  REPLY=$nrv_walk_real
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
