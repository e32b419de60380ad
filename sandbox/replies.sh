# Sourced by the lay.d parts. Puts default answers first in ROOT's reply table (the last matching
# line wins, so a test appends its own), each once, keeping the lines already there.
default_replies() {
  touch "$ROOT/replies"
  local missing=() line
  for line in "$@"; do
    grep -qxF "$line" "$ROOT/replies" || missing+=("$line")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    # (A new temporary file: a link at a name made before is never written through.)
    local tmp
    tmp=$(mktemp "$ROOT/replies.tmp.XXXXXX")
    { printf '%s\n' "${missing[@]}"; cat "$ROOT/replies"; } > "$tmp"
    mv -fT "$tmp" "$ROOT/replies"
  fi
}
