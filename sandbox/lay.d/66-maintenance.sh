#!/usr/bin/env bash
# What the maintenance commands read besides the agent's own settings: the node version file installed
# with the product (the agent's own version) and the alarm threshold file the threshold command writes.
set -euo pipefail
: "${ROOT:?}"
kelvane="$ROOT/opt/kelvane"
mkdir -p "$kelvane"

put() {  # put FILE: writes standard input to FILE (mode 600) through a temporary file
  cat > "$1.lay" && chmod 600 "$1.lay" && mv -f "$1.lay" "$1"
}

# The installed version is the agent's own (the source tree's VERSION file, which --version shows).
version=$(head -n 1 "$SANDBOX/../VERSION")
put "$kelvane/NorvaneAgentNodeVersion" <<CFG
nodeVersion=$version
CFG

[ -e "$kelvane/alarm_threshold_poc.conf" ] || put "$kelvane/alarm_threshold_poc.conf" <<'CFG'
cpu_usage_threshold=90
CFG
