#!/usr/bin/env bash
# The instance files of the node's storage processes that the agent's client tables and head builders
# read: one management service (127.0.0.1) with one VBS, one VFS and one KVS, and the local MDC. Their
# ports (VBS_PORT, VFS_PORT, KVS_PORT, MDC_PORT; else the node's, sandbox/ports.sh's sandbox_storage_port:
# 10200, 10300, 10400, 10100) are where tests start their fake storage processes; nothing listens there
# in a plain sandbox. sandbox/lay judged them (sandbox_ports_judge). Cluster id 1.
set -euo pipefail
: "${ROOT:?}"
# (SANDBOX, from sandbox/lay; a part run by itself finds it above it.)
. "${SANDBOX:-${BASH_SOURCE[0]%/*}/..}/ports.sh"
vbs_port=${VBS_PORT:-${sandbox_storage_port[VBS_PORT]}} vfs_port=${VFS_PORT:-${sandbox_storage_port[VFS_PORT]}}
kvs_port=${KVS_PORT:-${sandbox_storage_port[KVS_PORT]}} mdc_port=${MDC_PORT:-${sandbox_storage_port[MDC_PORT]}}
serial="2102351SANDBOX0000001"
mgr="127.0.0.1"
vbs="$ROOT/opt/norvane/vbs/conf"
vfs="$ROOT/opt/norvane/vfs/conf"
kvs_table="$ROOT/opt/kelvane/kvs/conf"
kvs_head="$ROOT/opt/norvane/kvs/conf"
mdc="$ROOT/opt/kelvane/persistence_layer/mdc/conf"
mkdir -p "$vbs" "$vfs" "$kvs_table" "$kvs_head" "$mdc"

put() {  # put FILE: writes standard input to FILE (mode 600) through a new temporary file beside it
  # (mktemp: never a name made before, so never a link's; the rename replaces a link at FILE, never
  # follows it, and refuses a folder there)
  local tmp
  tmp=$(mktemp "$1.XXXXXX") && cat > "$tmp" && mv -fT "$tmp" "$1"
}

put "$vbs/vbs_cluster_info" <<CFG
[DA_MID_VBS_MANAGER_IPS]
vbs_manager_ips=$mgr
CFG
put "$vbs/vbs_${serial}_config.cfg" <<CFG
[NRV_GLOBAL]
g_cluster_id=1
[NRV_MID_VBS]
vbs_url=1:$vbs_port
[NRV_MID_ISCSI]
iscsi_switch=close
iscsi_compatibility_switch=close
lun_acl_feature=disable
CFG

put "$vfs/vfs_cluster_info" <<CFG
[DA_MID_VFS_MANAGER_IPS]
vfs_manager_ips=$mgr
CFG
put "$vfs/vfs_${mgr}_conf.cfg" <<CFG
[NRV_MID_VFS]
vfs_url=1:$vfs_port
CFG
put "$vfs/vfs_${serial}_config.cfg" <<CFG
[NRV_GLOBAL]
g_cluster_id=1
CFG

put "$kvs_table/kvs_cluster_info" <<CFG
[DA_MID_KVS_MANAGER_IPS]
kvs_manager_ips=$mgr
CFG
put "$kvs_table/kvs_${mgr}_conf.cfg" <<CFG
[NRV_MID_KVS]
kvs_url=1:$kvs_port
CFG
put "$kvs_head/kvs_${mgr}_conf.cfg" <<CFG
[NRV_GLOBAL]
g_cluster_id=1
CFG

put "$mdc/mdc_conf.cfg" <<CFG
[NRV_GLOBAL]
g_cluster_id=1
[NRV_MID_MDC]
mdc_id=1
mdc_port=$mdc_port
CFG
