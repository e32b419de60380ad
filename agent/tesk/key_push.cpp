// The master-key blob and its pushes to the device monitor. The blob holds plain keys: it lives only in
// memory and on the loop-back connection, is wiped before it is freed and never logged.
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>

#include "config/oru_conf_var.h"
#include "config/oru_op_log.h"
#include "net_module/devmon_link.h"
#include "norvane_tesk.h"
#include "tesk/oru_tesk.h"
#include "tesk_platform.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_timer.h"

namespace {

constexpr size_t kValueMax = 127;
constexpr int kPolls = 17;
constexpr uint32_t kTimerMs = 500;
// The start-up push backs off while the monitor is away: the wait between tries doubles from one tick
// up to 30 s. The keys still follow the monitor at once: a new connection of the link (the sub-health
// manager tries it every 5 s while the monitor is away) arms a try at the next tick.
constexpr uint32_t kRetryCeilingMs = 30000;
constexpr const char *kKeyPushPeer = "key push to dev_mon";

uint32_t g_oru_tesk_reg_stat = 0;
std::atomic<uint32_t> g_oru_tesk_notify_stat{0};
uint32_t g_oru_tesk_imer_id = 0;
uint32_t g_push_failures = 0;  // start-up pushes failed in a row
// Guards the push's timer id, its state and the two flags between the timer thread and the link's
// connect.
std::mutex g_push_mu;
bool g_push_periodic = true;  // the armed timer is the start's 500-ms periodic one
bool g_push_soon = false;     // a new connection armed a try at the next tick
std::atomic<uint32_t> g_poll_ms{500};
std::atomic<void (*)(uint32_t)> g_poll_sleep{nullptr};
std::atomic<oru_tesk_key_id_list_fn> g_key_id_list{NORVANE_TESK_GetKeyId_List};
std::atomic<oru_tesk_mk_info_fn> g_mk_info{NORVANE_TESK_GetMkInfo};

int get_mk_id_for_domain(uint32_t domain_id, uint32_t *ids, uint32_t cap, uint32_t *num) {
  uint32_t *list = nullptr;
  uint32_t n = 0;
  int rc = g_key_id_list.load()(domain_id, &list, &n);
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get key list fail");
    return 1;
  }
  if (n > cap) {
    ORU_LOG(ORU_LOG_ERROR, "mk num is Exceeded,domainId=%u buf_len=%u mk_num=%u", domain_id, cap, n);
    n = cap;
  }
  memcpy(ids, list, sizeof(uint32_t) * n);
  KL_TESK_MemFree(__LINE__, __FILE__, list);
  *num = n;
  return 0;
}

int get_mk_for_single_domain(uint32_t domain_id, const uint32_t *ids, uint32_t num, uint8_t *out) {
  uint8_t key[128];
  int rc = 0;
  for (uint32_t i = 0; i < num && rc == 0; ++i) {
    memset(key, 0, sizeof(key));
    uint32_t len = sizeof(key);
    KL_MK_INFO_STRU info{};
    if (g_mk_info.load()(domain_id, ids[i], &info, key, &len) != 0 || len > sizeof(key)) {
      ORU_LOG(ORU_LOG_ERROR, "get mk info fail,domainId=%u mkId=%u", domain_id, ids[i]);
      rc = 1;
      break;
    }
    mk_info rec{};
    rec.mk_id = ids[i];
    rec.mk_status = info.ucStatus;
    memcpy(rec.mk, key, len);
    memcpy(out + sizeof(mk_info) * i, &rec, sizeof(rec));
    UlsecCleanse(&rec, sizeof(rec));
  }
  for (int pass = 0; pass < 3; ++pass) UlsecCleanse(key, sizeof(key));
  return rc;
}

// The domain's records into out, room for `room` of them; their count in *num. On a failure *num is
// the count of records that may have been written, for the caller to wipe.
int get_mk_info(const oru_domain_t &domain, uint8_t *out, uint32_t room, uint32_t *num) {
  *num = 0;
  auto *ids = static_cast<uint32_t *>(calloc(ORU_TESK_MK_MAX, sizeof(uint32_t)));
  if (ids == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc fail");
    return 1;
  }
  uint32_t n = 0;
  int rc = get_mk_id_for_domain(domain.domain_id, ids, ORU_TESK_MK_MAX, &n);
  if (rc == 0 && n > room) {
    ORU_LOG(ORU_LOG_ERROR, "mk info exceed");
    rc = 1;
  }
  if (rc == 0) {
    rc = get_mk_for_single_domain(domain.domain_id, ids, n, out);
    *num = n;
  }
  free(ids);
  return rc;
}

// Builds the blob of the listed domains (count > 0) and writes it to the device monitor with code. 0 sent.
int SendBlob(const oru_domain_t *domains, uint32_t count, uint32_t code) {
  size_t cap = 2 + sizeof(tesk_domain_info) * count + sizeof(mk_info) * size_t{ORU_TESK_MK_MAX};
  auto *blob = static_cast<uint8_t *>(calloc(1, cap));
  if (blob == nullptr) return 1;
  uint16_t domain_num = static_cast<uint16_t>(count);
  memcpy(blob, &domain_num, 2);
  uint32_t total = 0;
  int rc = 0;
  // Key bytes reach only the blob's front, what the records filled: that is what is wiped. Wiping the
  // whole 2-MiB room would touch every page of it on each retry while the monitor is away.
  size_t touched = 2;
  for (uint32_t i = 0; i < count && rc == 0; ++i) {
    uint8_t *head = blob + 2 + sizeof(tesk_domain_info) * i + sizeof(mk_info) * total;
    uint32_t n = 0;
    rc = get_mk_info(domains[i], head + sizeof(tesk_domain_info), ORU_TESK_MK_MAX - total, &n);
    touched = static_cast<size_t>(head - blob) + sizeof(tesk_domain_info) + sizeof(mk_info) * size_t{n};
    if (rc != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get mk fail");
      break;
    }
    tesk_domain_info info{domains[i].domain_id, domains[i].use_type, static_cast<uint16_t>(n)};
    memcpy(head, &info, sizeof(info));
    total += n;
  }
  size_t len = 2 + sizeof(tesk_domain_info) * count + sizeof(mk_info) * size_t{total};
  if (rc == 0 && len > ORU_TESK_BLOB_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "tesk blob too long for devmon, len=%zu max=%u", len, ORU_TESK_BLOB_MAX);
    rc = 1;
  }
  if (rc == 0) {
    rc = nrv_send_msg_to_devmon(blob, static_cast<uint32_t>(len), code) == 0 ? 0 : 1;
    // While the monitor is away (it starts late, or not at all on a node the manager has not set up)
    // its absence is logged once, not on every retry.
    if (rc == 0) {
      (void)oru_peer_reached(kKeyPushPeer);
      ORU_LOG(ORU_LOG_INFO, "send tesk to devmon success,code=0x%x", code);
    } else {
      ORU_LOG(oru_peer_failed(kKeyPushPeer, ORU_LOG_ERROR), "send tesk to devmon fail,code=0x%x", code);
    }
  }
  UlsecCleanse(blob, touched);
  free(blob);
  return rc;
}

}  // namespace

int get_domain_list(oru_domain_t *list, uint32_t cap, uint32_t *num) {
  *num = 0;
  char path[512] = {0};
  char *value = nullptr;
  if (DumpOruConfigFilePath(path, sizeof(path)) != 0 ||
      get_conf_var(path, "encryption_domain_list", &value) != 0 || value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s get encryption_domain_list fail", path);
    return 1;
  }
  char text[kValueMax + 1] = {0};
  strncpy(text, value, kValueMax);
  free(value);
  char *p = text;
  while (*p != '\0') {
    char *at = strchr(p, '@');
    if (at != nullptr) *at = '\0';
    unsigned use = 0, id = 0;
    char tail = 0;
    if (sscanf(p, "%u-%u%c", &use, &id, &tail) != 2 || use > 0xFFFF) {
      ORU_LOG(ORU_LOG_ERROR, "parse (%s) fail", p);
      break;
    }
    if (*num >= cap) {
      ORU_LOG(ORU_LOG_ERROR, "parse domain exceed.buff_num=%u     tmp_num=%u", cap, *num);
      break;
    }
    list[*num] = oru_domain_t{id, static_cast<uint16_t>(use)};
    ++*num;
    ORU_LOG(ORU_LOG_INFO, "parse result: domain_id=%u user_type=%u", id, use);
    if (at == nullptr) break;
    p = at + 1;
  }
  return 0;
}

bool check_need_notify(const oru_domain_t *list, uint32_t num, uint32_t domain_id) {
  for (uint32_t i = 0; i < num; ++i) {
    if (list[i].domain_id == domain_id) return true;
  }
  return false;
}

int oru_send_tesk_to_devmon(uint32_t code) {
  oru_domain_t domains[ORU_TESK_DOMAIN_MAX];
  uint32_t count = 0;
  if (get_domain_list(domains, ORU_TESK_DOMAIN_MAX, &count) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get domain list fail");
    return 1;
  }
  if (count == 0) {
    ORU_LOG(ORU_LOG_ERROR, "domain num is zero");
    return 1;
  }
  return SendBlob(domains, count, code);
}

int oru_tesk_change_notify_devmon(uint32_t domain_id) {
  if (g_node_role_is_dpc_compute_only) return 0;
  oru_domain_t domains[ORU_TESK_DOMAIN_MAX];
  uint32_t count = 0;
  if (get_domain_list(domains, ORU_TESK_DOMAIN_MAX, &count) != 0) return 1;
  if (!check_need_notify(domains, count, domain_id)) {
    ORU_LOG(ORU_LOG_DEBUG, "no need notify devmon,domainId=%u", domain_id);
    return 0;
  }
  g_oru_tesk_notify_stat.store(0);
  ORU_LOG(ORU_LOG_INFO, "to be notify devmon");
  if (SendBlob(domains, count, NRV_CMD_VBP_NOTIFY_VBM_TESK) != 0) return 1;
  for (int i = 0; i < kPolls; ++i) {
    uint32_t expected = 1;
    if (g_oru_tesk_notify_stat.compare_exchange_strong(expected, 0)) {
      ORU_LOG(ORU_LOG_INFO, "received devmon response");
      return 0;
    }
    if (auto sleep = g_poll_sleep.load()) {
      sleep(g_poll_ms.load());
    } else {
      nrv_schedule_sleep_ms(g_poll_ms.load());  // on the schedule clock, which tests make faster
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "notify devmon,but no response");
  return 1;
}

void oru_tesk_handle_notify_ack(uint32_t, const void *, uint32_t) {
  ORU_LOG(ORU_LOG_INFO, "receive devmon response");
  g_oru_tesk_notify_stat.store(1);
}

namespace {

// Made before the old one goes: without a free timer the old one (if it is still there) goes on.
// Under g_push_mu. The old timer is the running callback's own or a one-shot, so the delete never
// waits for a callback.
bool ReplacePushTimer(uint32_t ms) {
  uint32_t next = 0;
  if (agent_nrv_timer_create(oru_tesk_timer, ms, NRV_TIMER_MODE_ONE_SHOT, &next) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "oru tesk failed");
    return false;
  }
  (void)agent_nrv_timer_delete(g_oru_tesk_imer_id);
  g_oru_tesk_imer_id = next;
  g_push_periodic = false;
  return true;
}

}  // namespace

// The timer thread sleeps through the back-off instead of waking each 500 ms to count it down: the
// next try gets a one-shot timer of its own, and none is left once the keys are sent.
void oru_tesk_timer(const void *) {
  {
    std::lock_guard<std::mutex> lock(g_push_mu);
    g_push_soon = false;
    if (g_oru_tesk_reg_stat != 0) {
      (void)agent_nrv_timer_delete(g_oru_tesk_imer_id);
      return;
    }
  }
  // Not under the lock: a connection made by this try calls oru_tesk_devmon_connected.
  const int rc = oru_send_tesk_to_devmon(NRV_CMD_DEVMON_CONFIG_TESK);
  std::lock_guard<std::mutex> lock(g_push_mu);
  if (rc == 0) {
    g_oru_tesk_reg_stat = 1;
    g_push_failures = 0;
    ORU_LOG(ORU_LOG_INFO, "send tesk to devmon success");
    (void)agent_nrv_timer_delete(g_oru_tesk_imer_id);
    return;
  }
  ++g_push_failures;
  if (g_push_soon) return;  // the link connected meanwhile: a try is armed for the next tick
  uint32_t delay = oru_retry_delay(g_push_failures, kTimerMs, kRetryCeilingMs);
  if (delay <= kTimerMs && g_push_periodic) return;  // the 500-ms timer's next tick is the next try
  (void)ReplacePushTimer(delay);
}

void oru_tesk_devmon_connected() {
  std::lock_guard<std::mutex> lock(g_push_mu);
  // While the start's 500-ms timer runs, its next tick comes soon enough (and deleting a periodic
  // timer here could wait for its callback, which may wait for the link's lock held now).
  if (g_oru_tesk_reg_stat != 0 || g_push_soon || g_push_periodic) return;
  g_push_soon = ReplacePushTimer(agent_nrv_timer_get_precision());
}

int InitOruTesk() {
  if (g_node_role_is_dpc_compute_only) return 0;
  {
    std::lock_guard<std::mutex> lock(g_push_mu);
    g_push_periodic = true;
    g_push_soon = false;
    if (agent_nrv_timer_create(oru_tesk_timer, kTimerMs, 0, &g_oru_tesk_imer_id) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "oru tesk failed");
      return 1;
    }
  }
  nrv_devmon_set_connect_hook(oru_tesk_devmon_connected);
  return 0;
}

void oru_tesk_set_poll_interval_ms(uint32_t ms) { g_poll_ms.store(ms); }
void TEST_oru_tesk_set_poll_sleep(void (*sleep)(uint32_t ms)) { g_poll_sleep.store(sleep); }
uint32_t oru_tesk_reg_stat() {
  std::lock_guard<std::mutex> lock(g_push_mu);
  return g_oru_tesk_reg_stat;
}

void TEST_oru_tesk_set_key_source(oru_tesk_key_id_list_fn list, oru_tesk_mk_info_fn read) {
  g_key_id_list.store(list != nullptr ? list : NORVANE_TESK_GetKeyId_List);
  g_mk_info.store(read != nullptr ? read : NORVANE_TESK_GetMkInfo);
}
