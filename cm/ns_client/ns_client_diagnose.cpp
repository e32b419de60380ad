// The "ns" debug command: its registration, the entry with the usage lines and the memory words. The
// sub-command table is empty until its rows are built: a word that matches no row prints nothing.
#include <string.h>

#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_util.h"
#include "dbg.h"
#include "ns_client.h"

namespace {

constexpr char kNsWord[] = "ns";

const char *const kNsUsage[] = {
    "input command: ns open [type] [ls_id] \n",
    "input command: ns ns_global open [ls_id] [host] [local_ip]\n",
    "input command: ns close [ns_hdl] \n",
    "input command: ns create [ns_hdl] [path] [ttl] [value] [value_len] \n",
    "input command: ns createBigValue [ns_hdl] [path] [value_len] \n",
    "input command: ns delete [ns_hdl] [path] [version] \n",
    "input command: ns set [ns_hdl] [path] [value] [value_len] [version] \n",
    "input command: ns setBigValue [ns_hdl] [path] [value_len] [version] \n",
    "input command: ns get [ns_hdl] [path] [sleep_time](ms)\n",
    "input command: ns getChildren [ns_hdl] [path] [sleep_time](ms)\n",
    "input command: ns watch [ns_hdl] [path] [children] \n",
    "input command: ns unwatch [ns_hdl] [path] [watch_type] \n",
    "input command: ns eventinfo [path] \n",
    "input command: ns mem show\n",
    "input command: ns mem leak [pool_idx] [leak_num]\n",
    "input command: ns mem leakLv [lv_size] [leak_num]\n",
    "input command: ns ns_handle show\n",
    "input command: ns unwatchAndClose [ns_hdl] [path] [watch_type]\n",
    "input command: ns namespace create [ns_hdl] [name]\n",
    "input command: ns namespace clean  [ns_hdl]\n",
    "input command: ns namespace show   [ns_hdl]\n",
    "input command: ns flow show \n",
    "input command: ns spec show \n",
};

}  // namespace

void doNsDbgCmd(s32 argc, char **argv) {
  cm_printDbgCmd(argc, argv);
  if (argc > 2 && strcmp(argv[0], kNsWord) == 0) {
    if (strcmp(argv[1], "mem") == 0) cm_dbgMem(argc, argv, 2);
    return;  // no sub-command row is built yet: the word matches none and prints nothing
  }
  for (const char *line : kNsUsage) DBG_Print("%s", line);
}

s32 initNsDiagnose(void) {
  CM_LOG(CM_LOG_INFO, "init ns");
  DBG_CMD_S cmd;
  memset(&cmd, 0, sizeof(cmd));
  memcpy(cmd.szCommand, kNsWord, sizeof(kNsWord));
  strncpy(cmd.szDescription, "diagnose command for ns client", sizeof(cmd.szDescription) - 1);
  cmd.fnCmdDo = doNsDbgCmd;
  return DBG_RegCmd(&cmd) == 0 ? 0 : -1;
}

void finitNsDiagnose(void) { (void)DBG_UnRegCmd(kNsWord); }
