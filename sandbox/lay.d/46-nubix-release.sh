#!/usr/bin/env bash
# The platform's release file: the installed version of each compute-side component, read by the
# process-version reports.
set -euo pipefail
: "${ROOT:?}"
mkdir -p "$ROOT/etc/nubix"
cat > "$ROOT/etc/nubix/nubix-release" <<'REL'
[dpc]
version=8.1.0
[vbs]
version=8.1.0
[oam-agent]
version=8.1.0
REL
