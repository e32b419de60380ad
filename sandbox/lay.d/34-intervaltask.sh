#!/usr/bin/env bash
# conf/intervaltask: the product scripts the agent runs every n seconds ("<seconds>@<command line>").
# The command lines name the scripts under the sandbox root, where 20-scripts.sh lays their stand-ins
# (listed in sandbox/scripts/standins.list).
set -euo pipefail
: "${ROOT:?}"
conf="$ROOT/opt/kelvane/agent/conf"
script="$ROOT/opt/kelvane/agent/script"
mkdir -p "$conf"
cat > "$conf/intervaltask.tmp" <<TASKS
60@$script/norvane_agent_self_monitor.sh
300@$script/check_conntrack_max.sh
600@$script/check_zk_partition_size.sh
3600@$script/agent_monitor_log.sh
TASKS
chmod 600 "$conf/intervaltask.tmp"
mv -f "$conf/intervaltask.tmp" "$conf/intervaltask"
