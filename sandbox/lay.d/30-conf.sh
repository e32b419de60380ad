#!/usr/bin/env bash
# The agent's configuration files with the values of a freshly deployed storage node: agent settings,
# network settings, statistics thresholds, cluster information (nothing deployed yet), time-out table,
# SSD white list, and the platform's network files. The agent listens on PORT (plain) and PORT-1 (TLS);
# the management service is expected on MANAGER_PORT at 127.0.0.1 (plain; TLS on the port after it).
# A root laid for its own port has one of its own (sandbox/ports.sh); a root copied from a template (the
# tests' roots) has 65000: above the kernel's range of ports for outgoing connections and the ports the
# tests pick, where nothing listens (a case that needs the service starts a stand-in and sets its port).
set -euo pipefail
: "${ROOT:?}" "${PORT:?}"
conf="$ROOT/opt/kelvane/agent/conf"
manager_port=${MANAGER_PORT:-65000}
mkdir -p "$conf" "$ROOT/opt/network" "$ROOT/etc/nubix"

put() {  # put FILE: writes standard input to FILE (mode 600) through a new temporary file beside it
  # (mktemp: never a name made before, so never a link's; the rename replaces a link at FILE, never
  # follows it, and refuses a folder there)
  local tmp
  tmp=$(mktemp "$1.XXXXXX") && cat > "$tmp" && mv -fT "$tmp" "$1"
}

put "$conf/norvane_agent_conf" <<CFG
norvane_agent_port=$PORT
agent_service_port=${agent_service_port:-10517}
grpc_server_port=10533
norvane_manager_port=$manager_port
norvane_openssl_switch=1
norvane_apply_type=0
norvane_agent_isomer=0
oma_plugin_info_stat_period=1800
norvane_agent_disk_monitor_time=60
norvane_agent_progress_monitor_time=10
norvane_agent_alarm_shreshold=3
service_log_chk_interval=300
service_logpath_capacity_threshold=80
g_rdma_service_level=3
subhealth_silence_time=80
g_tcp_service_level=0
zk_clearup_interval=120
zk_disk_check_interval=20
zk_io_block_period=20
default_fault_recover_check_period=180
default_fault_recover_judge_interval=20
default_fault_recover_auto_in_times=1
default_fault_recover_anti_shock_period=48
lost_heartbeat_recover_anti_shock_period=8
nvdimm_unhealth_recover_anti_shock_period=8
cross_node_unhealth_recover_anti_shock_period=72
node_high_temp_check_period=60
node_high_temp_judge_interval=5
send_recv_manage_timeout=180
connect_timeout=5
agent_thread_check_timeout=10
sys_multi_fs_switch=0
cache_temp_slow_recover_time=600
multi_disk_slow_recover_time=600
block_io_recover_time=600
disk_in_out_check_period=60
partition_read_only_threshold=3
ssd_slow_disk_std=10
sata_ssd_slow_disk_std=30
hdd_slow_disk_std=150
slow_disk_util_std=6
close_disk_write_cache_timeout=180
close_disk_write_cache_other_timeout=180
2node_isolate_switch=0
2node_isolate_time_span_sec=600
2node_isolate_reboot_times_min=3
storage_node_num=3
norvane_agent_thread_pool_num=5
tesk_kdf_constant=f7589e991b7059a498cd9f6c82a63b7fa62445108527e5f9603b36cab240a0e5
CFG

put "$conf/network.cfg" <<'CFG'
manager_ip_family="ipv4"
cluster_ip_family="ipv4"
storage_ip_family="ipv4"
cluster_port_number="1"
storage_port_number="1"
g_cluster_sn="2102351SANDBOX0000001"
sys_openssl_ctx_verify_switch=1
sys_openssl_ctx_verify_check_time=0
sys_openssl_high_risk_switch=1
enable_sub_health_monitor=1
enable_udp_check_monitor=1
enable_udp_conn_detect_monitor=1
enable_pfc_storm_monitor=1
enable_pause_storm_monitor=1
enable_local_drop_monitor=1
enable_nic_down_monitor=1
enable_speed_down_monitor=1
notify_storage_ip_family_flag=0
CFG

# The high-risk command types, which need the management service's signature: none in a sandbox,
# which has no management service to sign them.
put "$conf/norvane_agent_highrisk_type.cfg" <<'CFG'
# one command type a line, hexadecimal
CFG

# The shared-memory settings: no class list of its own, so the instance has the built-in classes.
put "$conf/agent_shm.cfg" <<'CFG'
client_shm_array_conf=
CFG

put "$conf/norvane_manager_ip" <<'CFG'
norvane_manager_ip=127.0.0.1
CFG

put "$conf/norvane_agent_dfx_conf" <<'CFG'
cpu_mon_alarm=90
cpu_mon_resume=80
cpu_mon_interval=30
cpu_mon_urgency_alarm=99
net_mon_alarm=80
net_mon_resume=80
net_mon_interval=60
CFG

put "$conf/norvane_cluster_info" <<'CFG'
[NORVANE_CLUSTER_INFO]
opensm_ib0_status=0
opensm_ib1_status=0
opensm_ib2_status=0
opensm_ib3_status=0
node_fault_status=0
net_fault_status=0
net_subhealth_fault_status=0
fault_recover_status=0
mdc_status=0
zk_status=0
vbs_cluster_num=0
vfs_cluster_num=0
kvs_cluster_num=0
CFG

put "$conf/norvane_agent_time_out.cfg" <<'CFG'
start_osd_time_out=540
start_vbs_time_out=60
agent_recv_time_out=120
CFG

put "$conf/ssd_white_list.cfg" <<'CFG'
# Solid-state disk models accepted by the media checks: vendor::model
ORIVEX::OSS-3200-1T6
ORIVEX::OSS-3200-3T2
KESTRAN::KS960 NVMe 3.84TB
KESTRAN::KS960 NVMe 7.68TB
TALMERA::TM-S5 SATA 960G
CFG

put "$ROOT/opt/network/network_config.ini" <<'CFG'
om_ip=127.0.0.1
service_float_ip=127.0.0.1
role=storage,management
CFG

put "$ROOT/etc/nubix/network.ini" <<'CFG'
external_ip=127.0.0.1
CFG

printf 'node_manager_ip=127.0.0.1' | put "$ROOT/etc/node_manager_ip"
