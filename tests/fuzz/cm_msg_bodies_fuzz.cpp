// The other CM decoders of outside bytes: the name-service requests and answers, the topic-sync check
// (into a given array of a capacity taken from the input, or a new one), the namespace information,
// the topic requests, the catch-exception notice and the subscribe answer. The first byte picks the
// decoder (the second, for the sync request, the capacity); the rest is the message. Decoded paths and
// names stay terminated within their fields, a given array is never filled past its capacity, and each
// decode, its record released, gives back all the CM memory it took.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cm_fuzz_support.h"
#include "cmc_exception_codec.h"
#include "cmc_subscribe_rsp.h"
#include "cmc_topic_codec.h"
#include "ns_msg_codec.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

// A decoded path of n received characters holds at most 127 of them.
void check_path(const char *p) {
  if (p != nullptr) require(strnlen(p, NS_PATH_LEN) < NS_PATH_LEN);
}

void check_common(const cmc_ns_req_common_info &c) {
  require(memchr(c.cluster_name, 0, CMC_NS_NAME_LEN) != nullptr);
  require(memchr(c.md_name, 0, CMC_NS_NAME_LEN) != nullptr);
  require(memchr(c.topic_name, 0, CMC_NS_NAME_LEN) != nullptr);
}

template <typename Rec>
void ns_node(int32 (*decode)(const void *, uint32_t, Rec *), void (*release)(Rec *), const uint8_t *d,
             uint32_t n) {
  Rec rec{};
  if (decode(d, n, &rec) == 0) {
    check_path(rec.name_info.path);
    require(rec.name_info.value_len >= 0);
    require((rec.name_info.value == nullptr) == (rec.name_info.value_len == 0));
  }
  release(&rec);
}

template <typename Rec>
void ns_path(int32 (*decode)(const void *, uint32_t, Rec *), void (*release)(Rec *), const uint8_t *d, uint32_t n) {
  Rec rec{};
  if (decode(d, n, &rec) == 0) check_path(rec.path);
  release(&rec);
}

template <typename Rec>
void ns_plain(int32 (*decode)(const void *, uint32_t, Rec *), const uint8_t *d, uint32_t n) {
  Rec rec{};
  (void)decode(d, n, &rec);
}

void sync_entries(const ns_multi_info_s &info) {
  for (u32 i = 0; i < info.ns_info_count; ++i) require(memchr(info.ns_info_arr[i].path, 0, NS_PATH_LEN) != nullptr);
}

template <typename Rec>
void topic(int32 (*decode)(const void *, uint32_t, Rec **), void (*release)(Rec *), const uint8_t *d, uint32_t n) {
  Rec *rec = nullptr;
  if (decode(d, n, &rec) == 0) {
    require(rec != nullptr);
    check_common(rec->basic_info);
  } else {
    require(rec == nullptr);
  }
  release(rec);
}

template <typename Rec>
void valued(int32 (*decode)(const void *, uint32_t, Rec **), void (*release)(Rec *), const uint8_t *d, uint32_t n) {
  Rec *rec = nullptr;
  if (decode(d, n, &rec) == 0) {
    require(rec != nullptr);
    check_common(rec->basic_info);
    require((rec->value == nullptr) == (rec->value_len == 0));
  }
  release(rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (cm_fuzz::lv_table() == nullptr || size < 2 || size > UINT32_MAX) return 0;
  const uint8_t which = data[0];
  const uint8_t capacity = data[1];
  const uint8_t *d = data + 2;
  const uint32_t n = static_cast<uint32_t>(size - 2);
  const int64_t before = cm_fuzz::lv_live();
  switch (which % 19) {
    case 0: ns_node<ns_create_req_s>(decodeNsCreateReq, freeForNsCreateReq, d, n); break;
    case 1: ns_node<ns_set_req_s>(decodeNsSetReq, freeForNsSetReq, d, n); break;
    case 2: ns_node<ns_get_rsp_s>(decodeNsGetRsp, freeForNsGetRsp, d, n); break;
    case 3: ns_path<ns_get_req_s>(decodeNsGetReq, freeForNsGetReq, d, n); break;
    case 4: ns_path<ns_delete_req_s>(decodeNsDeleteReq, freeForNsDeleteReq, d, n); break;
    case 5: ns_plain<ns_create_rsp_s>(decodeNsCreateRsp, d, n); break;
    case 6: ns_plain<ns_set_rsp_s>(decodeNsSetRsp, d, n); break;
    case 7: ns_plain<ns_delete_rsp_s>(decodeNsDeleteRsp, d, n); break;
    case 8: {
      ns_sync_rep_s rsp{};
      if (decodeNsSyncRsp(d, n, &rsp) == 0) sync_entries(rsp.multi_ns_info_rep);
      freeNsInfoArray(rsp.multi_ns_info_rep.ns_info_arr);
      break;
    }
    case 9: {
      // A given array of `capacity` entries, with a guard entry behind it that must stay as it was.
      std::vector<ns_info_s> given(capacity + 1u);
      memset(&given[capacity], 0x5a, sizeof(ns_info_s));
      ns_sync_req_s req{{0, capacity, capacity == 0 ? nullptr : given.data()}};
      if (decodeNsSyncReq(d, n, &req) == 0) {
        sync_entries(req.multi_ns_info);
        if (capacity != 0) require(req.multi_ns_info.ns_info_count <= capacity);
      }
      const uint8_t *guard = reinterpret_cast<const uint8_t *>(&given[capacity]);
      for (size_t i = 0; i < sizeof(ns_info_s); ++i) require(guard[i] == 0x5a);
      if (capacity == 0) freeNsInfoArray(req.multi_ns_info.ns_info_arr);
      break;
    }
    case 10: {
      cm_ns_namespace_info_s info{};
      if (ns_decode_namespace_info(d, n, &info) == 0) {
        require(memchr(info.namespace_path, 0, NS_PATH_LEN) != nullptr);
      }
      break;
    }
    case 11: topic<cmc_subscribe_req>(decodeCmcSubscribeReq, freeSubscribeReq, d, n); break;
    case 12: topic<cmc_get_req>(decodeCmcGetReq, freeCmcGetReq, d, n); break;
    case 13: topic<cmc_delete_req>(decodeCmcDeleteReq, freeCmcDeleteReq, d, n); break;
    case 14: valued<cmc_set_req>(decodeCmcSetReq, freeCmcSetReq, d, n); break;
    case 15: valued<cmc_create_req>(decodeCmcCreateReq, freeCmcCreateReq, d, n); break;
    case 16: {
      CmcCatchExceptionS *rec = nullptr;
      if (CmDecodeCmcCatchException(reinterpret_cast<const char *>(d), n, &rec) == 0) require(rec != nullptr);
      CmDestroyCmcCatchException(rec);
      break;
    }
    case 17: {
      cmc_subscribe_rsp *rsp = nullptr;
      if (decode_cmc_subscribe_rsp(d, n, &rsp) == 0) {
        require(rsp != nullptr);
      } else {
        require(rsp == nullptr);
      }
      free_subscribe_rsp(rsp);
      break;
    }
    default: {
      CmcCatchException notice(1, 2);
      (void)notice.UnpackPb(d, n);
      break;
    }
  }
  require(cm_fuzz::lv_live() == before);
  return 0;
}
