#!/usr/bin/env bash
# The product's shell library the media temperature read sources for the OS name (bash: it is sourced).
set -euo pipefail
: "${ROOT:?}" "${SANDBOX:?}"
dir="$ROOT/opt/kelvane/agent/script"
mkdir -p "$dir"
# (A new temporary file: a link at a name made before is never written through.)
tmp=$(mktemp "$dir/init_conf.sh.XXXXXX")
cat > "$tmp" <<'LIB'
# Sourced, not run.
get_os_name() { echo "Debian"; }
LIB
chmod 644 "$tmp"
mv -fT "$tmp" "$dir/init_conf.sh"
