// The tool dispatch table op_tool_api_func (codes 0x501 to 0x53F) and the component table
// component_op_func. Every matching tool row runs; the structure version is not compared.
#include "deploy/disk_inquiry.h"
#include "deploy/node_ip_queries.h"
#include "deploy/node_maintenance.h"
#include "deploy/process_requests.h"
#include "deploy/node_queries.h"
#include "disk/disk_owner.h"
#include "disk/ssd_cache_query.h"
#include "handlers/agent_manage_relay.h"
#include "handlers/agent_status.h"
#include "handlers/manager_upload.h"
#include "handlers/oru_log_op.h"
#include "handlers/sys_para.h"
#include "net_adapter/comm_session.h"
#include "olm/two_node_isolate.h"
#include "program/program_tables.h"
#include "rep/agent_component.h"
#include "report/report_disk_fault.h"
#include "rep/component_request.h"
#include "supervision/memory_dump.h"
#include "vbs_driver/vbs_driver.h"
#include "v1/zk_commands.h"

namespace nrv_program {

// clang-format off
constexpr norvane_agent_op_func kOpToolApiFunc[kOpToolApiFuncRows] = {
    {0, 0x501, "tool query disk", norvane_agent_api_query_disk, 0},
    {0, 0x502, "tool query all disk", norvane_agent_api_query_disk, 0},
    {0, 0x503, "tool query cache info from agent", norvane_agent_query_cache_info_from_agent, 0},
    {0, 0x504, "tool inquiry primary mdc", norvane_agent_inquiry_primary_mdc, 0},
    {0, 0x505, "tool log op", norvane_agent_log_op, 0},
    {0, 0x506, "tool mdc op", norvane_agent_mdc_operate, 0},
    {0, 0x507, "tool st system parameter", norvane_agent_set_sys_para, 0},
    {0, 0x508, "tool stop norvane server", norvane_agent_stop_norvane_server, 0},
    {0, 0x509, "tool start norvane server", norvane_agent_start_norvane_server, 0},
    {0, 0x50A, "tool add norvane lock", norvane_agent_add_norvane_lock, 0},
    {0, 0x50B, "tool release norvane lock", norvane_agent_release_norvane_lock, 0},
    {0, 0x50C, "tool query agent status", norvane_agent_query_agent_status, 0},
    {0, 0x50E, "tool query process info", norvane_agent_query_progress_info, 0},
    {0, 0x50F, "tool restart process by type", norvane_agent_start_server_by_type, 0},
    {0, 0x51F, "tool add osd to monitor", norvane_agent_add_osd_to_monitor, 0},
    {0, 0x510, "tool dump memory info", norvane_agent_dump_memory_info, 0},
    {0, 0x514, "upload file to manager", norvane_agent_upload_file_to_manager, 0},
    {0, 0x515, "restore zk by tool", restore_zk_by_tool, 0},
    {0, 0x516, "query storage ip", norvane_insight_query_storage_ip, 0},
    {0, 0x519, "tool query rep component info", norvane_agent_query_component_info, 0},
    {0, 0x517, "tool restart component process by type", norvane_agent_restart_component_process_by_type, 0},
    {0, 0x518, "tool stop component process by type", norvane_agent_stop_component_process_by_type, 0},
    {0, 0x520, "tool clear service process by type", norvane_agent_del_component_process, 0},
    {0, 0x521, "tool notify vbs update driver", norvane_agent_notify_vbs_update_driver, 0},
    {0, 0x522, "judge and add alarm", judge_and_add_alarm, 0},
    {0, 0x524, "tool query vemra info", norvane_agent_query_vemra_info, 0},
    {0, 0x526, "ardenel notify uvo", ardenel_notify_uvo, 0},
    {0, 0x525, "roce_ping_lat_inject", norvane_agent_roce_ping_lat_inject, 0},
    {0, 0x527, "upgrade notify to uvo", ReportVersionInfo, 0},
    {0, 0x528, "nic proto drop and err test", norvane_agent_set_proto_err_test_switch, 0},
    {0, 0x529, "tool notify arb status", pass_through_to_manager_handle, 0},
    {0, 0x52A, "tool notify disk status", NotifyDiskStatus, 0},
    {0, 0x530, "set_disk_owner", ProcessSetDiskOwnerReq, 0},
    {0, 0x531, "query 2 nodes fault isolate switch", UvoQuery2NodeIsolaceSwitchHandler, 0},
    {0, 0x532, "modify 2 nodes fault isolate switch", UvoModify2NodeIsolaceSwitchHandler, 0},
};

constexpr norvane_service_op_func kComponentOpFunc[kComponentOpFuncRows] = {
    {0x1, "code component information", norvane_agent_code_or_uncode_component_info, 0},
    {0x2, "uncode component information", norvane_agent_code_or_uncode_component_info, 0},
    {0x3, "upload component alarm", norvane_agent_upload_component_alarm, 0},
    {0x4, "upload component resume", norvane_agent_upload_component_alarm, 0},
    {0x108, "notify cfg refresh snap", norvane_agent_notify_uvi_refresh_snap, 0},
};

constexpr norvane_agent_needheader_op_func kNeedHeaderOpFunc[kNeedHeaderOpFuncRows] = {
    {0xF23, "rep custom cmd"},
};
// clang-format on

static_assert(!has_duplicate_rows(kOpToolApiFunc), "a dispatch row is repeated");
static_assert(!has_duplicate_codes(kComponentOpFunc), "a component row is repeated");

}  // namespace nrv_program
