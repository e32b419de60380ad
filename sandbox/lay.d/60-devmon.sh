#!/usr/bin/env bash
# Device monitor: a conf/devmon.conf with every setting at its default but the port (kept when the root
# already has one), a small device tree (ROOT/proc/net/dev with two Ethernet ports, their carriers) and the
# sub-health script's default answers naming their kinds, so that "DevMonPre" builds its table.
set -euo pipefail
: "${ROOT:?}"
conf=$ROOT/opt/kelvane/agent/conf
mkdir -p "$conf" "$ROOT/proc/net"
[ -e "$conf/devmon.conf" ] || { : > "$conf/devmon.conf"; chmod 600 "$conf/devmon.conf"; }
# Its loop-back port: DEVMON_PORT when set (sandbox/lay sets one of the sandbox's own), else the node's
# 5555.
sed -i '/^devmon_port=/d' "$conf/devmon.conf"
if [ -n "${DEVMON_PORT:-}" ]; then echo "devmon_port=$DEVMON_PORT" >> "$conf/devmon.conf"; fi
if [ ! -e "$ROOT/proc/net/dev" ]; then
  cat > "$ROOT/proc/net/dev" <<'DEV'
Inter-|   Receive                                                |  Transmit
 face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed
    lo:    1000      10    0    0    0     0          0         0     1000      10    0    0    0     0       0          0
  eth0:    2000      20    0    0    0     0          0         0     2000      20    0    0    0     0       0          0
  eth1:    3000      30    0    0    0     0          0         0     3000      30    0    0    0     0       0          0
DEV
fi
for dev in eth0 eth1; do
  mkdir -p "$ROOT/sys/class/net/$dev"
  [ -e "$ROOT/sys/class/net/$dev/carrier" ] || echo 1 > "$ROOT/sys/class/net/$dev/carrier"
done
# Default answers go first in the reply table: the last matching line wins, so a test appends its own.
defaults=(
  "sub_health_handler.sh query_nic_link_type?eth* result=0;value=Ethernet;"
  "sub_health_handler.sh get_all_net_dev_name result=0;value=eth0@eth1;"
  "sub_health_handler.sh is_three_net_env result=2;value=no;"
  "sub_health_handler.sh query_all_nic_name_by_storage_type?0 result=0;value=eth1;"
  "sub_health_handler.sh query_all_nic_name_by_storage_type?1 result=0;value=eth0;"
  "sub_health_handler.sh query_local_storage_ip_by_type* result=2;value=none;"
  "ib_sub_health_check.sh load_ib_port_info result=1;value=none;"
  # The NIC plugin's speed and PCIe checks of a subscribed port: 10 Gb/s full duplex, a full x8 link.
  "sub_health_handler.sh query_nic_speed* curr_speed=10000Mb/s@curr_mode=Full"
  "sub_health_handler.sh query_brother_slave_max_speed* result=0;value=10000;"
  "sub_health_handler.sh query_pcie_speed* max_width=x8@curr_width=x8@max_speed=8.0GT/s@curr_speed=8.0GT/s"
  "pcie_op.sh get_port_pcie_id?eth0 0000:3b:00.0"
  "pcie_op.sh get_port_pcie_id?eth1 0000:3b:00.1"
)
. "$(dirname "${BASH_SOURCE[0]}")/../replies.sh"
default_replies "${defaults[@]}"
