#!/usr/bin/env bash
# The environment checks' stand-in electronic label program (run by Debian's python) in the script
# folder.
set -euo pipefail
: "${ROOT:?}" "${SANDBOX:?}"
dir="$ROOT/opt/kelvane/agent/script"
mkdir -p "$dir"
cp -f "$SANDBOX/scripts/modify_electronic_label.py" "$dir/modify_electronic_label.py.lay"
chmod 644 "$dir/modify_electronic_label.py.lay"
mv -f "$dir/modify_electronic_label.py.lay" "$dir/modify_electronic_label.py"
