#!/usr/bin/env bash
# The environment checks' stand-in electronic label program (run by Debian's python) in the script
# folder.
set -euo pipefail
: "${ROOT:?}" "${SANDBOX:?}"
dir="$ROOT/opt/kelvane/agent/script"
mkdir -p "$dir"
# (A new temporary file: a link at a name made before is never written through.)
tmp=$(mktemp "$dir/modify_electronic_label.py.XXXXXX")
cp -f "$SANDBOX/scripts/modify_electronic_label.py" "$tmp"
chmod 644 "$tmp"
mv -fT "$tmp" "$dir/modify_electronic_label.py"
