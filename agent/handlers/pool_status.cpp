// The pool status query: request, script, VBS availability and the answer.
#include "handlers/pool_status.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>

#include "client_pool/agent_client_pool.h"
#include "config/agent_ip.h"
#include "olm.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kPoolStatusTimeout = 600;
// The joined id list may hold at most 511 characters: 85 five-digit ids take 85 * 6 - 1 = 509 and
// pass, 86 take 515 and are refused.
constexpr size_t kPoolListLen = 512;
constexpr size_t kScriptValueLen = 8192;
constexpr int32_t kVbsNotExistCode = 50150024;
constexpr int32_t kVbsNotOkCode = 50150022;
constexpr const char *kVbsNotExistDesc = "vbs not exist or not ready";
constexpr const char *kVbsNotOkDesc = "vbs not ok";

// When a VBS of the queried manager was first reported invalid with no normal one since; 0 none.
// Requests of several queue threads share it, so it is read and written under its lock.
std::mutex g_invalid_lock;
long status_invalid_begin_time = 0;

// The keyword begins with the key, compared over the key's own length.
bool KeyIs(const char *key, const char *keyword) { return strncmp(keyword, key, strlen(key)) == 0; }

void CopyDesc(char *dst, const char *src) { snprintf(dst, POOL_STATUS_DESC_LEN, "%s", src); }

}  // namespace

void TEST_reset_status_invalid_begin_time() {
  std::lock_guard<std::mutex> guard(g_invalid_lock);
  status_invalid_begin_time = 0;
}

// Copies no ids: query_req->pool_ids points into req->value, so the request body must outlive
// query_req. The ids are still big-endian and may be unaligned, so the caller copies each one out
// before ntohs. Bytes after the last id are ignored.
int OruParseQueryPoolStatusRequest(const norvane_agent_req_hdr *req, query_pool_status_req *query_req) {
  const uint32_t head = BodyLayoutSize(kPoolStatusBody, req->version);
  // The fixed head must be there before the count inside it is read: 16 + 18 = 34 bytes with the
  // short address, 64 + 18 = 82 with the long one.
  if (req->value == nullptr || req->length < head) {
    ORU_LOG(ORU_LOG_ERROR, "p_req is invalid, length %u", req->length);
    return DA_ERR_PARA;
  }
  uint16_t num = 0;
  memcpy(&num, req->value + BodyFieldOffset(kPoolStatusBody, 1, req->version), sizeof(num));
  num = ntohs(num);
  // The count comes from the sender, so this bound keeps the later loop over pool_ids inside the
  // body: two ids at version 42 need 82 + 2 * 2 = 86 bytes.
  if (num == 0 || req->length < head + BodyRecordSize(kPoolStatusBody, req->version) * num) {
    ORU_LOG(ORU_LOG_ERROR, "p_req is invalid, pool_id num %d req length %u", num, req->length);
    return DA_ERR_PARA;
  }
  query_req->pool_num = num;
  query_req->pool_ids = req->value + head;
  return 0;
}

// Returns true at the first VBS that is normal or still within the grace time, so false needs
// every one of them to fail. A manager without a record or with no VBS counts as available, which
// leaves the script's results as they came.
bool is_vbs_cli_res_available(const char *mgr_ip) {
  auto list = std::make_unique<vbs_op_info_s_m>();
  if (copy_single_vbs_op_info_by_manager_ip_with_mutex(mgr_ip, list.get()) != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "vbs process num is 0");
    return true;
  }
  int num = list->vbs_num < 0 ? 0 : list->vbs_num;
  if (num > CLIENT_POOL_MAX_INSTANCES) num = CLIENT_POOL_MAX_INSTANCES;
  if (num == 0) return true;
  for (int i = 0; i < num; ++i) {
    uint32_t vbs_id = list->vbs_sock_info[i].vbs_id_port_info.vbs_nid;
    olm_app_mon_info info{};
    int ret = olm_get_appstatus(POOL_STATUS_VBS_APP_BASE + vbs_id, &info);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "olm_get_appstatus failed, ret(%d): OLM process status is abnormal.", ret);
      continue;
    }
    // One normal VBS settles the answer and clears the start time, so the next invalid report
    // begins a new grace period.
    if (info.status == 0) {
      ORU_LOG(ORU_LOG_INFO, "olm_get_appstatus: VBS process status is normal(%u).", info.status);
      std::lock_guard<std::mutex> guard(g_invalid_lock);
      status_invalid_begin_time = 0;
      return true;
    }
    // Status 2 is tolerated for a while, measured from the first such report. With a start at
    // 1000, a query at 1239 gives 239 and returns true, while one at 1240 gives 240 and goes on to
    // the next VBS. Other nonzero statuses fail at once and leave the start time alone.
    if (info.status == 2) {
      const long now = nrv_gate_time_s();
      long since = 0;
      {
        std::lock_guard<std::mutex> guard(g_invalid_lock);
        // Setting the start and subtracting it share one hold of the lock; otherwise another
        // thread could clear it to 0 in between and the difference would be the whole clock value.
        if (status_invalid_begin_time == 0) status_invalid_begin_time = now;
        since = now - status_invalid_begin_time;
      }
      if (since < POOL_STATUS_INVALID_GRACE_S) {
        ORU_LOG(ORU_LOG_INFO,
                "olm_get_appstatus: VBS process status is invalid less than (%d)seconds normal(%u), regarded as normal.",
                POOL_STATUS_INVALID_GRACE_S, info.status);
        return true;
      }
      ORU_LOG(ORU_LOG_ERROR, "olm_get_appstatus: VBS process status is invalid for(%ld) vbsid=%u.", since, vbs_id);
      continue;
    }
    ORU_LOG(ORU_LOG_ERROR, "olm_get_appstatus: VBS process status is abnormal(%u).", info.status);
  }
  ORU_LOG(ORU_LOG_ERROR, "attention, vbs_cli res need to be altered, vbsNum(%d).", num);
  return false;
}

// The caller passes *pool_no as -1; it is the index of the last pool read. counter tells the
// overall code and desc from those of a pool and goes up only on accepted items, hence
// code=0@id=1@code=7 stores 0 as the overall code and 7 for pool 1.
int ParsePoolStatusRes(char *value, int *pool_no, int32_t *query_ret_code, bool is_ava, char *query_ret_desc,
                       pool_status *pools, int max) {
  int counter = 0;
  char *save = nullptr;
  for (char *item = strtok_r(value, "@", &save); item != nullptr; item = strtok_r(nullptr, "@", &save)) {
    char key[64] = {0};
    char val[128] = {0};
    if (sscanf(item, "%63[^=]=%127[^\n]", key, val) < 1) continue;
    if (counter == 0 && KeyIs(key, "code")) {
      *query_ret_code = static_cast<int32_t>(strtol(val, nullptr, 10));
      ++counter;
    } else if (counter == 1 && KeyIs(key, "desc")) {
      // A desc straight after the first code belongs to the overall result and ends the parse, so
      // pools behind it are not read.
      CopyDesc(query_ret_desc, val);
      return 0;
    } else if (KeyIs(key, "id")) {
      // Checked before the index moves, so pools is not written past its end: with max 128, an id
      // that would take index 128 fails the whole parse.
      if (*pool_no + 1 >= max) {
        ORU_LOG(ORU_LOG_ERROR, "invalid pool num, out of the limit of max pool count %d", max);
        return 1;
      }
      ++*pool_no;
      pools[*pool_no].pool_id = static_cast<uint16_t>(strtol(val, nullptr, 10));
      ++counter;
    } else if (*pool_no >= 0 && KeyIs(key, "code")) {
      int32_t code = static_cast<int32_t>(strtol(val, nullptr, 10));
      pools[*pool_no].pool_ret_code = (!is_ava && code == kVbsNotExistCode) ? kVbsNotOkCode : code;
      ++counter;
    } else if (*pool_no >= 0 && KeyIs(key, "desc")) {
      bool soften = !is_ava && strncmp(kVbsNotExistDesc, val, strlen(val)) == 0;
      CopyDesc(pools[*pool_no].pool_ret_desc, soften ? kVbsNotOkDesc : val);
      ++counter;
    } else {
      ORU_LOG(ORU_LOG_ERROR, "invalid line, poolid %d, key %s, value %s", *pool_no, key, val);
    }
  }
  return 0;
}

// On 0 rsp->value holds a calloc'ed body to be released with free; on 1 rsp is left untouched. The
// parse cuts value up, so it cannot be read again afterwards.
int construct_pool_status_res(const char *ip, char *value, norvane_agent_rsp_hdr *rsp) {
  bool is_ava = is_vbs_cli_res_available(ip);
  if (!is_ava) ORU_LOG(ORU_LOG_ERROR, "attention, vbs_cli res need to be altered");
  auto pools = std::make_unique<pool_status[]>(POOL_STATUS_MAX_POOLS);
  memset(pools.get(), 0, sizeof(pool_status) * POOL_STATUS_MAX_POOLS);
  int pool_no = -1;
  int32_t code = 0;
  char desc[POOL_STATUS_DESC_LEN] = {0};
  if (ParsePoolStatusRes(value, &pool_no, &code, is_ava, desc, pools.get(), POOL_STATUS_MAX_POOLS) != 0) return 1;
  int n = 0;
  // A nonzero overall code is still an answered query: the body is the 150-byte head with code,
  // desc and pool_num 0. With code 0 at least one pool is required.
  if (code == 0) {
    if (pool_no < 0) {
      ORU_LOG(ORU_LOG_ERROR, "res pool_no is invalid, query failed");
      return 1;
    }
    n = pool_no + 1;
  }
  const size_t len = sizeof(query_pool_status_rsp) + sizeof(pool_status) * static_cast<size_t>(n);
  auto *body = static_cast<query_pool_status_rsp *>(calloc(1, len));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc rsp_value failed.");
    return 1;
  }
  body->query_ret_code = code;
  if (code != 0) memcpy(body->query_ret_desc, desc, sizeof(body->query_ret_desc));
  body->pool_num = static_cast<uint16_t>(n);
  if (n > 0) memcpy(body->pool_infos, pools.get(), sizeof(pool_status) * static_cast<size_t>(n));
  rsp->value = reinterpret_cast<uint8_t *>(body);
  rsp->length = static_cast<uint32_t>(len);
  return 0;
}

int norvane_agent_query_pool_status(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return DA_ERR_PARA;
  query_pool_status_req q{};
  int ret = req == nullptr ? DA_ERR_PARA : OruParseQueryPoolStatusRequest(req, &q);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parse query pool status request failed %d", ret);
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  std::string list;
  for (uint16_t i = 0; i < q.pool_num; ++i) {
    uint16_t id = 0;
    memcpy(&id, q.pool_ids + 2U * i, sizeof(id));
    list.append(i == 0 ? "" : ",").append(std::to_string(ntohs(id)));
  }
  if (list.size() >= kPoolListLen) {
    ORU_LOG(ORU_LOG_ERROR, "generate pool id failed %d", DA_ERR_PARA);
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  char ip[64] = {0};
  if (analyze_manager_ip_by_version(req, ip, sizeof(ip)) != 0) {
    rsp->status = DA_ERR_PARA;
    return 0;
  }
  char dir[ORU_DIR_LEN] = {0};
  std::string q_ip = OruShellQuote(ip);
  std::string q_list = OruShellQuote(list);
  auto value = std::make_unique<char[]>(kScriptValueLen);
  // Starts as a failure, so that a command that could not be built, and so never ran, ends in the
  // same error as a failing script.
  nrv_s32 status = DA_ERR_RUN_SHELL;
  if (DumpOruScriptDirPath(dir, sizeof dir) == 0 && !q_ip.empty() && !q_list.empty()) {
    std::string cmd = std::string(dir) + "norvane_agent_handle.sh query_pool_status " + q_ip + " " + q_list;
    shell_operate_with_size(cmd.c_str(), &status, value.get(), kScriptValueLen, kPoolStatusTimeout);
  }
  if (status != 0 || value[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "query_pool_status failed %d", status);
    rsp->status = DA_ERR_QUERY_POOL_STATUS_FAIL;
    return 0;
  }
  if (construct_pool_status_res(ip, value.get(), rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "construct_pool_status_res fail");
    rsp->status = DA_ERR_QUERY_POOL_STATUS_FAIL;
    return 0;
  }
  rsp->status = 0;
  return 0;
}
