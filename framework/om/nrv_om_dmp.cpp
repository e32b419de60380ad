#include "om/nrv_om_dmp.h"

#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "attrib/nrv_attrib.h"
#include "attrib/nrv_attrib_store.h"
#include "core/nrv_module.h"
#include "core/nrv_node.h"
#include "nrv_message_local.h"
#include "nrv_message_net.h"
#include "om/nrv_frm_log.h"
#include "om/nrv_om_debug.h"
#include "om/nrv_om_loop.h"

namespace nrv_frm {

namespace {

const char *const dynamic_para_but_catnotmod_dynamic[] = {
    "p_cache_dif_type",       "p_cache_atomic_crc_switch", "p_mainstorage_dif_type", "p_mainstorage_atomic_crc_switch",
    "p_dif_verify_interval", "p_dif_crc_error_threshold", nullptr};

struct ack_route {
  nrv_u8 node_type;
  nrv_u8 net_point;
  nrv_u8 net_host_mid;
  nrv_u8 hb_mid;
};
constexpr ack_route kAckRoutes[] = {
    {0, 7, 5, 201}, {1, 12, 3, 6}, {2, 8, 4, 20}, {3, 0, 25, 26}, {14, 38, 63, 62},
};

// A request kept for its outstanding callbacks: the pairs still waiting (bit i: pair i), and whether
// it was answered already. Only pairs this process set waiting count: a record may arrive with pairs
// that claim to wait.
struct pending_req {
  nrv_message_block_t *msg;
  nrv_u32 waiting;
  bool answered;
};
std::mutex g_dmp_mu;
std::vector<pending_req> g_dmp_pending;

// A field's text up to its NUL or its end.
std::string field(const char *f, size_t n) { return std::string(f, strnlen(f, n)); }

bool not_changed_at_run_time(const std::string &name) {
  for (const char *const *p = dynamic_para_but_catnotmod_dynamic; *p != nullptr; ++p) {
    if (strncmp(*p, name.c_str(), 48) == 0) return true;
  }
  return false;
}

// The pairs that one run of the change set waiting.
thread_local nrv_u32 t_waiting = 0;

// The record of a request still waiting, found by the address a callback names; null when none.
pending_req *find_pending(nrv_u64 addr) {
  for (pending_req &p : g_dmp_pending) {
    if (reinterpret_cast<uintptr_t>(p.msg) == addr) return &p;
  }
  return nullptr;
}

void forget_pending(nrv_message_block_t *msg) {
  for (auto it = g_dmp_pending.begin(); it != g_dmp_pending.end(); ++it) {
    if (it->msg == msg) {
      g_dmp_pending.erase(it);
      return;
    }
  }
}

}  // namespace

nrv_int _om_dynamic_mod_para(nrv_message_block_t *frm_msg, dynamic_mod_para_t *rsp) {
  if (rsp == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para rsp = NULL.");
    return DYNAMIC_MOD_PARA_INTERNAL_ERROR;
  }
  nrv_module_t *module = nullptr;
  if (rsp->seg == NRV_MID_GLOBAL_CFG) {
    module = &g_global_cfg_module_single;
  } else if (rsp->seg == NRV_MID_POOL_CFG) {
    module = &g_global_pool_cfg_module_single;
  } else {
    NRV_FRM_LOG(NRV_FRM_INFO, "invalid seg(%d).", rsp->seg);
    return DYNAMIC_MOD_PARA_INTERNAL_ERROR;
  }
  if (rsp->op != DYNAMIC_MOD_PARA_MOD) {
    NRV_FRM_LOG(NRV_FRM_INFO, "invalid op(%d).", rsp->op);
    return DYNAMIC_MOD_PARA_INTERNAL_ERROR;
  }
  if (rsp->num < 0 || rsp->num > DYNAMIC_MOD_PARA_MAX_PAIRS) {
    NRV_FRM_LOG(NRV_FRM_INFO, "invalid num(%d).", rsp->num);
    return DYNAMIC_MOD_PARA_INTERNAL_ERROR;
  }
  nrv_int result = 0;
  for (nrv_s32 i = 0; i < rsp->num; ++i) {
    dynamic_pair_t &pair = rsp->pairs[i];
    std::string name = field(pair.name, sizeof(pair.name));
    std::string value = field(pair.value, sizeof(pair.value));
    nrv_attrib_config_table_t *row = nrv_attrib_config_table_reference_by_name(module, name.c_str());
    if (row == nullptr) {
      NRV_FRM_LOG(NRV_FRM_INFO, "Attrib (%s) doesn't exit in config table.", name.c_str());
      return DYNAMIC_MOD_PARA_INTERNAL_ERROR;
    }
    if (row->set_func == nullptr) {
      NRV_FRM_LOG(NRV_FRM_INFO, "Attrib (%s) set func is NULL.", name.c_str());
      return DYNAMIC_MOD_PARA_INTERNAL_ERROR;
    }
    if (not_changed_at_run_time(name)) {
      NRV_FRM_LOG(NRV_FRM_INFO, "Attrib (%s) not support dynamically modified.", name.c_str());
      pair.ret = 0;
      pair.has_ack = 1;
      continue;
    }
    NRV_FRM_LOG(NRV_FRM_INFO, "Om dynmic modify, moduleId:%d (attrib=%s, value=%s).", module->mid, name.c_str(),
                value.c_str());
    nrv_attrib_section_t *section = nrv_attrib_section_get(module->mid);
    if (section == nullptr) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "Om dynmic modify failed, moduleId:%d (attrib=%s, value=%s).", module->mid,
                  name.c_str(), value.c_str());
      return DYNAMIC_MOD_PARA_INTERNAL_ERROR;
    }
    if (nrv_attrib_dyn_add_info(section, module, name.data(), value.data()) != 0) return DYNAMIC_MOD_PARA_INTERNAL_ERROR;
    if (row->set_func != nrv_attrib_set_string && nrv_attrib_row_set(module, row, value.data()) != 0) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "set_func failed: attrib=%s, value=%s.", name.c_str(), value.c_str());
      return DYNAMIC_MOD_PARA_INTERNAL_ERROR;
    }
    if (row->mod_func == nullptr) {
      pair.ret = 0;
      pair.has_ack = 1;
      continue;
    }
    const nrv_int r = row->mod_func(frm_msg, i);
    const void *m = static_cast<void *>(frm_msg);
    if (r == 0) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "mod_func ok:%d (attrib=%s, value=%s). msg:%p", r, name.c_str(), value.c_str(), m);
      pair.ret = 0;
      pair.has_ack = 1;
    } else if (r == DYNAMIC_MOD_PARA_CONTINUE) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "mod_func continue:%d (attrib=%s, value=%s). msg:%p", r, name.c_str(), value.c_str(), m);
      pair.ret = DYNAMIC_MOD_PARA_CONTINUE;
      pair.has_ack = 0;
      t_waiting |= 1u << i;
      result = DYNAMIC_MOD_PARA_CONTINUE;
    } else {
      NRV_FRM_LOG(NRV_FRM_ERROR, "mod_func failed:%d (attrib=%s, value=%s). msg:%p", r, name.c_str(), value.c_str(), m);
      pair.ret = DYNAMIC_MOD_PARA_INTERNAL_ERROR;
      pair.has_ack = 1;
      if (result != DYNAMIC_MOD_PARA_CONTINUE) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "no exist modifying para, can ack now:%d (attrib=%s, value=%s). msg:%p", r,
                    name.c_str(), value.c_str(), m);
        return DYNAMIC_MOD_PARA_INTERNAL_ERROR;
      }
      NRV_FRM_LOG(NRV_FRM_ERROR, "exist modifying para, can not ack now:%d (attrib=%s, value=%s). msg:%p", r,
                  name.c_str(), value.c_str(), m);
    }
  }
  return result;
}

void om_dynamic_mod_para(nrv_message_block_t *frm_msg, nrv_u8, nrv_u8) {
  if (frm_msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg = NULL.");
    return;
  }
  if (frm_msg->head.seg_num != 1 || frm_msg->seg_buf[0] == nullptr ||
      frm_msg->head.seg_desc[0].length < sizeof(dynamic_mod_para_t)) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal para frm_msg->head.seg_num = %d.", frm_msg->head.seg_num);
    return;
  }
  auto *rsp = reinterpret_cast<dynamic_mod_para_t *>(frm_msg->seg_buf[0]);
  t_waiting = 0;
  const nrv_int r = _om_dynamic_mod_para(frm_msg, rsp);
  const nrv_u32 waiting = t_waiting;
  if (r != DYNAMIC_MOD_PARA_CONTINUE) om_dynamic_ack_to_di(frm_msg);
  // A pair still waiting keeps its request alive until its callback message arrives, also when the
  // request was answered because a later pair failed.
  if (waiting != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "inc ori msg:%p.", static_cast<void *>(frm_msg));
    __nrv_message_inc_ref_func(frm_msg, __func__, __LINE__);
    std::lock_guard<std::mutex> g(g_dmp_mu);
    g_dmp_pending.push_back({frm_msg, waiting, r != DYNAMIC_MOD_PARA_CONTINUE});
  }
}

nrv_s32 _om_dynamic_mod_para_cb_check(nrv_message_block_t *frm_msg) {
  if (frm_msg->head.seg_num != 1 || frm_msg->seg_buf[0] == nullptr || frm_msg->head.seg_desc[0].length < sizeof(dmp_cb_t)) {
    return -1;
  }
  return 0;
}

void _om_dynamic_mod_para_cb(nrv_message_block_t *frm_msg) {
  if (frm_msg == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "Input para frm_msg = NULL.");
    return;
  }
  if (_om_dynamic_mod_para_cb_check(frm_msg) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal para frm_msg->head.seg_num: %d, seg0: %p, len:%d.", frm_msg->head.seg_num,
                static_cast<void *>(frm_msg->seg_buf[0]), static_cast<int>(sizeof(dmp_cb_t)));
    return;
  }
  // Only the process's own modules complete a change: a callback from another node changes nothing.
  if (nrv_message_is_from_network(frm_msg) != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "dynamic change callback from node %#x refused.", frm_msg->head.src_nid);
    return;
  }
  dmp_cb_t cb;
  memcpy(&cb, frm_msg->seg_buf[0], sizeof(cb));
  if (cb.para_idx > DYNAMIC_MOD_PARA_MAX_PAIRS - 1 || cb.para_idx < 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "illegal para idx = %d.", cb.para_idx);
    return;
  }
  if (cb.msg == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "cb msg is NULL");
    return;
  }
  std::unique_lock<std::mutex> g(g_dmp_mu);
  pending_req *p = find_pending(cb.msg);
  if (p == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "cb msg:%#llx is no waiting request.", static_cast<unsigned long long>(cb.msg));
    return;
  }
  nrv_message_block_t *req = p->msg;
  auto *dmp = reinterpret_cast<dynamic_mod_para_t *>(req->seg_buf[0]);
  if (dmp == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "cb req is NULL");
    return;
  }
  if (cb.para_idx >= dmp->num) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "invalid para idx:%d, total num:%d", cb.para_idx, dmp->num);
    return;
  }
  if (dmp->num > DYNAMIC_MOD_PARA_MAX_PAIRS) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "invalid dmp->num:%d, max:%d", dmp->num, DYNAMIC_MOD_PARA_MAX_PAIRS);
    return;
  }
  dynamic_pair_t &pair = dmp->pairs[cb.para_idx];
  if (pair.ret != DYNAMIC_MOD_PARA_CONTINUE || (p->waiting & (1u << cb.para_idx)) == 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "invalid original ret:%d", pair.ret);
    return;
  }
  if (cb.ret == DYNAMIC_MOD_PARA_CONTINUE) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "invalid cb ret:%d", cb.ret);
    return;
  }
  if (pair.has_ack != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "invalid original has_ack : %d", pair.has_ack);
    return;
  }
  const void *m = static_cast<void *>(req);
  NRV_FRM_LOG(NRV_FRM_ERROR, "mod_func continue-ret:%d (attrib=%s, value=%s). msg:%p", cb.ret,
              field(pair.name, sizeof(pair.name)).c_str(), field(pair.value, sizeof(pair.value)).c_str(), m);
  pair.ret = cb.ret;
  pair.has_ack = 1;
  p->waiting &= ~(1u << cb.para_idx);
  nrv_int acked = 0;
  for (nrv_s32 i = 0; i < dmp->num; ++i) acked += dmp->pairs[i].has_ack != 0 ? 1 : 0;
  NRV_FRM_LOG(NRV_FRM_ERROR, "para_idx:%d, its ret:%d. has_ack_num:%d. msg:%p.", cb.para_idx, cb.ret, acked, m);
  for (nrv_s32 i = 0; i < dmp->num; ++i) NRV_FRM_LOG(NRV_FRM_ERROR, "  para_idx:%d, ret:%d.", i, dmp->pairs[i].ret);
  if (p->waiting != 0) return;
  const bool answered = p->answered;
  forget_pending(req);
  g.unlock();
  if (!answered) om_dynamic_ack_to_di(req);
  NRV_FRM_LOG(NRV_FRM_ERROR, "free ori msg:%p.", m);
  __nrv_message_free_func(req, __func__, __LINE__);
}

void om_dynamic_ack_to_di(nrv_message_block_t *frm_msg) {
  if (frm_msg == nullptr || frm_msg->head.seg_num != 1 || frm_msg->seg_buf[0] == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "invalid msg");
    return;
  }
  const nrv_u8 node_type = nrv_node_get_node_type();
  const ack_route *route = nullptr;
  for (const ack_route &r : kAckRoutes) {
    if (r.node_type == node_type) route = &r;
  }
  if (route == nullptr) return;
  NRV_FRM_LOG(NRV_FRM_ERROR, "net_point:%d, net_host_mid:%d, hb_mid:%d, current_node_type:%d", route->net_point,
              route->net_host_mid, route->hb_mid, node_type);
  nrv_message_block_t *ack = nrv_om_debug_ack_alloc(frm_msg, route->net_point);
  if (ack == nullptr) return;
  void *body = nrv_om_debug_body_alloc(sizeof(dynamic_mod_para_t));
  if (body == nullptr) {
    __nrv_message_free_func(ack, __func__, __LINE__);
    return;
  }
  memcpy(body, frm_msg->seg_buf[0], sizeof(dynamic_mod_para_t));
  nrv_om_debug_ack_send(ack, body, sizeof(dynamic_mod_para_t), route->net_host_mid);
}

void nrv_om_dmp_install(void) {
  nrv_om_loop_hooks_t hooks = nrv_om_get_loop_hooks();
  hooks.dynamic_mod_para_cb = _om_dynamic_mod_para_cb;
  nrv_om_set_loop_hooks(&hooks);
}

nrv_u32 nrv_om_dmp_pending(void) {
  std::lock_guard<std::mutex> g(g_dmp_mu);
  return static_cast<nrv_u32>(g_dmp_pending.size());
}

}  // namespace nrv_frm
