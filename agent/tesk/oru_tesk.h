// The key commands (register, activate, renew the root key) and the master-key push to the device
// monitor: the key blob of every domain listed in encryption_domain_list, sent once at start-up (68,
// retried every 500 ms until sent) and after every change (66, then a wait for the monitor's 67).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "utility/request_layouts.h"
#include "net/tesk_cmd.h"
#include "utility/nrv_req.h"


inline constexpr uint32_t ORU_TESK_DOMAIN_MAX = 32;
inline constexpr uint32_t ORU_TESK_MK_MAX = 8192;
// The device monitor keeps a blob's length in 16 bits: a longer blob is refused at the sender.
inline constexpr uint32_t ORU_TESK_BLOB_MAX = 65535;

#pragma pack(push, 1)
struct oru_update_mk_req_t {
  uint32_t domain_id;
  uint32_t key_id;
  char mk_info[128];
  uint8_t reserved[128];
};
static_assert(sizeof(oru_update_mk_req_t) == 264);

struct oru_active_mk_req_t {
  uint32_t domain_id;
  uint32_t key_id;
  uint8_t reserved[128];
};
static_assert(sizeof(oru_active_mk_req_t) == 136);
static_assert(BodyLayoutSize(kUpdateMkBody, 0) == sizeof(oru_update_mk_req_t) &&
              BodyFieldSize(kUpdateMkFields[0], 0) == sizeof(oru_update_mk_req_t::domain_id) &&
              BodyFieldOffset(kUpdateMkBody, 1, 0) == offsetof(oru_update_mk_req_t, key_id) &&
              BodyFieldSize(kUpdateMkFields[1], 0) == sizeof(oru_update_mk_req_t::key_id) &&
              BodyFieldOffset(kUpdateMkBody, 2, 0) == offsetof(oru_update_mk_req_t, mk_info) &&
              BodyFieldSize(kUpdateMkFields[2], 0) == sizeof(oru_update_mk_req_t::mk_info) &&
              BodyFieldOffset(kUpdateMkBody, 3, 0) == offsetof(oru_update_mk_req_t, reserved) &&
              BodyFieldSize(kUpdateMkFields[3], 0) == sizeof(oru_update_mk_req_t::reserved));
static_assert(BodyLayoutSize(kActiveMkBody, 0) == sizeof(oru_active_mk_req_t) &&
              BodyFieldSize(kActiveMkFields[0], 0) == sizeof(oru_active_mk_req_t::domain_id) &&
              BodyFieldOffset(kActiveMkBody, 1, 0) == offsetof(oru_active_mk_req_t, key_id) &&
              BodyFieldSize(kActiveMkFields[1], 0) == sizeof(oru_active_mk_req_t::key_id) &&
              BodyFieldOffset(kActiveMkBody, 2, 0) == offsetof(oru_active_mk_req_t, reserved) &&
              BodyFieldSize(kActiveMkFields[2], 0) == sizeof(oru_active_mk_req_t::reserved));

// The key blob: u16 domain_num, then per domain a tesk_domain_info head and its mk_num records.
struct tesk_domain_info {
  uint32_t domain_id;
  uint16_t use_type;
  uint16_t mk_num;
};
static_assert(sizeof(tesk_domain_info) == 8);

struct mk_info {
  uint32_t mk_id;
  uint16_t mk_status;
  uint8_t mk[128];
  uint8_t reserved[128];
};
static_assert(sizeof(mk_info) == 262);
#pragma pack(pop)

struct oru_domain_t {
  uint32_t domain_id;
  uint16_t use_type;
};

// Handlers of 0xF32, 0xF33 and 0xF34: the status goes to rsp; no body.
int oru_update_mk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int oru_active_mk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int oru_update_root_key(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);

// encryption_domain_list of the agent's settings: at most cap items "use-domain" joined by '@'; a bad
// item ends the list. 0, or 1 when the setting cannot be read.
int get_domain_list(oru_domain_t *list, uint32_t cap, uint32_t *num);
// Builds the blob of every listed domain and writes it to the device monitor with code 66 or 68. 0 sent.
int oru_send_tesk_to_devmon(uint32_t code);
bool check_need_notify(const oru_domain_t *list, uint32_t num, uint32_t domain_id);
// After a change of a listed domain: pushes 66 and waits for the monitor's acknowledgement. 0 when
// nothing was due or it was acknowledged; 1 otherwise.
int oru_tesk_change_notify_devmon(uint32_t domain_id);
// The device monitor's 67: records the acknowledgement.
void oru_tesk_handle_notify_ack(uint32_t type, const void *body, uint32_t len);
void oru_tesk_timer(const void *arg);
// The device-monitor link's connect hook: while the start-up push backs off, its next try comes at the
// next tick.
void oru_tesk_devmon_connected();
// The start step "UvoTesk": the start-up push timer (none on a compute-only node). 0 or 1.
int InitOruTesk();

// The wait for an acknowledgement: 17 polls, 500 ms apart unless a test shortens them.
void oru_tesk_set_poll_interval_ms(uint32_t ms);
// Test seam: the sleep between two polls, given the interval; null restores the schedule clock's. A test's
// may end early, once the acknowledgement it awaits has been handled: the polls still number 17.
void TEST_oru_tesk_set_poll_sleep(void (*sleep)(uint32_t ms));
// State of the start-up push, for tests: 1 once the 68 was sent.
uint32_t oru_tesk_reg_stat();

struct KL_MK_INFO_STRU;
using oru_tesk_key_id_list_fn = int (*)(uint32_t domainId, uint32_t **list, uint32_t *num);
using oru_tesk_mk_info_fn = int (*)(uint32_t domainId, uint32_t keyId, KL_MK_INFO_STRU *info, unsigned char *key,
                                    uint32_t *keyLen);
// Test seam: where the pushes take a domain's key ids (a list freed with KL_TESK_MemFree) and read each
// key; the adapter's NORVANE_TESK_GetKeyId_List and NORVANE_TESK_GetMkInfo unless a test sets others.
// Null restores the adapter's. The key store holds at most 4,096 keys, fewer than the blob's room.
void TEST_oru_tesk_set_key_source(oru_tesk_key_id_list_fn list, oru_tesk_mk_info_fn read);
