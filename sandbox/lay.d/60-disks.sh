#!/usr/bin/env bash
# The node's disks as the DIDO driver sees them: ROOT/dev/dido-dm (a stand-in device file) with its
# scan answer ROOT/dev/dido-dm.media (458-byte media records), the sysfs logical sector sizes, the
# NVDIMM and board devices, and the default answers of the disk scripts: system disks sda and sdb (both
# listings), sdc the ZooKeeper partition disk, baseboard 0, node A, two storage addresses.
set -euo pipefail
: "${ROOT:?}"
mkdir -p "$ROOT/dev"

# A record is built as one printf format of \xNN escapes, in the shell itself (no process per field).
fmt=
zeros() { local i; for ((i = 0; i < $1; i++)); do fmt+='\x00'; done; }
u8() { local h; printf -v h '\\x%02x' $(($1 & 255)); fmt+=$h; }
# A text field of n bytes, NUL-padded.
text() {
  local s=${1:0:$2} i c
  for ((i = 0; i < ${#s}; i++)); do
    printf -v c '%d' "'${s:i:1}"
    u8 "$c"
  done
  zeros $(($2 - ${#s}))
}
u16() { u8 "$1"; u8 $(($1 >> 8)); }
u32() { u16 $(($1 & 65535)); u16 $((($1 >> 16) & 65535)); }
u64() { u32 $(($1 & 4294967295)); u32 $((($1 >> 32) & 4294967295)); }

# record NAME ESN TYPE SLOT CAPACITY_SECTORS MODEL: one media record, in the driver's layout.
record() {
  fmt=
  text "$1" 64; text "$2" 64; text SANDBOX 16; text "$6" 32; text R001 16
  zeros 64                    # fault_info
  zeros 8; u64 "$5"           # identify, capacity
  u32 0; zeros 12             # hw_status; alarm type, level, enclosure
  u32 "$4"; u32 512           # phy_slot, phy_sector_size
  zeros 28; zeros 1; u8 "$3"  # major .. scsi_lun, vendor_index; type
  zeros 12; zeros 2; u16 512; zeros 1; zeros 115
  printf "$fmt"
}

# name esn type slot capacity model logical-sector-size (types: 3 SATA SSD, 4 SAS HDD, 5 SATA HDD,
# 8 NVMe SSD; slot 4294967295: a RAID logical disk)
media=(
  "sda SANDBOX-SYS-A 5 0 468862128 SYSDISK 512"
  "sdb SANDBOX-SYS-B 5 1 468862128 SYSDISK 512"
  "sdc SANDBOX-ZK-1 3 2 937703088 ZKSSD 512"
  "sdd SANDBOX-HDD-1 4 3 7814037168 DATAHDD 512"
  "sde SANDBOX-HDD-2 4 4 7814037168 DATAHDD 512"
  "sdf SANDBOX-HDD-3 4 5 7814037168 DATAHDD 512"
  "sdg SANDBOX-HDD-4 4 6 7814037168 DATAHDD 512"
  "nvme0n1 SANDBOX-NVME-1 8 5001 3125627568 NVMECARD 512"
  "sdh SANDBOX-RAID-1 4 4294967295 1875385008 RAIDLD 512"
)
# (A new temporary file, mode 600: a link at a name made before is never written through.)
tmp=$(mktemp "$ROOT/dev/dido-dm.media.XXXXXX")
for m in "${media[@]}"; do
  read -r name esn type slot cap model sector <<< "$m"
  record "$name" "$esn" "$type" "$slot" "$cap" "$model" >> "$tmp"
  mkdir -p "$ROOT/sys/block/$name/queue"
  echo "$sector" > "$ROOT/sys/block/$name/queue/logical_block_size"
done
mv -fT "$tmp" "$ROOT/dev/dido-dm.media"
: >> "$ROOT/dev/dido-dm"
: >> "$ROOT/dev/agigaram"
: >> "$ROOT/dev/damctl"

# Default answers, once (tests append their own; the last match wins).
defaults=(
  "norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk result=0;value=sys_disk:sda@sdb;"
  "norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_sys_disk_new result=0;value=sys_disk:sda@sdb;"
  "norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_zk_partition_disk result=0;value=zk_partition_disk:sdc;"
  "norvane_agent_handle.sh get_zk_dev_name* result=0;value=sdc;"
  "norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_storage_ip_and_type result=0;value=192.168.20.11=4@192.168.20.12=4;"
  "norvane_agent_handle_inquiry_disk.sh inquiry_disk?get_cluster_ip_and_type result=0;value=192.168.30.11=4;"
  "norvane_agent_handle.sh load_baseboard_type* result=0;value=0;"
  "hardware_handle.sh get_server_node_id* result=0;value=0;"
  "norvane_agent_handle.sh check_dido_state result=0;value=ready;"
  "norvane_agent_handle.sh ko_operate?load_inquiry_disk_ko* result=0;value=ok;"
)
touch "$ROOT/replies"
for line in "${defaults[@]}"; do
  grep -qxF -- "$line" "$ROOT/replies" || printf '%s\n' "$line" >> "$ROOT/replies"
done
# The kernel's I/O counters of the stand-in disks, read by the slow-disk and blocked-I/O checks.
if [ ! -e "$ROOT/proc/diskstats" ]; then
  mkdir -p "$ROOT/proc"
  printf '   8 %7d %s 0 0 0 0 0 0 0 0 0 0 0\n' 0 sda 16 sdb 32 sdc > "$ROOT/proc/diskstats"
fi
