// Deployment request bodies.
#include "handlers/deploy_req_decode.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "config/agent_ip.h"
#include "handlers/osd_list_decode.h"
#include "utility/oru_log.h"

namespace {

// The memory comes zeroed, and the decoders below rely on that: a free function can run on a
// half-filled record, because members not reached yet are null and free ignores null. The text in
// what is just logged together with errno; the caller still has to test the result for null.
template <typename T>
T *new_record(const char *what) {
  auto *rec = static_cast<T *>(calloc(1, sizeof(T)));
  if (rec == nullptr) deploy_log_alloc_failure(errno, what);
  return rec;
}

// True when count bytes starting at pos lie inside the body. A negative pos is refused first, and
// the sum is made in 64 bits so that a large count cannot wrap round to a small number. Several
// memcpy calls below have no other bound, so this test has to come before them.
bool left_at_least(const norvane_agent_req_hdr *req, int pos, uint32_t count) {
  return pos >= 0 && static_cast<uint64_t>(pos) + count <= req->length;
}

// A list of 64-byte serial texts behind a host-order u16 byte length.
int analyze_esn_list(const norvane_agent_req_hdr *req, esn_list_t *list, int *pos) {
  uint16_t len = 0;
  if (analyze_uint16_t_v1(req, *pos, &len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_uint16_t_v1 failed ");
    return 1;
  }
  *pos += 2;
  list->param_len = len;
  // An empty list is valid: the call succeeds with para still null and pos just past the length
  // field, so readers must look at param_len or para before they index the list.
  if (len == 0) return 0;
  // The length counts bytes, not texts, so 128 means two serials, while 65 leaves a remainder and
  // is refused. The second half of the test keeps the memcpy below inside the body.
  if (len % 64 != 0 || !left_at_least(req, *pos, len)) {
    ORU_LOG(ORU_LOG_ERROR, "analyze_main_storage_cache_esn_v1 error");
    return 1;
  }
  auto *texts = static_cast<char(*)[64]>(calloc(1, len));
  if (texts == nullptr) {
    deploy_log_alloc_failure(errno, "malloc esn list failed");
    return 1;
  }
  memcpy(texts, req->value + *pos, len);
  // The sender may fill all 64 bytes without a terminator. Overwriting the last byte makes each
  // entry a C string, at the price of its 64th character: 64 letters come out as 63.
  for (unsigned i = 0; i < len / 64u; ++i) texts[i][63] = '\0';
  list->para = texts;
  *pos += len;
  return 0;
}

}  // namespace

// ---- Add ZooKeeper ----

int AnalyseAddZkReq(const norvane_agent_req_hdr *req, add_zk_req *rec, int pos) {
  // Reads two blocks that lie back to back, each a u16 byte length followed by its parameters. The
  // second position depends on the first length: with pos 94 and a first block of 58 bytes, the
  // second length is at 94 + 2 + 58 = 154. On failure nothing is freed here; a block already
  // stored in rec stays there for the caller's free_add_zk_req.
  if (analyze_uint16_t(req, pos, &rec->zk_parameter_len) != 0) return 1;
  ORU_LOG(ORU_LOG_DEBUG, "zk_parameter_len=%d", rec->zk_parameter_len);
  rec->zk_parameter = analyze_parameter(req, pos + 2, rec->zk_parameter_len);
  if (rec->zk_parameter == nullptr) return 1;
  pos += 2 + rec->zk_parameter_len;
  if (analyze_uint16_t(req, pos, &rec->global_parameter_len) != 0) return 1;
  ORU_LOG(ORU_LOG_DEBUG, "global_parameter_len=%d", rec->global_parameter_len);
  rec->global_parameter = analyze_parameter(req, pos + 2, rec->global_parameter_len);
  return rec->global_parameter == nullptr ? 1 : 0;
}

// The fixed part takes 70 bytes: zk_id at 0, zk_slot at 2, the disk serial at 4 and the list
// length at 68. The flag ok chains the steps, so the first failure skips the remaining ones and
// falls through to the single cleanup at the end, whatever had been allocated by then.
add_zk_req *analyze_add_zk_req(const norvane_agent_req_hdr *req) {
  if (req == nullptr) return nullptr;
  auto *rec = new_record<add_zk_req>("malloc add_zk_req failed");
  if (rec == nullptr) return nullptr;
  rec->type = req->type;
  rec->length = req->length;
  int pos = 0;
  bool ok = analyze_uint16_t(req, pos, &rec->zk_id) == 0;
  if (ok) {
    ORU_LOG(ORU_LOG_INFO, "zk_id=%d", rec->zk_id);
    ok = analyze_uint16_t(req, pos + 2, &rec->zk_slot) == 0;
  }
  if (ok) {
    ORU_LOG(ORU_LOG_INFO, "zk_slot=%d", rec->zk_slot);
    ok = analyze_string(req, rec->disk_sn, pos + 4, sizeof(rec->disk_sn)) == 0;
  }
  if (ok) {
    ORU_LOG(ORU_LOG_DEBUG, "disk_sn=%s", rec->disk_sn);
    ok = analyze_uint16_t(req, pos + 68, &rec->zk_info_len) == 0;
  }
  if (ok) {
    ORU_LOG(ORU_LOG_DEBUG, "zk_info_len=%d", rec->zk_info_len);
    // The limit is in bytes. With 24-byte server records, nine need 216 and pass, while ten need
    // 240 and are refused here, before the list is decoded.
    if (rec->zk_info_len > ADD_ZK_INFO_LEN_MAX) {
      ORU_LOG(ORU_LOG_ERROR, "zk info len(%u) too long!", static_cast<unsigned>(rec->zk_info_len));
      ok = false;
    }
  }
  if (ok) {
    rec->zk_info = analyze_zk_info(req, 70, rec->zk_info_len);
    ok = rec->zk_info != nullptr;
  }
  // The parameter blocks start right behind the server list, so this position is valid only after
  // zk_info_len has passed its bound and the list has been decoded. One server gives 70 + 24 = 94.
  if (ok && AnalyseAddZkReq(req, rec, 70 + rec->zk_info_len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyse add zk req failed!");
    ok = false;
  }
  if (!ok) {
    free_add_zk_req(rec);
    return nullptr;
  }
  return rec;
}

// Also serves as the failure path of the decoder, so it must cope with a record in which the later
// pointers are still null. The members go before the record, since their addresses are stored in
// it.
void free_add_zk_req(add_zk_req *rec) {
  if (rec == nullptr) return;
  free(rec->global_parameter);
  rec->global_parameter = nullptr;
  free(rec->zk_parameter);
  rec->zk_parameter = nullptr;
  free(rec->zk_info);
  rec->zk_info = nullptr;
  free(rec);
}

// ---- VBS at the MDC ----

namespace {

// client_type at 0 and vbs_num at 1; 0 or 1.
template <typename T>
int analyze_vbs_head(const norvane_agent_req_hdr *req, T *rec) {
  // Ties the literal offsets to the layout tables at compile time: vbs_num at 1 and a head of 3
  // bytes. The add and delete bodies must also share the same field table, because this one
  // template reads both with the add layout.
  static_assert(BodyFieldOffset(kAddVbsBody, 1, 0) == 1 && BodyLayoutSize(kAddVbsBody, 0) == 3 &&
                kDeleteVbsBody.fields == kAddVbsBody.fields);
  // Reads the body directly, so the caller must already have refused a null value and a zero
  // length. The byte is taken as signed: 0xFF becomes -1 and fails the check below.
  rec->client_type = static_cast<nrv_s8>(req->value[0]);
  ORU_LOG(ORU_LOG_DEBUG, "client_type=%d", rec->client_type);
  if (rec->client_type != 0 && rec->client_type != 1) {
    ORU_LOG(ORU_LOG_ERROR, "vbs client_type(%d) error!", rec->client_type);
    return 1;
  }
  if (analyze_uint16_t(req, BodyFieldOffset(kAddVbsBody, 1, 0), &rec->vbs_num) != 0) return 1;
  ORU_LOG(ORU_LOG_DEBUG, "vbs_num=%d", rec->vbs_num);
  // Accepts 1 to 10,240. Refusing 0 matters to the delete decoder too, which allocates an array of
  // this many ids.
  if (rec->vbs_num == 0 || rec->vbs_num > VBS_NUM_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "vbs num(%u) error!", static_cast<unsigned>(rec->vbs_num));
    return 1;
  }
  return 0;
}

}  // namespace

agt_add_vbs_to_mdc_req_t *analyze_add_vbs_to_mdc_req(const norvane_agent_req_hdr *req) {
  if (req == nullptr) return nullptr;
  auto *rec = new_record<agt_add_vbs_to_mdc_req_t>("malloc agt_add_vbs_to_mdc_req_t failed");
  if (rec == nullptr) return nullptr;
  rec->type = req->type;
  rec->length = req->length;
  if (req->length == 0 || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "add_vbs_info's length %d is less than nrv_s8", static_cast<int>(req->length));
    free_add_vbs_info(rec);
    return nullptr;
  }
  constexpr int kHead = BodyLayoutSize(kAddVbsBody, 0);
  // The order inside the condition matters: vbs_num is filled and bounded by the head before the
  // list decoder uses it, and a failed head skips the list altogether. Either failure leaves a
  // record that free_add_vbs_info can release.
  if (analyze_vbs_head(req, rec) != 0 || (rec->vbs_info = analyze_vbs_info(req, kHead, rec->vbs_num)) == nullptr) {
    free_add_vbs_info(rec);
    return nullptr;
  }
  return rec;
}

void free_add_vbs_info(agt_add_vbs_to_mdc_req_t *rec) {
  if (rec == nullptr) return;
  free(rec->vbs_info);
  rec->vbs_info = nullptr;
  free(rec);
}

agt_del_vbs_from_mdc_req_t *analyze_del_vbs_from_mdc_req(const norvane_agent_req_hdr *req) {
  if (req == nullptr) return nullptr;
  auto *rec = new_record<agt_del_vbs_from_mdc_req_t>("malloc agt_del_vbs_from_mdc_req_t failed");
  if (rec == nullptr) return nullptr;
  rec->type = req->type;
  rec->length = req->length;
  if (req->length == 0 || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "del_vbs_info's length is %d", static_cast<int>(req->length));
    free_del_vbs_info(rec);
    return nullptr;
  }
  if (analyze_vbs_head(req, rec) != 0) {
    free_del_vbs_info(rec);
    return nullptr;
  }
  constexpr uint32_t kHead = BodyLayoutSize(kDeleteVbsBody, 0);
  constexpr uint32_t kId = BodyRecordSize(kDeleteVbsBody, 0);
  static_assert(kId == sizeof(nrv_u32));
  // The count in the head must match the bytes that follow. Integer division lets up to three
  // surplus bytes through: for three ids, lengths 15 to 18 all give 3, while 14 gives 2 and 19
  // gives 4. The subtraction cannot wrap, because reading vbs_num has already required the 3 head
  // bytes.
  if ((req->length - kHead) / kId != rec->vbs_num) {
    ORU_LOG(ORU_LOG_ERROR, "del_vbs_info's length is %d, vbs_num is %d", static_cast<int>(req->length), rec->vbs_num);
    free_del_vbs_info(rec);
    return nullptr;
  }
  rec->vbs_id = static_cast<nrv_u32 *>(calloc(rec->vbs_num, sizeof(nrv_u32)));
  if (rec->vbs_id == nullptr) {
    deploy_log_alloc_failure(errno, "malloc del_vbs_info->vbs_id failed");
    free_del_vbs_info(rec);
    return nullptr;
  }
  // The ids start at offset 3, which is not aligned for a 32-bit read, so they are copied first
  // and converted from network order in the copy. The request body stays as it was received.
  memcpy(rec->vbs_id, req->value + kHead, rec->vbs_num * sizeof(nrv_u32));
  for (int i = 0; i < rec->vbs_num; ++i) {
    rec->vbs_id[i] = ntohl(rec->vbs_id[i]);
    ORU_LOG(ORU_LOG_DEBUG, "vbs_id[%d] is %d", i, static_cast<int>(rec->vbs_id[i]));
  }
  return rec;
}

void free_del_vbs_info(agt_del_vbs_from_mdc_req_t *rec) {
  if (rec == nullptr) return;
  free(rec->vbs_id);
  rec->vbs_id = nullptr;
  free(rec);
}

// ---- SSD cache change ----

agt_cache_req_t *analyze_change_cache_to_mdc(const norvane_agent_req_hdr *req) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "req ptr is NULL!");
    return nullptr;
  }
  auto *rec = new_record<agt_cache_req_t>("Failed to malloc cache!");
  if (rec == nullptr) return nullptr;
  // At least 8 bytes are needed for the reserved area copied next. The list length behind it is
  // bounded separately by analyze_uint32_t, so a 10-byte body passes here and is refused there.
  if (req->length <= 7 || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "req len(%u) error!", req->length);
    // Plain free is enough on the failure paths of this function, as cache_info is the one nested
    // allocation and it is still null on each of them.
    free(rec);
    return nullptr;
  }
  memcpy(rec->reserved, req->value, sizeof(rec->reserved));
  uint32_t len = 0;
  if (analyze_uint32_t(req, 8, &len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to analyze cache msg len!");
    free(rec);
    return nullptr;
  }
  // Compared before it is narrowed to the 16-bit count.
  uint32_t count = len / static_cast<uint32_t>(sizeof(agt_cache_info_t));
  // With 90-byte entries a length for 65,537 of them would narrow to a count of 1 and slip past a
  // 16-bit comparison. The limit itself, 49,152, fits the 16-bit field.
  if (count > CACHE_NUM_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "cache num %d is invalid", static_cast<int>(count));
    free(rec);
    return nullptr;
  }
  ORU_LOG(ORU_LOG_INFO, "cache->cache_num:%d", static_cast<int>(count));
  rec->cache_info = analyze_cache_info(req, 12, len);
  if (rec->cache_info == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "parser cache info fail");
    free(rec);
    return nullptr;
  }
  rec->cache_num = static_cast<nrv_u16>(count);
  return rec;
}

// ---- Add storage pool ----

int analyze_osd_info_for_add_storage_pool_v52(const norvane_agent_req_hdr *req, add_storage_pool_req_v52 *rec,
                                              int *pos) {
  // Takes ownership of rec on failure: it frees the whole record before returning 1, so the caller
  // must not touch or free rec again. The section is 8 reserved bytes, a u32 byte length and the
  // OSD list. pos moves past all of it on success and stays put on failure; a list of 1122 bytes
  // moves it by 12 + 1122 = 1134.
  if (!left_at_least(req, *pos, 8)) {
    free_add_storage_pool_v52(rec);
    return 1;
  }
  memcpy(rec->osd_reserved, req->value + *pos, sizeof(rec->osd_reserved));
  if (analyze_uint32_t(req, *pos + 8, &rec->osd_info_len) != 0) {
    free_add_storage_pool_v52(rec);
    return 1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "osd_info_len=%d", static_cast<int>(rec->osd_info_len));
  rec->osd_info = analyze_osd_info_v52(req, *pos + 12, rec->osd_info_len);
  if (rec->osd_info == nullptr) {
    free_add_storage_pool_v52(rec);
    return 1;
  }
  *pos += 12 + static_cast<int>(rec->osd_info_len);
  return 0;
}

int analyze_cache_info_for_add_storage_pool_v52(const norvane_agent_req_hdr *req, add_storage_pool_req_v52 *rec,
                                                int *pos) {
  // Same section shape and same ownership rule as the OSD step: a return of 1 means that rec, with
  // the OSD list already in it, is gone.
  if (!left_at_least(req, *pos, 8)) {
    free_add_storage_pool_v52(rec);
    return 1;
  }
  memcpy(rec->cache_reserved, req->value + *pos, sizeof(rec->cache_reserved));
  if (analyze_uint32_t(req, *pos + 8, &rec->cache_info_len) != 0) {
    free_add_storage_pool_v52(rec);
    return 1;
  }
  if (rec->cache_info_len >= POOL_CACHE_INFO_LEN_LIMIT) {
    ORU_LOG(ORU_LOG_ERROR, "cache info len(%u) too long!", rec->cache_info_len);
    free_add_storage_pool_v52(rec);
    return 1;
  }
  rec->cache_info = analyze_cache_info(req, *pos + 12, rec->cache_info_len);
  // Null is an error only when bytes were announced. A pool without cache entries sends length 0
  // and goes on with cache_info null, unlike the cache change request, where an empty list is
  // refused.
  if (rec->cache_info == nullptr && rec->cache_info_len > 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze cache info from add storage pool request failed, len: %u", rec->cache_info_len);
    free_add_storage_pool_v52(rec);
    return 1;
  }
  *pos += 12 + static_cast<int>(rec->cache_info_len);
  return 0;
}

namespace {

// The optional fields after pool_id, in order. 0 when all were read; 1 when the body ended before
// one of them (the record keeps what was read).
int analyze_pool_req_sub_func(const norvane_agent_req_hdr *req, add_storage_pool_req_v52 *rec, int *pos) {
  // pos moves past internal_pool_id on its own, then past the other seven fields together, 4 + 2 +
  // 2 + 2 + 1 + 1 + 2 = 14 bytes, once all of them were read. A body that ends after belong_sp_id
  // therefore keeps version and belong_sp_id and leaves the later fields at zero.
  if (analyze_uint32_t(req, *pos, &rec->internal_pool_id) != 0) {
    ORU_LOG(ORU_LOG_INFO, "no have internal_pool_id id");
    return 1;
  }
  *pos += 4;
  bool ok = analyze_uint32_t(req, *pos, &rec->version) == 0;
  if (ok) ok = analyze_uint16_t(req, *pos + 4, &rec->belong_sp_id) == 0;
  if (ok) ok = analyze_uint16_t(req, *pos + 6, &rec->belong_main_dp_id) == 0;
  if (ok) ok = analyze_uint16_t(req, *pos + 8, &rec->belong_scm_dp_id) == 0;
  if (ok) ok = analyze_uint8_t(req, *pos + 10, &rec->current_dp_role) == 0;
  if (ok) ok = analyze_uint8_t(req, *pos + 11, &rec->current_dp_disk_type) == 0;
  if (ok) ok = analyze_uint16_t(req, *pos + 12, &rec->current_dp_id) == 0;
  if (!ok) {
    ORU_LOG(ORU_LOG_INFO, "no have version id");
    return 1;
  }
  *pos += 14;
  ORU_LOG(ORU_LOG_INFO, "value %d %d %d %d %d %d", rec->belong_sp_id, rec->belong_main_dp_id, rec->belong_scm_dp_id,
          rec->current_dp_role, rec->current_dp_disk_type, rec->current_dp_id);
  return 0;
}

}  // namespace

add_storage_pool_req_v52 *analyze_param_info_for_add_storage_pool_v52(const norvane_agent_req_hdr *req,
                                                                      add_storage_pool_req_v52 *rec, int *pos) {
  // Gives back rec or null, and null means that rec has been freed. The body may end at pool_id or
  // within the optional fields and still be accepted, but the 8 reserved bytes must be there, and
  // once the optional fields are complete the parameter length is required.
  if (!left_at_least(req, *pos, 8)) {
    free_add_storage_pool_v52(rec);
    return nullptr;
  }
  memcpy(rec->param_reserved, req->value + *pos, sizeof(rec->param_reserved));
  *pos += 8;
  if (analyze_uint16_t(req, *pos, &rec->pool_id) != 0) {
    ORU_LOG(ORU_LOG_INFO, "no have pool id");
    return rec;
  }
  ORU_LOG(ORU_LOG_INFO, "poolid=%hu", rec->pool_id);
  *pos += 2;
  if (analyze_pool_req_sub_func(req, rec, pos) != 0) return rec;
  if (analyze_uint32_t(req, *pos, &rec->param_len) != 0) {
    free_add_storage_pool_v52(rec);
    return nullptr;
  }
  if (rec->param_len == 0) {
    ORU_LOG(ORU_LOG_INFO, "no have params");
    return rec;
  }
  if (rec->param_len > POOL_PARAM_LEN_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "pool parameter len(%u) too long!", rec->param_len);
    free_add_storage_pool_v52(rec);
    return nullptr;
  }
  rec->params = analyze_parameter(req, *pos + 4, rec->param_len);
  // A block that does not decode is not fatal: the record is returned with params null while
  // param_len keeps the announced value. Readers must therefore test params and not the length.
  if (rec->params == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "no have params");
    return rec;
  }
  *pos += 4 + static_cast<int>(rec->param_len);
  return rec;
}

add_storage_pool_req_v52 *analyze_add_storage_pool_req_v52(const norvane_agent_req_hdr *req) {
  if (req == nullptr || req->value == nullptr) return nullptr;
  if (req->length <= 7) {
    ORU_LOG(ORU_LOG_ERROR, "input lenth invalid p_req->length=%d", static_cast<int>(req->length));
    return nullptr;
  }
  auto *rec = static_cast<add_storage_pool_req_v52 *>(ORU_ZMALLOC(sizeof(add_storage_pool_req_v52)));
  if (rec == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "allocate memory for add storage poll request failed");
    return nullptr;
  }
  rec->type = req->type;
  rec->length = req->length;
  int pos = 0;
  // The three steps share pos and must run in body order, since each starts where the one before
  // stopped. They free rec themselves when they fail, so freeing it here as well would be a double
  // free. With one 1122-byte OSD record and no cache, the cache section starts at 1134, the
  // parameter section at 1146 and pool_id at 1154.
  if (analyze_osd_info_for_add_storage_pool_v52(req, rec, &pos) != 0) return nullptr;
  if (analyze_cache_info_for_add_storage_pool_v52(req, rec, &pos) != 0) return nullptr;
  return analyze_param_info_for_add_storage_pool_v52(req, rec, &pos);
}

void free_add_storage_pool_v52(add_storage_pool_req_v52 *rec) {
  if (rec == nullptr) return;
  free(rec->osd_info);
  rec->osd_info = nullptr;
  free(rec->cache_info);
  rec->cache_info = nullptr;
  free(rec->params);
  rec->params = nullptr;
  free(rec);
}

// ---- Disk expansion ----

int analyze_add_osd_for_osd_info_v52(const norvane_agent_req_hdr *req, uint32_t *len, osd_info_v52 **list, int *pos,
                                     int is_opposite) {
  (void)is_opposite;
  // Reports failure without freeing anything, because it sees just the length and list pointers
  // and not the record that owns them. An announced length of 0 is refused, so an expansion must
  // name at least one OSD.
  if (analyze_uint32_t(req, *pos, len) != 0) return 1;
  ORU_LOG(ORU_LOG_DEBUG, "osd_info_len=%d", static_cast<int>(*len));
  if (*len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "osd info len is 0!");
    return 1;
  }
  *pos += 4;
  ORU_LOG(ORU_LOG_INFO, "startcp_pos=%u", static_cast<unsigned>(*pos));
  *list = analyze_osd_info_v52(req, *pos, *len);
  if (*list == nullptr) return 1;
  *pos += static_cast<int>(*len);
  return 0;
}

int analyze_all_storage_cache_parameter(const norvane_agent_req_hdr *req, add_osd_req_v52 *rec, int *pos) {
  if (req == nullptr || rec == nullptr || pos == nullptr) return 1;
  // The cache list has no position of its own: it starts where the first call left pos, even when
  // the main-storage list was empty. If the second list fails, the first stays in rec for the
  // caller to release.
  if (analyze_esn_list(req, &rec->main_storage_esn, pos) != 0) return 1;
  return analyze_esn_list(req, &rec->cache_esn, pos);
}

int analyze_add_osd_for_all_osd_info_v52(const norvane_agent_req_hdr *req, add_osd_req_v52 *rec, int *pos) {
  // This is the level that owns the cleanup. The two calls in the condition leave rec alone on
  // failure, and this function then frees it, so its own caller gets 1 and a dead pointer.
  if (analyze_add_osd_for_osd_info_v52(req, &rec->osd_info_len, &rec->osd_info, pos, 0) != 0 ||
      analyze_all_storage_cache_parameter(req, rec, pos) != 0) {
    free_add_osd_req_v52(rec);
    return 1;
  }
  return 0;
}

add_osd_req_v52 *analyze_add_osd_req_v52(const norvane_agent_req_hdr *req, const char *type) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "p_req");
    return nullptr;
  }
  if (type == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "value");
    return nullptr;
  }
  auto *rec = new_record<add_osd_req_v52>("malloc add_osd_req failed");
  if (rec == nullptr) return nullptr;
  ORU_LOG(ORU_LOG_INFO, "disk expansion analyze_add_osd_req type(%s) p_req length(%u)", type, req->length);
  rec->type = req->type;
  rec->length = req->length;
  // These reads happen before any step that frees rec, so this failure has to release it here,
  // whereas the one below must not.
  if (analyze_uint16_t(req, 0, &rec->poolId) != 0 || analyze_uint8_t(req, 2, &rec->own_side) != 0) {
    free_add_osd_req_v52(rec);
    return nullptr;
  }
  int pos = 3;
  ORU_LOG(ORU_LOG_INFO, "startcp_pos=%u", static_cast<unsigned>(pos));
  if (analyze_add_osd_for_all_osd_info_v52(req, rec, &pos) != 0) return nullptr;
  return rec;
}

// Covers more members than the expansion decoder fills: mdc_info, the three parameter blocks and
// pg_info stay null there and cost nothing to free. The serial lists are embedded structs, so just
// their para arrays are released.
void free_add_osd_req_v52(add_osd_req_v52 *rec) {
  if (rec == nullptr) return;
  free(rec->mdc_info);
  rec->mdc_info = nullptr;
  free(rec->osd_info);
  rec->osd_info = nullptr;
  free(rec->global_parameter);
  rec->global_parameter = nullptr;
  free(rec->pool_parameter);
  rec->pool_parameter = nullptr;
  free(rec->osd_parameter);
  rec->osd_parameter = nullptr;
  free(rec->main_storage_esn.para);
  rec->main_storage_esn.para = nullptr;
  free(rec->cache_esn.para);
  rec->cache_esn.para = nullptr;
  free(rec->pg_info);
  rec->pg_info = nullptr;
  free(rec);
}

// ---- SSD repair (host byte order) ----

repair_ssd_req *analyze_repair_ssd_req(const norvane_agent_req_hdr *req) {
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", "p_req");
    return nullptr;
  }
  auto *rec = new_record<repair_ssd_req>("malloc repair_ssd_req failed");
  if (rec == nullptr) return nullptr;
  bool ok = analyze_uint16_t_v1(req, 0, &rec->poolId) == 0 && analyze_uint8_t(req, 2, &rec->own_side) == 0 &&
            analyze_uint32_t_v1(req, 3, &rec->osd_info_len) == 0;
  if (ok) {
    ORU_LOG(ORU_LOG_DEBUG, "osd_info_len=%d", static_cast<int>(rec->osd_info_len));
    const int size = get_osd_info_struct_len(req->version);
    // The zero test comes first, then the length is turned into a record count whose width depends
    // on the request version. Bounding the count also bounds the length, which is later cast to
    // int and added to an offset: 0x7FFFFFFF would overflow there but is refused here.
    if (rec->osd_info_len == 0 || rec->osd_info_len / static_cast<uint32_t>(size) > OSD_LIST_MAX_RECORDS) {
      ORU_LOG(ORU_LOG_ERROR, "osd info len(%u) error!", rec->osd_info_len);
      ok = false;
    } else {
      rec->osd_info = analyze_osd_info_v52_comm(req, 7, rec->osd_info_len, size);
      ok = rec->osd_info != nullptr;
    }
  }
  // Only a length that passed its bound places the SSD part (a refused one may not even fit an int).
  const int pos = ok ? 7 + static_cast<int>(rec->osd_info_len) + 4 : 0;
  // Four bytes between the OSD list and this length are skipped unread. With one 160-byte OSD
  // record the length is at 7 + 160 + 4 = 171 and the serial pairs start at 175.
  if (ok) ok = analyze_uint32_t_v1(req, pos, &rec->ssd_info_len) == 0;
  // Pairs take 128 bytes, so 64 of them (8,192 bytes) pass and 65 (8,320 bytes) exceed the limit
  // by one byte.
  if (ok && rec->ssd_info_len > REPAIR_SSD_INFO_LEN_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "ssd info len(%u) error!", rec->ssd_info_len);
    ok = false;
  }
  if (ok) {
    rec->esn_info = analyze_ssd_esn_v1(req, pos + 4, rec->ssd_info_len);
    ok = rec->esn_info != nullptr;
  }
  if (!ok) {
    free_repair_ssd_req(rec);
    return nullptr;
  }
  return rec;
}

void free_repair_ssd_req(repair_ssd_req *rec) {
  if (rec == nullptr) return;
  free(rec->osd_info);
  rec->osd_info = nullptr;
  free(rec->esn_info);
  rec->esn_info = nullptr;
  free(rec);
}
