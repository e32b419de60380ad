// The view-subscription words and the callbacks that fill the debug view caches.
#include "cm_client_diagnose_sub.h"

#include <semaphore.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "client/cm_client_view_api.h"
#include "cm_client_diagnose_cache.h"
#include "cm_client_diagnose_show.h"
#include "ns_client/cm_mdgroup_view_helper.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cpp/cm_dbg_table.h"
#include "dbg.h"
#include "tvax.h"
#include "tvax_sys.h"
#include "tvax_time.h"

using torvo::cm::common::cm_mutex_lock_guard;

namespace {

typedef enum { CM_SUB_OPERATION_SUBSCRIBE = 0, CM_SUB_OPERATION_UNSUBSCRIBE = 1 } CM_SUB_OPERATION_TYPE_E;

// With one second between polls, 7000 polls make a wait of about 1 hour 57 minutes before a
// command gives up.
constexpr u32 kSubPolls = 7000;
constexpr u64 kSubPollMs = 1000;
// Names of a view are read within their fields.
constexpr int kNameMax = static_cast<int>(sizeof(CM_LS_VIEW_S::dsName));
// Passed as the precision of %.*s, which must be an int; it stops the read at the end of the field
// even when no terminator is there.
constexpr int kAliasMax = static_cast<int>(sizeof(CM_LS_VIEW_S::dsAlias));

// Raised by the result callback after it has posted the semaphore, and read through the test hook.
std::atomic<u64> g_sub_results{0};

// One subscription command's completion: the command and the result callback each hold a reference, so
// an answer that comes after the command gave up finds its own record (and frees it), never the
// semaphore of a later command.
struct SubWait {
  tvax_sem_t sem;
  // A plain int is enough: the callback writes it before raising the semaphore, and the command
  // reads it only after taking the semaphore.
  int32 result = 0;
  std::atomic<int> refs{2};
};

// fetch_sub returns the count before the subtraction. The first release sees 2 and leaves; the
// second sees 1, destroys the semaphore and frees the record. The caller must not touch w
// afterwards, whichever of the two it was.
void sub_wait_release(SubWait *w) {
  if (w->refs.fetch_sub(1) != 1) return;
  tvax_sem_destroy(&w->sem);
  delete w;
}

// The md-group words share these two names, so submdgroup also reports itself as "sub".
const char *op_word(CM_SUB_OPERATION_TYPE_E op) { return op == CM_SUB_OPERATION_SUBSCRIBE ? "sub" : "unsub"; }

// A signed decimal cut to 32 bits; text that is no number reads as -1.
u32 word_s64_u32(const char *text) { return static_cast<u32>(tvax_str_tos64(text)); }

// The order matters. The result is stored before the semaphore is raised, because the command may
// wake at once and read it. The callback's own reference is dropped last, so the record survives
// until here even if the command has already finished.
void cmc_dbgSubOperationResultCb(void *ctx, int32 result) {
  CM_LOG(CM_LOG_INFO, "CMC: recv dbg sub/unsub result: %d.", result);
  auto *w = static_cast<SubWait *>(ctx);
  w->result = result;
  const int ret = tvax_sem_up(&w->sem);
  // A failed post is only logged: the command keeps polling and ends with its time-out text.
  if (ret != 0) CM_LOG(CM_LOG_ERR, "CMC: sem up failed,ret(%d).", ret);
  g_sub_results.fetch_add(1);
  sub_wait_release(w);
}

// Chooses the library call and the view callback that match the topic type. The view callback gets
// a null context; w travels only with the result callback. Any other type returns -1 without a
// call, so no callback follows.
s32 cmc_dbg_subscribe_view(u32 client_id, const char *topic_name, cm_topic_type_e type, SubWait *w) {
  if (type == CM_TOPIC_TYPE_LSVIEW) {
    return CM_subscribeAsyn(client_id, topic_name, cmc_dbgSubHandleViewCb, nullptr, cmc_dbgSubOperationResultCb, w);
  }
  if (type == CM_TOPIC_TYPE_MDGROUP_VIEW) {
    return CM_subscribeMdGroupViewAsyn(client_id, topic_name, cmc_dbg_handle_subscribe_view, nullptr,
                                       cmc_dbgSubOperationResultCb, w);
  }
  return -1;
}

// Partition views are accepted here as well and are cancelled through the same call as LS views,
// though the words of this file pass only the LS and md-group types.
s32 cmc_dbg_unsubscribe_view(u32 client_id, const char *topic_name, cm_topic_type_e type, SubWait *w) {
  if (type == CM_TOPIC_TYPE_LSVIEW || type == CM_TOPIC_TYPE_PTVIEW) {
    return CM_unsubscribeAsyn(client_id, topic_name, cmc_dbgSubOperationResultCb, w);
  }
  if (type == CM_TOPIC_TYPE_MDGROUP_VIEW) {
    return CM_unsubscribeMdgroupViewAsyn(client_id, topic_name, cmc_dbgSubOperationResultCb, w);
  }
  return -1;
}

void cmc_dbgSubOperation(s32 argc, char **argv, CM_SUB_OPERATION_TYPE_E op, cm_topic_type_e type) {
  if (argc < 2) {
    DBG_Print("param error, cmc %s [dsName] [clientId]\n", op_word(op));
    return;
  }
  // On the heap, because the answer may come long after this function has returned.
  auto *w = new SubWait;
  if (tvax_sem_init(&w->sem, 0) != 0) {
    DBG_Print("init tvax sem failed, ret(%d)\n", -1);
    // Deleted directly: sub_wait_release would destroy a semaphore that was never initialised.
    delete w;
    return;
  }
  const char *name = argv[0];
  const u32 client_id = static_cast<u32>(tvax_str_tou64(argv[1]));
  const s32 ret = op == CM_SUB_OPERATION_SUBSCRIBE ? cmc_dbg_subscribe_view(client_id, name, type, w)
                                                   : cmc_dbg_unsubscribe_view(client_id, name, type, w);
  // A refusal takes the place of the callback, so this path drops both references, 2 to 1 and 1 to
  // 0, and the second drop frees the record.
  if (ret != 0) {
    DBG_Print("%s failed, ret(0x%x).\n", op_word(op), static_cast<u32>(ret));
    sub_wait_release(w);  // no callback follows a refused call
    sub_wait_release(w);
    return;
  }
  bool taken = false;
  for (u32 i = 0; i < kSubPolls; ++i) {
    // Tried before the first sleep, so an answer that is already in costs no delay. Zero means the
    // count was taken; anything else is treated as not answered yet.
    if (sem_trywait(&w->sem) == 0) {
      taken = true;
      break;
    }
    tvax_msleep(kSubPollMs);
  }
  // The result is read only when the semaphore was taken. After a time-out the callback may still
  // be about to write it.
  if (taken) {
    DBG_Print("clientid(%u) dsName(%s) recv %s result: %d.\n", client_id, name, op_word(op), w->result);
  } else {
    DBG_Print("clientid(%u) dsName(%s) have not recv %s result, timeout.\n", client_id, name, op_word(op));
  }
  // Drops the command's reference. After a time-out the record lives on with the callback's
  // reference and is freed by the late answer.
  sub_wait_release(w);
}

void *cmc_dbgMdgroupViewMalloc(uint64 size) { return __cm_dynamic_mem_malloc(size, __func__); }
void cmc_dbgMdgroupViewFree(void *p) {
  if (p != nullptr) __cm_dynamic_mem_free(p, __func__);
}

// Registers the allocation pair under the debug client id, which the md-group calls on the caches
// below also use. It runs before a subscription and before a fetched view is merged.
void reg_dbg_mdgroup_mem() {
  CM_MDGROUPVIEW_HELPER_PARAM param = {CMC_DBG_CLIENT_ID, cmc_dbgMdgroupViewMalloc, cmc_dbgMdgroupViewFree};
  (void)CM_regMdGroupHelperParams(&param);
}

// Called with g_mdgroup_view_cache_lock held.
void cmc_dbgGetLsStateChangeList(CM_MDGROUP_VIEW_S *held, CM_LS_VIEW_S *view, const std::string &prefix) {
  cm_ls_state_change_info info;
  // The four lists compare the held view with the newer one, so this must run before the held view
  // is updated. A list that fails is logged and the others are still fetched.
  if (CM_getFaultLsList(CMC_DBG_CLIENT_ID, held, view, &info.fault_list, &info.fault_list_count) != 0) {
    CM_LOG(CM_LOG_ERR, "CM_getFaultLsList failed.");
  }
  if (CM_getOnlineLsList(CMC_DBG_CLIENT_ID, held, view, &info.online_list, &info.online_list_count) != 0) {
    CM_LOG(CM_LOG_ERR, "CM_getOnlineLsList failed.");
  }
  if (CM_getShrinkLsList(CMC_DBG_CLIENT_ID, held, view, &info.shrink_list, &info.shrink_list_count) != 0) {
    CM_LOG(CM_LOG_ERR, "CM_getShrinkLsList failed.");
  }
  if (CM_getExpandLsList(CMC_DBG_CLIENT_ID, held, view, &info.expand_list, &info.expand_list_count) != 0) {
    CM_LOG(CM_LOG_ERR, "CM_getExpandLsList failed.");
  }
  // Logs the counts as online, fault, expand, shrink. It has to come before the move below, which
  // hands the lists over.
  CM_LOG(CM_LOG_INFO, "%s, %d, %d, %d, %d", prefix.c_str(), info.online_list_count, info.fault_list_count,
         info.expand_list_count, info.shrink_list_count);
  // Assignment frees the group's previous lists and takes these over.
  cmc_dbg_caches().g_ls_state_change_info[prefix] = std::move(info);
}

void cmc_dbgMdgroupGetCallback(void *, int32 result, CM_MDGROUP_VIEW_S *view) {
  if (result != 0) {
    CM_LOG(CM_LOG_ERR, "CM_TEST: get mdgroup view failed ret %d.", result);
    return;
  }
  if (view == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_TEST: get mdgroup view failed mdgroupview is null.");
    return;
  }
  // Checked first because the group's name is taken from domainViews[0].
  if (view->domainNum <= 0 || view->domainViews == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM_TEST: get mdgroup view size 0.");
    return;
  }
  // The first domain names the whole group: "grp--md0" is filed under "grp", and a name without a
  // dash is used whole.
  const std::string prefix = cmc_dbg_name_prefix(view->domainViews[0].dsName);
  cmc_dbg_view_caches &c = cmc_dbg_caches();
  cm_mutex_lock_guard lock(c.g_mdgroup_view_cache_lock);
  // A reference into the map, so the merge works on the stored pointer itself. For a group not yet
  // cached this adds a null entry for the merge to fill.
  CM_MDGROUP_VIEW_S *&entry = c.g_mdgroup_view_cache[prefix];
  CM_LOG(CM_LOG_INFO, "CM_TEST: get mdgroup view success.");
  if (CM_mergeMdGroupView(CMC_DBG_CLIENT_ID, &entry, view) != 0) {
    CM_LOG(CM_LOG_ERR, "CM_TEST: merge mdgroup view failed.");
  }
}

// Lives on the stack of the waiting command. That works because the command waits without limit
// and does not leave before the callback has raised the semaphore.
struct cmc_dbg_get_mdgroup_ctx_t {
  tvax_sem_t sem;
  int32 ret;
};

void cmc_dbg_getmdgroup_view_cb(void *context, int32 result, CM_MDGROUP_VIEW_S *view) {
  auto *ctx = static_cast<cmc_dbg_get_mdgroup_ctx_t *>(context);
  // A failed answer passes only its code on; the view held from an earlier fetch stays as it was.
  if (result != 0) {
    ctx->ret = result;
  } else {
    reg_dbg_mdgroup_mem();
    // The held view is replaced under the md-group cache lock, which findls reads it under.
    cmc_dbg_view_caches &c = cmc_dbg_caches();
    // The guard ends with this branch, before the semaphore is raised, so the woken command can
    // take the same lock to print.
    cm_mutex_lock_guard lock(c.g_mdgroup_view_cache_lock);
    // The old view is freed and its pointer cleared first, so the merge starts from nothing and
    // domains of an earlier group do not remain beside the new ones.
    CM_freeMdGroupView(CMC_DBG_CLIENT_ID, c.g_dbg_mdgroupview);
    c.g_dbg_mdgroupview = nullptr;
    ctx->ret = CM_mergeMdGroupView(CMC_DBG_CLIENT_ID, &c.g_dbg_mdgroupview, view);
    if (ctx->ret != 0) CM_LOG(CM_LOG_ERR, "CMC: merge mdgroup view failed.");
  }
  (void)tvax_sem_up(&ctx->sem);
}

void log_lsview(const CM_LS_VIEW_S *view) {
  CM_LOG(CM_LOG_INFO, "CMC: recv dbg sub lsview: ");
  CM_LOG(CM_LOG_INFO, "dsName    lsNum   msgState   version   dsAlias");
  CM_LOG(CM_LOG_INFO, "%-9.*s %-7u %-10u %-9llu %-9.*s", kNameMax, view->dsName, view->lsNum,
         static_cast<u32>(view->mgtState), static_cast<unsigned long long>(view->version), kAliasMax, view->dsAlias);
  CM_LOG(CM_LOG_INFO, "lsId    role    mgt     run     busi    sessId      statKv  dynKv");
  // A view that claims entries but has a null array logs only its header lines.
  for (u32 i = 0; i < view->lsNum && view->lsArray != nullptr; ++i) {
    const CM_LS_S &ls = view->lsArray[i];
    CM_LOG(CM_LOG_INFO, "%-7u %-7d %-7d %-7d %-7d %-11llu %-7u %-7u", ls.staticInfo.lsId, ls.dynamicInfo.role,
           ls.staticInfo.mgtState, ls.dynamicInfo.runState, ls.dynamicInfo.businessState,
           static_cast<unsigned long long>(ls.dynamicInfo.sessionId), ls.staticInfo.deployInfo.kvNum,
           ls.dynamicInfo.privateStatus.kvNum);
  }
}

}  // namespace

u64 cmc_dbg_sub_results_TEST(void) { return g_sub_results.load(); }

void cmc_dbgSubHandleViewCb(void *, CM_LS_VIEW_S *view) {
  if (view == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: recv sub, but lsview is nullptr.");
    return;
  }
  log_lsview(view);
  cmc_dbg_view_caches &c = cmc_dbg_caches();
  cm_mutex_lock_guard lock(c.g_lsview_cache_lock);
  for (cmc_dbg_cached_lsview &entry : c.g_lsview_cache) {
    // The comparison is limited to the field's size, so a name that fills it without a terminator
    // is not read past its end.
    if (strncmp(entry.view.dsName, view->dsName, sizeof(entry.view.dsName)) == 0) {
      cmc_dbgCopyLsview(entry.view, *view);
      return;
    }
  }
  // A new name is appended and filled in place, so the cache keeps the order in which names first
  // arrived.
  c.g_lsview_cache.emplace_back();
  cmc_dbgCopyLsview(c.g_lsview_cache.back().view, *view);
}

void cmc_dbg_handle_subscribe_view(void *, CM_LS_VIEW_S *view) {
  if (view == nullptr) {
    CM_LOG(CM_LOG_ERR, "Receive null lsview.");
    return;
  }
  CM_LOG(CM_LOG_INFO, "receive lsview, dsName=%.*s version=%lu\n", kNameMax, view->dsName, view->version);
  const std::string prefix = cmc_dbg_name_prefix(view->dsName);
  cmc_dbg_view_caches &c = cmc_dbg_caches();
  cm_mutex_lock_guard lock(c.g_mdgroup_view_cache_lock);
  const auto it = c.g_mdgroup_view_cache.find(prefix);
  if (it != c.g_mdgroup_view_cache.end()) {
    // Compared before the update, while the entry still holds the older state. With LS 1 and 2
    // held and a new view of 1 and 3, LS 3 is an expansion and LS 2 a shrink; after the update
    // that difference would be gone.
    cmc_dbgGetLsStateChangeList(it->second, view, prefix);
    (void)CM_updateMdGroupView(CMC_DBG_CLIENT_ID, &it->second, view);
    return;
  }
  // Only the first view of a group reaches this print; later ones return above and appear in the
  // log alone.
  DBG_Print("receive lsview, dsName=%.*s version=%lu\n", kNameMax, view->dsName, view->version);
  // Built outside the map and stored only on success, so a failed first view leaves no empty entry
  // that the next view would be compared with.
  CM_MDGROUP_VIEW_S *built = nullptr;
  if (CM_updateMdGroupView(CMC_DBG_CLIENT_ID, &built, view) != 0) {
    CM_LOG(CM_LOG_ERR, "CM_updateMdGroupView failed.");
    return;
  }
  c.g_mdgroup_view_cache[prefix] = built;
}

void cmc_dbgSubscribeLsView(s32 argc, char **argv) {
  cmc_dbgSubOperation(argc, argv, CM_SUB_OPERATION_SUBSCRIBE, CM_TOPIC_TYPE_LSVIEW);
}

void cmc_dbgUnsubscribeLsView(s32 argc, char **argv) {
  cmc_dbgSubOperation(argc, argv, CM_SUB_OPERATION_UNSUBSCRIBE, CM_TOPIC_TYPE_LSVIEW);
}

void cmc_dbgSubscribeMdgroupView(s32 argc, char **argv) {
  // Done before the words are counted, so even a line with too few words registers the allocation
  // pair.
  reg_dbg_mdgroup_mem();
  cmc_dbgSubOperation(argc, argv, CM_SUB_OPERATION_SUBSCRIBE, CM_TOPIC_TYPE_MDGROUP_VIEW);
  if (argc < 2) return;
  // The fetch depends only on the cache, not on how the subscription ended: a refused subscription
  // to a cached group still fetches.
  bool cached = false;
  {
    cmc_dbg_view_caches &c = cmc_dbg_caches();
    cm_mutex_lock_guard lock(c.g_mdgroup_view_cache_lock);
    // The keys are group prefixes, so the typed name must be the prefix itself: "grp" is found
    // where "grp--md0" is not.
    cached = c.g_mdgroup_view_cache.count(argv[0]) != 0;
  }
  // Asked without the cache lock: the request takes the big lock.
  if (cached && CM_getMdGroupViewAsyn(static_cast<u32>(tvax_str_tou64(argv[1])), argv[0], cmc_dbgMdgroupGetCallback,
                                      nullptr) != 0) {
    DBG_Print("Get mdgroup view failed.\n");
  }
}

void cmc_dbgUnSubscribeMdgroupView(s32 argc, char **argv) {
  cmc_dbgSubOperation(argc, argv, CM_SUB_OPERATION_UNSUBSCRIBE, CM_TOPIC_TYPE_MDGROUP_VIEW);
}

void cmc_gdb_get_mdgroup_view(s32 argc, char **argv) {
  if (argc != 2) {
    DBG_Print("Please input client id.\n");
    return;
  }
  const u32 client_id = word_s64_u32(argv[0]);
  cmc_dbg_get_mdgroup_ctx_t ctx;
  ctx.ret = -1;
  if (tvax_sem_init(&ctx.sem, 0) != 0) {
    DBG_Print("init tvax sem failed, ret(%d)\n", -1);
    return;
  }
  const int32 ret = CM_getMdGroupViewAsyn(client_id, argv[1], cmc_dbg_getmdgroup_view_cb, &ctx);
  if (ret != 0) {
    DBG_Print("Get MdgroupView failed ret %d.\n", ret);
    // The get was refused, so no callback will use the semaphore and it can be destroyed here.
    tvax_sem_destroy(&ctx.sem);
    return;
  }
  // A queued get is always answered: the wait has no limit.
  (void)tvax_sem_down(&ctx.sem);
  tvax_sem_destroy(&ctx.sem);
  // Printed for every answered get; the number carries the answer's own result, which is 0 when
  // the view was fetched and merged.
  DBG_Print("Get MdgroupView success ret %d.\n", ctx.ret);
  cmc_dbg_view_caches &c = cmc_dbg_caches();
  cm_mutex_lock_guard lock(c.g_mdgroup_view_cache_lock);
  // Prints whatever is held now. After a failed answer that is the view of an earlier fetch, or
  // nothing if there was none.
  const CM_MDGROUP_VIEW_S *held = c.g_dbg_mdgroupview;
  for (int32 i = 0; held != nullptr && i < held->domainNum && held->domainViews != nullptr; ++i) {
    cmc_dbgPrintLs(&held->domainViews[i]);
  }
}

void cmc_dbg_findls(s32 argc, char **argv) {
  if (argc != 3) {
    DBG_Print("Please input client id.\n");
    return;
  }
  const u32 client_id = word_s64_u32(argv[0]);
  const u32 ls_id = word_s64_u32(argv[2]);
  const char *prefix = argv[1];
  cmc_dbg_view_caches &c = cmc_dbg_caches();
  // Held to the end, because the LS found below is a pointer into the held view, which a new fetch
  // would free.
  cm_mutex_lock_guard lock(c.g_mdgroup_view_cache_lock);
  // The change record exists only from a group's second view on, so it decides whether the search
  // runs at all. The search itself uses the view held by the last getmdgroupview.
  if (c.g_ls_state_change_info.count(prefix) == 0) {
    DBG_Print("Ds %s not found.\n", prefix);
    return;
  }
  CM_LS_S *ls = CM_findMdCmc(client_id, c.g_dbg_mdgroupview, ls_id, prefix);
  if (ls == nullptr) {
    DBG_Print("Md cmc %u not found.\n", ls_id);
    return;
  }
  DBG_Print("Find md cmc %u success.\n", ls_id);
  CM_LS_VIEW_S one;
  memset(&one, 0, sizeof(one));
  // Wraps the found LS in a one-entry view so that the table printer can show it. The entry is
  // borrowed from the held view and must not be freed through this wrapper.
  one.lsNum = 1;
  one.lsArray = ls;
  torvo::cm::common::cm_dbg_diagnose_printer printer;
  cmc_dbgPrintLsArray(&one, printer);
}
