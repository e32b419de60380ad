// The metadata LS-view query's bodies: with first byte 0 the rest is a request body (both fields copied
// terminated, refused or taken as command_parameter_check says); otherwise the bytes describe a view
// (counts and pair counts as the servers' view may carry them) whose flat answer must stay in its size,
// with at most 8 pairs of a list copied and the slots beyond them zero.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "report/md_ls_view_query.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_util.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void request(const uint8_t *data, size_t size) {
  std::vector<uint8_t> body(kQueryMdLsViewReqLen, 0);
  memcpy(body.data(), data, std::min(size, body.size()));
  QueryMDLsViewReqInfo info;
  int ret = ParseQueryMDLsViewReqInfo(body.data(), &info);
  check(memchr(info.dsName, 0, sizeof(info.dsName)) != nullptr && memchr(info.cmUrl, 0, sizeof(info.cmUrl)) != nullptr);
  bool bad = command_parameter_check(info.dsName) != 0 || command_parameter_check(info.cmUrl) != 0;
  check(ret == (bad ? DA_ERR_PARA : 0));
}

void view(const uint8_t *data, size_t size) {
  uint32_t lsNum = size > 0 ? data[0] % 5 : 0;
  std::vector<CM_LS_S> ls(lsNum);
  CM_LS_VIEW_S v{};
  v.lsNum = lsNum;
  v.lsArray = ls.data();
  for (uint32_t i = 0; i < lsNum; ++i) {
    uint8_t a = 1 + 2 * i < size ? data[1 + 2 * i] : 0;
    uint8_t b = 2 + 2 * i < size ? data[2 + 2 * i] : 0;
    ls[i].staticInfo.deployInfo.kvNum = a;
    ls[i].dynamicInfo.privateStatus.kvNum = b;
    for (uint32_t k = 0; k < CM_LS_KV_NUM; ++k) {
      memset(ls[i].staticInfo.deployInfo.kvArray[k].key, 'k', CM_KV_KEY_LEN);
      ls[i].staticInfo.deployInfo.kvArray[k].valueLen = 256;
      memset(ls[i].dynamicInfo.privateStatus.kvArray[k].value, 'v', CM_KV_VALUE_LEN);
    }
  }
  std::vector<uint8_t> out(MdLsViewMessageSize(lsNum), 0);
  auto *msg = reinterpret_cast<CM_LS_VIEW_MESSAGE_S *>(out.data());
  EncodeLSView2Message(&v, msg);
  for (uint32_t i = 0; i < lsNum; ++i) {
    uint32_t da = std::min<uint32_t>(ls[i].staticInfo.deployInfo.kvNum, CM_LS_KV_NUM);
    uint32_t pr = std::min<uint32_t>(ls[i].dynamicInfo.privateStatus.kvNum, CM_LS_KV_NUM);
    for (uint32_t k = 0; k < CM_LS_KV_NUM; ++k) {
      check((msg->lsArray[i].deployKvArray[k].valueLen == 256) == (k < da));
      check((msg->lsArray[i].privateKvArray[k].value[0] == 'v') == (k < pr));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] == 0) {
    request(data + 1, size - 1);
  } else {
    view(data + 1, size - 1);
  }
  return 0;
}
