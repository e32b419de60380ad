// The CM client's readers of outside input: a host list of CM servers (first byte 0), read into at most 9
// server records whose addresses end within their field; and a get-LS-view answer (any other first byte)
// handed to the with-result callback: a view that fits the records with result 0, or no view and 1, and
// nothing of the answer kept afterwards.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client/cm_client_mem.h"
#include "client/cm_host_list.h"
#include "client/cm_ls_view_answer.h"
#include "common/cm_big_lock.h"

namespace {

int64_t lv_live() {
  int64_t n = 0;
  for (const CM_UMM_MEM_INFO_S &e : s_cm_client_lv_mem_info) n += tvax_atomic64_read(&e.stat.burst);
  return n;
}

void check_hosts(const std::string &host) {
  cm_server_ip_info_s ips[CM_MAX_SERVER_NUM + 1] = {};
  ips[CM_MAX_SERVER_NUM].ls_id = 0x5a5a5a5a;  // a record past the nine must stay untouched
  u32 num = 0xffffffffu;
  const s32 ret = cm_get_ip_info(host.c_str(), ips, &num);
  if (ret != 0) {
    if (num != 0xffffffffu) abort();
    return;
  }
  if (num > CM_MAX_SERVER_NUM || ips[CM_MAX_SERVER_NUM].ls_id != 0x5a5a5a5a) abort();
  for (u32 i = 0; i < num; ++i) {
    if (memchr(ips[i].ip, 0, sizeof(ips[i].ip)) == nullptr) abort();
  }
}

void on_view(void *ctx, int32_t result, CM_LS_VIEW_S *view) {
  *static_cast<bool *>(ctx) = true;
  if (view == nullptr) {
    if (result != CM_ERROR_CODE_FAIL) abort();
    return;
  }
  if (result != 0 || view->lsNum > CMC_LS_VIEW_BUF_LS_NUM || memchr(view->dsName, 0, sizeof(view->dsName)) == nullptr ||
      memchr(view->dsAlias, 0, sizeof(view->dsAlias)) == nullptr) {
    abort();
  }
  for (u32 i = 0; i < view->lsNum; ++i) {
    if (view->lsArray[i].staticInfo.deployInfo.kvNum > CM_LS_KV_NUM ||
        view->lsArray[i].dynamicInfo.privateStatus.kvNum > CM_LS_KV_NUM) {
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = cm_client_init_mem(1) == 0;
  if (!ready || size == 0 || size > UINT32_MAX) return 0;
  if (data[0] == 0) {
    check_hosts(std::string(reinterpret_cast<const char *>(data + 1), size - 1));
    return 0;
  }
  const int64_t before = lv_live();
  auto *res = reinterpret_cast<CMC_GET_LS_VIEW_RES_S *>(cmc_get_ls_view_alloc(sizeof(CMC_GET_LS_VIEW_RES_S)));
  if (res == nullptr) abort();
  bool called = false;
  res->ctx = &called;
  res->view_cb = on_view;
  CM_BIG_LOCK();
  cmc_decode_ls_view_result_cb(0, res, data + 1, static_cast<u32>(size - 1));
  CM_BIG_UNLOCK();
  if (!called || lv_live() != before) abort();
  return 0;
}
