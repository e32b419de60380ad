#!/usr/bin/env bash
# sorrelin's surroundings: its configuration, the node role, the two root scripts it runs (linked to
# the shared stand-in, with answers in ROOT/replies) and stand-in disks under ROOT/dev whose identity
# and SMART data sorrelin reads from the .identify and .smart files beside them.
set -euo pipefail
: "${ROOT:?}"
impl=$ROOT/.standin/standin.sh
conf=$ROOT/opt/kelvane/agent/sorrelin/conf
mkdir -p "$conf" "$ROOT/opt/network" "$ROOT/opt/kelvane/agent_safe/script/rootScript" \
  "$ROOT/opt/kelvane/persistence_layer/agent/script" "$ROOT/run/log/sorrelin_log" "$ROOT/OLX" \
  "$ROOT/dev" "$ROOT/proc"
touch "$ROOT/calls" "$ROOT/replies" "$ROOT/proc/sysrq-trigger"
ln -sfnr "$impl" "$ROOT/opt/kelvane/agent_safe/script/rootScript/agent_sys_disk.sh"
ln -sfnr "$impl" "$ROOT/opt/kelvane/persistence_layer/agent/script/norvane_dido_tool.sh"

if [ ! -e "$conf/root_agent_conf" ]; then
  cat > "$conf/root_agent_conf" <<'CONF'
sys_read_switch=1
sys_read_period=1050
sys_write_monitor_period=86400
dm_alarm_switch=0
pe_level_1=6000
pe_level_2=9000
spare_block_level_1=80
spare_block_level_2=60
unc_ref_level_1=3
LIFE_NOTIFY_DIDO_THRESHOLD=3
NAND_WRITTEN_THRES_A_32G=2000
NAND_WRITTEN_THRES_A_64G=4000
NAND_WRITTEN_THRES_A_240G=10000
NAND_WRITTEN_THRES_A_480G=20000
NAND_WRITTEN_THRES_B_32G=1000
NAND_WRITTEN_THRES_B_64G=2000
NAND_WRITTEN_THRES_B_240G=5000
NAND_WRITTEN_THRES_B_480G=10000
NAND_WRITTEN_THRES_C_32G=500
NAND_WRITTEN_THRES_C_64G=1000
NAND_WRITTEN_THRES_C_240G=2500
NAND_WRITTEN_THRES_C_480G=5000
DPRT_OVERLOAD_LEVEL0=0
DPRT_OVERLOAD_LEVEL1=1
DPRT_OVERLOAD_LEVEL2=3
DPRT_OVERLOAD_LEVEL3=5
TOTAL_SCORE_THRESHOLD50=50
TOTAL_SCORE_THRESHOLD30=30
CONF
  chmod 600 "$conf/root_agent_conf"
fi
[ -e "$ROOT/opt/network/network_config.ini" ] || printf 'role=storage\n' > "$ROOT/opt/network/network_config.ini"

# Stand-in disks: sda and sdb the system disks, sdc the ZooKeeper disk. A 512-byte identity record
# with the model at byte 54, and a SMART attribute table (30 entries of 12 bytes from byte 2).
identity() {  # model
  local pad
  pad=$(printf '%-40s' "$1")
  { head -c 54 /dev/zero; printf '%s' "$pad"; head -c $((512 - 54 - 40)) /dev/zero; }
}
attr() {  # id flags value raw: one 12-byte entry
  local id=$1 flags=$2 value=$3 raw=$4 i
  printf "\\x$(printf %02x "$id")\\x$(printf %02x $((flags & 255)))\\x$(printf %02x $((flags >> 8)))"
  printf "\\x$(printf %02x "$value")\\x$(printf %02x "$value")"
  for i in 0 1 2 3 4 5; do printf "\\x$(printf %02x $(((raw >> (8 * i)) & 255)))"; done
  printf '\x00'
}
smart() {  # "id flags value raw" ...
  local used=0 a
  printf '\x10\x00'
  for a in "$@"; do
    # shellcheck disable=SC2086
    attr $a
    used=$((used + 12))
  done
  head -c $((510 - used)) /dev/zero
}
disk() {  # name model attrs...
  local name=$1 model=$2
  shift 2
  [ -e "$ROOT/dev/$name" ] || head -c 1048576 /dev/zero > "$ROOT/dev/$name"
  identity "$model" > "$ROOT/dev/$name.identify"
  smart "$@" > "$ROOT/dev/$name.smart"
}
# PE 1200, spare blocks 100, no UNC, 1000 units (32 MB each) written: a healthy disk.
disk sda ME619DXFMDE6TF "167 2 100 1200" "231 2 100 100" "245 2 100 1000" "198 2 100 0" "160 2 100 0"
disk sdb ME619DXFMDE6TF "167 2 100 1500" "231 2 100 100" "245 2 100 2000" "198 2 100 0" "160 2 100 0"
disk sdc ME619GXEHDE3TE "167 2 100 800" "231 2 100 100" "245 2 100 500" "198 2 100 0" "160 2 100 0"

# Default answers, once: a test appends its own lines after these (the last matching line wins).
grep -q '^agent_sys_disk.sh load_baseboard_type' "$ROOT/replies" || cat >> "$ROOT/replies" <<'REPLIES'
agent_sys_disk.sh load_baseboard_type* result=0;value=9;
agent_sys_disk.sh getSysDiskReadIoInfo* result=0;value=/dev/sda@ME619DXFMDE6TF@0@0,/dev/sdb@ME619DXFMDE6TF@0@0;
agent_sys_disk.sh getM2DiskReadIoInfo* result=0;value=/dev/sdc@ME619GXEHDE3TE@0@0;
agent_sys_disk.sh getM2DiskCheckInfo* result=0;value=/dev/sda@SN0SDA00001,/dev/sdb@SN0SDB00002;
agent_sys_disk.sh setSysDiskIoScheduler* result=0;value=ok;
agent_sys_disk.sh configOsFlushCache* result=0;value=ok;
agent_sys_disk.sh sendSysDiskAlarm* result=0;value=ok;
norvane_dido_tool.sh dido_set_health_status* result=0;value=ok;
REPLIES
