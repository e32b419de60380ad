#!/usr/bin/env bash
# The OSD supervision's view of a real node: its cluster and storage addresses, its host id, and the
# agent script's answers of a node whose MDC is not reachable from the sandbox (no OSD to re-add, no SSD
# region recorded, no SSD card to release, the pools' cache memory fitting).
set -euo pipefail
: "${ROOT:?}"
conf=$ROOT/opt/kelvane/agent/conf
mkdir -p "$conf" "$ROOT/opt/nubix/oam/public/conf"
[ -e "$conf/node_cluster_ip" ] || { echo "node_cluster_ip=127.0.0.1" > "$conf/node_cluster_ip"; chmod 600 "$conf/node_cluster_ip"; }
[ -e "$conf/node_storage_ip" ] || { echo "node_storage_ip=127.0.0.1" > "$conf/node_storage_ip"; chmod 600 "$conf/node_storage_ip"; }
host=$ROOT/opt/nubix/oam/public/conf/host_info.ini
[ -e "$host" ] || { printf '[DEFAULT]\nhost_id=1\n' > "$host"; chmod 600 "$host"; }
# Default answers go first in the reply table: the last matching line wins, so a test appends its own.
defaults=(
  "norvane_agent_handle.sh check_pool_bbu_mem_size* result=0;value=ok;"
  "norvane_agent_handle.sh get_need_start_osd* result=0;value=none;"
  "norvane_agent_handle.sh check_osd_from_mdc* result=1;value=no link;"
  "norvane_agent_handle.sh check_release_ssd* result=0;value=none;"
  "norvane_agent_handle.sh get_ssd_disk_info* result=1;value=no region;"
)
. "$(dirname "${BASH_SOURCE[0]}")/../replies.sh"
default_replies "${defaults[@]}"
