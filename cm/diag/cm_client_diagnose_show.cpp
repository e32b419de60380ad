// The "cmc" inspection printers: client blocks, the FSM table and the global-clock sampler.
#include "cm_client_diagnose_show.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <string>

#include "client/cm_client.h"
#include "client/cm_client_manager.h"
#include "client/cm_local_service.h"
#include "client/cm_local_service_group.h"
#include "client/cm_norvane_client.h"
#include "client/cm_client_ptview_manager.h"
#include "client/cm_server_info.h"
#include "cm_client_diagnose_util.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"
#include "common/cm_ls_view.h"
#include "common/cpp/cm_mem_checker.h"
#include "common/cpp/cm_dbg_table.h"
#include "common/fsm/cm_fsm.h"
#include "dbg.h"
#include "tvax_sys.h"
#include "tvax_time.h"

using torvo::cm::client::cm_client;
using torvo::cm::client::cm_client_manager;
using torvo::cm::client::local_service;
using torvo::cm::client::local_service_group;
using torvo::cm::client::cm_server_info;
using torvo::cm::client::cm_server_info_manager;
using torvo::cm::common::cm_dbg_diagnose_printer;
using torvo::cm::common::cm_dbg_printer;
using torvo::cm::common::cm_dbg_row;
using torvo::cm::common::cm_dbg_table;

namespace {

// Prints the state of the client side as text for the debug command. The printers that walk the
// client and server managers hold the big lock while they read them, and skip null entries.
// show_client_blocks chooses between all clients and a named one, and hands each to a block
// printer that relies on the lock already being held. The LS view printer instead copies the views
// under the lock and prints the copies after releasing it. The clock sampler takes no big lock
// here and pauses between reads.
constexpr u32 kAllFsmTypes = 0xFFFFFFFFu;
constexpr u32 kClockRing = 10;
// With the 100 ms pause after each sample, the largest request keeps the command busy for at least
// 120 seconds.
constexpr u32 kClockRecordMax = 1200;
// The date and time take 19 characters, then come a dot, up to three digits and the null: 24 at
// most for a four-digit year.
constexpr size_t kClockTimeLen = 30;
constexpr u64 kClockPauseMs = 100;
constexpr char kClockHelp[] = "input command: cmc getGlobalClock [clientId] [1, 1200] \n";

// One sample: the clock value and the local wall time taken just after it, already formatted.
struct globalClockRecord {
  u64 recordClock;
  char time[kClockTimeLen];
};

using cmc_diag::BigLockScope;

// A missing instance reads as state 0, so a 0 in the output can also mean that there is no FSM.
u32 fsm_state_of(const FSM_INSTANCE_S *inst) { return inst == nullptr ? 0 : fsmGetState(inst); }

// Needs a non-null client and the big lock held by the caller. The client may have no local
// service; its fields then print as 0, so the block has the same lines either way.
void cmc_dbgShowClientInfoInner(const std::shared_ptr<cm_client> &client) {
  const std::shared_ptr<local_service> ls = client->get_local_service();
  FSM_INSTANCE_S *hb_inst = ls == nullptr ? nullptr : ls->get_hb_inst();
  DBG_PrintBuf("----------------------------------------------------------------------- \n");
  DBG_PrintBuf("dsName: %s clientId: %u clientType: %d \n", client->get_ds_name().c_str(), client->get_client_id(),
               static_cast<s32>(client->get_client_type()));
  DBG_PrintBuf("lsId              : %u \n", ls == nullptr ? 0u : ls->get_lsid());
  DBG_PrintBuf("connectState      : %u \n", fsm_state_of(hb_inst));
  DBG_PrintBuf("roleState         : %u \n", fsm_state_of(client->get_role_inst()));
  DBG_PrintBuf("roleMasterVersion : %u \n", static_cast<u32>(client->get_master_version()));
  DBG_PrintBuf("roleCacheVersion  : %u \n", static_cast<u32>(client->get_cache_master_version()));
  // Zero defaults stand in for the session and heartbeat values when there is no local service.
  u64 session = 0, interval = 0, timeout = 0, false_timeout = 0;
  if (ls != nullptr) {
    session = ls->communicate_info.GetSessionId();
    interval = ls->communicate_info.GetClientHbInterval();
    timeout = ls->communicate_info.GetClientHbTimeout();
    false_timeout = ls->communicate_info.GetClientHbFalseTimeout();
  }
  DBG_PrintBuf("sessionId         : %lu \n", session);
  DBG_PrintBuf("hbInterval        : %lu \n", interval);
  DBG_PrintBuf("hbTimeout         : %lu \n", timeout);
  DBG_PrintBuf("hbFalseTimeout    : %lu \n", false_timeout);
  DBG_PrintBuf("lastEvent         : %u \n", client->get_last_event());
  DBG_PrintBuf("hbInstance        : %p, roleInstance : %p \n", static_cast<void *>(hb_inst),
               static_cast<void *>(client->get_role_inst()));
  DBG_PrintBuf("handleEvent       : %p, handleCommand: %p, handleStatus: %p \n",
               reinterpret_cast<void *>(client->get_handle_event_fn()),
               reinterpret_cast<void *>(client->get_handle_command_fn()),
               reinterpret_cast<void *>(client->get_handle_status_fn()));
}

void cmc_dbgShowClientSubInfo(const std::shared_ptr<cm_client> &client) {
  DBG_PrintBuf("dsName: %s clientId: %u\n", client->get_ds_name().c_str(), client->get_client_id());
  DBG_PrintBuf("    index     dsName    cb_func    cb_ctx          recvFlag\n");
  torvo::vector<subscribe_ls_view_t> subs;
  // The array can hold empty slots. The printed index is the slot's position, so with slots 0 and
  // 2 in use the rows read 0 and 2.
  client->get_all_sublsview_array(subs);
  for (u32 i = 0; i < subs.size(); ++i) {
    const subscribe_ls_view_t &sub = subs[i];
    if (sub.ls_cb_fun == nullptr && sub.ctx == nullptr) continue;  // the index still counts
    // The precision limits the read to the size of the name field, so a name that fills it without
    // a null does not run on.
    DBG_PrintBuf("    %-9u %-9.*s %p    %p   %-14d\n", i, static_cast<int>(sizeof(sub.ls_view_name)), sub.ls_view_name,
                 reinterpret_cast<void *>(sub.ls_cb_fun), sub.ctx, sub.recvFlag);
  }
}

// Records are numbered from 0 again under each topic. The caller holds the big lock and passes a
// non-null client.
void cmc_dbgOneRecvTopicRecord(const std::shared_ptr<cm_client> &client) {
  DBG_PrintBuf("---------------------CLIENT_ID=%u-----------------------\n", client->get_client_id());
  for (const auto &[topic, records] : client->get_topic_records()) {
    DBG_PrintBuf("TopicName: %s\n", topic.c_str());
    for (u32 i = 0; i < records.size(); ++i) {
      DBG_PrintBuf("[%u]\ttopic=%s\tversion=%lu\ttime_str=%s\ttime=%lu\n", i, topic.c_str(), records[i].version,
                   records[i].time_str.c_str(), records[i].time);
    }
    DBG_PrintBuf("------------------------\n");
  }
}

// Every client's block, or the one the word names (checked before any lock is taken).
void show_client_blocks(s32 argc, char **argv, void (*block)(const std::shared_ptr<cm_client> &)) {
  if (argc <= 0) {
    // Held through the printing as well as the listing, so the blocks are read under the same lock
    // as the client list.
    BigLockScope lock;
    torvo::vector<std::shared_ptr<cm_client>> clients;
    cm_client_manager::get_instance()->get_all_client(&clients);
    for (const auto &client : clients) {
      if (client != nullptr) block(client);
    }
    return;
  }
  // Zero from tvax_str_isuint means the word is an unsigned number, so a nonzero result rejects it
  // before the conversion.
  if (tvax_str_isuint(argv[0]) != 0) {
    DBG_Print("Invalid clientid (%s).\n", argv[0]);
    return;
  }
  const u32 client_id = static_cast<u32>(tvax_str_tou64(argv[0]));
  // Covers both the lookup and the block, which expects the lock to be held.
  BigLockScope lock;
  std::shared_ptr<cm_client> client = cm_client_manager::get_instance()->get_client(client_id);
  if (client == nullptr) {
    DBG_PrintBuf("cm_getVirtualLsByClientId fail, clientId=%u \n", client_id);
    return;
  }
  block(client);
}

// Formats the wall time as "%Y-%m-%d %H:%M:%S.<ms>" into the slot; false (with its line printed) when
// the text does not fit.
bool stamp_time(globalClockRecord *slot, u32 n) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  const time_t secs = tv.tv_sec;
  // localtime_r writes into the caller's struct; localtime would use a static buffer shared with
  // other threads.
  localtime_r(&secs, &local);
  const size_t len = strftime(slot->time, sizeof(slot->time), "%Y-%m-%d %H:%M:%S", &local);
  char ms[16];
  const int ret = snprintf(ms, sizeof(ms), "%ld", static_cast<long>(tv.tv_usec / 1000));
  if (ret < 0 || static_cast<size_t>(ret) >= sizeof(ms)) {
    DBG_Print("Snprintf timeVal failed, ret: %d", ret);
    return false;
  }
  // Counts the text so far, the dot and the digits, and leaves room for the null. With 19
  // characters and three digits the sum is 23, below 30, so it passes.
  if (len + 1 + static_cast<size_t>(ret) >= sizeof(slot->time)) {
    DBG_Print("Strcat failed, index: %u.\n", n);
    return false;
  }
  slot->time[len] = '.';
  // The extra byte copies the terminating null of ms along with the digits.
  memcpy(slot->time + len + 1, ms, static_cast<size_t>(ret) + 1);
  return true;
}

void print_kv_array(const char *title, const CM_KV_ARRAY_S &kvs) {
  // A view may claim more pairs than the array holds, and a value need not be terminated.
  const u32 num = kvs.kvNum < CM_LS_KV_NUM ? kvs.kvNum : CM_LS_KV_NUM;
  for (u32 i = 0; i < num; ++i) {
    const CM_KV_S &kv = kvs.kvArray[i];
    const int value_len = static_cast<int>(kv.valueLen < CM_KV_VALUE_LEN ? kv.valueLen : CM_KV_VALUE_LEN);
    // Both columns are padded to 32 characters, while the precision limits how many bytes are
    // read. The key is bounded by its field size, the value by the capped length worked out above.
    DBG_PrintBuf("  %s Kv: %-32.*s, %-32.*s\n", title, static_cast<int>(CM_KV_KEY_LEN), kv.key, value_len, kv.value);
  }
}

// Callers pick the overload with u64{...} or s64{...}. A plain int would be ambiguous between the
// two, and the braces make the compiler reject a narrowing conversion.
torvo::string dec(u64 v) { return torvo::string(std::to_string(v).c_str()); }
torvo::string dec(s64 v) { return torvo::string(std::to_string(v).c_str()); }
// strnlen stops at the field size, so a field filled to its last byte without a null still gives a
// bounded string.
torvo::string text_of(const char *field, size_t size) { return torvo::string(field, strnlen(field, size)); }

// Adapts cmc_dbgPrintLsKv to the callback form that print_cache_lsview takes; the context pointer
// is unused.
int32 print_kv_cb(void *, CM_LS_VIEW_S *view) {
  cmc_dbgPrintLsKv(view);
  return 0;
}

// Expects the caller to hold the big lock, which cmc_dbgShowClientGlobalInfo takes. The process's
// own identity comes first, then one block for each non-null cluster entry.
void cmc_dbgShowClientGlobalInfoNoLock() {
  cm_server_info_manager *mgr = cm_server_info_manager::get_instance();
  DBG_PrintBuf("cmc global info: \n");
  DBG_PrintBuf("cmc nodeId        : %u\n", static_cast<u32>(mgr->get_local_node_id()));
  DBG_PrintBuf("cmc processId     : %u\n", mgr->get_local_process_id());
  DBG_PrintBuf("cmc nodeSession   : %lu\n", mgr->get_local_node_session());
  DBG_PrintBuf("cmc processSession: %u\n", mgr->get_local_process_session());
  DBG_PrintBuf("cmc client info: \n");
  for (const std::shared_ptr<cm_server_info> &cms : mgr->get_cm_server_info_array()) {
    if (cms == nullptr) continue;
    torvo::vector<std::shared_ptr<local_service>> services;
    cms->get_all_local_service(&services);
    // Client ids are added up over the cluster's services: two services with 3 and 2 ids give 5
    // clients and 2 services. Null services count in neither.
    u32 clients = 0, service_num = 0;
    for (const auto &ls : services) {
      if (ls == nullptr) continue;
      torvo::vector<u32> ids;
      ls->get_all_client_id(&ids);
      clients += static_cast<u32>(ids.size());
      ++service_num;
    }
    cm_server_ip_info_s master;
    // The result of the address lookup is ignored, so the zeroed struct makes the lines below read
    // lsId 0 and an empty ip if nothing is filled in.
    memset(&master, 0, sizeof(master));
    (void)cms->get_master_address(&master);
    const CM_PROCESS_INFO_S proc = cms->get_master_process_info();
    DBG_PrintBuf("----------------------------------------------------------------------- \n");
    DBG_PrintBuf("cluster name            : %s\n", cms->get_cm_name().c_str());
    DBG_PrintBuf("client               num: %u\n", clients);
    DBG_PrintBuf("local_service        num: %u\n", service_num);
    DBG_PrintBuf("cm master           lsId: %u\n", master.ls_id);
    DBG_PrintBuf("cm master             ip: %s\n", master.ip);
    DBG_PrintBuf("cm master        version: %lu\n", cms->get_master_version());
    DBG_PrintBuf("cm master         nodeId: %u\n", proc.nodeId);
    DBG_PrintBuf("cm master      processId: %u\n", proc.processId);
    DBG_PrintBuf("cm master    nodeSession: %lu\n", proc.nodeSession);
    DBG_PrintBuf("cm master processSession: %u\n", static_cast<u32>(proc.processSession));
    const torvo::vector<cm_server_ip_info_s> servers = cms->get_cm_server_address();
    DBG_PrintBuf("cm server num:  %u\n", static_cast<u32>(servers.size()));
    for (u32 k = 0; k < servers.size(); ++k) {
      DBG_Print("cm server[%u]:[%d]%s\n", k, static_cast<s32>(servers[k].ls_id), servers[k].ip);
    }
  }
}

}  // namespace

void cmc_dbgPrintLsArray(const CM_LS_VIEW_S *view, cm_dbg_printer &printer) {
  cm_dbg_table table(false, true);
  table.add_row({"lsId", "role", "mgt", "run", "busi", "sessId", "statKv", "dynKv"});
  // The view must not be null here, though its array may be: a null lsArray gives the heading row
  // alone, whatever lsNum says.
  for (u32 i = 0; i < view->lsNum && view->lsArray != nullptr; ++i) {
    const CM_LS_S &ls = view->lsArray[i];
    // The last two columns show the pair counts as the view claims them, while cmc_dbgPrintLsKv
    // caps the pairs it prints. A count here can therefore exceed the rows there.
    table.add_row({dec(u64{ls.staticInfo.lsId}), dec(s64{ls.dynamicInfo.role}), dec(s64{ls.staticInfo.mgtState}),
                   dec(s64{ls.dynamicInfo.runState}), dec(s64{ls.dynamicInfo.businessState}),
                   dec(u64{ls.dynamicInfo.sessionId}), dec(u64{ls.staticInfo.deployInfo.kvNum}),
                   dec(u64{ls.dynamicInfo.privateStatus.kvNum})});
  }
  table.print(printer);
}

void cmc_dbgPrintLs(const CM_LS_VIEW_S *view) {
  if (view == nullptr) return;
  DBG_PrintBuf("-----------------------------------------------------------------------\n");
  cm_dbg_diagnose_printer printer;
  cm_dbg_table table(false, true);
  table.add_row({"dsName", "lsNum", "mgtState", "version", "dsAlias"});
  // The name and alias go through text_of because they are fixed-size fields that may lack a null.
  table.add_row({text_of(view->dsName, sizeof(view->dsName)), dec(u64{view->lsNum}),
                 dec(s64{view->mgtState}), dec(u64{view->version}),
                 text_of(view->dsAlias, sizeof(view->dsAlias))});
  table.print(printer);
  // The LS rows go to the same printer, straight after the head table.
  cmc_dbgPrintLsArray(view, printer);
}

void cmc_dbgPrintLsKv(const CM_LS_VIEW_S *view) {
  if (view == nullptr) return;
  DBG_PrintBuf("[dsName: %.*s]\n", static_cast<int>(sizeof(view->dsName)), view->dsName);
  DBG_PrintBuf("{\n");
  for (u32 i = 0; i < view->lsNum && view->lsArray != nullptr; ++i) {
    const CM_LS_S &ls = view->lsArray[i];
    DBG_PrintBuf("  [lsId:  %-7u]\n", ls.staticInfo.lsId);
    // Static pairs come from the deploy info and dynamic ones from the private status, the same
    // two arrays that the statKv and dynKv columns count.
    print_kv_array("Static ", ls.staticInfo.deployInfo);
    print_kv_array("Dynamic", ls.dynamicInfo.privateStatus);
  }
  DBG_PrintBuf("}\n");
}

void cmc_dbgShowClientGlobalInfo(s32, char **) {
  BigLockScope lock;
  cmc_dbgShowClientGlobalInfoNoLock();
}

void cmc_dbgShowLsView(s32, char **) {
  // These copies belong to this function, which frees each with CmFreeLsView once it has been
  // printed and logged.
  torvo::vector<CM_LS_VIEW_S *> copies;
  u32 servers = 0;
  {
    // The inner scope ends the lock before the print loop, so slow output does not hold up other
    // users of the big lock.
    BigLockScope lock;
    for (const std::shared_ptr<cm_server_info> &cms : cm_server_info_manager::get_instance()->get_cm_server_info_array()) {
      if (cms == nullptr) continue;
      ++servers;
      (void)cms->CopyCacheLsview(copies);
    }
    CM_LOG(CM_LOG_INFO, "cms_array size: %u", servers);
  }
  for (CM_LS_VIEW_S *view : copies) {
    cmc_dbgPrintLs(view);
    // The print call above accepts a null view, but the log lines below read its fields.
    if (view == nullptr) continue;
    CM_LOG(CM_LOG_INFO, "%s, %lu, %u.", view->dsName, view->version, view->lsNum);
    for (u32 i = 0; i < view->lsNum && view->lsArray != nullptr; ++i) {
      const CM_LS_S &ls = view->lsArray[i];
      CM_LOG(CM_LOG_INFO, "%u, %lu, %d, %d", ls.staticInfo.lsId, ls.dynamicInfo.sessionId, ls.dynamicInfo.runState,
             ls.dynamicInfo.role);
    }
    // Comes after the last use of the view. The vector keeps the stale pointer, so only its size
    // may be used from here on.
    CmFreeLsView(view);
  }
  CM_LOG(CM_LOG_INFO, "Cache lsview array size: %u", static_cast<u32>(copies.size()));
}

void cmc_dbgShowLsViewKv(s32, char **) {
  BigLockScope lock;
  u32 servers = 0;
  for (const std::shared_ptr<cm_server_info> &cms : cm_server_info_manager::get_instance()->get_cm_server_info_array()) {
    if (cms == nullptr) continue;
    ++servers;
    // Printing happens inside the callback, so here the big lock stays held during output, unlike
    // in cmc_dbgShowLsView.
    cms->print_cache_lsview(&print_kv_cb, nullptr);
  }
  CM_LOG(CM_LOG_INFO, "cms_array size: %u", servers);
}

void cmc_dbgFsmShow(s32 argc, char **argv) {
  // All bits set asks for every type. Typing 4294967295 gives the same value and so the same
  // listing.
  u32 type = kAllFsmTypes;
  // The type is the second word, so a single word still shows every type.
  if (argc >= 2) {
    type = static_cast<u32>(tvax_str_tou64(argv[1]));
    CM_LOG(CM_LOG_INFO, "Argv 1 is (%s).", argv[1]);
  }
  CM_LOG(CM_LOG_INFO, "Argc is (%d), type (%u).", argc, type);
  fsmDbgInstShow(type);
}

// This word and cmc_dbgShowSubscribeInfo share the id check, the lock and the unknown-client line,
// and differ only in the block printer passed.
void cmc_dbgShowClientInfo(s32 argc, char **argv) { show_client_blocks(argc, argv, &cmc_dbgShowClientInfoInner); }

void cmc_dbgShowSubscribeInfo(s32 argc, char **argv) { show_client_blocks(argc, argv, &cmc_dbgShowClientSubInfo); }

void cmc_dbgShowGroupInfo(s32, char **) {
  BigLockScope lock;
  for (const std::shared_ptr<cm_server_info> &cms : cm_server_info_manager::get_instance()->get_cm_server_info_array()) {
    if (cms == nullptr) continue;
    torvo::vector<std::shared_ptr<local_service_group>> groups;
    cms->get_all_local_service_group(&groups);
    // The cluster name is repeated in each group's block, so a block can be read by itself. A
    // cluster without groups prints nothing.
    for (const auto &group : groups) {
      if (group == nullptr) continue;
      DBG_PrintBuf("----------------------------------------------------------------------- \n");
      DBG_PrintBuf("group info: \n");
      DBG_PrintBuf("cluster name          : %s\n", cms->get_cm_name().c_str());
      DBG_PrintBuf("group name            : %s\n", group->get_group_name().c_str());
      DBG_PrintBuf("group type            : %d\n", static_cast<s32>(group->get_type()));
      DBG_PrintBuf("group path            : %s\n", group->get_local_service_group_path().c_str());
      DBG_PrintBuf("master lsid           : %u\n", group->get_master_lsid());
      DBG_PrintBuf("master version        : %lu\n", group->get_master_version());
      const torvo::vector<cm_server_ip_info_s> servers = group->get_cm_server_address();
      for (u32 k = 0; k < servers.size(); ++k) {
        DBG_PrintBuf("server[%u].ls_id       : %u\n", k, servers[k].ls_id);
        DBG_PrintBuf("server[%u].ip          : %s\n", k, servers[k].ip);
      }
    }
  }
}

void cmc_dbgShowPtviewInfo(s32, char **) {
  BigLockScope lock;
  for (const std::shared_ptr<cm_server_info> &cms : cm_server_info_manager::get_instance()->get_cm_server_info_array()) {
    if (cms == nullptr) continue;
    const auto mgr = cms->ptview_manager();
    // A cluster without a partition-view manager is passed over without a line.
    if (mgr == nullptr) continue;
    DBG_PrintBuf("ptview info: \n");
    DBG_PrintBuf("ptview version         : %lu\n", mgr->ptview_version());
    DBG_PrintBuf("quering_count          : %u\n", mgr->quering_count());
    DBG_PrintBuf("query_count            : %u\n", mgr->query_count());
    for (const auto &md : mgr->get_mdomain_array()) {
      DBG_PrintBuf("----------------------------------------------------------------------- \n");
      DBG_PrintBuf("mdomain info: \n");
      DBG_PrintBuf("mdomain name         : %s\n", md.md_name.c_str());
      DBG_PrintBuf("mdomain state        : %u\n", static_cast<u32>(md.state));
      DBG_PrintBuf("mdomain version      : %lu\n", md.version);
      DBG_PrintBuf("worker  address      : %u:%s:%u\n", md.cm_worker.get_lsid(), md.cm_worker.get_ip().c_str(),
                   md.cm_worker.get_port());
    }
  }
}

void cmc_dbgShowSubTopicInfo(s32, char **) {
  BigLockScope lock;
  torvo::vector<std::shared_ptr<local_service>> all;
  cm_server_info_manager::get_instance()->get_all_local_service(&all);
  // One printer serves all the services, and the big lock is held until the last has been dumped.
  torvo::cm::common::cm_dbg_diagnose_printer printer;
  for (const std::shared_ptr<local_service> &ls : all) {
    if (ls != nullptr) ls->dump_subscribe_info(printer);
  }
}

void cmc_dbgShowMemRecord(s32, char **) { cm_show_mem_record(&DBG_PrintBuf); }

void cmc_dbgRecvTopicRecord(s32 argc, char **argv) {
  BigLockScope lock;
  cm_client_manager *mgr = cm_client_manager::get_instance();
  // Without a word every non-null client is printed, and with one only the client it names. Both
  // paths run under the lock taken above, which cmc_dbgOneRecvTopicRecord depends on.
  if (argc <= 0) {
    torvo::vector<std::shared_ptr<cm_client>> clients;
    mgr->get_all_client(&clients);
    for (const auto &client : clients) {
      if (client != nullptr) cmc_dbgOneRecvTopicRecord(client);
    }
    return;
  }
  std::shared_ptr<cm_client> client = mgr->get_client(static_cast<u32>(tvax_str_tou64(argv[0])));
  if (client != nullptr) cmc_dbgOneRecvTopicRecord(client);
}

void CmPrintClockRecord(u32 clientId, u32 recordNum) {
  DBG_Print("-------------------------\nglobalClock             time\n");
  // Holds the ten latest samples. They are printed in batches, so the output appears about once a
  // second rather than at each read.
  globalClockRecord ring[kClockRing];
  memset(ring, 0, sizeof(ring));
  u32 n = 0;
  for (u32 s = 0; s < recordNum; ++s) {
    // Runs one ahead of s, so n is the number of samples begun, and n % kClockRing is 0 just when
    // the last slot has been used.
    ++n;
    globalClockRecord &slot = ring[s % kClockRing];
    (void)CM_getGlobalClockForLs(clientId, &slot.recordClock);
    if (!stamp_time(&slot, n)) continue;
    // Slots are filled in order from 0, so a full ring prints oldest first. The next sample then
    // overwrites slot 0.
    if (n % kClockRing == 0) {
      for (const globalClockRecord &r : ring) DBG_Print("%-10lu           %-14s\n", r.recordClock, r.time);
    }
    tvax_msleep(kClockPauseMs);
  }
  // Prints what the last full batch left over. For 23 samples the loop prints after 10 and 20, and
  // slots 0 to 2 remain; for 20 nothing does.
  for (u32 i = 0; i < n % kClockRing; ++i) DBG_Print("%-10lu          %-14s\n", ring[i].recordClock, ring[i].time);
  DBG_Print("-----------------------------------------\nend success \n");
}

void cm_clientDbgGetGlobalClock(s32 argc, char **argv) {
  if (argc != 2) {
    DBG_Print("error param num=%d \n", argc);
    DBG_Print("%s", kClockHelp);
    return;
  }
  const u32 recordNum = static_cast<u32>(atoi(argv[1]));
  const u32 clientId = static_cast<u32>(atoi(argv[0]));
  // Bad words fall out of range too: text without a leading number becomes 0, and -1 becomes
  // 4294967295 after the cast, which is above 1200.
  if (recordNum == 0 || recordNum > kClockRecordMax) {
    DBG_Print("error param: recordNum=%u clientId=%u\n", recordNum, clientId);
    DBG_Print("%s", kClockHelp);
    return;
  }
  // A trial read whose value is dropped. It lets a client whose clock can't be read end with one
  // error line, before the sampler prints its heading.
  u64 tick = 0;
  const s32 ret = CM_getGlobalClockForLs(clientId, &tick);
  if (ret != 0) {
    DBG_Print("error ret=%d clientId=%u\n", ret, clientId);
    return;
  }
  CmPrintClockRecord(clientId, recordNum);
}
