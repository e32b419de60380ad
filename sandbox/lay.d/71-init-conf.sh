#!/usr/bin/env bash
# The product's shell library the media temperature read sources for the OS name (bash: it is sourced).
set -euo pipefail
: "${ROOT:?}" "${SANDBOX:?}"
dir="$ROOT/opt/kelvane/agent/script"
mkdir -p "$dir"
cat > "$dir/init_conf.sh.lay" <<'LIB'
# Sourced, not run.
get_os_name() { echo "Debian"; }
LIB
chmod 644 "$dir/init_conf.sh.lay"
mv -f "$dir/init_conf.sh.lay" "$dir/init_conf.sh"
