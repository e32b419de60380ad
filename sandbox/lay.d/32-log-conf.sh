#!/usr/bin/env bash
# The agent's log settings: conf/log.cfg (run, audit and sub-health logs, flood control, log tick).
set -euo pipefail
conf="$ROOT/opt/kelvane/agent/conf"
mkdir -p "$conf" "$ROOT/var/log/oam/uvo"
cat > "$conf/log.cfg" <<'CFG'
oru_log_level=1
oru_log_back_up_switch=0
flow_control=1
ds_log_fflush_interval=500
ds_log_separate_inerval=15
log_entry_clear_time=300
log_statistics_exceed=128
oru_audit_log_switch_on=1
CFG
chmod 600 "$conf/log.cfg"
