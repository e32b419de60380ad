#!/usr/bin/env bash
# conf/intervaltask: the product scripts the agent runs every n seconds ("<seconds>@<command line>").
# The command lines name the scripts under the sandbox root, where 20-scripts.sh lays their stand-ins
# (listed in sandbox/scripts/standins.list).
set -euo pipefail
: "${ROOT:?}"
conf="$ROOT/opt/kelvane/agent/conf"
script="$ROOT/opt/kelvane/agent/script"
mkdir -p "$conf"
# (A new temporary file, mode 600, moved over the table: a link at a name made before is never
# written through.)
tmp=$(mktemp "$conf/intervaltask.XXXXXX")
cat > "$tmp" <<TASKS
60@$script/norvane_agent_self_monitor.sh
300@$script/check_conntrack_max.sh
600@$script/check_zk_partition_size.sh
3600@$script/agent_monitor_log.sh
TASKS
mv -fT "$tmp" "$conf/intervaltask"
