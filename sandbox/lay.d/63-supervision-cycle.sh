#!/usr/bin/env bash
# The monitor cycle's view of a real node: the node's own OSD pool in the cluster information file, and
# the answers of a real node to the VBS status and cache-type actions of the start and stop paths.
# conf/zk_slot_info is not laid here: its mere presence means "ZooKeeper installed" to the disk
# monitors and sorrelin, so a test that supervises ZooKeeper writes it itself.
set -euo pipefail
: "${ROOT:?}"
conf=$ROOT/opt/kelvane/agent/conf
mkdir -p "$conf"
cluster=$conf/norvane_cluster_info
if [ -e "$cluster" ] && ! grep -q '^osd_pool_list=' "$cluster"; then
  # (A new temporary file, mode 600: a link at a name made before is never written through.)
  tmp=$(mktemp "$cluster.XXXXXX")
  sed '/^\[NORVANE_CLUSTER_INFO\]$/a osd_pool_list=3' "$cluster" > "$tmp"
  mv -fT "$tmp" "$cluster"
fi
# Default answers go first in the reply table: the last matching line wins, so a test appends its own.
defaults=(
  "norvane_agent_handle_monitor_process.sh monitor_process?vbs_status* result=0;value=1;"
  "norvane_agent_handle.sh get_cache_type* result=0;value=ssd;"
)
. "$(dirname "${BASH_SOURCE[0]}")/../replies.sh"
default_replies "${defaults[@]}"
