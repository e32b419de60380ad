// The start-up step tables. A row without an init function ("FlowLogService", a service the node
// names but the agent does not run) is skipped; the row stays so that indexes in the log match the
// node's own tables.
#include "alarm/oru_agent_alarm.h"
#include "client_pool/agent_async_ev.h"
#include "client_pool/agent_client_pool.h"
#include "cfgclient/cfgclient_config.h"
#include "config/common_cmd_map.h"
#include "config/oru_conf.h"
#include "config/oru_sys_val.h"
#include "core/agent_listen.h"
#include "core/agent_node.h"
#include "core/agent_start.h"
#include "core/agent_threads.h"
#include "net_adapter/comm_session.h"
#include "olm/two_node_isolate.h"
#include "disk/disk_owner.h"
#include "disk/disk_records.h"
#include "disk/hw_alarm_service.h"
#include "disk_health/m2_check.h"
#include "disk_health/partition_check.h"
#include "disk_health/sys_smart_monitor.h"
#include "disk_health/third_service.h"
#include "core/agent_tls.h"
#include "devmon/devmon.h"
#include "dfx_stat/dfx_stat_monitor.h"
#include "dfx_stat/roce_monitor.h"
#include "file_config/oru_peer_users.h"
#include "file_config/oru_sudo_user.h"
#include "handlers/agent_upgrade.h"
#include "monitor/agent_watchdog.h"
#include "net_module/agent_bond.h"
#include "network_subhealth/network_subhealth.h"
#include "report/agent_grpc.h"
#include "report/perf_mon_cfg.h"
#include "report/perf_register.h"
#include "report/process_version.h"
#include "report/report_disk_fault.h"
#include "report/stat_service.h"
#include "program/program_tables.h"
#include "rep/agent_component.h"
#include "shm/agent_shm_handle.h"
#include "supervision/disk_monitor.h"
#include "supervision/monitor_thread.h"
#include "supervision/storage_pool_conf.h"
#include "tesk/oru_tesk.h"
#include "utility/oru_interval_task.h"

namespace {
// The map's users are resolved again once a minute on the agent's timer thread (it counts once the
// thread runs): a product user made after the start is admitted, a deleted one's id no longer is. As
// the map's own failures, a missing timer (logged) does not stop the start.
int InitFileManagementStep() {
  (void)OruPeerUsersStartRefresh();
  return InitFileManagement();
}

// The watchdog's time-outs scale with the setting read by "UvoConf", which runs before this step.
int InitDeadLoopStep() {
  agent_watchdog_set_check_timeout(static_cast<nrv_u32>(g_agent_sys_val.agent_thread_check_timeout));
  return InitDeadLoopModule();
}
}  // namespace

const UVO_MODULE_FUNC_S g_uvoModInitArray[UVO_MODULE_STEP_NUM] = {
    {InitFileManagementStep, nullptr, "UvoFileMgnt"},
    {InitM2DiskMonitorConf, nullptr, "DiskMonitorConf"},
    {HandleUvoSetupSignal, nullptr, "SignalHandlers"},
    {InitUvoGlobalMutex, nullptr, "UvoGlobalMutex"},
    {InitUvoConf, nullptr, "UvoConf"},
    {InitUvoOpenSsl, nullptr, "OpenSSL"},
    {InitUvoNodeInfo, nullptr, "UvoNodeINfo"},
    {InitUvoVbs, nullptr, "UvoVBS"},
    {InitUvoVfs, nullptr, "UvoVFS"},
    {InitAgentOpProcess, nullptr, "AgentOpProcess"},
    {InitUvoProcessMonitor, nullptr, "ProcessMonitor"},
    {InitUvoMetadiskInfo, nullptr, "MetaDiskInfo"},
    {InitUvoStat, nullptr, "UvoStat"},
    {InitUvoDiskMonitorService, nullptr, "DiskMonitor"},
    {InitUvoTransportService, nullptr, "TransportService"},
    {InitUvoAlarm, nullptr, "UvoAlarm"},
    {GetUvoServerType, nullptr, "GetServerType"},
    {CheckBondInfo, nullptr, "CheckBondInfo"},
    {InitUvoEpoll, nullptr, "UvoEpoll"},
};

const UVO_MODULE_FUNC_S g_uvoServiceInitArray[UVO_SERVICE_STEP_NUM] = {
    {SwitchUvoBackgroud, nullptr, "SwitchBackgroud"},
    {InitCommonCmd, nullptr, "CommonCmd"},
    {nullptr, nullptr, "FlowLogService"},
    {InitUvoOlm, ExitUvoOlm, "UvoOlm"},
    {InitStoragePoolConf, nullptr, "StoragePoolConf"},
    {InitComponentVol, nullptr, "ComponentVol"},
    {InitRepComponentService, nullptr, "ComponentService"},
    {InitDeadLoopStep, nullptr, "DeadLoopModule"},
    {InitUvoThreadPoolService, nullptr, "ThreadPool"},
    {StartUvoAsyncThreadService, nullptr, "AsyncThread"},
    {InitAsyncEv, nullptr, "AsyncMsgQueue"},
    {InitUvoShmModule, nullptr, "ShmModuleInit"},
    {StartComponentReqQueService, nullptr, "StartCopReqQue"},
    {StartDiskMonitorService, nullptr, "StartDiskMonitor"},
    {StartStatThreadService, nullptr, "StartstatService"},
    {StartReportDiskFaultService, nullptr, "ReportDiskFault"},
    {StartThirdThreadService, nullptr, "StartThirdThread"},
    {StartPartitionCheckService, nullptr, "PartitionCheck"},
    {InitDevMonPre, nullptr, "DevMonPre"},
    {InitUvoUpgradeFlag, nullptr, "UpgradeFlag"},
    {StartMonitorServiceLog, nullptr, "MonServiceLog"},
    {InitUvoIntervalTask, nullptr, "IntervalTask"},
    {InitDfxStatMonitor, nullptr, "DfxStatMonitor"},
    {InitRoceStatMonitor, nullptr, "MonitorRocState"},
    {InitNetSubHealth, nullptr, "NetSubHealth"},
    {InitOruTesk, nullptr, "UvoTesk"},
    {InitSessionMgnt, nullptr, "SessionMgnt"},
    {InitCfgClientModule, nullptr, "CfgClient"},
    {StartSyncPerfMonitorCfgService, nullptr, "SyncPerfMonCfg"},
    {StartProcDynaInfoReportService, nullptr, "ProcInfoReport"},
    {StartDevReportService, nullptr, "DevReport"},
    {oru_start_alarm_service, nullptr, "AlarmService"},
    {StartDiskCheckAndSetOwnerService, nullptr, "DiskOwnerSet"},
    {Start2NodeFaultIsolateService, nullptr, "2NodeFaultIsolateService"},
    {OruStartSysDiskMonitor, nullptr, "SystemSmartDiskMonitor"},
};

int InitUvoModuleFuncArray() { return run_uvo_step_table(g_uvoModInitArray, UVO_MODULE_STEP_NUM, "module"); }

int InitUvoServiceFuncArray() {
  return run_uvo_step_table(g_uvoServiceInitArray, UVO_SERVICE_STEP_NUM, "service");
}
