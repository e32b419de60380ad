// The topic request codecs: the common information and the five requests.
#include "cmc_topic_codec.h"

#include <string.h>

#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_protobuf.h"
#include "common/cm_tracepoint.h"
#include "cmc_codec_internal.h"

namespace {

using SubscribeOps = CM_PB_OPS(CMCSUBSCRIBEREQ, cmc__subscribe__req__);
using GetOps = CM_PB_OPS(CMCGETREQ, cmc__get__req__);
using SetOps = CM_PB_OPS(CMCSETREQ, cmc__set__req__);
using CreateOps = CM_PB_OPS(CMCCREATEREQ, cmc__create__req__);
using DeleteOps = CM_PB_OPS(CMCDELETEREQ, cmc__delete__req__);

// Copies at most 127 characters and always terminates, so dst needs room for 128 bytes: a name of
// 150 characters keeps its first 127 and a NUL. The source may lack a terminator if at least 127
// bytes of it can be read. Bytes of dst behind the NUL keep their old content.
void copy_name(char *dst, const char *src) {
  const size_t n = strnlen(src, CMC_NS_NAME_LEN - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The buffer comes back with no content set, so copy_name must fill it before the message is
// packed. Its fixed size is what copy_name counts on.
char *name_buffer() { return static_cast<char *>(__cm_mem_malloc_lv(__func__, __LINE__, CMC_NS_NAME_LEN)); }

void topic_free(void *p) {
  if (p != nullptr) __cm_mem_free_lv(__func__, __LINE__, p);
}

// A request message of CM memory, initialised, with its common information; null (and nothing kept)
// when either cannot be had.
template <typename Pb>
Pb *create_request(void (*init)(Pb *), const char *what, bool sized) {
  auto *pb = static_cast<Pb *>(__cm_mem_malloc_lv(__func__, __LINE__, sizeof(Pb)));
  if (pb == nullptr) {
    // The flag only chooses the log text; the allocation is the same either way.
    if (sized) {
      CM_LOG(CM_LOG_ERR, "alloc mem for %s failed, size=%lu.", what, static_cast<unsigned long>(sizeof(Pb)));
    } else {
      CM_LOG(CM_LOG_ERR, "alloc mem for %s failed.", what);
    }
    return nullptr;
  }
  init(pb);
  return pb;
}

// The common information into a request built by create_request; false (the request released by
// destroy) when it cannot be had.
template <typename Pb>
bool attach_common(Pb *pb, void (*destroy)(Pb *)) {
  // A failure leaves pb->basic_info as init set it, so destroy finds no common information to
  // free.
  if (createCmcReqCommonInfo(&pb->basic_info) == 0) return true;
  CM_LOG(CM_LOG_ERR, "create createCmcReqCommonInfo failed.");
  destroy(pb);
  return false;
}

// Shared by the five request types. The common information goes first because it is reached
// through pb. The value bytes of set and create are left alone, since they belong to the caller's
// record.
template <typename Pb>
void delete_request(Pb *pb) {
  if (pb == nullptr) return;
  deletePbCmcNsReqCommonInfo(pb->basic_info);
  topic_free(pb);
}

// Borrowed value bytes; a missing value or a length below 1 packs as empty bytes.
ProtobufCBinaryData borrowed(char *value, s32 len) {
  // The sign is tested before the cast to size_t, where a length of -1 would turn into a huge
  // count.
  if (value == nullptr || len <= 0) return {0, nullptr};
  return {static_cast<size_t>(len), reinterpret_cast<uint8_t *>(value)};
}

// The three thunks give typed functions the void pointer signatures the frame calls. The typed
// function is a template argument, so each instance is an ordinary function that needs no context.
template <typename Rec, typename Pb, void (*Fill)(Rec *, const Pb *)>
void fill_thunk(void *rec, const void *pb) {
  Fill(static_cast<Rec *>(rec), static_cast<const Pb *>(pb));
}
template <typename Rec, typename Pb, Pb *(*Create)(const Rec *)>
void *create_thunk(const void *rec) {
  return Create(static_cast<const Rec *>(rec));
}
template <typename Pb, void (*Delete)(Pb *)>
void delete_thunk(void *pb) {
  Delete(static_cast<Pb *>(pb));
}

// Ties one request type to the frame: Create builds the message, Ops measures and packs it, Delete
// releases it. Rec and Pb must be the types that Create and Ops work on, because the thunks cast
// without a check.
template <typename Rec, typename Pb, typename Ops, Pb *(*Create)(const Rec *), void (*Delete)(Pb *)>
int32 encode(const Rec *req, void **pMsg, uint32_t *pMsgLen) {
  return encodePbMsg(create_thunk<Rec, Pb, Create>, delete_thunk<Pb, Delete>, Ops::size, Ops::pack, req, pMsg,
                     pMsgLen);
}

// Subscribe, get and delete: a new record of CM memory filled through the frame; null after a failure.
template <typename Rec, typename Pb, typename Ops, void (*Fill)(Rec *, const Pb *)>
int32 decode_record(const char *what, const void *pMsg, uint32_t pMsgLen, Rec **out) {
  if (out == nullptr) {
    CM_LOG(CM_LOG_ERR, "input Param is Error.");
    return -1;
  }
  *out = static_cast<Rec *>(__cm_mem_malloc_lv(__func__, __LINE__, sizeof(Rec)));
  if (*out == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc for %s failed.", what);
    return CM_ERR_MALLOC_FAIL;
  }
  // The record is still raw memory here. Each Fill used with this template clears it first, and
  // when the frame fails before the fill the record is freed without being read.
  const int32 ret = decodePbMsg(fill_thunk<Rec, Pb, Fill>, Ops::unpack, Ops::free_unpacked, pMsg, pMsgLen, *out);
  if (ret != 0) {
    // The record was taken before the message was looked at, so a message that cannot be unpacked
    // has to release it here.
    topic_free(*out);
    *out = nullptr;
  }
  return ret;
}

// Set and create: the value buffer is sized from the unpacked message, so they run their own steps.
template <typename Rec, typename Pb, typename Ops, void (*Fill)(Rec *, const Pb *)>
int32 decode_valued(const char *what, const void *pMsg, uint32_t pMsgLen, Rec **out) {
  const char *fn = __func__;  // the memory records name this function, not the lambda
  // The lambda runs only once the message is unpacked, since the value's length is not known
  // earlier. An input that fails before that leaves *out untouched, unlike in decode_record.
  return cmc_codec::decodeUnpacked<Pb, Ops>(pMsg, pMsgLen, out, [what, fn](const Pb *pb, Rec **rec) -> int32 {
    *rec = static_cast<Rec *>(__cm_mem_malloc_lv(fn, __LINE__, sizeof(Rec)));
    if (*rec == nullptr) {
      CM_LOG(CM_LOG_ERR, "alloc for %s failed.", what);
      return -1;
    }
    // The record is cleared here and not in Fill, because a memset there would wipe the value
    // pointer set just below. For an empty value this also leaves that pointer null.
    memset(*rec, 0, sizeof(Rec));
    if (pb->value.len > 0) {
      (*rec)->value = static_cast<char *>(__cm_mem_malloc_lv(fn, __LINE__, pb->value.len));
      if ((*rec)->value == nullptr) {
        CM_LOG(CM_LOG_ERR, "alloc for %s failed, len %d.", what, static_cast<int>(pb->value.len));
        // The record is already in *rec, so it is released and the pointer cleared before the
        // error goes back; otherwise the caller would be left with a dangling record.
        topic_free(*rec);
        *rec = nullptr;
        return -1;
      }
    }
    // Fill comes last because it copies the bytes into the buffer taken above.
    Fill(*rec, pb);
    return 0;
  });
}

// The value of a decoded set or create: its buffer was sized from the message.
void fill_value(char *value, s32 *value_len, const ProtobufCBinaryData &bytes) {
  *value_len = static_cast<s32>(bytes.len);
  // The length was taken from the bytes that arrived, not from the message's value_len field: a
  // field of 10 with 4 bytes gives 4. An empty value ends here, with its null buffer.
  if (bytes.len == 0) return;
  if (value == nullptr || bytes.data == nullptr) {
    CM_LOG(CM_LOG_ERR, "memcpy_s req->value failed.");
    return;
  }
  memcpy(value, bytes.data, bytes.len);
}

}  // namespace

// Builds the message in a local pointer and hands it out only when the three buffers exist, so a
// caller's pointer never refers to a half-built one. The buffers hold no names yet;
// fillPbCmcNsCommonInfo must follow before packing.
int32 createCmcReqCommonInfo(CMCNSREQCOMMONINFO **pb_info) {
  auto *pb = static_cast<CMCNSREQCOMMONINFO *>(__cm_mem_malloc_lv(__func__, __LINE__, sizeof(CMCNSREQCOMMONINFO)));
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for *pb_info failed.");
    return CM_ERR_MALLOC_FAIL;
  }
  // The shared failure exit relies on this init: names not yet allocated must be null for
  // deletePbCmcNsReqCommonInfo to skip them.
  cmc__ns__req__common__info__init(pb);
  const char *failed = nullptr;
  // The chain stops at the first buffer that fails, and the message it picks says which one that
  // was.
  if ((pb->cluster_name = name_buffer()) == nullptr) {
    failed = "CM: malloc cluster_name failed";
  } else if ((pb->md_name = name_buffer()) == nullptr) {
    failed = "CM: malloc md_name failed";
  } else {
    char *topic = nullptr;
    // When the trace point returns non-zero the allocation is skipped, and topic keeps its
    // starting null unless the trace point wrote to it. A null then takes the same path as a real
    // shortage of memory.
    if (!CM_TRACEPOINT("CMC_NS_REQ_MSG_TOPIC_NAME_MALLOC_FAIL_1", CM_TP_QUIET, &topic)) topic = name_buffer();
    pb->topic_name = topic;
    if (topic == nullptr) failed = "CM: malloc topic_name failed";
  }
  if (failed != nullptr) {
    CM_LOG(CM_LOG_ERR, "%s", failed);
    deletePbCmcNsReqCommonInfo(pb);
    return CM_ERR_MALLOC_FAIL;
  }
  *pb_info = pb;
  return 0;
}

// For messages built by createCmcReqCommonInfo, whose parts are separate blocks of CM memory. It
// also serves half-built ones, as topic_free ignores null.
void deletePbCmcNsReqCommonInfo(CMCNSREQCOMMONINFO *pb) {
  if (pb == nullptr) return;
  topic_free(pb->cluster_name);
  topic_free(pb->md_name);
  topic_free(pb->topic_name);
  topic_free(pb);
}

// The three name pointers of pb must already refer to buffers of CMC_NS_NAME_LEN bytes, as
// createCmcReqCommonInfo makes them. The names are copied, so info is not needed afterwards.
void fillPbCmcNsCommonInfo(const cmc_ns_req_common_info *info, CMCNSREQCOMMONINFO *pb) {
  pb->ls_id = info->ls_id;
  pb->session_id = info->session_id;
  pb->master_version = info->master_version;
  pb->type = info->type;
  copy_name(pb->cluster_name, info->cluster_name);
  copy_name(pb->md_name, info->md_name);
  copy_name(pb->topic_name, info->topic_name);
}

// Only writes what the message carries: without common information, or with a name absent, info
// keeps its old content. The decoders pass a cleared record, so such fields read as 0 or as empty
// strings.
void fillCmcNsCommonInfo(cmc_ns_req_common_info *info, const CMCNSREQCOMMONINFO *pb) {
  if (pb == nullptr) return;
  info->ls_id = pb->ls_id;
  info->session_id = pb->session_id;
  info->master_version = pb->master_version;
  info->type = static_cast<cm_topic_type_e>(pb->type);
  if (pb->cluster_name != nullptr) copy_name(info->cluster_name, pb->cluster_name);
  if (pb->md_name != nullptr) copy_name(info->md_name, pb->md_name);
  if (pb->topic_name != nullptr) copy_name(info->topic_name, pb->topic_name);
}

// The filter key is a block of its own that delete_request knows nothing of, so it has to be freed
// before the message that points to it.
void deletePbSubscribeReq(CMCSUBSCRIBEREQ *pb) {
  if (pb == nullptr) return;
  topic_free(pb->filter_key);
  delete_request(pb);
}
void deletePbGetReq(CMCGETREQ *pb) { delete_request(pb); }
void deletePbSetReq(CMCSETREQ *pb) { delete_request(pb); }
void deletePbCreateReq(CMCCREATEREQ *pb) { delete_request(pb); }
void deletePbCmcDeleteReq(CMCDELETEREQ *pb) { delete_request(pb); }

CMCSUBSCRIBEREQ *createSubscribeReq(const cmc_subscribe_req *req) {
  CMCSUBSCRIBEREQ *pb = create_request(cmc__subscribe__req__init, "CMCSUBSCRIBELSVIEWREQ", true);
  if (pb == nullptr) return nullptr;
  pb->filter_key = name_buffer();
  // basic_info is still null at this point, which the release accepts.
  if (pb->filter_key == nullptr) {
    CM_LOG(CM_LOG_ERR, "CM: malloc filter_key failed");
    deletePbSubscribeReq(pb);
    return nullptr;
  }
  // The release passed in is the subscribe one, so a failure here gives back the filter key as
  // well as the message.
  if (!attach_common(pb, deletePbSubscribeReq)) return nullptr;
  copy_name(pb->filter_key, req->filter_key);
  fillPbCmcNsCommonInfo(&req->basic_info, pb->basic_info);
  return pb;
}

CMCGETREQ *createGetReq(const cmc_get_req *req) {
  CMCGETREQ *pb = create_request(cmc__get__req__init, "CMCGETREQ", true);
  // The order of the test matters: attach_common needs a message, and when it returns false it has
  // already released it, so returning null leaks nothing. Set, create and delete use the same
  // pattern.
  if (pb == nullptr || !attach_common(pb, deletePbGetReq)) return nullptr;
  fillPbCmcNsCommonInfo(&req->basic_info, pb->basic_info);
  return pb;
}

CMCSETREQ *createSetReq(const cmc_set_req *req) {
  CMCSETREQ *pb = create_request(cmc__set__req__init, "CMCSETREQ", true);
  if (pb == nullptr || !attach_common(pb, deletePbSetReq)) return nullptr;
  // The record's length is sent as it stands, while the bytes follow borrowed: a length of -1
  // sends -1 in this field and no bytes.
  pb->value_len = req->value_len;
  // No copy is made, so req->value must stay valid until the frame has packed the message.
  pb->value = borrowed(req->value, req->value_len);
  pb->version = req->version;
  fillPbCmcNsCommonInfo(&req->basic_info, pb->basic_info);
  return pb;
}

CMCCREATEREQ *createCreateReq(const cmc_create_req *req) {
  CMCCREATEREQ *pb = create_request(cmc__create__req__init, "CMCCREATEREQ", true);
  if (pb == nullptr || !attach_common(pb, deletePbCreateReq)) return nullptr;
  pb->value_len = req->value_len;
  pb->ttl = req->ttl;
  // Borrowed as in createSetReq; deletePbCreateReq does not free it.
  pb->value = borrowed(req->value, req->value_len);
  fillPbCmcNsCommonInfo(&req->basic_info, pb->basic_info);
  return pb;
}

CMCDELETEREQ *createCmcDeleteReq(const cmc_delete_req *req) {
  CMCDELETEREQ *pb = create_request(cmc__delete__req__init, "CMCDELETEREQ", false);
  if (pb == nullptr || !attach_common(pb, deletePbCmcDeleteReq)) return nullptr;
  pb->version = req->version;
  fillPbCmcNsCommonInfo(&req->basic_info, pb->basic_info);
  return pb;
}

int32 encodeCmcSubscribeReq(const cmc_subscribe_req *req, void **pMsg, uint32_t *pMsgLen) {
  // The last two template arguments must be a matching pair: the delete function has to release
  // everything the create function took, here the filter key too.
  return encode<cmc_subscribe_req, CMCSUBSCRIBEREQ, SubscribeOps, createSubscribeReq, deletePbSubscribeReq>(
      req, pMsg, pMsgLen);
}
int32 encodeCmcGetReq(const cmc_get_req *req, void **pMsg, uint32_t *pMsgLen) {
  return encode<cmc_get_req, CMCGETREQ, GetOps, createGetReq, deletePbGetReq>(req, pMsg, pMsgLen);
}
int32 encodeCmcSetReq(const cmc_set_req *req, void **pMsg, uint32_t *pMsgLen) {
  return encode<cmc_set_req, CMCSETREQ, SetOps, createSetReq, deletePbSetReq>(req, pMsg, pMsgLen);
}
int32 encodeCmcCreateReq(const cmc_create_req *req, void **pMsg, uint32_t *pMsgLen) {
  return encode<cmc_create_req, CMCCREATEREQ, CreateOps, createCreateReq, deletePbCreateReq>(req, pMsg, pMsgLen);
}
int32 encodeCmcDeleteReq(const cmc_delete_req *req, void **pMsg, uint32_t *pMsgLen) {
  return encode<cmc_delete_req, CMCDELETEREQ, DeleteOps, createCmcDeleteReq, deletePbCmcDeleteReq>(req, pMsg,
                                                                                                   pMsgLen);
}

void fillCmcSubscribeReq(cmc_subscribe_req *req, const CMCSUBSCRIBEREQ *pb) {
  // decode_record passes raw memory, so without this clearing an absent filter key or common
  // information would leave garbage in the record.
  memset(req, 0, sizeof(*req));
  if (pb->filter_key != nullptr) copy_name(req->filter_key, pb->filter_key);
  fillCmcNsCommonInfo(&req->basic_info, pb->basic_info);
}
void fillCmcGetReq(cmc_get_req *req, const CMCGETREQ *pb) {
  memset(req, 0, sizeof(*req));
  fillCmcNsCommonInfo(&req->basic_info, pb->basic_info);
}
void fillCmcDeleteReq(cmc_delete_req *req, const CMCDELETEREQ *pb) {
  memset(req, 0, sizeof(*req));
  req->version = pb->version;
  fillCmcNsCommonInfo(&req->basic_info, pb->basic_info);
}
// Does not clear req, unlike the three fills above. The caller must pass a zeroed record whose
// value buffer holds at least pb->value.len bytes, which decode_valued prepares.
void fillCmcSetReq(cmc_set_req *req, const CMCSETREQ *pb) {
  req->version = pb->version;
  fill_value(req->value, &req->value_len, pb->value);
  fillCmcNsCommonInfo(&req->basic_info, pb->basic_info);
}
// Needs the same prepared record as fillCmcSetReq.
void fillCmcCreateReq(cmc_create_req *req, const CMCCREATEREQ *pb) {
  req->ttl = pb->ttl;
  fill_value(req->value, &req->value_len, pb->value);
  fillCmcNsCommonInfo(&req->basic_info, pb->basic_info);
}

int32 decodeCmcSubscribeReq(const void *pMsg, uint32_t pMsgLen, cmc_subscribe_req **req) {
  return decode_record<cmc_subscribe_req, CMCSUBSCRIBEREQ, SubscribeOps, fillCmcSubscribeReq>(
      "cmc_subscribe_req", pMsg, pMsgLen, req);
}
int32 decodeCmcGetReq(const void *pMsg, uint32_t pMsgLen, cmc_get_req **req) {
  return decode_record<cmc_get_req, CMCGETREQ, GetOps, fillCmcGetReq>("cmc_get_req", pMsg, pMsgLen, req);
}
int32 decodeCmcDeleteReq(const void *pMsg, uint32_t pMsgLen, cmc_delete_req **req) {
  return decode_record<cmc_delete_req, CMCDELETEREQ, DeleteOps, fillCmcDeleteReq>("cmc_delete_req", pMsg, pMsgLen,
                                                                                  req);
}
// Running out of memory gives -1 here, not the -101 of the subscribe, get and delete decoders,
// because the lambda in decode_valued returns -1 for it.
int32 decodeCmcSetReq(const void *pMsg, uint32_t pMsgLen, cmc_set_req **req) {
  return decode_valued<cmc_set_req, CMCSETREQ, SetOps, fillCmcSetReq>("cmc_set_req", pMsg, pMsgLen, req);
}
int32 decodeCmcCreateReq(const void *pMsg, uint32_t pMsgLen, cmc_create_req **req) {
  return decode_valued<cmc_create_req, CMCCREATEREQ, CreateOps, fillCmcCreateReq>("cmc_create_req", pMsg, pMsgLen,
                                                                                  req);
}

// Subscribe, get and delete records hold their strings in place, so one free releases the whole
// record.
void freeSubscribeReq(cmc_subscribe_req *req) { topic_free(req); }
void freeCmcGetReq(cmc_get_req *req) { topic_free(req); }
void freeCmcDeleteReq(cmc_delete_req *req) { topic_free(req); }
void freeCmcSetReq(cmc_set_req *req) {
  if (req == nullptr) return;
  // The value is a second block reached through the record, so it goes first. It is null after an
  // empty value, which topic_free ignores.
  topic_free(req->value);
  topic_free(req);
}
void freeCmcCreateReq(cmc_create_req *req) {
  if (req == nullptr) return;
  topic_free(req->value);
  topic_free(req);
}
