#!/usr/bin/env bash
# Laid only when a test names it in NRV_LAY_WITH: pool 3 of a dual-controller enclosure as both
# controllers see it. This controller's OSD runs on SANDBOX-HDD-1 (slot 3, expander 2); the opposite
# controller's two OSDs on SANDBOX-HDD-3 and SANDBOX-HDD-4 (slots 5 and 6, both behind expander 4), in
# the own and opposite sections of the cluster information file and of agentMonitor, with the four
# fault statuses at 0. Any other sandboxed agent has no opposite pool and takes no dual-controller path.
set -euo pipefail
: "${ROOT:?}"
conf=$ROOT/opt/kelvane/agent/conf
mkdir -p "$conf"
cluster=$conf/norvane_cluster_info
monitor=$conf/agentMonitor

# The own section keeps every key laid before; the pool list, the pool's keys and the fault statuses
# are set here, the opposite section replaced.
tmp=$cluster.lay
if [ -e "$cluster" ]; then
  awk '
    /^\[/ { sec = $0 }
    sec == "[OPPOSITE_NORVANE_CLUSTER_INFO]" { next }
    /^(osd_pool_list|osd_3_[a-zA-Z_]+)=/ { next }
    /^(node_fault_status|net_fault_status|net_subhealth_fault_status|fault_recover_status)=/ { next }
    { print }' "$cluster" > "$tmp"
else
  : > "$tmp"
fi
grep -q '^\[NORVANE_CLUSTER_INFO\]$' "$tmp" || printf '[NORVANE_CLUSTER_INFO]\n' >> "$tmp"
own='osd_pool_list=3\
osd_3_ssd_media_num=0\
osd_3_storageUseSsdSize=800\
osd_3_storageMinOsdSize=100\
osd_3_storage_type=5\
osd_3_min_slot=3\
osd_3_max_slot=3\
osd_3_status=1\
osd_3_slot_list=3,\
node_fault_status=0\
net_fault_status=0\
net_subhealth_fault_status=0\
fault_recover_status=0'
sed -i "/^\[NORVANE_CLUSTER_INFO\]\$/a $own" "$tmp"
cat >> "$tmp" <<'CFG'
[OPPOSITE_NORVANE_CLUSTER_INFO]
opposite_osd_pool_list=3
opposite_osd_3_ssd_media_num=0
opposite_osd_3_storageUseSsdSize=800
opposite_osd_3_storageMinOsdSize=100
opposite_osd_3_storage_type=5
opposite_osd_3_min_slot=5
opposite_osd_3_max_slot=6
opposite_osd_3_status=1
opposite_osd_3_slot_list=5,6,
CFG
chmod 600 "$tmp"
mv -f "$tmp" "$cluster"

# agentMonitor: the own and opposite OSD sections replaced, the rest kept.
tmp=$monitor.lay
{
  if [ -e "$monitor" ]; then
    awk '
      /^\[/ { sec = $0 }
      sec == "[OSD_PROCESS]" || sec == "[OPPOSITE_OSD_PROCESS]" { next }
      { print }' "$monitor"
  fi
  cat <<'CFG'
[OSD_PROCESS]
osd_3_num=1
osd_alarm_status=True
osd_3_1_vnode_id=2
osd_3_1_out_reason=0
osd_3_1_para=SANDBOX-HDD-1
osd_3_1_is_monitor=True
[OPPOSITE_OSD_PROCESS]
opposite_osd_3_num=2
osd_alarm_status=True
opposite_osd_3_1_vnode_id=4
opposite_osd_3_1_out_reason=0
opposite_osd_3_1_para=SANDBOX-HDD-3
opposite_osd_3_1_is_monitor=True
opposite_osd_3_2_vnode_id=4
opposite_osd_3_2_out_reason=0
opposite_osd_3_2_para=SANDBOX-HDD-4
opposite_osd_3_2_is_monitor=True
CFG
} > "$tmp"
chmod 600 "$tmp"
mv -f "$tmp" "$monitor"

# The expander of each pool disk in the driver's scan answer (byte 338 of its 458-byte record).
media=$ROOT/dev/dido-dm.media
set_expander() {  # ESN EXPANDER
  local n i esn
  n=$(($(stat -c %s "$media") / 458))
  for ((i = 0; i < n; i++)); do
    esn=$(dd if="$media" bs=1 skip=$((i * 458 + 64)) count=64 status=none | tr -d '\0')
    if [ "$esn" = "$1" ]; then
      printf "\\x$(printf %02x "$2")" | dd of="$media" bs=1 seek=$((i * 458 + 338)) conv=notrunc status=none
      return 0
    fi
  done
  echo "80-dual-ctrl-pool: no disk $1 in $media" >&2
  return 1
}
if [ -e "$media" ]; then
  set_expander SANDBOX-HDD-1 2
  set_expander SANDBOX-HDD-3 4
  set_expander SANDBOX-HDD-4 4
fi
