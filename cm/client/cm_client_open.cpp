// The open entry points: checks per kind of LS, the cluster name, the common record and the common
// open; and the close. Opens and closes of every CM, OM and name-service client are serialised by
// g_cmc_ns_client_lock, taken before the big lock.
#include "cm_client_open.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cm_client_handle_msg.h"
#include "cm_client_instance.h"
#include "common/cm_log.h"
#include "common/cm_setup.h"
#include "common/cm_util.h"
#include "safemem.h"

namespace {

// Every piece between separators, empty ones included: "" is one empty piece.
std::vector<std::string> split_all(const char *text, char sep) {
  std::vector<std::string> parts;
  const char *start = text;
  for (const char *p = text;; ++p) {
    // The terminator closes the last piece just as a separator does and then ends the loop, so
    // "a::b" gives "a", "" and "b", and a trailing separator adds one empty piece.
    if (*p == sep || *p == '\0') {
      parts.emplace_back(start, static_cast<size_t>(p - start));
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  return parts;
}

// Runs an open with the client spin lock held.
template <typename Fn>
int32 with_open_lock(const char *func, int line, Fn &&open) {
  // The caller's function name and line are handed to the lock, so what it records names the entry
  // point and not this helper.
  do_tvax_spinlock_lock(&g_cmc_ns_client_lock, func, line);
  // The result is kept until the lock is released. An open can therefore return early from any of
  // its checks without unlocking by itself.
  const int32 ret = open();
  do_tvax_spinlock_unlock(&g_cmc_ns_client_lock, func, line);
  return ret;
}

// Shared by the plain entry point, which passes a null localIp, and the one that takes a local
// address. Runs with the client lock held.
int32 open_ls_locked(const char *host, const char *localIp, CM_REG_LS_S *ls, uint32 *clientId) {
  CM_REG_COMMON_LS_S common{};
  // Comes before anything reads ls or clientId: every line below, the log lines included, uses
  // them without a further check.
  if (cm_open_client_check(host, ls, clientId) != 0) {
    CM_LOG(CM_LOG_ERR, "CM_openClientForLs failed, param error.");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  CM_LOG(CM_LOG_INFO, "input localIp=%s", localIp != nullptr ? localIp : "null");
  std::string cluster;
  if (cm_parse_cluster_name_by_host(host, &cluster) != 0) {
    CM_LOG(CM_LOG_ERR, "CM_openClientForLs, invalid host=%s", host);
    return CM_ERROR_CODE_FAIL;
  }
  // This kind of LS always goes under the main virtual DS name, and its cluster name is the lowest
  // LS id found in the host text.
  cm_fillCommonLs(ls->lsId, CM_MAIN_VIRTUAL_DS_NAME, cluster.c_str(), ls->handleEvent, ls->handleCommand,
                  ls->handleStatus, CM_CLIENT_TYPE_PRACTICAL, &common);
  const int32 ret = CM_openClientForCommonLs(host, localIp, &common, clientId);
  if (ret != 0) {
    // The id logged here is whatever the caller had in the variable, because the common open
    // writes it only on success.
    CM_LOG(CM_LOG_ERR, "CM_openClientForLs failed, ls_id=%u, cluster_name=%s, client_id=%u, ret=%d", ls->lsId,
           cluster.c_str(), *clientId, ret);
    return cm_client_deal_err_code(nullptr, nullptr, ret);
  }
  CM_LOG(CM_LOG_INFO, "CM_openClientForLs success, ls_id=%u, cluster_name=%s, client_id=%u", ls->lsId,
         cluster.c_str(), *clientId);
  return 0;
}

// Same path as the practical open, but the caller names the virtual DS, and only an event handler
// is registered; the command and status handlers go in as null.
int32 open_virtual_locked(const char *host, const char *localIp, CM_REG_VIRTUAL_LS_S *virtualLs, uint32 *clientId) {
  CM_REG_COMMON_LS_S common{};
  if (cm_open_virtual_client_check(host, virtualLs, clientId) != 0) {
    CM_LOG(CM_LOG_ERR, "CM_openClientForVirtualLs failed, param error.");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  std::string cluster;
  if (cm_parse_cluster_name_by_host(host, &cluster) != 0) {
    CM_LOG(CM_LOG_ERR, "CM_openClientForLs, invalid host=%s", host);
    return CM_ERROR_CODE_FAIL;
  }
  cm_fillCommonLs(virtualLs->lsId, virtualLs->virtualDsName, cluster.c_str(), virtualLs->handleEvent, nullptr,
                  nullptr, CM_CLIENT_TYPE_VIRTUAL, &common);
  const int32 ret = CM_openClientForCommonLs(host, localIp, &common, clientId);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_openClientForVirtualLs failed, ls_id=%u, cluster_name=%s, client_id=%u",
           virtualLs->lsId, cluster.c_str(), *clientId);
    return cm_client_deal_err_code(nullptr, nullptr, ret);
  }
  CM_LOG(CM_LOG_INFO, "CM_openClientForVirtualLs success, ls_id=%u, cluster_name=%s, client_id=%u",
         virtualLs->lsId, cluster.c_str(), *clientId);
  return 0;
}

}  // namespace

// Takes a list of comma-separated entries, each with at least three fields split by colons, the
// first being the LS id. The entry with the lowest id names the cluster: "3:a:b,1:c:d" gives "1".
// Returns 0, or 1 when no entry is usable, in which case the output string is left untouched.
int32 cm_parse_cluster_name_by_host(const char *host, std::string *cluster_name) {
  if (host == nullptr || cluster_name == nullptr) return 1;
  const std::vector<std::string> pieces = split_all(host, ',');
  if (pieces.empty()) {
    CM_LOG(CM_LOG_ERR, "invalid host=%s", host);
    return 1;
  }
  // Serves as the starting maximum and as the mark for nothing found, which the check after the
  // loop relies on.
  u32 lowest = 0xFFFFFFFFu;
  for (const std::string &piece : pieces) {
    const std::vector<std::string> fields = split_all(piece.c_str(), ':');
    // A short entry is logged and skipped, not fatal: "3:a:b,7" still gives "3". An empty host is
    // a single piece with one field, so it ends in the failure below.
    if (fields.size() < 3) {
      CM_LOG(CM_LOG_ERR, "invalid ip=%s", piece.c_str());
      continue;
    }
    const u32 ls_id = static_cast<u32>(atoi(fields[0].c_str()));
    // The comparison is strict, so of two entries with the same id the first one counts. The name
    // is the field's text as written, not the number printed again: "01" stays "01".
    if (ls_id < lowest) {
      lowest = ls_id;
      *cluster_name = fields[0];
    }
  }
  if (lowest == 0xFFFFFFFFu) {
    CM_LOG(CM_LOG_ERR, "find host lsid failed");
    return 1;
  }
  return 0;
}

void cm_fillCommonLs(uint32 lsId, const char *virtualDsName, const char *cm_name, CM_HANDLE_EVENT handleEvent,
                     CM_HANDLE_COMMAND handleCommand, CM_HANDLE_STATUS handleStatus, CM_CLIENT_TYPE_E client_type,
                     CM_REG_COMMON_LS_S *commonLs) {
  // The names below are copied into the record, so the caller's strings need not outlive this
  // call. Handlers are stored as given, null included; whether one may be missing was settled by
  // the check for each kind of LS.
  commonLs->lsId = lsId;
  // Longer names are cut at 127 characters, as the record holds them.
  snprintf(commonLs->virtualDsName, sizeof commonLs->virtualDsName, "%s", virtualDsName);
  snprintf(commonLs->clusterName, sizeof commonLs->clusterName, "%s", cm_name);
  commonLs->handleEvent = handleEvent;
  commonLs->handleCommand = handleCommand;
  commonLs->handleStatus = handleStatus;
  commonLs->clientType = client_type;
}

// Returns 0 when the arguments will do and 1 otherwise, as the other checks here do. The pointer
// tests come first, since the handlers are read through ls. A practical LS needs all three
// handlers.
int32 cm_open_client_check(const char *host, const CM_REG_LS_S *ls, const uint32 *clientId) {
  const bool ok = host != nullptr && ls != nullptr && clientId != nullptr && ls->handleEvent != nullptr &&
                  ls->handleCommand != nullptr && ls->handleStatus != nullptr;
  return ok ? 0 : 1;
}

// Only the event handler is required, because the virtual record brings no other.
int32 cm_open_virtual_client_check(const char *host, const CM_REG_VIRTUAL_LS_S *ls, const uint32 *clientId) {
  return host != nullptr && ls != nullptr && clientId != nullptr && ls->handleEvent != nullptr ? 0 : 1;
}

int32 cm_open_md_client_check(const char *host, const CM_REG_MDOMAIN_LS_S *ls, const uint32 *clientId) {
  // The terminator is looked for within the array before strstr runs, which would otherwise read
  // past a name that fills the whole field. The name must contain "--" somewhere.
  const bool ok = host != nullptr && ls != nullptr && clientId != nullptr && ls->handleEvent != nullptr &&
                  memchr(ls->dsName, '\0', sizeof ls->dsName) != nullptr && strstr(ls->dsName, "--") != nullptr;
  return ok ? 0 : 1;
}

// Missing command and status handlers are accepted here and passed on as null.
int32 cm_open_client_extend_check(const char *host, const CM_REG_LS_EX_S *ls, const uint32 *clientId) {
  return host != nullptr && ls != nullptr && clientId != nullptr && ls->handleEvent != nullptr ? 0 : 1;
}

// The step shared by every kind of open. It expects a filled record and checked pointers, and the
// caller to hold the client lock.
int32 CM_openClientForCommonLs(const char *host, const char *localIp, CM_REG_COMMON_LS_S *ls, uint32 *clientId) {
  // The shared client resources must be there before an instance can be built on them; a failure
  // here ends the open with no instance created.
  if (cm_clientResourceInit(ls->lsId) != 0) return CM_ERROR_CODE_FAIL;
  // The new id is kept in a local until the instance stands, so after a failure the caller's
  // variable still has its old value.
  u32 id = CM_INVALID_CLIENT_ID;
  const s32 ret = cm_client_instance_init(&id, host, localIp, ls);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "cm_client_instance_init failed, ls_id=%u, dsName=%s.", ls->lsId, ls->virtualDsName);
    // Passed up unchanged; the open functions of each kind put it through cm_client_deal_err_code
    // before their own caller sees it.
    return ret;
  }
  *clientId = id;
  CM_LOG_NOLIMIT(CM_LOG_INFO, "CM_openClientForCommonLs succeed, lsId=%u, dsName=%s, host=%s, clientId=%u, ret=%d",
                 ls->lsId, ls->virtualDsName, host, id, ret);
  return 0;
}

int32 CM_openClientForLs(const char *host, CM_REG_LS_S *ls, uint32 *clientId) {
  return with_open_lock(__func__, __LINE__, [&] { return open_ls_locked(host, nullptr, ls, clientId); });
}

int32 CM_openClientForLsForNorvane(const char *host, const char *localIp, CM_REG_LS_S *ls, uint32 *clientId) {
  // Checked before the lock is taken, so a bad address does not wait for an open or close in
  // progress. Any failure of the check becomes the parameter error.
  if (cm_checkLocalIp(localIp, CM_LOCAL_IP_LEN) != 0) return CM_ERROR_CODE_PARAM_ERROR;
  return with_open_lock(__func__, __LINE__, [&] { return open_ls_locked(host, localIp, ls, clientId); });
}

int32 CM_openClientForVirtualLs(const char *host, CM_REG_VIRTUAL_LS_S *virtualLs, uint32 *clientId) {
  return with_open_lock(__func__, __LINE__, [&] { return open_virtual_locked(host, nullptr, virtualLs, clientId); });
}

int32 CM_openClientForVirtualLsForNorvane(const char *host, const char *localIp, CM_REG_VIRTUAL_LS_S *virtualLs,
                                          uint32 *clientId) {
  const s32 checked = cm_checkLocalIp(localIp, CM_LOCAL_IP_LEN);
  // Here the check's own code goes back to the caller, where the practical variant returns the
  // parameter error instead.
  if (checked != 0) return checked;
  return with_open_lock(__func__, __LINE__, [&] { return open_virtual_locked(host, localIp, virtualLs, clientId); });
}

int32 CM_openClientForMDomainLs(const char *host, const char *local_ip, CM_REG_MDOMAIN_LS_S *ls, uint32 *client_id) {
  // The return type is spelled out so that every return converts to int32, whatever type the error
  // constants have.
  return with_open_lock(__func__, __LINE__, [&]() -> int32 {
    CM_REG_COMMON_LS_S common{};
    if (cm_open_md_client_check(host, ls, client_id) != 0) {
      CM_LOG(CM_LOG_ERR, "CM_openClientForLs failed, param error.");
      return CM_ERROR_CODE_PARAM_ERROR;
    }
    char cluster[CM_CLUSTER_NAME_LEN] = {0};
    // The host text plays no part in the cluster name here: it is made of type and id, so type
    // "abc" with id 7 gives "abc_7". A negative result ends the open before any client state is
    // made.
    if (snprintf_s(cluster, sizeof cluster, sizeof cluster - 1, "%s_%u", ls->clusterType, ls->clusterId) < 0) {
      CM_LOG(CM_LOG_ERR, "make cls_name failed, %s_%u.", ls->clusterType, ls->clusterId);
      return CM_ERROR_CODE_PARAM_ERROR;
    }
    cm_fillCommonLs(ls->lsId, ls->dsName, cluster, ls->handleEvent, ls->handleCommand, ls->handleStatus,
                    CM_CLIENT_TYPE_MDOMAIN, &common);
    // The local address is used as given, without the check the ForNorvane entry points make; null
    // is allowed and logged as "null".
    const int32 ret = CM_openClientForCommonLs(host, local_ip, &common, client_id);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "CM_openClientForLs failed, ls_id=%u, client_id=%u, ret=%d", ls->lsId, *client_id, ret);
      return cm_client_deal_err_code(nullptr, nullptr, ret);
    }
    CM_LOG(CM_LOG_INFO, "CM_openClientForLs success, ls_id=%u, client_id=%u, cls id (%u), type(%s), name (%s), ip (%s).",
           ls->lsId, *client_id, ls->clusterId, ls->clusterType, ls->dsName, local_ip != nullptr ? local_ip : "null");
    return 0;
  });
}

// Takes no lock of its own, so the caller must hold g_cmc_ns_client_lock, as
// CM_openClientForLsExtend does. A caller that already has it must use this form and not the
// locking one, which would take the lock a second time.
int32 CM_openClientForLsExtend_without_lock(const char *host, const char *local_ip, CM_REG_LS_EX_S *ls_ex,
                                            uint32 *client_id) {
  CM_REG_COMMON_LS_S common{};
  if (cm_open_client_extend_check(host, ls_ex, client_id) != 0) {
    CM_LOG(CM_LOG_ERR, "%s failed, param error.", "CM_openClientForLsExtend_without_lock");
    return CM_ERROR_CODE_PARAM_ERROR;
  }
  std::string cluster;
  if (cm_parse_cluster_name_by_host(host, &cluster) != 0) {
    CM_LOG(CM_LOG_ERR, "CM_openClientForLs, invalid host=%s", host);
    return CM_ERROR_CODE_FAIL;
  }
  // The caller chooses the DS name for this kind, while the cluster name still comes from the host
  // entries.
  cm_fillCommonLs(ls_ex->lsId, ls_ex->dsName, cluster.c_str(), ls_ex->handleEvent, ls_ex->handleCommand,
                  ls_ex->handleStatus, CM_CLIENT_TYPE_SIMPLE, &common);
  const int32 ret = CM_openClientForCommonLs(host, local_ip, &common, client_id);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "CM_openClientForLsExtend failed, ls_id=%u, cluster_name=%s, client_id=%u, ret=%d",
           ls_ex->lsId, cluster.c_str(), *client_id, ret);
    return cm_client_deal_err_code(nullptr, nullptr, ret);
  }
  CM_LOG(CM_LOG_INFO, "CM_openClientForLsExtend success, ls_id=%u, cluster_name=%s, client_id=%u", ls_ex->lsId,
         cluster.c_str(), *client_id);
  return 0;
}

int32 CM_openClientForLsExtend(const char *host, const char *local_ip, CM_REG_LS_EX_S *ls_ex, uint32 *client_id) {
  return with_open_lock(__func__, __LINE__,
                        [&] { return CM_openClientForLsExtend_without_lock(host, local_ip, ls_ex, client_id); });
}

s32 CM_closeClientForLs(uint32 clientId) {
  // Uses the same lock as the opens, so a close waits for an open in progress and cannot meet a
  // half-built instance. For the same reason it must not be called by code that already holds the
  // lock.
  return with_open_lock(__func__, __LINE__, [&] { return cm_client_instance_finit(clientId); });
}
