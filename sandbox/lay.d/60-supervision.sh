#!/usr/bin/env bash
# Process supervision: the heartbeat FIFO folder, an empty monitored-process file (kept when the root
# already has one) and the monitor script's default answers of a real node: OSD, ZK, VFS, KVS and
# OPENSM are told apart by a para; every other type has none.
set -euo pipefail
: "${ROOT:?}"
conf=$ROOT/opt/kelvane/agent/conf
mkdir -p "$conf" "$ROOT/opt/kelvane/agent/fifo"
[ -e "$conf/agentMonitor" ] || { : > "$conf/agentMonitor"; chmod 600 "$conf/agentMonitor"; }
# Default answers go first in the reply table: the last matching line wins, so a test appends its own.
defaults=()
for type in OSD ZK VFS KVS OPENSM; do
  defaults+=("norvane_agent_handle_monitor_process.sh monitor_process?check_process_para?$type result=0;value=TRUE;")
done
. "$(dirname "${BASH_SOURCE[0]}")/../replies.sh"
default_replies "${defaults[@]}"
