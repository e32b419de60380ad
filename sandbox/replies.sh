# Sourced by the lay.d parts. Puts default answers first in ROOT's reply table (the last matching
# line wins, so a test appends its own), each once, keeping the lines already there.
default_replies() {
  touch "$ROOT/replies"
  local missing=() line
  for line in "$@"; do
    grep -qxF "$line" "$ROOT/replies" || missing+=("$line")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    { printf '%s\n' "${missing[@]}"; cat "$ROOT/replies"; } > "$ROOT/replies.tmp"
    mv -f "$ROOT/replies.tmp" "$ROOT/replies"
  fi
}
