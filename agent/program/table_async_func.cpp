// The asynchronous dispatch table async_op_func: {service version, code, name, handler, structure
// version}. A handler takes the request, the connection's descriptor and record; 0 means it took all
// three over. Every row has its handler.
#include "cfgclient/cfg_adapter.h"
#include "cfgclient/cfg_json_transport.h"
#include "cfgclient/pool_query.h"
#include "cfgclient/status_qos.h"
#include "client_pool/agent_vbs_forward.h"
#include "daz/daz_repair.h"
#include "handlers/node_service.h"
#include "handlers/pool_mdc_queries.h"
#include "handlers/vbs_mdc_async.h"
#include "net_adapter/relay_handlers.h"
#include "program/program_tables.h"
#include "report/pool_usage.h"

namespace nrv_program {

// clang-format off
constexpr norvane_agent_async_op_func kAsyncOpFunc[kAsyncOpFuncRows] = {
    {0, 0xFA3, "export daz meta", norvaneDazRepairExportDazMeta, 0},
    {0, 0xFA4, "import daz meta", norvaneDazRepairImportDazMeta, 0},
    {0, 0xFA5, "start daz repair", norvaneDazRepairStartDazRepair, 0},
    {0, 0xFA6, "query daz meta repair result", norvaneDazRepairQueryDazMetaRepairResult, 0},
    {0, 0xFAA, "verify daz meta", norvaneDazRepairVerifyDazMeta, 0},
    {0, 0xFAB, "query verify daz meta result", norvaneDazRepairQueryVerifyDazMetaResult, 0},
    {0, 0xFAE, "query verify meta err info", norvaneDazRepairQueryVerifyMetaErrInfo, 0},
    {0, 0x51, "create volume from norvaneApi", norvane_agent_op_vbs_api, 0},
    {0, 0x710, "create volume", norvane_agent_op_vbs_api, 0},
    {0, 0xB1, "create volume", norvane_agent_op_vbs_api, 0},
    {0, 0x53, "delete volume from norvane api", norvane_agent_op_vbs_api, 0},
    {0, 0x55, "query single volume", norvane_agent_op_vbs_api, 0},
    {0, 0x57, "query all volume", norvane_agent_op_vbs_api, 0},
    {0, 0x59, "attach volume", norvane_agent_op_vbs_api, 0},
    {0, 0x5B, "detach volume", norvane_agent_op_vbs_api, 0},
    {0, 0x5D, "create snapshot from norvaneApi", norvane_agent_op_vbs_api, 0},
    {0, 0x714, "create snapshot", norvane_agent_op_vbs_api, 0},
    {0, 0x5F, "delete snapshot from norvaneApi", norvane_agent_op_vbs_api, 0},
    {0, 0x716, "delete snapshot", norvane_agent_op_vbs_api, 0},
    {0, 0x61, "query single snapshot", norvane_agent_op_vbs_api, 0},
    {0, 0x63, "query all snapshot", norvane_agent_op_vbs_api, 0},
    {0, 0x65, "duplicate snapshot", norvane_agent_op_vbs_api, 0},
    {0, 0x67, "create volume from snapshot from norvaneApi", norvane_agent_op_vbs_api, 0},
    {0, 0x767, "create volume from snapshot", norvane_agent_op_vbs_api, 0},
    {0, 0x69, "query snapshot of volume", norvane_agent_op_vbs_api, 0},
    {0, 0x6B, "query volume of snapshot", norvane_agent_op_vbs_api, 0},
    {0, 0x6D, "query single pool capacity", norvane_agent_op_vbs_api, 0},
    {0, 0x71, "create full volume from snapshot", norvane_agent_op_vbs_api, 0},
    {0, 0x73, "create bitmap volume", norvane_agent_op_vbs_api, 0},
    {0, 0x75, "query bitmap volume", norvane_agent_op_vbs_api, 0},
    {0, 0x77, "query all bitmap volume", norvane_agent_op_vbs_api, 0},
    {0, 0x79, "update volume from norvaneApi", norvane_agent_op_vbs_api, 0},
    {0, 0x779, "update volume", norvane_agent_op_vbs_api, 0},
    {0, 0x7B, "query vbs status mng", norvane_agent_op_vbs_mng, 0},
    {0, 0x7F, "query attach volume mng", norvane_agent_op_vbs_mng, 0},
    {0, 0x81, "query all volume mng", norvane_agent_op_vbs_mng, 0},
    {0, 0x83, "query snapshot of volume mng", norvane_agent_op_vbs_mng, 0},
    {0, 0x85, "create volume cli", norvane_agent_op_vbs_cli, 0},
    {0, 0x87, "delete volume cli", norvane_agent_op_vbs_cli, 0},
    {0, 0x8C, "detach volume by ip", norvane_agent_detach_volume_by_ip, 0},
    {0, 0x8D, "query single pool capacity mng", norvane_agent_op_vbs_mng, 0},
    {0, 0xAB, "query volume attach info", norvane_agent_op_vbs_mng, 0},
    {0, 0x10A, "add iscsi user", norvane_agent_op_vbs_api, 0},
    {0, 0x10B, "modify iscsi user", norvane_agent_op_vbs_api, 0},
    {0, 0x10C, "delete iscsi user", norvane_agent_op_vbs_api, 0},
    {0, 0x10D, "query iscsi user", norvane_agent_op_vbs_api, 0},
    {0, 0x7D, "dynamic config vbs modify mng", norvane_agent_dynamic_modify_vbs_para, 0},
    {0, 0x10F, "query wwn by volume", norvane_agent_op_vbs_api, 0},
    {0, 0x110, "query wwn by lun id", norvane_agent_op_vbs_api, 0},
    {0, 0x111, "query all volume detail info", norvane_agent_op_vbs_api, 0},
    {0, 0xFFC, "set stop send alarm flag", norvane_agent_set_stop_send_alarm_flag_async, 0},
    {0, 0x3C0, "query pool usage", norvane_agent_get_pool_capacity, 0},
    {0, 0x25, "get norvane status", norvane_agent_get_storage_pool_status, 0},
    {0, 0x25A, "get disk pool status", norvane_agent_get_norvane_status, 0},
    {0, 0xF23, "rep custom cmd", norvane_agent_rep_custom_cmd, 0},
    {0, 0x134, "send message to kms", send_msg_to_kms, 0},
    {0, 0x725, "rep custom cmd", norvane_agent_vbs_custom_cmd, 0},
    {0, 0x700, "cfg obj handle", asyncHandleCfgMsg, 0},
    {0, 0x702, "daz system poweroff", asyncHandleDazPoweroff, 0},
    {0, 0x701, "query storage pool capacity from block", aysnc_norvane_agent_query_storage_pool_block, 0},
    {0, 0x711, "query storage pool capacity from block", aysnc_norvane_agent_query_storage_pool, 0},
    {0, 0xB304, "query volume use extenal kms from block", aysnc_norvane_agent_query_volume_kms, 0},
    {0, 0x703, "DAZ scale out handle", asyncHandleScaleOutInDazMsg, 0},
    {0, 0x704, "DAZ scale in handle", asyncHandleScaleOutInDazMsg, 0},
    {0, 0x705, "Notify Daz create disk pool", asyncHandleCreatePoolInDazMsg, 0},
    {0, 0x706, "Notify Daz delete disk pool", asyncHandleDeletePoolInDazMsg, 0},
    {0, 0x707, "Notify Daz modify disk pool", asyncHandleModifyPoolInDazMsg, 0},
    {0, 0x709, "Query Daz scale status", asyncHandleQueryScaleStatus, 0},
    {0, 0x821, "create snapshot by lunid", norvane_agent_op_vbs_api, 0},
    {0, 0x768, "query pool write protect", asyncQueryBlockPoolWriteProtect, 0},
    {0, 0x778, "query pool write protect", asyncQueryFilePoolWriteProtect, 0},
    {0, 0x788, "query pool write protect", asyncQueryHdfsPoolWriteProtect, 0},
    {0, 0x769, "change overload control switch or threshold", asyncHandleOverloadControlSwitchOrThreshold, 0},
    {0, 0x770, "query overload control switch or threshold", asyncHandleOverloadControlSwitchOrThreshold, 0},
    {0, 0x771, "query abnomal daz process", asyncHandleAbnomalDazProcess, 0},
    {0, 0x772, "restore abnomal daz process", asyncHandleAbnomalDazProcess, 0},
    {0, 0x773, "query daz subhealth switc process", asyncHandleAbnomalDazProcess, 0},
    {0, 0x774, "set daz subhealth switc process", asyncHandleAbnomalDazProcess, 0},
    {0, 0x775, "set cache performance switc process", asyncHandleCachePerformanceSwitchProcess, 0},
    {0, 0x776, "get cache performance switc process", asyncHandleCachePerformanceSwitchProcess, 0},
    {0, 0x782, "set dsm leak scan param", asyncHandleDsmLeakScanConf, 0},
    {0, 0x783, "async transport msg to index", oru_async_transport_msg_handler, 0},
};
// clang-format on

static_assert(!has_duplicate_rows(kAsyncOpFunc), "a dispatch row is repeated");

}  // namespace nrv_program
