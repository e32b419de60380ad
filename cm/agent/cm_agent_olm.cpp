// The agent's input from the service-node monitor: the five notifier callbacks and the process's
// session answers.
#include <string.h>

#include "cm_agent.h"
#include "common/cm_big_lock.h"
#include "common/cm_log.h"

namespace {

// Turns monitor events and session answers into changes of the process-instance table and into
// events for each instance's state machine. The five callbacks check the data pointer, the event
// type and the init flag before they take the big lock, then look up and use the instance under
// that one lock. A normal event creates or renews an instance, an unregister removes it, and
// fault, stop and restart share abnormal_event. A session answer must match its sender, fit the
// slots and carry the instance's version before it is filled in. Versions reach the machine inside
// the event's pointer argument, as a number that must not be dereferenced.
void *version_arg(u32 version) { return reinterpret_cast<void *>(static_cast<uintptr_t>(version)); }

// The checks of the fault, stop and restart callbacks, logged in one line.
bool base_check(const void *data, int32_t event, int32_t own) {
  if (data != nullptr && event == own && g_cma_agent_init_flag == 1) return true;
  // The pointer is printed, not read, so this line also serves the null case.
  CM_LOG(CM_LOG_ERR, "CMA: base check fail, data:%p, event: %d, init_flag:%d.", data, event,
         static_cast<int>(g_cma_agent_init_flag));
  return false;
}

// The checks of the normal and unregister callbacks, one line each.
bool own_check(const void *data, int32_t event, int32_t own, const char *wrong_event_line) {
  // The order of the tests decides which single line is logged: null data with a foreign event
  // reports only the null.
  if (data == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMA: data is null.");
    return false;
  }
  if (event != own) {
    // wrong_event_line is used as the format itself, so it must hold exactly one integer
    // conversion, for event.
    CM_LOG(CM_LOG_ERR, wrong_event_line, event);
    return false;
  }
  if (g_cma_agent_init_flag != 1) {
    CM_LOG(CM_LOG_ERR, "CMA: cm_agent not init.");
    return false;
  }
  return true;
}

// Picks the action once the shared checks have passed. kRestart is not tested by name in
// abnormal_event but is its final else, so a kind added here without a branch there would be
// handled as a restart.
enum class Abnormal { kFault, kStop, kRestart };

// Needs data that base_check has accepted. The answer is CMA_CB_TAKEN on every path, also for an
// unknown LS id or an outdated version; a refusal can come only from the caller's base_check.
int abnormal_event(const proc_event_report_t *d, Abnormal kind) {
  CM_BIG_LOCK();
  cm_agent_instance_ht_data_s *inst = cm_agent_instance_ht_find(d->lsid);
  if (inst == nullptr) {
    CM_LOG(CM_LOG_INFO, "CMA: not find instance,lsid (%u) version(%u).", d->lsid, d->version);
  } else if (cma_olm_abnormal_state_report_check(inst, d) != 0) {
    // The failed check may have removed and freed the record, so inst must not be touched in this
    // branch.
    if (kind == Abnormal::kStop) CM_LOG(CM_LOG_ERR, "CMA: check state fail when handle stop.");
  } else if (kind == Abnormal::kFault) {
    CM_LOG(CM_LOG_INFO, "CMA: recv olm fault msg ok ,send disconnect event ,lsid (%u) version(%u).", d->lsid,
           d->version);
    (void)fsmSendEvent(inst->conInst, FSM_EVENT_CMA_CMC_FAULT, nullptr);
  } else if (kind == Abnormal::kStop) {
    // A stop is reported straight from the live instance. Nothing enters the report-fault table,
    // so the resend sweep does not repeat it.
    CM_LOG(CM_LOG_INFO, "CMA: recv olm stop msg ok ,send stop event ,lsid (%u) version(%u).", d->lsid, d->version);
    CM_reportProcessFaultInfo(inst, CM_AGENT_PROCESS_STATE_STOP);
  } else {
    CM_LOG(CM_LOG_INFO, "CMA: send restart event,lsid (%u) version(%u).", d->lsid, d->version);
    // A restart is reported from a clone in the report-fault table, which the sweep resends until
    // it is acknowledged or given up. The live instance stays in its own table.
    cm_agent_instance_ht_data_s *clone = cma_get_clone_rf_inst(inst, CM_AGENT_PROCESS_STATE_RESTART);
    if (clone != nullptr) CM_reportProcessFaultInfo(clone, CM_AGENT_PROCESS_STATE_RESTART);
    // Cleared again by a fault acknowledgement of the same version or by the next accepted normal
    // event.
    inst->is_restarting = 1;
  }
  CM_BIG_UNLOCK();
  return CMA_CB_TAKEN;
}

// A slot's count of servers must fit its table: a larger count is no answer this agent can hold.
template <typename Ack>
bool counts_fit(const Ack *ack) {
  for (u32 i = 0; i < CMA_CMC_NUM; ++i) {
    // One oversized slot refuses the whole answer before anything is written, so no instance is
    // left half filled. With room for 9 servers, a count of 9 passes and 10 does not.
    if (ack->cmc_info[i].cm_num > CMA_CM_SERVER_MAX) {
      CM_LOG(CM_LOG_ERR, "CMA: session ack refused, lsid (%u) i(%u) cm_num (%u) above %u.", ack->lsid, i,
             ack->cmc_info[i].cm_num, CMA_CM_SERVER_MAX);
      return false;
    }
  }
  return true;
}

// Serves both answer layouts, since it reads only members they share and leaves the slots to fill.
// An answer that fails a check is logged and dropped, and the instance stays as it was.
template <typename Ack, typename Fill>
void session_answer(u32 lsid, const Ack *ack, Fill fill) {
  // The id inside the answer must be the sender's own, or one process could fill another's
  // instance.
  if (ack->lsid != lsid) {
    CM_LOG(CM_LOG_ERR, "CMA: session ack lsid (%u) differs from the sender's lsid (%u).", ack->lsid, lsid);
    return;
  }
  if (g_cma_agent_init_flag != 1) {
    CM_LOG(CM_LOG_ERR, "CMA: cm_agent not init, lsid:(%u).", lsid);
    return;
  }
  if (!counts_fit(ack)) return;
  CM_BIG_LOCK();
  cm_agent_instance_ht_data_s *inst = cm_agent_instance_ht_find(ack->lsid);
  if (inst == nullptr) {
    CM_LOG(CM_LOG_INFO, "CMA: instance is null lsid (%u).", ack->lsid);
  } else if (inst->conInfo.version == ack->version) {
    // The slots are filled before the event goes out, so whoever handles it finds sessions and
    // servers in place.
    fill(inst, ack);
    (void)fsmSendEvent(inst->conInst, FSM_EVENT_CMA_GET_SESSION_OK, nullptr);
  } else {
    // Older and newer versions are both dropped: an instance at version 5 ignores answers of 4 and
    // of 6.
    CM_LOG(CM_LOG_INFO, "CMA: version(%u)  recv version(%u) lsid (%u).", inst->conInfo.version, ack->version,
           ack->lsid);
  }
  CM_BIG_UNLOCK();
}


// The fill of both layouts; Past leaves every pad as it was.
template <bool Past, typename Ack>
void fill_inst(cm_agent_instance_ht_data_s *inst, const Ack *ack) {
  for (u32 i = 0; i < CMA_CMC_NUM; ++i) {
    const auto &in = ack->cmc_info[i];
    CM_AGENT_CMC_MAP_INFO_S &slot = inst->conInfo.cmcInfo[i];
    slot.cmSession = in.cmSession;
    // Entries at or beyond the new count keep their old text. After 9 servers and then a count of
    // 0, all nine texts are still there, so readers must stop at cm_num.
    slot.cm_num = in.cm_num;
    slot.cms_lsid = in.cur_server.ls_id;
    cma_copy_text(slot.cms_ip, sizeof slot.cms_ip, in.cur_server.ip, sizeof in.cur_server.ip);
    // The second bound repeats what counts_fit ensures, for callers that reach the public fill
    // functions without it.
    for (u32 j = 0; j < in.cm_num && j < CMA_CM_SERVER_MAX; ++j) {
      slot.server_ip[j].ls_id = in.server_ip[j].ls_id;
      // With if constexpr the past layout's entry need not even have a pad. The kept value
      // matters, because pad selects the destination sub-module when a fault is reported.
      if constexpr (!Past) slot.server_ip[j].pad = in.server_ip[j].pad;
      cma_copy_text(slot.server_ip[j].ip, sizeof slot.server_ip[j].ip, in.server_ip[j].ip, sizeof in.server_ip[j].ip);
      // The state named in the answer chooses only the log level; the text is the same.
      if (ack->cm_agent_state == CM_AGENT_STATE_GET_SESSION) {
        CM_LOG(CM_LOG_INFO,
               "CMA: recv cmc msg, lsid (%u) version (%u) session (%lu) masterlsid(%u) ip (%s) cmslsid(%u) ip (%s) j "
               "(%d) num (%u).",
               ack->lsid, ack->version, slot.cmSession, slot.cms_lsid, slot.cms_ip, slot.server_ip[j].ls_id,
               slot.server_ip[j].ip, static_cast<int>(j), in.cm_num);
      } else {
        CM_LOG(CM_LOG_DEBUG,
               "CMA: recv cmc msg, lsid (%u) version (%u) session (%lu) masterlsid(%u) ip (%s) cmslsid(%u) ip (%s) j "
               "(%d) num (%u).",
               ack->lsid, ack->version, slot.cmSession, slot.cms_lsid, slot.cms_ip, slot.server_ip[j].ls_id,
               slot.server_ip[j].ip, static_cast<int>(j), in.cm_num);
      }
    }
    // A non-zero session arms the slot for fault reports. A zero session leaves the flag alone, so
    // a slot armed earlier stays armed.
    if (slot.cmSession != 0) slot.needReportFault = 1;
  }
}

}  // namespace

// Returns the record itself, not a copy, so the caller must hold the big lock while using it.
// fresh becomes true only if this call created the record.
cm_agent_instance_ht_data_s *cma_olm_get_agent_inst(const proc_event_report_t *data, bool *fresh) {
  *fresh = false;
  cm_agent_instance_ht_data_s *inst = cm_agent_instance_ht_find(data->lsid);
  if (inst != nullptr) return inst;
  CM_LOG(CM_LOG_INFO, "CMA: not find intance ,send create session event ,lsid (%u) version(%u).", data->lsid,
         data->version);
  if (cm_agent_alloc_new_instance(data->lsid, data->version) != 0) {
    CM_LOG(CM_LOG_ERR, "cm_agent_instance_init failed, lsid (%u) version(%u).", data->lsid, data->version);
    return nullptr;
  }
  *fresh = true;
  // The insert returns only a status, so the new record is fetched by a second lookup.
  return cm_agent_instance_ht_find(data->lsid);
}

s32 cma_olm_send_session_event(const proc_event_report_t *data) {
  bool fresh = false;
  cm_agent_instance_ht_data_s *inst = cma_olm_get_agent_inst(data, &fresh);
  if (inst == nullptr) {
    CM_LOG(CM_LOG_ERR, "Get agent instance failed.");
    return -1;
  }
  // A record just created already carries data->version and would fail this test, hence fresh. For
  // an existing instance at version 3, events of 2 and 3 are refused and 4 is accepted.
  // conInfo.version is not changed here; the new version travels in the event.
  if (!fresh && data->version <= inst->conInfo.version) {
    CM_LOG(CM_LOG_ERR, "CMA: version invaild ,lsid (%u) recv version(%u) cur version (%u).", data->lsid,
           data->version, inst->conInfo.version);
    return -1;
  }
  // Both flags are cleared before the event is sent, so a value set while it is handled is not
  // overwritten.
  inst->needDelete = 0;
  inst->is_restarting = 0;
  (void)fsmSendEvent(inst->conInst, FSM_EVENT_CMA_GET_SESSION, version_arg(data->version));
  return 0;
}

// Returns 0 when the caller may go on with inst. On -1 the record may already be freed, so the
// caller must drop its pointer.
s32 cma_olm_abnormal_state_report_check(cm_agent_instance_ht_data_s *inst, const proc_event_report_t *data) {
  // Equal and newer versions pass: at version 3, an event of 2 is ignored while 3 and 9 go on to
  // the state check.
  if (data->version < inst->conInfo.version) {
    CM_LOG(CM_LOG_ERR, "CMA: version invaild ,lsid (%u) recv version(%u) cur version (%u).", data->lsid,
           data->version, inst->conInfo.version);
    return -1;
  }
  const u32 state = fsmGetState(inst->conInst);
  // In these two states no session has been accepted yet, so there is nothing to report and the
  // instance is simply dropped.
  if (state == CM_AGENT_STATE_GET_SESSION || state == CM_AGENT_STATE_INIT) {
    CM_LOG(CM_LOG_INFO, "CMA: status:get session ,free instance,lsid (%u) version(%u) state(%d).", data->lsid,
           data->version, static_cast<int>(state));
    cm_agent_instance_ht_remove(data->lsid);
    return -1;
  }
  return 0;
}

int cma_olm_notifier_normal_cb(olm_notifier_block *, int32_t event, void *data) {
  CM_LOG(CM_LOG_INFO, "CMA: recv olm normal event (%d) start.", event);
  if (!own_check(data, event, OLM_CHAIN_NORMAL, "CMA: olm reg normal failed, event (%d).")) return CMA_CB_REFUSED;
  const auto *d = static_cast<const proc_event_report_t *>(data);
  CM_BIG_LOCK();
  const s32 ret = cma_olm_send_session_event(d);
  CM_BIG_UNLOCK();
  CM_LOG(CM_LOG_INFO, "CMA: recv olm normal msg ok ,send create session event ,lsid (%u) version(%u).", d->lsid,
         d->version);
  // Refused covers an outdated or repeated version as well as a record that could not be created.
  return ret == 0 ? CMA_CB_TAKEN : CMA_CB_REFUSED;
}

// Compares no version and no state: whatever record the LS id has is removed, and an unknown id
// still counts as taken. The report-fault table is untouched, so pending reports go on being
// resent.
int cma_olm_notifier_unregister_cb(olm_notifier_block *, int32_t event, void *data) {
  CM_LOG(CM_LOG_INFO, "CMA: recv olm unregister event (%d) start.", event);
  if (!own_check(data, event, OLM_CHAIN_UNREGISTER, "CMA: olm reg unregister failed, event (%d).")) {
    return CMA_CB_REFUSED;
  }
  const auto *d = static_cast<const proc_event_report_t *>(data);
  CM_BIG_LOCK();
  if (cm_agent_instance_ht_find(d->lsid) == nullptr) {
    CM_LOG(CM_LOG_INFO, "CMA: not find instance,lsid (%u) version(%u).", d->lsid, d->version);
  } else {
    cm_agent_instance_ht_remove(d->lsid);
    CM_LOG(CM_LOG_INFO, "CMA: recv olm unregister msg ok,lsid (%u) version(%u).", d->lsid, d->version);
  }
  CM_BIG_UNLOCK();
  return CMA_CB_TAKEN;
}

int cma_olm_notifier_fault_cb(olm_notifier_block *, int32_t event, void *data) {
  CM_LOG(CM_LOG_INFO, "CMA: recv olm fault event (%d) start.", event);
  if (!base_check(data, event, OLM_CHAIN_FAULT)) return CMA_CB_REFUSED;
  return abnormal_event(static_cast<const proc_event_report_t *>(data), Abnormal::kFault);
}

int cma_olm_notifier_stop_cb(olm_notifier_block *, int32_t event, void *data) {
  CM_LOG(CM_LOG_INFO, "CMA: recv olm stop event (%d) start.", event);
  if (!base_check(data, event, OLM_CHAIN_STOP)) return CMA_CB_REFUSED;
  return abnormal_event(static_cast<const proc_event_report_t *>(data), Abnormal::kStop);
}

int cma_olm_notifier_restart_cb(olm_notifier_block *, int32_t event, void *data) {
  CM_LOG(CM_LOG_INFO, "CMA: recv olm restart event (%d) start.", event);
  if (!base_check(data, event, OLM_CHAIN_RESTART)) return CMA_CB_REFUSED;
  return abnormal_event(static_cast<const proc_event_report_t *>(data), Abnormal::kRestart);
}

// Takes no lock and checks no count; session_answer does both before calling it.
void cma_olm_server_fill_agent_inst(cm_agent_instance_ht_data_s *inst, const cma_get_session_ack_t *ack) {
  fill_inst<false>(inst, ack);
}

void cma_olm_server_fill_agent_inst_past(cm_agent_instance_ht_data_s *inst, const cma_get_session_ack_past_t *ack) {
  fill_inst<true>(inst, ack);
}

void cma_olm_server_msg_handle(u32 lsid, const cma_get_session_ack_t *ack) {
  session_answer(lsid, ack, cma_olm_server_fill_agent_inst);
}

void cma_olm_server_past_msg_handle(u32 lsid, const cma_get_session_ack_past_t *ack) {
  session_answer(lsid, ack, cma_olm_server_fill_agent_inst_past);
}

// Tries the packed form first at any length and falls back to the fixed past record only when
// decoding fails. A packed answer that happens to have the past record's length is therefore still
// read as packed.
void cma_olm_server_message_handler(uint32_t lsid, void *msg, int32_t len) {
  cma_get_session_ack_t ack;
  memset(&ack, 0, sizeof ack);
  if (msg == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMA: rsp is null, lsid:(%u).", lsid);
    return;
  }
  // The sign is tested before the cast, because a negative length would become a huge size_t.
  if (len > 0 && cma_session_ack_decode_pb(msg, static_cast<size_t>(len), &ack) == 0) {
    cma_olm_server_msg_handle(lsid, &ack);
    // A decoded answer ends here even if it was then dropped; it is not tried again as a past
    // record.
    return;
  }
  CM_LOG(CM_LOG_WARN, "CMA: decode buf failed, len(%d), past buf len: %d.", len, static_cast<int>(CMA_PAST_ACK_LEN));
  // The length is the only mark of the past layout, so one byte more or less drops the message.
  if (len != static_cast<int32_t>(CMA_PAST_ACK_LEN)) return;
  CM_LOG(CM_LOG_INFO, "CMA handle past session req.");
  cma_get_session_ack_past_t past;
  memcpy(&past, msg, sizeof past);  // the monitor's buffer need not be aligned for the record
  cma_olm_server_past_msg_handle(lsid, &past);
}
