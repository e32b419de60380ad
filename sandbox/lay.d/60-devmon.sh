#!/usr/bin/env bash
# Device monitor: a conf/devmon.conf with every setting at its default but the ports (kept when the root
# already has one), a small device tree (ROOT/proc/net/dev with two Ethernet ports, their carriers and
# addresses) and the sub-health script's default answers naming their kinds, so that "DevMonPre" builds
# its table.
set -euo pipefail
: "${ROOT:?}"
conf=$ROOT/opt/kelvane/agent/conf
mkdir -p "$conf" "$ROOT/proc/net"
# A node's file lists every setting (the latency thresholds in milliseconds).
if [ ! -e "$conf/devmon.conf" ]; then
  cat > "$conf/devmon.conf" <<'CONF'
nic_down_threshold=30
nic_down_recover_threshold=210
nic_down_fast_threshold=2000
nic_down_fast_recover_threshold=5000
stack_pkt_error_drop_interval=10
stack_pkt_err_percent=4
stack_pkt_err_recover_percent=0
stack_pkt_err_recover_window=12
stack_pkt_drop_percent=4
stack_pkt_drop_recover_percent=0
stack_pkt_drop_recover_window=12
stack_pkt_err_win=6
stack_pkt_err_thredhold=3
stack_pkt_drop_win=6
stack_pkt_drop_thredhold=3
stack_pkt_drop_recover_win_auto=3600
stack_delta_thredhold=100
nic_flash_window_interval=30
nic_flash_one_window_thredhold=3
nic_flash_small_cycle_thredhold=3
nic_flash_max_cycle_window=7
nic_flash_long_cycle_thredhold=4
nic_flash_recover_window=7
nic_fault_check_interval=60
ping_pkt_interval_thredhold=2
ping_every_big_pkt_lat_thredhold=10
ping_every_small_pkt_lat_thredhold=10
ping_avg_lat_thredhold=10
udp_ping_every_big_pkt_lat_thredhold=100
udp_ping_every_small_pkt_lat_thredhold=100
udp_ping_avg_lat_thredhold=100
udp_ping_avg_lat_out_port_num=4
roce_ping_every_big_pkt_lat_thredhold=10
roce_ping_every_small_pkt_lat_thredhold=10
roce_ping_avg_lat_thredhold=10
roce_ping_lat_count_qp_thredhold=10
roce_drop_num_thredhold=2
roce_ping_every_big_pkt_lat_xor_thredhold=10
roce_ping_every_small_pkt_lat_xor_thredhold=10
roce_ping_avg_lat_xor_thredhold=10
roce_ping_lat_count_qp_xor_thredhold=10
roce_ping_avg_lat_out_qp_num=2
roce_drop_num_xor_thredhold=12
ping_drop_percent_thredhold=14
udp_drop_num_thredhold=19
udp_conn_detect_notify_uvi_thredhold=3
udp_conn_detect_check_interval=20
udp_conn_detect_send_interval=1
silence_period=80
sub_health_ha_bond_auto_ok_time=300
subhealth_speed_interval=30
subhealth_pcie_speed_interval=30
ib_subhealth_speed_window=2
ib_subhealth_link_interval=10
ib_subhealth_link_window=3
ib_subhealth_link_recover_window=12
ib_subhealth_link_threshold=10
ib_subhealth_check_nic=30
ib_subhealth_check_nic_threshold=15
ib_subhealth_retrans_threshold=500
ib_subhealth_retrans_check_interval=900
ibping_pkg_lat_avg_thredhold=5000
ibping_pkg_lat_max_thredhold=20000
ibping_max_lat_switch=0
ibping_pkg_drop_rate=6
ibping_service_monitor_cycle=10
ibping_judge_cycle=40
ibping_send_interval=50
ibping_pkg_count_once=30
hdd_disk_slow_std=150
ssd_disk_slow_std=10
g_m2_disk_slow_std=30
CONF
  chmod 600 "$conf/devmon.conf"
fi
# Its loop-back port and its UDP echo port: DEVMON_PORT and DEVMON_ECHO_PORT when set (sandbox/lay sets
# ports of the sandbox's own), else none: the device monitor then takes the node's 5555, but no echo
# port, which in a sandbox has no default (agent/devmon/devmon_conf.h): it starts no UDP echo server.
sed -i '/^devmon_port=/d; /^devmon_echo_port=/d' "$conf/devmon.conf"
if [ -n "${DEVMON_PORT:-}" ]; then echo "devmon_port=$DEVMON_PORT" >> "$conf/devmon.conf"; fi
if [ -n "${DEVMON_ECHO_PORT:-}" ]; then echo "devmon_echo_port=$DEVMON_ECHO_PORT" >> "$conf/devmon.conf"; fi
if [ ! -e "$ROOT/proc/net/dev" ]; then
  cat > "$ROOT/proc/net/dev" <<'DEV'
Inter-|   Receive                                                |  Transmit
 face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed
    lo:    1000      10    0    0    0     0          0         0     1000      10    0    0    0     0       0          0
  eth0:    2000      20    0    0    0     0          0         0     2000      20    0    0    0     0       0          0
  eth1:    3000      30    0    0    0     0          0         0     3000      30    0    0    0     0       0          0
DEV
fi
# Each port's carrier and hardware address (locally administered, one a port): the start's bond check
# reads the address of every port of ROOT/proc/net/dev but lo, and a bond made by 0x104 records them.
n=0
for dev in eth0 eth1; do
  n=$((n + 1))
  mkdir -p "$ROOT/sys/class/net/$dev"
  [ -e "$ROOT/sys/class/net/$dev/carrier" ] || echo 1 > "$ROOT/sys/class/net/$dev/carrier"
  [ -e "$ROOT/sys/class/net/$dev/address" ] || printf '02:00:00:00:00:%02x\n' "$n" > "$ROOT/sys/class/net/$dev/address"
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
