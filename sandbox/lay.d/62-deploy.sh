#!/usr/bin/env bash
# What the deployment writers read besides the storage processes' own files: the data gateway's port,
# the hardware JSON file with the RSS keys per network driver, the OSD configuration folder and the
# block driver's dr_driver.cfg, where the VBS writer repeats each port group.
set -euo pipefail
: "${ROOT:?}"
# The data gateway's port: DGW_PORT (judged by sandbox/lay), else the node's (sandbox/ports.sh: SANDBOX,
# from sandbox/lay; a part run by itself finds it above it).
. "${SANDBOX:-${BASH_SOURCE[0]%/*}/..}/ports.sh"
dgw_port=${DGW_PORT:-${sandbox_storage_port[DGW_PORT]}}
dgw="$ROOT/opt/norvane/service/dgw/dgw/config"
conf="$ROOT/opt/kelvane/agent/conf"
vbs="$ROOT/opt/norvane/vbs/conf"
mkdir -p "$dgw" "$conf" "$vbs" "$ROOT/opt/kelvane/persistence_layer/osd/conf"

put() {  # put FILE: writes standard input to FILE (mode 600) through a new temporary file beside it
  # (mktemp: never a name made before, so never a link's; the rename replaces a link at FILE, never
  # follows it, and refuses a folder there)
  local tmp
  tmp=$(mktemp "$1.XXXXXX") && cat > "$tmp" && mv -fT "$tmp" "$1"
}

put "$dgw/dgw.cfg" <<CFG
[NRV_MID_DGW]
dgw_port=$dgw_port
CFG

put "$vbs/dr_driver.cfg" <<CFG
[GLOBAL]
CFG

put "$conf/ZTDeviceConfiguration.json" <<'JSON'
{
  "devices": [
    {
      "name": "ConnectX-5",
      "type": "roce",
      "driver_names": ["mlx5"],
      "rss_hash_key": "6d:5a:56:da:25:5b:0e:c2",
      "hash_key_type": "toeplitz",
      "indir_table": "0 1 2 3 4 5 6 7",
      "que_num": 8
    },
    {
      "name": "Hi1822",
      "type": "eth",
      "driver_names": ["hinic", "hinic3"],
      "rss_hash_key": "01:02:03:04:05:06:07:08",
      "hash_key_type": "xor",
      "indir_table": "0 1 2 3",
      "que_num": 4
    },
    {
      "name": "legacy",
      "type": "eth",
      "driver_names": "not-a-list",
      "rss_hash_key": "ff",
      "hash_key_type": "xor",
      "indir_table": "0",
      "que_num": 1
    }
  ]
}
JSON
