#!/usr/bin/env bash
# What the maintenance commands read besides the agent's own settings: the node version file installed
# with the product (the agent's own version) and the alarm threshold file the threshold command writes.
set -euo pipefail
: "${ROOT:?}"
kelvane="$ROOT/opt/kelvane"
mkdir -p "$kelvane"

put() {  # put FILE: writes standard input to FILE (mode 600) through a new temporary file beside it
  # (mktemp: never a name made before, so never a link's; the rename replaces a link at FILE, never
  # follows it, and refuses a folder there)
  local tmp
  tmp=$(mktemp "$1.XXXXXX") && cat > "$tmp" && mv -fT "$tmp" "$1"
}

# The installed version is the agent's own (the source tree's VERSION file, which --version shows).
version=$(head -n 1 "$SANDBOX/../VERSION")
put "$kelvane/NorvaneAgentNodeVersion" <<CFG
nodeVersion=$version
CFG

[ -e "$kelvane/alarm_threshold_poc.conf" ] || put "$kelvane/alarm_threshold_poc.conf" <<'CFG'
cpu_usage_threshold=90
CFG
