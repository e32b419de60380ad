// The client's state reports. Each encoder lays its message tree out in a fixed number of blocks sized
// from the record's counts (messages of one kind in one block) and borrows the record's strings.
#include "cmc_report_codec.h"

#include "cm_ls_view_codec.h"  // fillPbCMKVArray, fillCMKVArray
#include "cm_pb_msg.h"
#include "cmc_codec_internal.h"
#include "common/cm_protobuf.h"

using cmc_codec::copyName;
using cmc_codec::nameOr;
using cmc_codec::release;

namespace {

void *zalloc(size_t size) { return cm_mem_malloc_lv(size); }  // CM blocks come back zero-filled

// Sizes, allocates and packs; the lines name the report.
int32 packReport(const ProtobufCMessage *pb, const char *what, void **pMsg, uint32_t *pMsgLen) {
  // The exact size is computed first, because protobuf_c_message_pack writes without knowing the
  // buffer's length. Size 0 is refused, and in that case *pMsg is left as it was; the later
  // failures set it to null.
  const size_t size = protobuf_c_message_get_packed_size(pb);
  if (size == 0) {
    CM_LOG(CM_LOG_ERR, "get size of %s msg failed, msg length = 0.", what);
    return -1;
  }
  auto *buf = static_cast<uint8_t *>(cm_mem_malloc_lv(size));
  if (buf == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for *pMsg failed.");
    *pMsg = nullptr;
    return CM_ERR_MALLOC_FAIL;
  }
  const size_t packed = protobuf_c_message_pack(pb, buf);
  // A difference means the message did not pack as it was measured, so the buffer is dropped
  // rather than handed out with a doubtful length. *pMsgLen is written only on success.
  if (packed != size) {
    CM_LOG(CM_LOG_ERR, "pack %s failed, msg length is not equel, (%u != %u)", what, static_cast<uint32_t>(packed),
           static_cast<uint32_t>(size));
    cm_mem_free_lv(buf);
    *pMsg = nullptr;
    return CM_ERR_MALLOC_FAIL;
  }
  *pMsg = buf;
  *pMsgLen = static_cast<uint32_t>(packed);
  return 0;
}

// A list of pairs a record may hold: at most 8, no more than the message carries, values within 256.
int32 checkPairs(const char *what, uint32_t kvNum, size_t present, CMKV *const *kvs) {
  // The announced count and the carried count are separate in the message, so both are tested
  // before anyone indexes by kvNum: 9 is refused outright, 3 with 2 pairs carried is refused too,
  // and 2 with 5 carried passes with the rest ignored.
  if (kvNum > CMC_REPORT_KV_MAX) {
    CM_LOG(CM_LOG_ERR, "decode %s kvnum=%u bigger than kvmaxnum=%u.", what, kvNum, CMC_REPORT_KV_MAX);
    return -1;
  }
  if (kvNum > present) {
    CM_LOG(CM_LOG_ERR, "decode %s kvnum=%u but %zu pairs carried.", what, kvNum, present);
    return -1;
  }
  for (uint32_t k = 0; k < kvNum; ++k) {
    // The length exists twice, as the size of the byte field and as valuelen, and either could
    // exceed the record's value buffer. 256 passes, 257 is refused.
    if (kvs[k]->value.len > CM_KV_VALUE_LEN || kvs[k]->valuelen > CM_KV_VALUE_LEN) {
      CM_LOG(CM_LOG_ERR, "decode %s kv[%u] valueLen=%u of %zu bytes refused, max=%u.", what, k, kvs[k]->valuelen,
             kvs[k]->value.len, CM_KV_VALUE_LEN);
      return -1;
    }
  }
  return 0;
}

// The flat tree of the LS KV-state and DS-state reports: message, pair pointers, pair messages.
template <typename P>
struct FlatTree {
  // The null defaults matter: a failed alloc calls free while later blocks do not exist yet. There
  // is no destructor, so whoever allocates the tree must call free.
  P *top = nullptr;
  CMKV **kv_array = nullptr;
  CMKV *ls_kv = nullptr;
  void free() {
    release(ls_kv);
    release(kv_array);
    release(top);
  }
  // Allocates up to three blocks and returns false with all of them released again. With kvNum 0
  // only the top message exists and both pair pointers stay null. The top message is merely zeroed
  // here; its own init is left to the caller, which knows the type.
  bool alloc(uint32_t kvNum, const char *topLine) {
    if ((top = static_cast<P *>(zalloc(sizeof(P)))) == nullptr) {
      CM_LOG(CM_LOG_ERR, "%s", topLine);
    } else if (kvNum != 0 && (kv_array = static_cast<CMKV **>(zalloc(sizeof(CMKV *) * kvNum))) == nullptr) {
      CM_LOG(CM_LOG_ERR, "alloc mem for kv_array failed.");
    } else if (kvNum != 0 && (ls_kv = static_cast<CMKV *>(zalloc(sizeof(CMKV) * kvNum))) == nullptr) {
      CM_LOG(CM_LOG_ERR, "alloc mem for ls_kv failed.");
    } else {
      for (uint32_t i = 0; i < kvNum; ++i) {
        cmkv__init(&ls_kv[i]);
        // protobuf-c reads a repeated message field as an array of pointers, so each slot is aimed
        // at its message in the shared block.
        kv_array[i] = &ls_kv[i];
      }
      return true;
    }
    free();
    return false;
  }
};

// On null there is nothing left to release: the allocator either never came up or is destroyed
// here. Callers go by the pointer, since *allocatorUp stays true after a failed unpack. A non-null
// result must go to releaseUnpacked with the same allocator.
template <typename P>
P *unpackReport(ProtobufCAllocator *allocator, const ProtobufCMessageDescriptor *desc, const void *pMsg, uint32_t len,
                const char *unpackLine, bool *allocatorUp) {
  *allocatorUp = cm_init_pb_unpacking_allocator(allocator) == 0;
  if (!*allocatorUp) {
    CM_LOG(CM_LOG_ERR, "cm_init_pb_unpacking_allocator failed");
    return nullptr;
  }
  auto *pb = reinterpret_cast<P *>(protobuf_c_message_unpack(desc, allocator, len, static_cast<const uint8_t *>(pMsg)));
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "%s", unpackLine);
    cm_destroy_pb_unpakcing_allocator(allocator);
  }
  return pb;
}

template <typename P>
void releaseUnpacked(P *pb, ProtobufCAllocator *allocator) {
  // The message is freed through the allocator, so the allocator has to be destroyed after it.
  protobuf_c_message_free_unpacked(&pb->base, allocator);
  cm_destroy_pb_unpakcing_allocator(allocator);
}

}  // namespace

// ---- multi-LS report ----

struct PbCmcMutilReportKvStateBuf {
  // Five blocks form the whole tree: the message points at ls_array, its slots at the entries in
  // ls_kv, each entry at its stretch of statusArray, and those slots at the pairs in statusKv.
  CMCMUTILREPORTKVSTATE *pbKvState;
  CMLSREPORTKV **ls_array;
  CMLSREPORTKV *ls_kv;
  CMKV **statusArray;
  CMKV *statusKv;
};

// Frees block by block, which leaves the strings borrowed from the record alone.
void freePbCmcMutilReportKvState(PbCmcMutilReportKvStateBuf *buf) {
  release(buf->statusKv);
  release(buf->statusArray);
  release(buf->ls_kv);
  release(buf->ls_array);
  release(buf->pbKvState);
}

// Builds and links the complete tree with room for 8 pairs per entry, whatever each entry will
// use. On failure everything is released and CM_ERR_MALLOC_FAIL returned; lsNum 0 succeeds with
// the message alone.
int32 allocPbCmcMutilReportKvState(PbCmcMutilReportKvStateBuf *buf, uint32_t lsNum) {
  *buf = {};
  // Widened before multiplying, so a large lsNum does not wrap in 32 bits. Three entries need 24
  // pairs.
  const size_t pairs = static_cast<size_t>(lsNum) * CMC_REPORT_KV_MAX;
  bool ok = false;
  if ((buf->pbKvState = static_cast<CMCMUTILREPORTKVSTATE *>(zalloc(sizeof(CMCMUTILREPORTKVSTATE)))) == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for pbKvState failed.");
  } else if (lsNum == 0) {
    ok = true;
  } else if ((buf->ls_array = static_cast<CMLSREPORTKV **>(zalloc(sizeof(CMLSREPORTKV *) * lsNum))) == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for ls_array failed.");
  } else if ((buf->ls_kv = static_cast<CMLSREPORTKV *>(zalloc(sizeof(CMLSREPORTKV) * lsNum))) == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for ls_kv failed.");
  } else if ((buf->statusArray = static_cast<CMKV **>(zalloc(sizeof(CMKV *) * pairs))) == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for statusArray failed.");
  } else if ((buf->statusKv = static_cast<CMKV *>(zalloc(sizeof(CMKV) * pairs))) == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for statusKv failed.");
  } else {
    ok = true;
  }
  // The buffer was cleared at the start, so blocks that were not reached are null in this release.
  if (!ok) {
    freePbCmcMutilReportKvState(buf);
    return CM_ERR_MALLOC_FAIL;
  }
  // The init functions overwrite the whole message, so they must run before the pointers are set,
  // here and for each entry below.
  cmc__mutil__report__kv__state__init(buf->pbKvState);
  buf->pbKvState->ls_array = buf->ls_array;
  for (uint32_t i = 0; i < lsNum; ++i) {
    cmlsreportkv__init(&buf->ls_kv[i]);
    buf->ls_array[i] = &buf->ls_kv[i];
    // Entry i owns the slots from i * 8 on: entry 2 starts at slot 16, and its pair 5 is slot 21.
    buf->ls_kv[i].statusarray = &buf->statusArray[static_cast<size_t>(i) * CMC_REPORT_KV_MAX];
    for (uint32_t j = 0; j < CMC_REPORT_KV_MAX; ++j) {
      const size_t k = static_cast<size_t>(i) * CMC_REPORT_KV_MAX + j;
      cmkv__init(&buf->statusKv[k]);
      buf->statusArray[k] = &buf->statusKv[k];
    }
  }
  return 0;
}

// Needs a tree allocated for at least ls_num entries. Counts are written twice, once as a field of
// the message and once as the protobuf-c array length, because the decoder compares the two.
void fillPbCmcMutilReportKvState(CMCMUTILREPORTKVSTATE *pb, const cmc_mutil_report_kv_state_t *in) {
  pb->ls_num = in->ls_num;
  pb->ls_id = in->ls_id;
  pb->n_ls_array = in->ls_num;
  pb->ds_name = const_cast<char *>(in->ds_name);
  pb->has_session_id = 1;
  pb->session_id = in->session_id;
  pb->md_name = const_cast<char *>(in->md_name);
  pb->cluster_name = const_cast<char *>(in->cluster_name);
  pb->has_rsp_need_pb = 1;
  pb->rsp_need_pb = in->rsp_need_pb;
  for (uint32_t i = 0; i < in->ls_num; ++i) {
    CMLSREPORTKV *e = pb->ls_array[i];
    e->lsid = in->ls_array[i].lsId;
    e->statusnum = in->ls_array[i].statusNum;
    e->n_statusarray = in->ls_array[i].statusNum;
    // Writes into the pairs already linked to this entry. More than 8 would run into the next
    // entry's slots, which the check in encodeCmcMutilReportKvState rules out.
    fillPbCMKVArray(in->ls_array[i].statusArray, in->ls_array[i].statusNum, e->statusarray);
  }
}

int32 createCmcMutilReportKvStateMsg(const CMCMUTILREPORTKVSTATE *pb, void **pMsg, uint32_t *pMsgLen) {
  return packReport(&pb->base, "CmcMutilReportKvState", pMsg, pMsgLen);
}

int32 encodeCmcMutilReportKvState(const cmc_mutil_report_kv_state_t *pKvState, void **pMsg, uint32_t *pMsgLen) {
  if (checkEncodeInput(pKvState, pMsg, pMsgLen) != 0) {
    CM_LOG(CM_LOG_ERR, "input Param is NULL.");
    return -1;
  }
  // The whole record is checked before any allocation. A statusNum of 0 is valid even with a null
  // statusArray, while 9 pairs or a missing array with a nonzero count is refused with -1.
  for (uint32_t i = 0; i < pKvState->ls_num; ++i) {
    const CM_LS_REPORT_KV_S &e = pKvState->ls_array[i];
    if (e.statusNum > CMC_REPORT_KV_MAX || (e.statusNum != 0 && e.statusArray == nullptr)) {
      CM_LOG(CM_LOG_ERR, "ls_array[%u] statusNum=%u refused, max=%u.", i, e.statusNum, CMC_REPORT_KV_MAX);
      return -1;
    }
  }
  PbCmcMutilReportKvStateBuf buf;
  if (allocPbCmcMutilReportKvState(&buf, pKvState->ls_num) != 0) {
    CM_LOG(CM_LOG_ERR, "alloc PbCmcMutilReportKvState failed.");
    return CM_ERR_MALLOC_FAIL;
  }
  fillPbCmcMutilReportKvState(buf.pbKvState, pKvState);
  const int32 ret = createCmcMutilReportKvStateMsg(buf.pbKvState, pMsg, pMsgLen);
  // The tree goes whether or not packing worked; the packed bytes are in a block of their own.
  freePbCmcMutilReportKvState(&buf);
  return ret;
}

// Takes the address of the pointer so that it can clear it, which makes a second call do nothing.
void deleteCmcMutilReportKvStateMsg(void **pMsg) {
  if (*pMsg != nullptr) cm_mem_free_lv(*pMsg);
  *pMsg = nullptr;
}

// The fixed part and the entries share one block, and each entry gets a separate block for 8
// pairs. A record from here must therefore go to freeCmcMutilReportKvState, not to a plain free.
cmc_mutil_report_kv_state_t *allocCmcMutilReportKvState(uint32_t pLsNum) {
  const size_t size = sizeof(cmc_mutil_report_kv_state_t) + sizeof(CM_LS_REPORT_KV_S) * static_cast<size_t>(pLsNum);
  auto *rec = static_cast<cmc_mutil_report_kv_state_t *>(zalloc(size));
  if (rec == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc for kvState failed, size = (%lu).", static_cast<unsigned long>(size));
    return nullptr;
  }
  for (uint32_t i = 0; i < pLsNum; ++i) {
    rec->ls_array[i].statusArray = static_cast<CM_KV_S *>(zalloc(sizeof(CM_KV_S) * CMC_REPORT_KV_MAX));
    if (rec->ls_array[i].statusArray == nullptr) {
      CM_LOG(CM_LOG_ERR, "alloc for kvState->ls_array[%u], size = (%lu).", i,
             static_cast<unsigned long>(sizeof(CM_KV_S) * CMC_REPORT_KV_MAX));
      // The cleanup follows ls_num, so it is set to the entries finished so far: a failure at
      // entry 2 releases the pairs of entries 0 and 1. Left at its zero fill, it would leak them.
      rec->ls_num = i;
      freeCmcMutilReportKvState(rec);
      return nullptr;
    }
  }
  rec->ls_num = pLsNum;
  return rec;
}

// Relies on ls_num still being the count the record was allocated with; a smaller value would leak
// pair blocks, a larger one would read past the entries.
void freeCmcMutilReportKvState(cmc_mutil_report_kv_state_t *p) {
  if (p == nullptr) return;
  for (uint32_t i = 0; i < p->ls_num; ++i) release(p->ls_array[i].statusArray);
  cm_mem_free_lv(p);
}

// Reads by ls_num and statusnum without testing them, so it may run only after the checks in
// decodeCmcMutilReportKvState and on a record allocated for pb->ls_num entries.
void fillCmcMutilReportKvState(cmc_mutil_report_kv_state_t *out, const CMCMUTILREPORTKVSTATE *pb) {
  out->ls_id = pb->ls_id;
  out->ls_num = pb->ls_num;
  if (pb->ds_name != nullptr) copyName(out->ds_name, CMC_REPORT_NAME_LEN, pb->ds_name);
  nameOr(out->md_name, pb->md_name, CMC_DEFAULT_MD_NAME);
  nameOr(out->cluster_name, pb->cluster_name, CMC_DEFAULT_CLUSTER_NAME);
  // An absent session id becomes UINT64_MAX, which keeps it apart from a session 0 that was sent.
  out->session_id = pb->has_session_id ? pb->session_id : UINT64_MAX;
  out->rsp_need_pb = pb->has_rsp_need_pb ? pb->rsp_need_pb : 0;
  for (uint32_t i = 0; i < pb->ls_num; ++i) {
    out->ls_array[i].lsId = pb->ls_array[i]->lsid;
    out->ls_array[i].statusNum = pb->ls_array[i]->statusnum;
    fillCMKVArray(pb->ls_array[i]->statusarray, pb->ls_array[i]->statusnum, out->ls_array[i].statusArray);
  }
}

// Unpacks, checks all counts, allocates the record, fills it and only then lets go of the message.
// Refused input or counts give -1; a message that does not unpack shares CM_ERR_MALLOC_FAIL with
// real allocation failures.
int32 decodeCmcMutilReportKvState(const void *pMsg, uint32_t pMsgLen, cmc_mutil_report_kv_state_t **pKvState) {
  if (checkDecodeInput(pMsg, pMsgLen, pKvState) != 0) {
    CM_LOG(CM_LOG_ERR, "input Param is Error.");
    return -1;
  }
  ProtobufCAllocator allocator;
  bool up = false;
  auto *pb = unpackReport<CMCMUTILREPORTKVSTATE>(&allocator, &cmc__mutil__report__kv__state__descriptor, pMsg, pMsgLen,
                                                 "unpack CmcMutilReportKvState msg failed, pbKvState is NULL.", &up);
  if (pb == nullptr) return CM_ERR_MALLOC_FAIL;
  int32 ret = 0;
  // An ls_num of 3 with 2 entries carried would read past the pointer array; surplus entries are
  // simply not looked at.
  if (pb->ls_num > pb->n_ls_array) {
    CM_LOG(CM_LOG_ERR, "decode CmcMutilReportKvState ls_num=%u but %zu entries carried.", pb->ls_num, pb->n_ls_array);
    ret = -1;
  }
  // Stops at the first refused entry, so its error code is the one returned.
  for (uint32_t i = 0; ret == 0 && i < pb->ls_num; ++i) {
    const CMLSREPORTKV *e = pb->ls_array[i];
    ret = checkPairs("CmcMutilReportKvState", e->statusnum, e->n_statusarray, e->statusarray);
  }
  cmc_mutil_report_kv_state_t *rec = nullptr;
  if (ret == 0 && (rec = allocCmcMutilReportKvState(pb->ls_num)) == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc CmcMutilReportKvState failed.");
    ret = CM_ERR_MALLOC_FAIL;
  }
  if (ret == 0) fillCmcMutilReportKvState(rec, pb);
  // Must come after the fill, which still reads from the message, and runs on the refused paths as
  // well.
  releaseUnpacked(pb, &allocator);
  if (ret == 0) *pKvState = rec;
  return ret;
}

// ---- LS KV-state and DS-state reports: one flat tree each ----

namespace {

// Shared encoder for the two flat reports: the report's functions come in as template arguments,
// and only the log line is passed at run time. The order is fixed, since FillPb writes into pairs
// that AllocPb has linked.
template <typename T, typename P, int32 (*AllocPb)(FlatTree<P> *, uint32_t), void (*FillPb)(P *, const T *),
          int32 (*Pack)(const P *, void **, uint32_t *), void (*FreePb)(FlatTree<P> *)>
int32 encodeFlat(const T *in, void **pMsg, uint32_t *pMsgLen, const char *allocLine) {
  if (checkEncodeInput(in, pMsg, pMsgLen) != 0) {
    CM_LOG(CM_LOG_ERR, "input Param is NULL.");
    return -1;
  }
  FlatTree<P> buf;
  if (AllocPb(&buf, in->kv_num) != 0) {
    CM_LOG(CM_LOG_ERR, "%s", allocLine);
    return CM_ERR_MALLOC_FAIL;
  }
  FillPb(buf.top, in);
  const int32 ret = Pack(buf.top, pMsg, pMsgLen);
  // Reached after a failed Pack too, so the tree cannot leak.
  FreePb(&buf);
  return ret;
}

// A record of the fixed part and kvNum pairs in one zeroed block.
template <typename T>
T *allocWithPairs(uint32_t kvNum, const char *what) {
  // The pairs follow the fixed part directly, so the record cannot grow later: it holds exactly
  // the kvNum pairs asked for here.
  const size_t size = sizeof(T) + sizeof(CM_KV_S) * static_cast<size_t>(kvNum);
  auto *rec = static_cast<T *>(zalloc(size));
  if (rec == nullptr) CM_LOG(CM_LOG_ERR, "alloc for %s failed, size = (%lu).", what, static_cast<unsigned long>(size));
  return rec;
}
// Enough for records from allocWithPairs, because their pairs lie in the same block.
template <typename T>
void freeBlock(T *p) {
  if (p != nullptr) cm_mem_free_lv(p);
}

struct FlatDecode {
  const ProtobufCMessageDescriptor *desc;
  const char *unpackLine;  // the message did not unpack
  const char *what;        // names the pair list in the refusal
  const char *allocLine;   // the record was not allocated
  int32 failCode;          // allocator, unpacking and record failures
};

// Shared decoder for the two flat reports. The pair list is checked before Alloc uses its count as
// a size, and Fill runs while the message still exists. The function itself writes *out only on
// success.
template <typename T, typename P, T *(*Alloc)(uint32_t), void (*Fill)(T *, const P *)>
int32 decodeFlat(const void *pMsg, uint32_t len, T **out, const FlatDecode &how) {
  if (checkDecodeInput(pMsg, len, out) != 0) {
    CM_LOG(CM_LOG_ERR, "input Param is Error.");
    return -1;
  }
  ProtobufCAllocator allocator;
  bool up = false;
  auto *pb = unpackReport<P>(&allocator, how.desc, pMsg, len, how.unpackLine, &up);
  if (pb == nullptr) return how.failCode;
  // A refused list returns -1 whatever failCode is.
  int32 ret = checkPairs(how.what, pb->kv_num, pb->n_ls_kv, pb->ls_kv);
  T *rec = nullptr;
  if (ret == 0 && (rec = Alloc(pb->kv_num)) == nullptr) {
    CM_LOG(CM_LOG_ERR, "%s", how.allocLine);
    ret = how.failCode;
  }
  if (ret == 0) Fill(rec, pb);
  releaseUnpacked(pb, &allocator);
  if (ret == 0) *out = rec;
  return ret;
}

}  // namespace

// LS KV-state report

using PbCmcReportKvStateBuf = FlatTree<CMCREPORTKVSTATE>;

// The init overwrites the top message, so the pair array is attached after it. The array length
// n_ls_kv stays 0 until the fill sets it.
int32 allocPbCmcReportKvState(PbCmcReportKvStateBuf *buf, uint32_t kvNum) {
  if (!buf->alloc(kvNum, "alloc mem for pbKvState failed.")) return CM_ERR_MALLOC_FAIL;
  cmc__report__kv__state__init(buf->top);
  buf->top->ls_kv = buf->kv_array;
  return 0;
}
void freePbCmcReportKvState(PbCmcReportKvStateBuf *buf) { buf->free(); }

// The tree must have been allocated for in->kv_num pairs. The count goes into kv_num and n_ls_kv
// alike; a difference between them could make the decoder refuse the report.
void fillPbCmcReportKvState(CMCREPORTKVSTATE *pb, const cmc_report_kv_state_t *in) {
  pb->ls_id = in->ls_id;
  pb->kv_num = in->kv_num;
  pb->n_ls_kv = in->kv_num;
  fillPbCMKVArray(in->ls_kv, in->kv_num, pb->ls_kv);
  pb->ds_name = const_cast<char *>(in->ds_name);
  pb->has_session_id = 1;
  pb->session_id = in->session_id;
  pb->md_name = const_cast<char *>(in->md_name);
  pb->cluster_name = const_cast<char *>(in->cluster_name);
  pb->has_rsp_need_pb = 1;
  pb->rsp_need_pb = in->rsp_need_pb;
}

int32 createCmcReportKvStateMsg(const CMCREPORTKVSTATE *pb, void **pMsg, uint32_t *pMsgLen) {
  return packReport(&pb->base, "CmcReportKvState", pMsg, pMsgLen);
}

int32 encodeCmcReportKvState(const cmc_report_kv_state_t *pReportKvState, void **pMsg, uint32_t *pMsgLen) {
  return encodeFlat<cmc_report_kv_state_t, CMCREPORTKVSTATE, allocPbCmcReportKvState, fillPbCmcReportKvState,
                    createCmcReportKvStateMsg, freePbCmcReportKvState>(pReportKvState, pMsg, pMsgLen,
                                                                       "alloc PbCmcReportKvState failed.");
}

// The block is zeroed, so kv_num reads 0 until fillCmcReportKvState stores the real count.
cmc_report_kv_state_t *allocCmcReportKvState(uint32_t kvNum) {
  return allocWithPairs<cmc_report_kv_state_t>(kvNum, "kvState");
}
void freeCmcReportKvState(cmc_report_kv_state_t *p) { freeBlock(p); }

// The record must have room for pb->kv_num pairs, which decodeFlat ensures by allocating with that
// same count. An absent rsp_need_pb is taken as 0.
void fillCmcReportKvState(cmc_report_kv_state_t *out, const CMCREPORTKVSTATE *pb) {
  out->ls_id = pb->ls_id;
  out->kv_num = pb->kv_num;
  fillCMKVArray(pb->ls_kv, pb->kv_num, out->ls_kv);
  if (pb->ds_name != nullptr) copyName(out->ds_name, CMC_REPORT_NAME_LEN, pb->ds_name);
  out->session_id = pb->has_session_id ? pb->session_id : UINT64_MAX;
  nameOr(out->md_name, pb->md_name, CMC_DEFAULT_MD_NAME);
  nameOr(out->cluster_name, pb->cluster_name, CMC_DEFAULT_CLUSTER_NAME);
  out->rsp_need_pb = pb->has_rsp_need_pb ? pb->rsp_need_pb : 0;
}

// Here the codes separate the causes: -1 for bad arguments or a refused pair list,
// CM_ERR_MALLOC_FAIL for allocator, unpacking and record failures.
int32 decodeCmcReportKvState(const void *pMsg, uint32_t pMsgLen, cmc_report_kv_state_t **pKvState) {
  static const FlatDecode how{&cmc__report__kv__state__descriptor,
                              "unpack CmcReportKvState msg failed, pbKvState is NULL.", "kv state",
                              "alloc CmcReportKvState failed.", CM_ERR_MALLOC_FAIL};
  return decodeFlat<cmc_report_kv_state_t, CMCREPORTKVSTATE, allocCmcReportKvState, fillCmcReportKvState>(
      pMsg, pMsgLen, pKvState, how);
}

// DS-state report

using PbCmcReportDsStateBuf = FlatTree<CMCREPORTDSSTATE>;

// Same order as for the LS report: allocate, init, then attach the pairs, since the init would
// wipe the pointer.
int32 allocPbCmcReportDsState(PbCmcReportDsStateBuf *buf, uint32_t kvNum) {
  if (!buf->alloc(kvNum, "alloc mem for pbDsState failed.")) return CM_ERR_MALLOC_FAIL;
  cmc__report__ds__state__init(buf->top);
  buf->top->ls_kv = buf->kv_array;
  return 0;
}
void freePbCmcReportDsState(PbCmcReportDsStateBuf *buf) { buf->free(); }

// Strings are borrowed from the record, so only the tree's blocks may be freed afterwards. Unlike
// the LS report, this one sets reserve and has no rsp_need_pb.
void fillPbCmcReportDsState(CMCREPORTDSSTATE *pb, const cmc_report_ds_state_t *in) {
  pb->ds_name = const_cast<char *>(in->ds_name);
  pb->reserve = in->reserve;
  pb->kv_num = in->kv_num;
  pb->n_ls_kv = in->kv_num;
  fillPbCMKVArray(in->ls_kv, in->kv_num, pb->ls_kv);
  pb->has_session_id = 1;
  pb->session_id = in->session_id;
  pb->md_name = const_cast<char *>(in->md_name);
  pb->cluster_name = const_cast<char *>(in->cluster_name);
}

int32 createCmcReportDsStateMsg(const CMCREPORTDSSTATE *pb, void **pMsg, uint32_t *pMsgLen) {
  return packReport(&pb->base, "CmcReportDsState", pMsg, pMsgLen);
}

int32 encodeCmcReportDsState(const cmc_report_ds_state_t *pReportDsState, void **pMsg, uint32_t *pMsgLen) {
  return encodeFlat<cmc_report_ds_state_t, CMCREPORTDSSTATE, allocPbCmcReportDsState, fillPbCmcReportDsState,
                    createCmcReportDsStateMsg, freePbCmcReportDsState>(pReportDsState, pMsg, pMsgLen,
                                                                       "alloc PbCmcReportDsState failed.");
}

cmc_report_ds_state_t *allocCmcReportDsState(uint32_t kvNum) {
  return allocWithPairs<cmc_report_ds_state_t>(kvNum, "dsState");
}
void freeCmcReportDsState(cmc_report_ds_state_t *p) { freeBlock(p); }

// Copies everything out of the message, which decodeFlat frees right after this returns.
void fillCmcReportDsState(cmc_report_ds_state_t *out, const CMCREPORTDSSTATE *pb) {
  copyName(out->ds_name, CMC_REPORT_NAME_LEN, pb->ds_name);
  out->reserve = pb->reserve;
  out->kv_num = pb->kv_num;
  fillCMKVArray(pb->ls_kv, pb->kv_num, out->ls_kv);
  out->session_id = pb->has_session_id ? pb->session_id : UINT64_MAX;
  nameOr(out->md_name, pb->md_name, CMC_DEFAULT_MD_NAME);
  nameOr(out->cluster_name, pb->cluster_name, CMC_DEFAULT_CLUSTER_NAME);
}

// With -1 as the failure code, each failure of this decoder looks the same to the caller; only the
// log line tells a refused list from a failed allocation.
int32 decodeCmcReportDsState(const void *pMsg, uint32_t pMsgLen, cmc_report_ds_state_t **pDsState) {
  static const FlatDecode how{&cmc__report__ds__state__descriptor,
                              "unpack CmcReportDsState msg failed, pbDsState is NULL.", "pbDsState",
                              "alloc CmcReportDsState failed.", -1};
  return decodeFlat<cmc_report_ds_state_t, CMCREPORTDSSTATE, allocCmcReportDsState, fillCmcReportDsState>(
      pMsg, pMsgLen, pDsState, how);
}
