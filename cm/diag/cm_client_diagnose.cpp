// The "cmc" commands: word tables, help list and dispatch.
#include "cm_client_diagnose.h"

#include <string.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "client/cm_client_service_ds.h"
#include "cm_client_diagnose_cache.h"
#include "cm_client_diagnose_mdgroup.h"
#include "cm_client_diagnose_ops.h"
#include "cm_client_diagnose_seq.h"
#include "cm_client_diagnose_show.h"
#include "cm_client_diagnose_sub.h"
#include "cm_client_diagnose_util.h"
#include "cm_client_mdns_diagnose.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "msg/cm_communicate.h"

namespace {

typedef void (*FN_DBG_CMD_PROC)(s32 argc, char **argv);

typedef struct tagCM_DEBUG_CMD_S {
  const char *name;
  FN_DBG_CMD_PROC func;
} CM_DEBUG_CMD_S;

constexpr size_t kShowNameMax = 20;
constexpr s32 kClientMemType = 2;
using cmc_diag::kDispatchShift;

void cmc_dbg_flow_ctrl_show(s32, char **) { cm_flow_ctrl_show(); }

// The memory sub-command reads the whole line: the dispatcher's shift is undone.
void cmc_dbg_mem(s32 argc, char **argv) { cm_dbgMem(argc + kDispatchShift, argv - kDispatchShift, kClientMemType); }

// Show sub-words in scan order.
const CM_DEBUG_CMD_S s_cmcDebugShowCmd[] = {
    {"subinfo", &cmc_dbgShowSubscribeInfo},      {"globalinfo", &cmc_dbgShowClientGlobalInfo},   {"clientinfo", &cmc_dbgShowClientInfo},      {"lsview", &cmc_dbgShowLsView},
    {"clientlsview", &cmc_dbgShowClientLsView}, {"lsviewKv", &cmc_dbgShowLsViewKv},     {"memrecord", &cmc_dbgShowMemRecord},       {"groupinfo", &cmc_dbgShowGroupInfo},
    {"ptviewinfo", &cmc_dbgShowPtviewInfo},   {"subtopicinfo", &cmc_dbgShowSubTopicInfo}, {"recvTopicRecord", &cmc_dbgRecvTopicRecord}, {"changels", &cmc_dbgShowLsStateChangeList},
    {"cmDsListForOm", &cmc_dbgShowDsListForOm}, {nullptr, nullptr},
};

using EntryTable = std::unordered_map<std::string, FN_DBG_CMD_PROC>;

const EntryTable g_cm_client_cli_entry_table = {{"show", &cmc_dbgShowInfo}};

// The debug words.
const EntryTable g_cm_client_diagnose_entry_table = {
    {"flow", &cmc_dbg_flow_ctrl_show}, {"mem", &cmc_dbg_mem},           {"show", &cmc_dbgShowInfo},  {"fsm", &cmc_dbgFsmShow},
    {"getls", &cmc_dbgGetLsView},         {"get_mdls", &cmc_dbgGetMdomainLsView},      {"open", &cmc_ns_client_dbg_open},           {"close", &cmc_client_dbg_close},
    {"open_cmc", &cmc_dbgOpenCmc},      {"sethbtimeout", &cm_clientDbgSetHbTimeOut},  {"sethbinterval", &cm_clientDbgSetHbInterval},  {"setMsgTimeout", &cm_clientDbgSetMsgTimeOut},
    {"riseVersion", &cm_clientDbgGetRiseVersion},   {"lsInfo", &cm_clientDbgGetLsInfoByKey},        {"reportLs", &cm_client_dbg_report_ls_kv},       {"reportMultiLs", &cm_client_dbg_report_multi_ls_kv},
    {"reportLsEx", &cm_client_dbg_report_ls_kv_ex},    {"reportDs", &cm_client_dbg_report_ds_kv},      {"sub", &cmc_dbgSubscribeLsView},            {"unsub", &cmc_dbgUnsubscribeLsView},
    {"submdgroup", &cmc_dbgSubscribeMdgroupView},    {"unsubmdgroup", &cmc_dbgUnSubscribeMdgroupView},  {"createSeq", &cmc_dbgCreateSeq},      {"deleteSeq", &cmc_dbgDeleteSeq},
    {"openSeqGen", &cmc_dbgOpenSeqGen},    {"closeSeqGen", &cmc_dbgCloseSeqGen},   {"getSeq", &cmc_dbgGetSeq},         {"showSeq", &cmc_dbgShowSeq},
    {"getmdgroupview", &cmc_gdb_get_mdgroup_view}, {"findls", &cmc_dbg_findls},       {"getGlobalClock", &cm_clientDbgGetGlobalClock}, {"getMdgroup", &cmc_dbg_get_mdgroup},
    {"gcov", &cmc_dbg_gcov_flush},
};

const char *const g_cm_client_diagnose_help_info[] = {
    "input command: cmc flow show\n",
    "input command: cmc mem show\n",
    "input command: cmc show subinfo <clientId> \n",
    "input command: cmc show globalinfo \n",
    "input command: cmc show clientinfo <clientId> \n",
    "input command: cmc show lsview \n",
    "input command: cmc show clientlsview \n",
    "input command: cmc show lsviewKv \n",
    "input command: cmc show memrecord \n",
    "input command: cmc fsm show [type]\n",
    "input command: cmc mem leak [pool_idx] [leak_num]\n",
    "input command: cmc mem leakLv [lv_size] [leak_num]\n",
    "input command: cmc reportLs [srv_lsid] [lsId] [key] [value]\n",
    "input command: cmc reportLsEx [clientId] [key] [value]\n",
    "input command: cmc reportMultiLs [srv_lsid] [lsid] [kv_num] [key1:value1] [key2:value2] \n",
    "input command: cmc reportDs [clientId] [key] [value] ([dsName] [lsId])\n",
    "input command: cmc [type] open [ls_id] \n",
    "input command: cmc close [cmc_hdl] \n",
    "input command: cmc get riseVersion [clientId] [dsName] \n",
    ("input command: cmc get lsInfo [dsName] [lsid] [key](0:SESSIONID 1:NODESESSION 2:PROCSESSION 3:FAULT_REASON "
     "4:RUN_STATE 5:ROLE 6:BUSSNESS_STATE 7:NET_STATE 8:NET_STATE_VERSION) \n"),
    "input command: cmc sethbtimeout [time] (s)\n",
    "input command: cmc sethbinterval [interval] (ms) \n",
    "input command: cmc setMsgTimeout [time] (s) \n",
    "input command: cmc sub [dsName] [clientId] \n",
    "input command: cmc submdgroup [md_name] [clientId] \n",
    "input command: cmc unsub [dsName] [clientId] \n",
    "input command: cmc unsubmdgroup [dsName] [clientId] \n",
    "input command: cmc getls [dsName] [clientId] \n",
    "input command: cmc get_mdls [dsName] [clientId] \n",
    "input command: cmc open_cmc [dsName] [lsid] [hosts] [local_ip] \n",
    "input command: cmc createSeq [seqName] [clientId] \n",
    "input command: cmc deleteSeq [seqName] [clientId] \n",
    "input command: cmc openSeqGen [seqName] [clientId] \n",
    "input command: cmc closeSeqGen [handle] \n",
    "input command: cmc getSeq [handle] [step] \n",
    "input command: cmc showSeq [handle] \n",
    "input command: cmc show groupinfo \n",
    "input command: cmc show ptviewinfo \n",
    "input command: cmc show subtopicinfo \n",
    "input command: cmc show recvTopicRecord \n",
    "input command: cmc show changels [md_name] \n",
    "input command: cmc nsinst show\n",
    "input command: cmc nsopen [cls_name] [md_name] [lsid] [host] [ip]\n",
    "input command: cmc nscreate [ns_hdl] [path] [ttl] [value]\n",
    "input command: cmc nsget     [ns_hdl] [path]\n",
    "input command: cmc nsset     [ns_hdl] [path] [version] [value] [value length]\n",
    "input command: cmc nswatch   [ns_hdl] [path] [children]\n",
    "input command: cmc nsunwatch [ns_hdl] [path]\n",
    "input command: cmc nsdelete  [ns_hdl] [path] [version]\n",
    "input command: cmc nsshow    value\n",
    "input command: cmc findls    [clientId] [ds_name] [lsId]\n",
    "input command: cmc getGlobalClock [clientId] [1, 1200] \n",
    "input command: cmc getmdgroupview [clientId] [ds_name]\n",
    "input command: cmc show cmDsListForOm \n",
};

constexpr char kWord[] = "cmc";

void input_error() {
  DBG_Print("input command error\n");
  CM_LOG(CM_LOG_ERR, "input command error.");
}

void print_dbg_cmd(s32 argc, char **argv) {
  std::string line;
  for (s32 i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += argv[i];
  }
  CM_LOG(CM_LOG_INFO, "%s", line.c_str());
}

// Runs the row found; a word of no row is an input error.
void run_row(const EntryTable &table, EntryTable::const_iterator it, s32 argc, char **argv) {
  if (it == table.end()) {
    input_error();
    return;
  }
  it->second(argc - 2, argv + 2);
}

DBG_CMD_S make_cmd(const char *desc, DBG_CMD_DO_FN fn) {
  DBG_CMD_S cmd;
  memset(&cmd, 0, sizeof(cmd));
  memcpy(cmd.szCommand, kWord, sizeof(kWord));
  strncpy(cmd.szDescription, desc, sizeof(cmd.szDescription) - 1);
  cmd.fnCmdDo = fn;
  cmd.fnPrintCmdHelp = &cm_client_dbg_help;
  return cmd;
}

const DBG_CMD_S cmDiagnoseCmd = make_cmd("diagnose command for cm client", &cm_client_do_dbg);

}  // namespace

s32 cm_client_init_diagnose(void) {
  s32 ret = DBG_RegCmd(&cmDiagnoseCmd);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "DBG_RegCmd failed, ret(%d).", ret);
    return ret;
  }
  const DBG_CMD_S cmCliCmd = make_cmd("cli command for cm client", &cm_client_do_cli);
  ret = DBG_RegCmdToCLI(&cmCliCmd);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "DBG_RegCmd failed, ret(%d).", ret);
    return ret;
  }
  return 0;
}

void cm_client_finit_diagnose(void) { DBG_UnRegCmd(kWord); }

void cm_client_print_help(void) {
  for (const char *line : g_cm_client_diagnose_help_info) DBG_Print("%s", line);
}

void cm_client_dbg_help(char *, s32) { DBG_Print("%s", g_cm_client_diagnose_help_info[0]); }

void cm_client_do_dbg(s32 argc, char **argv) {
  if (argc <= 2 || strcmp(argv[0], kWord) != 0) {
    cm_client_print_help();
    return;
  }
  print_dbg_cmd(argc, argv);
  // The name-service words ("cmc ns...") have a table of their own, which gets the whole line.
  if (strncmp(argv[1], "ns", 2) == 0) {
    (void)cmc_mdns_diagnose_handler(argc, argv);
    return;
  }
  // The second word, else the third: "cmc <type> open", "cmc get riseVersion", "cmc get lsInfo".
  const EntryTable &table = g_cm_client_diagnose_entry_table;
  auto it = table.find(argv[1]);
  if (it == table.end()) it = table.find(argv[2]);
  run_row(table, it, argc, argv);
}

void cm_client_do_cli(s32 argc, char **argv) {
  if (argc <= 2 || strcmp(argv[0], kWord) != 0) {
    cm_client_print_help();
    return;
  }
  print_dbg_cmd(argc, argv);
  run_row(g_cm_client_cli_entry_table, g_cm_client_cli_entry_table.find(argv[1]), argc, argv);
}

void cmc_dbgShowInfo(s32 argc, char **argv) {
  if (argc <= 0) {
    DBG_ShowUsageAndErrMsg(0, argv);
    return;
  }
  for (const CM_DEBUG_CMD_S *row = s_cmcDebugShowCmd; row->name != nullptr; ++row) {
    if (strncmp(row->name, argv[0], kShowNameMax) != 0) continue;
    row->func(argc - 1, argv + 1);
    return;
  }
  DBG_Print("Unknown command: %s\n", argv[0]);
}
