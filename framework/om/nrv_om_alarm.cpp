// The alarm unit: pending alarms filed by identity, the periodic hand-over to the sink and the
// answer to debug sub-command 1.
#include "om/nrv_om_alarm.h"

#include <errno.h>
#include <string.h>

#include <atomic>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_node.h"
#include "core/nrv_timer.h"
#include "mem/nrv_mem_adapter.h"
#include "mem/nrv_mem_module.h"
#include "nrv_message_local.h"
#include "nrv_message_net.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_assert.h"
#include "om/nrv_om_debug.h"
#include "utility/oru_list.h"

namespace nrv_frm {

nrv_om_m_alarm_t g_om_fml_alarms_single = {0, 0, 0, {&g_om_fml_alarms_single.nrv_alarm_msg, &g_om_fml_alarms_single.nrv_alarm_msg},
                                           nullptr, PTHREAD_MUTEX_INITIALIZER};

namespace {

// The unit's own sink: it accepts the record; the scan's log line is all that remains of it.
nrv_int OM_SendAlarm(FML_ALARM_STRU *) { return 0; }

std::atomic<nrv_om_alarm_sink_t> g_alarm_sink{OM_SendAlarm};

void fml_lock(nrv_om_m_alarm_t *st) {
  const int rc = pthread_mutex_lock(&st->nrv_fml_lock);
  NRV_ASSERT_INNER(rc == 0 || rc == EDEADLK);
}

void fml_unlock(nrv_om_m_alarm_t *st) {
  const int rc = pthread_mutex_unlock(&st->nrv_fml_lock);
  NRV_ASSERT_INNER(rc == 0 || rc == EPERM);
}

nrv_u32 bucket_of(nrv_s32 h) {
  const nrv_u32 a = h == INT32_MIN ? 0u : static_cast<nrv_u32>(h < 0 ? -h : h) & 0x7FFFFFFFu;
  return a % NRV_ALARM_MAP_CAPACITY;
}

// A search key from the identity arguments; false (logged) when a name does not fit.
void search_key(nrv_alarm_map_key_t *k, nrv_int internal_id, nrv_int alarm_type, nrv_int alarm_level,
                const alarm_loc_info_t *loc, bool with_esn) {
  memset(k, 0, sizeof(*k));
  k->internal_id = internal_id;
  k->alarm_type = alarm_type;
  k->alarm_level = alarm_level;
  alarm_loc_info_t &d = k->location_info;
  d.server_ip = loc->server_ip;
  d.cluster_id = loc->cluster_id;
  d.vbs_id = loc->vbs_id;
  d.vfs_id = loc->vfs_id;
  d.pool_id = loc->pool_id;
  d.kvs_id = loc->kvs_id;
  d.slot_id = loc->slot_id;
  d.nvdimm_part_id = loc->nvdimm_part_id;
  memcpy(d.osd_id, loc->osd_id, sizeof(d.osd_id));
  memcpy(d.locate_vol_name, loc->locate_vol_name, 95);
  memcpy(d.remote_vol_name, loc->remote_vol_name, 95);
  if (with_esn) memcpy(d.esn, loc->esn, 63);
}

// Unlinks the chain's first entry equal to key from its bucket.
nrv_alarm_map_entry_t *unlink_equal(nrv_alarm_map_t *map, nrv_alarm_map_key_t *key, nrv_s32 h) {
  nrv_alarm_map_entry_t **link = &map->table[bucket_of(h)];
  for (nrv_alarm_map_entry_t *e = *link; e != nullptr; link = &e->next, e = e->next) {
    if (e->hash == h && map->equalf(e->key, key)) {
      *link = e->next;
      e->next = nullptr;
      --map->size;
      return e;
    }
  }
  return nullptr;
}

void free_entry(nrv_alarm_map_entry_t *e) {
  free_entry_key(e->key);
  e->key = nullptr;
  __nrv_mem_free(e, __func__, __LINE__);
}

nrv_alarm_map_entry_t *entry_of(list_head_t *node) {
  return reinterpret_cast<nrv_alarm_map_entry_t *>(reinterpret_cast<char *>(node) -
                                                   offsetof(nrv_alarm_map_entry_t, value.list_node));
}

void drain_on_exit() {
  g_om_fml_alarms_single.nrv_fml_exit_flag = 1;
  om_fml_scan_alarm_msg(&g_om_fml_alarms_single);
}

nrv_u32 pending_count() { return g_om_fml_alarms_single.nrv_fml_node_num; }

}  // namespace

void om_fml_set_sink(nrv_om_alarm_sink_t sink) { g_alarm_sink.store(sink != nullptr ? sink : OM_SendAlarm); }

nrv_s32 om_fml_alarm_hash(nrv_alarm_map_key_t *key) {
  if (key == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "key is null");
    NRV_ASSERT_INNER(key != nullptr);
    return 0;
  }
  const alarm_loc_info_t &l = key->location_info;
  nrv_u32 h = (static_cast<nrv_u32>(l.slot_id) << 16) | ((static_cast<nrv_u32>(key->internal_id - 1000) & 0xFF) << 8) |
              ((static_cast<nrv_u32>(key->alarm_type) & 3) << 6) | ((static_cast<nrv_u32>(key->alarm_level) & 7) << 7) |
              (static_cast<nrv_u32>(l.cluster_id) & 7);
  h ^= l.server_ip;
  h ^= l.vbs_id;
  h ^= l.vfs_id;
  h ^= l.nvdimm_part_id;
  h ^= l.pool_id;
  h ^= l.kvs_id;
  for (nrv_u32 osd : l.osd_id) {
    if (osd == 0xFFFFFFFFu) break;
    h ^= osd;
  }
  for (const nrv_u8 *name : {l.locate_vol_name, l.remote_vol_name}) {
    for (size_t i = 0; i < NRV_ALARM_VOL_NAME_LEN && name[i] != 0; ++i) h ^= name[i];
  }
  return static_cast<nrv_s32>(h);
}

bool om_fml_alarm_hash_key_equal(nrv_alarm_map_key_t *k1, nrv_alarm_map_key_t *k2) {
  if (k1 == nullptr || k2 == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "k1 or k2 is null");
    NRV_ASSERT_INNER(k1 != nullptr && k2 != nullptr);
    return false;
  }
  const alarm_loc_info_t &a = k1->location_info, &b = k2->location_info;
  return k1->internal_id == k2->internal_id && k1->alarm_type == k2->alarm_type &&
         k1->alarm_level == k2->alarm_level && a.cluster_id == b.cluster_id && a.vbs_id == b.vbs_id &&
         a.vfs_id == b.vfs_id && a.pool_id == b.pool_id && a.kvs_id == b.kvs_id && a.slot_id == b.slot_id &&
         a.server_ip == b.server_ip && a.nvdimm_part_id == b.nvdimm_part_id &&
         memcmp(a.osd_id, b.osd_id, sizeof(a.osd_id)) == 0 &&
         strncmp(reinterpret_cast<const char *>(a.locate_vol_name), reinterpret_cast<const char *>(b.locate_vol_name),
                 NRV_ALARM_VOL_NAME_LEN) == 0 &&
         strncmp(reinterpret_cast<const char *>(a.remote_vol_name), reinterpret_cast<const char *>(b.remote_vol_name),
                 NRV_ALARM_VOL_NAME_LEN) == 0;
}

nrv_alarm_map_entry_t *om_fml_alarm_map_get(nrv_alarm_map_t *alarm_map, nrv_int internal_id, nrv_int alarm_type,
                                            nrv_int alarm_level, alarm_loc_info_t *loc_info) {
  if (alarm_map == nullptr || loc_info == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para alarm_map(%p), loc_info(%p).", static_cast<void *>(alarm_map),
                static_cast<void *>(loc_info));
    return nullptr;
  }
  nrv_alarm_map_key_t k;
  search_key(&k, internal_id, alarm_type, alarm_level, loc_info, true);
  const nrv_s32 h = alarm_map->hashf(&k);
  for (nrv_alarm_map_entry_t *e = alarm_map->table[bucket_of(h)]; e != nullptr; e = e->next) {
    if (e->hash == h && alarm_map->equalf(e->key, &k)) return e;
  }
  return nullptr;
}

nrv_alarm_map_entry_t *om_fml_alarm_map_del(nrv_alarm_map_t *alarm_map, nrv_int internal_id, nrv_int alarm_type,
                                            nrv_int alarm_level, alarm_loc_info_t *loc_info) {
  if (alarm_map == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para alarm_map = NULL.");
    return nullptr;
  }
  if (loc_info == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para loc_info = NULL.");
    return nullptr;
  }
  nrv_alarm_map_key_t k;
  search_key(&k, internal_id, alarm_type, alarm_level, loc_info, false);
  return unlink_equal(alarm_map, &k, alarm_map->hashf(&k));
}

nrv_alarm_map_entry_t *om_fml_alarm_map_add(nrv_alarm_map_t *alarm_map, nrv_alarm_info_t *alarm_info,
                                            list_head_t **list_node) {
  auto *e = static_cast<nrv_alarm_map_entry_t *>(
      __nrv_mem_alloc(NRV_MID_OM, sizeof(nrv_alarm_map_entry_t), 1, __func__, __LINE__));
  if (e == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to alloc memory.");
    return nullptr;
  }
  memset(e, 0, sizeof(*e));
  if (!om_fml_alarm_key_value_copy(alarm_info, e)) {
    __nrv_mem_free(e, __func__, __LINE__);
    return nullptr;
  }
  *list_node = &e->value.list_node;
  const nrv_s32 h = alarm_map->hashf(e->key);
  nrv_alarm_map_entry_t *replaced = unlink_equal(alarm_map, e->key, h);
  e->hash = h;
  nrv_alarm_map_entry_t **head = &alarm_map->table[bucket_of(h)];
  e->next = *head;
  *head = e;
  ++alarm_map->size;
  return replaced;
}

nrv_int om_fml_init(void) {
  nrv_om_m_alarm_t &st = g_om_fml_alarms_single;
  st.nrv_fml_exit_flag = 0;
  st.nrv_fml_node_num = 0;
  st.nrv_fml_trace_level = 5;
  const int rc = pthread_mutex_init(&st.nrv_fml_lock, nullptr);
  NRV_ASSERT_INNER(rc == 0 || rc == EBUSY);
  list_init_head(&st.nrv_alarm_msg);
  const nrv_u32 bytes = sizeof(nrv_alarm_map_t) + NRV_ALARM_MAP_CAPACITY * sizeof(nrv_alarm_map_entry_t *);
  void *block = __nrv_mem_get_heap(0, NRV_MID_OM, bytes, __func__, __LINE__);
  if (block == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "allocate memory for map failed");
    return -1;
  }
  memset(block, 0, bytes);
  auto *map = static_cast<nrv_alarm_map_t *>(block);
  map->table = reinterpret_cast<nrv_alarm_map_entry_t **>(map + 1);
  map->capacity = NRV_ALARM_MAP_CAPACITY;
  map->factor = 0.75f;
  map->size = 0;
  map->threshold = 8100;
  map->hashf = om_fml_alarm_hash;
  map->equalf = om_fml_alarm_hash_key_equal;
  map->freef = nullptr;
  st.nrv_alarm_map = map;
  const nrv_alarm_drain_hook_t drain = {pending_count, drain_on_exit};
  nrv_frm_set_alarm_drain_hook(&drain);
  nrv_u32 timer_id = 0;
  if (nrv_timer_create(NRV_MID_OM, {om_fml_scan_alarm_msg, &st}, NRV_ALARM_SCAN_PERIOD_MS, 0, &timer_id) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Fail to create timer.");
    return -1;
  }
  return 0;
}

nrv_int nrv_om_send_alarm(nrv_alarm_info_t *alarm_info) {
  if (alarm_info == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para alarm_info = NULL.");
    return -1;
  }
  if (strnlen(alarm_info->additional_info, NRV_ALARM_ADDITION_INFO_LEN) >= NRV_ALARM_ADDITION_INFO_LEN) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para alarm_info->additional_info's str_len >= NRV_ALARM_ADDITION_INFO_LEN.");
    return -1;
  }
  nrv_om_m_alarm_t &st = g_om_fml_alarms_single;
  if (st.nrv_fml_node_num == NRV_ALARM_MAP_CAPACITY) return 3;
  nrv_alarm_info_t norm;
  if (om_fml_refillin_alarm_info(&norm, alarm_info) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para alarm_info->location_info wrong.");
    return 1;
  }
  if (st.nrv_alarm_map == nullptr) {
    nrv_alarm_map_entry_t e = {};
    const nrv_s32 ret = om_fml_alarm_entry_fill(&norm, &e);
    if (ret != 0) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "Failed to fill alarm entry. ret:%d", ret);
      free_entry_key(e.key);
      return ret;
    }
    FML_ALARM_STRU record;
    om_fml_construct_alarm(&e, &record);
    const nrv_int sent = g_alarm_sink.load()(&record);
    free_entry_key(e.key);
    if (sent != 0) NRV_FRM_LOG(NRV_FRM_ERROR, "Failed to send alarm. ret:%d", sent);
    return sent;
  }
  fml_lock(&st);
  alarm_loc_info_t *loc = &norm.location_info;
  if (om_fml_alarm_map_get(st.nrv_alarm_map, norm.internal_id, norm.alarm_type, norm.alarm_level, loc) != nullptr) {
    fml_unlock(&st);
    return 2;
  }
  list_head_t *node = nullptr;
  (void)om_fml_alarm_map_add(st.nrv_alarm_map, &norm, &node);
  if (node == nullptr) {
    fml_unlock(&st);
    return -1;
  }
  list_add_tail(node, &st.nrv_alarm_msg);
  st.nrv_fml_node_num = st.nrv_fml_node_num + 1;
  fml_unlock(&st);
  char ip[16] = "";
  const nrv_int ret = nrv_tcp_inet_ntop(alarm_info->location_info.server_ip, ip);
  const alarm_loc_info_t &l = alarm_info->location_info;
  NRV_FRM_LOG(NRV_FRM_INFO, "ret is %d.", ret);
  NRV_FRM_LOG(NRV_FRM_INFO,
              "\nlist_add_tail() internal_id=%u, alarm_type=%u, alarm_level=%u, cluster_id=%u, vbs_id=%u, server_ip=%s, "
              "slot_id=%u, esn=%s, add_info_str=%s, nvdimm_part_id=%u, vfs_id=%u,pool_id=%u, kvs_id=%u, az_id=%u",
              alarm_info->internal_id, alarm_info->alarm_type, alarm_info->alarm_level, l.cluster_id, l.vbs_id, ip,
              l.slot_id, std::string(l.esn, strnlen(l.esn, sizeof(l.esn))).c_str(), alarm_info->additional_info,
              l.nvdimm_part_id, l.vfs_id, l.pool_id, l.kvs_id, l.az_id);
  return 0;
}

void om_fml_scan_alarm_msg(void *data) {
  if (data == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para data = NULL.");
    return;
  }
  auto *st = static_cast<nrv_om_m_alarm_t *>(data);
  fml_lock(st);
  nrv_u32 count = 0;
  while (!list_is_empty(&st->nrv_alarm_msg)) {
    list_head_t *node = list_del_first_node(&st->nrv_alarm_msg);
    nrv_alarm_map_entry_t *e = entry_of(node);
    FML_ALARM_STRU record;
    om_fml_construct_alarm(e, &record);
    const nrv_int ret = g_alarm_sink.load()(&record);
    NRV_FRM_LOG(NRV_FRM_ERROR,
                "\nOM_SendAlarm(exit_flag=%u, ret=0x%x) internal_id=%u, alarm_type=%u, alarm_level=%u, "
                "alarm_cause=%u, dt_time=%u\nmoc_str=%s, res_str=%s, loc_str=%s, additional_str=%s",
                st->nrv_fml_exit_flag, ret, static_cast<nrv_u32>(record.i_internal_id), record.i_alarm_type,
                record.i_alarm_level, record.i_alarm_cause, record.i_dt_time, record.sv_moc, record.sv_resourceID,
                record.sv_location_info, record.sv_additional_info);
    if (ret == 0) {
      nrv_alarm_map_key_t *k = e->key;
      nrv_alarm_map_entry_t *removed =
          om_fml_alarm_map_del(st->nrv_alarm_map, k->internal_id, k->alarm_type, k->alarm_level, &k->location_info);
      if (removed == nullptr) fml_unlock(st);
      NRV_ASSERT_INNER(removed != nullptr);
      NRV_ASSERT_INNER(removed == e);
      free_entry(e);
      st->nrv_fml_node_num = st->nrv_fml_node_num - 1;
    } else if (st->nrv_fml_exit_flag == 0) {
      list_add_first(node, &st->nrv_alarm_msg);
      break;
    }
    ++count;
    if (st->nrv_fml_exit_flag == 0 && count == NRV_ALARM_SCAN_BATCH) {
      NRV_FRM_LOG_PLAIN(NRV_FRM_WARN, "om_fml_scan_alarm_msg() while_loop break for reach 20 times");
      break;
    }
  }
  fml_unlock(st);
}

nrv_int om_fml_send_msg(nrv_message_block_t *msg, nrv_u8 net_host_mid) {
  if (msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para msg = NULL.");
    return -1;
  }
  if (msg->head.src_nid == msg->head.dst_nid) return nrv_message_send(msg);
  return nrv_message_net_send(net_host_mid, msg);
}

void om_fml_query_info_ack(nrv_message_block_t *frm_msg, nrv_u8 net_point, nrv_u8 net_host_mid) {
  if (frm_msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg = NULL.");
    return;
  }
  nrv_message_block_t *ack = nrv_om_debug_ack_alloc(frm_msg, net_point);
  if (ack == nullptr) return;
  auto *body = static_cast<nrv_om_fml_debug_query_t *>(nrv_om_debug_body_alloc(sizeof(nrv_om_fml_debug_query_t)));
  if (body == nullptr) {
    __nrv_message_free_func(ack, __func__, __LINE__);
    return;
  }
  const nrv_om_m_alarm_t &st = g_om_fml_alarms_single;
  body->nrv_fml_trace_level = st.nrv_fml_trace_level;
  body->nrv_fml_exit_flag = st.nrv_fml_exit_flag;
  body->nrv_fml_node_num = st.nrv_fml_node_num;
  ack->head.seg_num = 1;
  ack->seg_buf[0] = reinterpret_cast<char *>(body);
  ack->head.seg_desc[0].type = 1;
  ack->head.seg_desc[0].length = sizeof(*body);
  (void)om_fml_send_msg(ack, net_host_mid);
  __nrv_message_free_func(ack, __func__, __LINE__);
}

void om_fml_reset(void) {
  nrv_om_m_alarm_t &st = g_om_fml_alarms_single;
  fml_lock(&st);
  while (!list_is_empty(&st.nrv_alarm_msg)) free_entry(entry_of(list_del_first_node(&st.nrv_alarm_msg)));
  if (st.nrv_alarm_map != nullptr) __nrv_mem_free(st.nrv_alarm_map, __func__, __LINE__);
  st.nrv_alarm_map = nullptr;
  st.nrv_fml_node_num = 0;
  st.nrv_fml_exit_flag = 0;
  st.nrv_fml_trace_level = 0;
  fml_unlock(&st);
  nrv_frm_set_alarm_drain_hook(nullptr);
}

}  // namespace nrv_frm
