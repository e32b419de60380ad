// The CM agent's codecs: the fault report / acknowledgement and the session answer.
#include "cm_msg_zul_agent_codec.h"

#include <string.h>

#include <array>

#include "cm_agent_msg.pb-c.h"
#include "cm_pb_msg.h"
#include "cms_cmc_msg.pb-c.h"
#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_protobuf.h"

namespace {

// ---- CM_AGENT_SEND_FAULT ----

void *createPbSendFaultBuff(const void *in) {
  // The size, pack and unpack steps are generated code, so this function and fillSendFaultBuff are
  // the two places that map record fields to message fields. A new field has to go into both.
  const auto *rec = static_cast<const CM_AGENT_SEND_FAULT_S *>(in);
  auto *pb = static_cast<CMAGENTSENDFAULT *>(cm_mem_malloc_lv(sizeof(CMAGENTSENDFAULT)));
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc mem for PbSendFaultBuff failed, size=%lu.", sizeof(CMAGENTSENDFAULT));
    return nullptr;
  }
  cm__agent__send__fault__init(pb);
  pb->ls_id = rec->lsid;
  pb->version = rec->version;
  pb->cm_session = rec->cmSession;
  // An optional field is packed only when its has_ flag is set. Without this line a
  // CM_AGENT_PROCESS_STATE_STOP (2) would be left out, and fillSendFaultBuff would read it back as
  // CM_AGENT_PROCESS_STATE_FAULT (1).
  pb->has_fault_reason = 1;
  pb->fault_reason = rec->fault_reason;
  return pb;
}

void deletePbSendFaultBuff(void *pb) {
  // One free is enough because the message holds only scalars. A string or nested field added to
  // it would need its own release here.
  if (pb != nullptr) cm_mem_free_lv(pb);
}

void fillSendFaultBuff(void *out, const void *pbv) {
  auto *rec = static_cast<CM_AGENT_SEND_FAULT_S *>(out);
  const auto *pb = static_cast<const CMAGENTSENDFAULT *>(pbv);
  // Clears the padding after fault_reason as well, so the record has no stale bytes.
  memset(rec, 0, sizeof *rec);
  rec->lsid = pb->ls_id;
  rec->version = pb->version;
  rec->cmSession = pb->cm_session;
  if (pb->has_fault_reason) {
    rec->fault_reason = pb->fault_reason;
  } else {
    CM_LOG(CM_LOG_WARN, "Does not have fault reason.");
    rec->fault_reason = CM_AGENT_PROCESS_STATE_FAULT;
  }
}

using SendFaultOps = CM_PB_OPS(CMAGENTSENDFAULT, cm__agent__send__fault__);

// ---- CM_AGENT_GET_SESSION_ACK ----

// A text of at most 255 characters from a buffer that need not be terminated.
void copy_ip(char *dst, size_t dst_len, const char *src, size_t src_len) {
  // Leaves room for the terminator and never reads past the source. With a 256-byte destination, a
  // 32-byte source yields up to 32 characters, while a 256-byte source is cut at 255.
  const size_t n = strnlen(src, src_len < dst_len ? src_len : dst_len - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The packed form's tree for one answer, held by this object while it is packed.
struct AckTree {
  // The message structs point into their own Entry (info to server_ptrs, these to servers, each
  // server to its text in ips), so a copied or moved tree would still point into the old one.
  // Build it in place and keep it alive until packing is done.
  struct Entry {
    CMAGENTGETCMCINFO info = CM__AGENT__GET__CMC__INFO__INIT;
    std::array<CMAGENTSRVIPINFO, CMA_CM_SERVER_MAX> servers;
    std::array<CMAGENTSRVIPINFO *, CMA_CM_SERVER_MAX> server_ptrs{};
    CMAGENTSRVIPINFO cur = CM__AGENT__SRV__IP__INFO__INIT;
    // One text buffer per server plus a last one, index CMA_CM_SERVER_MAX, for the current server.
    std::array<std::array<char, CM_SERVER_IP_LEN>, CMA_CM_SERVER_MAX + 1> ips{};
  };
  CMAGENTGETSESSIONACK top = CM__AGENT__GET__SESSION__ACK__INIT;
  std::array<Entry, CMA_CMC_NUM> entries;
  std::array<CMAGENTGETCMCINFO *, CMA_CMC_NUM> entry_ptrs{};

  static void ip_info(CMAGENTSRVIPINFO *pb, char *ip_buf, const cm_server_ip_info_s &in) {
    // Has to come first: init resets the whole struct, including the ip pointer set below.
    cm__agent__srv__ip__info__init(pb);
    copy_ip(ip_buf, CM_SERVER_IP_LEN, in.ip, sizeof in.ip);
    pb->ip = ip_buf;
    pb->lsid = in.ls_id;
    pb->pad = in.pad;
  }

  explicit AckTree(const cma_get_session_ack_t &ack) {
    top.ret = ack.ret;
    top.lsid = ack.lsid;
    top.version = ack.version;
    top.cmagentstate = ack.cm_agent_state;
    for (u32 i = 0; i < CMA_CMC_NUM; ++i) {
      Entry &e = entries[i];
      const cma_get_cmc_info_t &in = ack.cmc_info[i];
      e.info.cmsession = in.cmSession;
      e.info.cmnum = in.cm_num;
      // Fills every slot, not just the first cm_num. With cm_num 3, slots 3 to 8 are still sent,
      // and the reader tells the used ones by the count.
      for (u32 j = 0; j < CMA_CM_SERVER_MAX; ++j) {
        ip_info(&e.servers[j], e.ips[j].data(), in.server_ip[j]);
        e.server_ptrs[j] = &e.servers[j];
      }
      e.info.n_serverip = CMA_CM_SERVER_MAX;
      e.info.serverip = e.server_ptrs.data();
      ip_info(&e.cur, e.ips[CMA_CM_SERVER_MAX].data(), in.cur_server);
      e.info.curserver = &e.cur;
      entry_ptrs[i] = &e.info;
    }
    top.n_cmcinfo = CMA_CMC_NUM;
    top.cmcinfo = entry_ptrs.data();
  }
};

void fill_ip(cm_server_ip_info_s *out, const CMAGENTSRVIPINFO *pb) {
  // A null text becomes an empty string, so out->ip is terminated in either case.
  copy_ip(out->ip, sizeof out->ip, pb->ip != nullptr ? pb->ip : "", CM_SERVER_IP_LEN);
  out->ls_id = pb->lsid;
  out->pad = pb->pad;
}

}  // namespace

CM_AGENT_SEND_FAULT_S *allocSendFaultBuff(void) {
  auto *rec = static_cast<CM_AGENT_SEND_FAULT_S *>(cm_mem_malloc_lv(sizeof(CM_AGENT_SEND_FAULT_S)));
  if (rec == nullptr) CM_LOG(CM_LOG_ERR, "alloc sf_buff failed, size=%lu.", sizeof(CM_AGENT_SEND_FAULT_S));
  return rec;
}

void freeSendFaultBuff(CM_AGENT_SEND_FAULT_S *buff) {
  if (buff != nullptr) cm_mem_free_lv(buff);
}

int32 encodeSendFaultBuff(const CM_AGENT_SEND_FAULT_S *in, void **msg, u32 *len) {
  return encodePbMsg(createPbSendFaultBuff, deletePbSendFaultBuff, SendFaultOps::size, SendFaultOps::pack, in, msg,
                     len);
}

int32 decodeSendFaultBuff(const void *msg, u32 len, CM_AGENT_SEND_FAULT_S **out) {
  if (out == nullptr) return -1;
  *out = allocSendFaultBuff();
  if (*out == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc for pSendFaultBuff failed.");
    return -1;
  }
  // On failure *out stays allocated and the caller still owns it.
  return decodePbMsg(fillSendFaultBuff, SendFaultOps::unpack, SendFaultOps::free_unpacked, msg, len, *out);
}

void *cma_session_ack_encode_pb(const cma_get_session_ack_t *ack, size_t *len) {
  // Set before any check, so each null return that has a len to write to reports 0.
  if (len != nullptr) *len = 0;
  if (ack == nullptr || len == nullptr) return nullptr;
  const AckTree tree(*ack);
  // Pack takes no buffer size, so the buffer must be measured from this same tree, unchanged in
  // between.
  const size_t size = cm__agent__get__session__ack__get_packed_size(&tree.top);
  auto *buf = size != 0 ? static_cast<uint8_t *>(cm_mem_malloc_lv(size)) : nullptr;
  if (buf == nullptr) {
    CM_LOG(CM_LOG_ERR, "alloc session ack buffer failed, size=%lu.", size);
    return nullptr;
  }
  if (cm__agent__get__session__ack__pack(&tree.top, buf) != size) {
    CM_LOG(CM_LOG_ERR, "pack session ack failed, size=%lu.", size);
    cm_mem_free_lv(buf);
    return nullptr;
  }
  *len = size;
  return buf;
}

void cma_session_ack_destroy_encode_pb(void *buf) {
  if (buf != nullptr) cm_mem_free_lv(buf);
}

int32 cma_session_ack_decode_pb(const void *buf, size_t len, cma_get_session_ack_t *ack) {
  if (buf == nullptr || ack == nullptr) return -1;
  ProtobufCAllocator allocator;
  if (cm_init_pb_unpacking_allocator(&allocator) != 0) {
    CM_LOG(CM_LOG_ERR, "Init cm pb unpacking failed.");
    return -1;
  }
  CMAGENTGETSESSIONACK *pb =
      cm__agent__get__session__ack__unpack(&allocator, len, static_cast<const uint8_t *>(buf));
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "Unpack buffer failedo, len(%d).", static_cast<int>(len));
    // A failed unpack leaves no message to free, only the allocator.
    cm_destroy_pb_unpakcing_allocator(&allocator);
    return -1;
  }
  // The reader needs both entries; an answer with fewer is refused rather than half read.
  if (pb->n_cmcinfo < CMA_CMC_NUM) {
    CM_LOG(CM_LOG_ERR, "Session ack carries %lu cmc entries, %u needed.", pb->n_cmcinfo, CMA_CMC_NUM);
    cm__agent__get__session__ack__free_unpacked(pb, &allocator);
    cm_destroy_pb_unpakcing_allocator(&allocator);
    return -1;
  }
  // Nothing in ack is written before this point, which is why the earlier failures leave it
  // untouched. Entries beyond CMA_CMC_NUM are ignored.
  ack->ret = pb->ret;
  ack->lsid = pb->lsid;
  ack->version = pb->version;
  ack->cm_agent_state = pb->cmagentstate;
  for (u32 i = 0; i < CMA_CMC_NUM; ++i) {
    const CMAGENTGETCMCINFO *in = pb->cmcinfo[i];
    cma_get_cmc_info_t &out = ack->cmc_info[i];
    out.cmSession = in->cmsession;
    out.cm_num = in->cmnum;
    if (in->n_serverip > CMA_CM_SERVER_MAX) {
      CM_LOG(CM_LOG_ERR, "The n_serverip number is more than max cm server number");
      // Skips only this entry's addresses: its server_ip and cur_server keep what the caller had
      // there, and the loop goes on to the next entry.
      continue;
    }
    // With n_serverip 4, slots 0 to 3 are written and 4 to 8 keep their previous content.
    for (size_t j = 0; j < in->n_serverip; ++j) fill_ip(&out.server_ip[j], in->serverip[j]);
    fill_ip(&out.cur_server, in->curserver);
  }
  // The message was built from this allocator, so it is released before the allocator is
  // destroyed. The texts were copied by fill_ip, so ack holds no pointer into it.
  cm__agent__get__session__ack__free_unpacked(pb, &allocator);
  cm_destroy_pb_unpakcing_allocator(&allocator);
  return 0;
}
