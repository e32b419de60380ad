#!/usr/bin/env bash
# A framework storage process's surroundings: its log folder, its run folder, the agent's FIFO folder
# and the attribute file of the test process nrv_frm_proc.
set -euo pipefail
mkdir -p "$ROOT/var/log/norvane" "$ROOT/var/run" "$ROOT/opt/kelvane/agent/fifo" "$ROOT/etc/norvane"
cat > "$ROOT/etc/norvane/frm_proc.ini" <<'INI'
[FRM_TEST]
stop_answering=0
fail_phase=-1
INI
