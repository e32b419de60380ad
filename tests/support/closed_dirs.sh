# shellcheck shell=bash
# The folders of a test script that no other account can reach (sourced; bash). Every folder a case
# opens to others (mode 0777 or 1777, an ACL entry that lets another account write) and every program a
# case runs lie below a folder of mode 0700: the run's user's, so that no other account passes it, or,
# for what a case runs as user 65534 (as root), that user's own. Such an account reads root's command
# lines, which name these folders, and lists /tmp: a folder it could pass would let it put its own
# programs in place of those root then runs.
#   closed_dir PREFIX          a new folder TMPDIR/PREFIXXXXXXX (TMPDIR unset: /tmp), the caller's,
#                              mode 0700, by its real path in REPLY; false, said on standard error,
#                              where it cannot be made so
#   closed_dir_of_nobody PREFIX  (as root) the same, user 65534's: its path in REPLY; false, said, where
#                              that user cannot pass the folders above it
#   closed_above PATH          true when PATH lies below a folder that only the caller can pass (mode
#                              0700, the caller's, or user 65534's as root); false, why in REPLY
#   open_up MODE PATH...       chmod MODE PATH..., each checked first by closed_above; false, said, and
#                              nothing changed, where one is not below such a folder

# (Every mode is the kernel's own: an ACL's mask shows in a mode's group bits, so a folder of mode 0700
# lets no named entry pass either.)
closed_dir() {
  local made
  made=$(mktemp -d "${TMPDIR:-/tmp}/$1XXXXXX") || return 1
  made=$(realpath "$made") && chmod 0700 "$made" || return 1
  REPLY=$made
  closed_above "$made/x" || { echo "closed_dir: $REPLY" >&2; return 1; }
  REPLY=$made
}

closed_dir_of_nobody() {
  local made
  closed_dir "$1" || return 1
  made=$REPLY
  chown 65534:65534 "$made" || return 1
  if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$made"; then
    echo "closed_dir_of_nobody: user 65534 cannot pass the folders above $made: run with a TMPDIR that it may pass (as scripts/test's run folder, mode 0711)" >&2
    return 1
  fi
  REPLY=$made
}

closed_above() {
  local dir owner mode
  dir=$(realpath -m -- "$1")
  while [ "$dir" != / ]; do
    dir=${dir%/*}
    [ -n "$dir" ] || dir=/
    read -r owner mode < <(stat -c '%u %a' -- "$dir" 2>/dev/null) || continue
    if (( (8#$mode & 8#077) == 0 )) && { [ "$owner" = "$EUID" ] || { [ "$EUID" = 0 ] && [ "$owner" = 65534 ]; }; }; then
      return 0
    fi
  done
  printf -v REPLY '%q lies below no folder of mode 0700 of uid %s: another account could reach it' "$1" "$EUID"
  return 1
}

open_up() {
  local mode=$1 path
  shift
  for path in "$@"; do
    closed_above "$path" || { echo "open_up: $REPLY" >&2; return 1; }
  done
  chmod "$mode" "$@"
}
