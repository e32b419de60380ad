// The "cmc ns..." words. The read word waits for its callback on a semaphore of a record on the shell
// thread's stack; the other request words use the blocking name-service calls.
#include "cm_client_mdns_diagnose.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/cm_log.h"
#include "cpp/cm_dbg_table.h"
#include "dbg.h"
#include "ns_client/ns_client.h"
#include "ns_client/ns_client_watch.h"
#include "tvax.h"

// Named as well: the folder's files are built together.
namespace cmc_mdns {
namespace {

// Handlers get the whole line, so argv[0] and argv[1] are the two command words and a handler's
// own words start at argv[2]. The minimum counts given to read_words include both.
typedef void (*cmc_mdns_fn)(int32 argc, char **argv);

// The last reported value of one path under one handle. The handle is the key of g_topic_cache and
// so is not repeated here.
typedef struct diag_topic_cache {
  std::string path;
  std::string value;
  ns_stat_t stat;
} diag_topic_cache_t;

// Carries the answer from diagnose_ns_get_cb to cmc_mdns_get. The semaphore starts at 0, so the
// getter reads the other fields after the callback has filled them.
typedef struct diag_ns_get_ctx {
  int32 ret = 1;
  ns_stat_t stat{};
  std::string value;
  tvax_sem_t sem;
} diag_ns_get_ctx_t;

// Entries of one handle keep their insertion order (equal keys of a multimap do).
std::mutex g_topic_cache_mu;
// A handle may watch several paths, hence the multimap. The watch callback, nsshow and
// cmc_mdns_delete_cache all take g_topic_cache_mu before touching it.
std::multimap<u32, diag_topic_cache_t> g_topic_cache;

constexpr size_t kNameMax = 127;

// Returns void, so a handler can print and leave in one statement with "return input_error()".
void input_error() { DBG_Print("Input error.\n"); }

// A decimal word, whole; false for anything else (a typo never becomes a version or a handle).
bool read_s64(const char *text, int64_t *out) {
  if (text == nullptr || *text == '\0') return false;
  // strtoll reports overflow through errno alone and does not clear it on success, so an old
  // ERANGE would reject a good number.
  errno = 0;
  char *end = nullptr;
  const long long v = strtoll(text, &end, 10);
  // With "12x", end stops at the x and the word is refused; "-1" passes, so callers that need a
  // non-negative number check that themselves.
  if (errno != 0 || end == text || *end != '\0') return false;
  *out = v;
  return true;
}

// The line has at least n words and the words at the given places are numbers.
template <size_t N>
bool read_words(int32 argc, char **argv, int32 n, const int (&at)[N], int64_t (&out)[N]) {
  // The count is checked before argv is indexed, so the places in "at" must be below n. On failure
  // "out" may be partly written.
  if (argc < n) return false;
  for (size_t i = 0; i < N; ++i) {
    if (!read_s64(argv[at[i]], &out[i])) return false;
  }
  return true;
}

// Words: type_id, dsName, lsId, then two strings passed on unread to ns_openForMdCMC. The handle
// it prints is what the other ns words take as argv[2].
void cmc_mdns_open(int32 argc, char **argv) {
  int64_t n[1] = {};
  if (!read_words(argc, argv, 7, {4}, n)) return input_error();
  // The first underscore splits the word: "meta_12" gives clusterType "meta" and clusterId 12. A
  // word without one is an input error.
  const char *cut = strchr(argv[2], '_');
  if (cut == nullptr) return input_error();
  ns_open_mdcmc_param_s param{};
  // Neither this copy nor strncpy on a name of kNameMax or more characters writes a closing zero;
  // it comes from the zeroed param.
  memcpy(param.clusterType, argv[2], std::min<size_t>(static_cast<size_t>(cut - argv[2]), kNameMax));
  param.clusterId = static_cast<u32>(atoi(cut + 1));
  strncpy(param.dsName, argv[3], kNameMax);
  param.lsId = static_cast<u32>(n[0]);
  CM_LOG(CM_LOG_INFO, "clusterType: %s, cluster_id: %u, dsName: %s, lsId: %u", param.clusterType, param.clusterId,
         param.dsName, param.lsId);
  ns_hdl_t handle = static_cast<ns_hdl_t>(-1);
  const int32 ret = ns_openForMdCMC(&handle, argv[5], argv[6], &param);
  if (ret != 0) {
    DBG_Print("Open md ns failed, error code :%d.\n", ret);
    return;
  }
  DBG_Print("Open md ns success, ns handle :%d.\n", static_cast<int32>(handle));
}

void cmc_mdns_close(int32 argc, char **argv) {
  int64_t n[1] = {};
  if (!read_words(argc, argv, 3, {2}, n)) return input_error();
  const ns_hdl_t handle = static_cast<ns_hdl_t>(n[0]);
  const int32 ret = ns_close(handle);
  if (ret != 0) {
    DBG_Print("Close md ns failed, error code :%d.\n", ret);
    return;
  }
  DBG_Print("Close md ns success, ns handle :%d.\n", static_cast<int32>(handle));
}

void cmc_mdns_create(int32 argc, char **argv) {
  int64_t n[1] = {};
  if (!read_words(argc, argv, 4, {2}, n)) return input_error();
  int64_t ttl = 0;
  // The ttl word is optional and stays 0 when left out, but one that is present must be a number.
  if (argc > 4 && !read_s64(argv[4], &ttl)) return input_error();
  // The value is taken from a line of exactly six words; for other counts an empty string of
  // length 0 is sent.
  const char *value = argc == 6 ? argv[5] : "";
  const int32 ret = ns_create(static_cast<ns_hdl_t>(n[0]), argv[3], static_cast<int>(ttl), value,
                              static_cast<int>(strlen(value)));
  if (ret != 0) {
    DBG_Print("Create md ns failed, error code :%d.\n", ret);
    return;
  }
  DBG_Print("Crate md ns success\n");
}

// Copies what it needs into the record, since the getter reads it after this call is over. Raising
// the semaphore must stay the last step: the getter may then return, and the record on its stack
// is gone.
void diagnose_ns_get_cb(int32 result, ns_name_info_t *name_info, void *context) {
  auto *rec = static_cast<diag_ns_get_ctx_t *>(context);
  rec->ret = result;
  if (name_info != nullptr) {
    rec->stat = name_info->stat;
    if (name_info->value != nullptr && name_info->value_len > 0) {
      rec->value.assign(name_info->value, static_cast<size_t>(name_info->value_len));
    }
  }
  (void)tvax_sem_up(&rec->sem);
}

// Turns the asynchronous read into a blocking one. Two results are checked: ret tells whether the
// request was taken, rec.ret what the callback reported. A refused request is not waited for.
void cmc_mdns_get(int32 argc, char **argv) {
  int64_t n[1] = {};
  if (!read_words(argc, argv, 4, {2}, n)) return input_error();
  diag_ns_get_ctx_t rec;
  (void)tvax_sem_init(&rec.sem, 0);
  const int32 ret = ns_getAsyn(static_cast<ns_hdl_t>(n[0]), argv[3], diagnose_ns_get_cb, &rec);
  if (ret != 0) {
    tvax_sem_destroy(&rec.sem);
    DBG_Print("Get md ns failed, error code :%d.\n", ret);
    return;
  }
  (void)tvax_sem_down(&rec.sem);  // repeats itself after a signal
  // Destroyed before rec.ret is looked at, so the failure and success exits below share this one
  // call.
  tvax_sem_destroy(&rec.sem);
  if (rec.ret != 0) {
    DBG_Print("Get md ns failed, error code :%d.\n", rec.ret);
    return;
  }
  DBG_Print("Open md ns success.\n");
  DBG_Print("\tvalue:   %s.\n", rec.value.c_str());
  DBG_Print("\tversion: %u.\n", static_cast<u32>(rec.stat.version));
}

void cmc_mdns_set(int32 argc, char **argv) {
  int64_t n[3] = {};
  // Exactly seven words, with numbers at 2, 4 and 6; the value is argv[5] and its length argv[6].
  if (argc != 7 || !read_words(argc, argv, 7, {2, 4, 6}, n)) return input_error();
  const int64_t len = n[2];
  // The length may cut the value but not exceed it: "hello" with 3 sends "hel", while 6 is refused
  // because ns_set would be told to read past the word.
  if (len < 0 || strlen(argv[5]) < static_cast<size_t>(len)) {
    DBG_Print("Set md ns failed, bad value length %d.\n", static_cast<int32>(len));
    return;
  }
  ns_stat_t stat{};
  const int32 ret =
      ns_set(static_cast<ns_hdl_t>(n[0]), argv[3], argv[5], static_cast<int>(len), static_cast<long>(n[1]), &stat);
  if (ret != 0) {
    DBG_Print("Set md ns failed, error code is %d.\n", ret);
    return;
  }
  DBG_Print("Set md ns success, create idx: %ld, modify idx %ld, version %u.\n", static_cast<long>(stat.create_idx),
            static_cast<long>(stat.modify_idx), static_cast<u32>(stat.version));
}

void cmc_mdns_watch(int32 argc, char **argv) {
  int64_t n[2] = {};
  if (!read_words(argc, argv, 5, {2, 4}, n)) return input_error();
  // No context is passed because the callback ignores it; reports land in g_topic_cache, where
  // nsshow finds them.
  const int32 ret = ns_watch(static_cast<ns_hdl_t>(n[0]), argv[3], static_cast<int>(n[1]), cmc_mdns_watcher_fn, nullptr);
  if (ret != 0) {
    DBG_Print("Watch md ns failed, error code is %d.\n", ret);
    return;
  }
  DBG_Print("Watch md ns success\n");
}

void cmc_mdns_unwatch(int32 argc, char **argv) {
  int64_t n[1] = {};
  if (!read_words(argc, argv, 4, {2}, n)) return input_error();
  const ns_hdl_t handle = static_cast<ns_hdl_t>(n[0]);
  const int32 ret = ns_unwatch(handle, argv[3], 0);
  if (ret != 0) {
    DBG_Print("Unwatch md ns failed, error code is %d.\n", ret);
    return;
  }
  // Reached after a successful unwatch, so a failed one leaves the last value visible in nsshow.
  cmc_mdns_delete_cache(handle, argv[3]);
  DBG_Print("Unwatch md ns success\n");
}

void cmc_mdns_delete(int32 argc, char **argv) {
  int64_t n[2] = {};
  if (!read_words(argc, argv, 5, {2, 4}, n)) return input_error();
  const ns_hdl_t handle = static_cast<ns_hdl_t>(n[0]);
  const int32 ret = ns_delete(handle, argv[3], static_cast<long>(n[1]));
  if (ret != 0) {
    DBG_Print("Delete md ns failed, error code is %d.\n", ret);
    return;
  }
  // As with unwatch, the cached entry goes once the service has accepted the delete. A path that
  // was never cached is no error.
  cmc_mdns_delete_cache(handle, argv[3]);
  DBG_Print("Delete md ns success\n");
}

void cmc_mds_show_instance(int32, char **) {
  torvo::cm::common::cm_dbg_diagnose_printer printer;
  torvo::cm::client::md_ns_client_manager::get_instance().dump_debug_info(printer);
}

void cmc_mdns_show_value(int32, char **) {
  torvo::cm::common::cm_dbg_table table;
  table.add_row({"ns_hdl", "path", "version", "create idx", "modfiy idx", "value"});
  {
    // The lock covers building the rows and is released before printing, so a watch report does
    // not wait for shell output.
    std::lock_guard<std::mutex> g(g_topic_cache_mu);
    for (const auto &[hdl, e] : g_topic_cache) {
      table.add_row({std::to_string(hdl).c_str(), e.path.c_str(), std::to_string(e.stat.version).c_str(),
                     std::to_string(e.stat.create_idx).c_str(), std::to_string(e.stat.modify_idx).c_str(),
                     e.value.c_str()});
    }
  }
  torvo::cm::common::cm_dbg_diagnose_printer printer;
  table.print(printer);
}

// Built in the order nsinst, nsset, nsget, nsopen, nscreate, nswatch, nsdelete, nsunwatch, nsclose,
// nsshow.
const std::unordered_map<std::string, cmc_mdns_fn> g_cmc_mdns_diagnose_entry_table = {
    {"nsinst", &cmc_mds_show_instance}, {"nsset", &cmc_mdns_set},         {"nsget", &cmc_mdns_get},
    {"nsopen", &cmc_mdns_open},         {"nscreate", &cmc_mdns_create},   {"nswatch", &cmc_mdns_watch},
    {"nsdelete", &cmc_mdns_delete},     {"nsunwatch", &cmc_mdns_unwatch}, {"nsclose", &cmc_mdns_close},
    {"nsshow", &cmc_mdns_show_value},
};

}  // namespace
}  // namespace cmc_mdns

using cmc_mdns::g_topic_cache;
using cmc_mdns::g_topic_cache_mu;

// Reads argv[1] without looking at argc, so the caller must pass at least two words. Names match
// whole and case-sensitively. The return is 0 even for an unknown word or a failed request; the
// outcome is told in the printed text.
int32 cmc_mdns_diagnose_handler(int32 argc, char **argv) {
  const auto &table = cmc_mdns::g_cmc_mdns_diagnose_entry_table;
  auto it = table.find(argv[1]);
  if (it == table.end()) {
    DBG_Print("Unsupport cmd %s.\n", argv[1]);
    return 0;
  }
  it->second(argc, argv);
  return 0;
}

// Keeps one entry per handle and path, the latest report replacing the earlier one. The action is
// not examined, and a report without name_info is dropped.
void cmc_mdns_watcher_fn(ns_hdl_t ns_hdl, ns_action_e, ns_name_info_t *name_info, void *) {
  if (name_info == nullptr) return;
  const char *path = name_info->path != nullptr ? name_info->path : "";
  CM_LOG(CM_LOG_INFO, "Watch call back path=%s, version=%u, create_idx=%ld, modify_id=%ld.", path,
         static_cast<u32>(name_info->stat.version), static_cast<long>(name_info->stat.create_idx),
         static_cast<long>(name_info->stat.modify_idx));
  // The value as reported: of its length, whether or not a zero byte ends it.
  std::string value;
  if (name_info->value != nullptr && name_info->value_len > 0) {
    value.assign(name_info->value, static_cast<size_t>(name_info->value_len));
  }
  std::lock_guard<std::mutex> g(g_topic_cache_mu);
  auto range = g_topic_cache.equal_range(ns_hdl);
  // Looks through this handle's entries for the path. If handle 5 holds "/a" and "/b", a new
  // report for "/b" overwrites the second in place and the count stays two.
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.path == path) {
      it->second.value = std::move(value);
      it->second.stat = name_info->stat;
      return;
    }
  }
  // The hint at the end of the handle's range places a new path after its older ones, which keeps
  // the insertion order nsshow prints.
  g_topic_cache.emplace_hint(range.second, ns_hdl, cmc_mdns::diag_topic_cache_t{path, std::move(value), name_info->stat});
}

// Removes at most one entry, which is enough because the watcher never adds the same path twice
// for a handle. topic must not be null, as it is compared with a std::string.
void cmc_mdns_delete_cache(ns_hdl_t ns_hdl, const char *topic) {
  std::lock_guard<std::mutex> g(g_topic_cache_mu);
  auto range = g_topic_cache.equal_range(ns_hdl);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.path == topic) {
      // Erasing invalidates the iterator, so the loop must be left at once.
      g_topic_cache.erase(it);
      return;
    }
  }
}
