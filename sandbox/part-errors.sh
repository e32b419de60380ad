# Read by the bash that runs each part of sandbox/lay.d (BASH_ENV), before the part: a command that ends
# the part (set -e) is named on standard error with its line and exit status, in functions too, so that
# sandbox/lay can say what failed. A command inside $(...) is named by the line that holds it.
unset BASH_ENV
set -E
nrv_part_failed() {
  [ "$BASH_SUBSHELL" -eq 0 ] || return 0
  printf '%s: line %s: %s (exit status %s)\n' "${0##*/}" "$2" "$3" "$1" >&2
}
trap 'nrv_part_failed "$?" "$LINENO" "$BASH_COMMAND"' ERR
