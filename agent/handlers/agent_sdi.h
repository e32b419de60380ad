// SDI volume requests: on a node whose server type is the SDI card, volume attach (137), detach (139)
// and batch attach (3923) are also carried out on the SDI platform. Runs on the SDI queue's thread.
#pragma once

#include <stdint.h>

#include "core/agent_frame.h"
#include "core/agent_queue.h"

inline constexpr int32_t SDI_ATTACH_VOLUME_TYPE = 137;
inline constexpr int32_t SDI_DETACH_VOLUME_TYPE = 139;
inline constexpr int32_t SDI_BATCH_ATTACH_VOLUME_TYPE = 3923;
inline constexpr int SDI_SET_POWER_FLAG_FAILED = 550001;
inline constexpr uint32_t SDI_BATCH_HEAD_LEN = 72;
inline constexpr int SDI_BATCH_CMD_LEN = 50000;

// Body of 3923, host byte order; the list text follows the head.
#pragma pack(push, 1)
struct init_batch_volume_list_info {
  char manager_ip[64];
  int32_t volume_list_num;
  int32_t volume_list_strlen;
};
#pragma pack(pop)
static_assert(sizeof(init_batch_volume_list_info) == SDI_BATCH_HEAD_LEN, "batch attach head is 72 bytes");

// The volume operations on the SDI platform, owned by the maintenance handlers; until they are built
// each answers DA_ERR_NOT_SUPPORT_FUNCTION.
struct sdi_volume_ops_t {
  // 137 "attach" / 139 "detach" of the request's volume on the SDI card: 0 or the script's result.
  int (*sdi_volume_handle)(int code, norvane_agent_req_hdr *req);
  // Detaches the request's volume again and records it: 0 or 1.
  int (*sdi_detach_vol)(norvane_agent_req_hdr *req);
};
extern sdi_volume_ops_t g_sdi_volume_ops;

// Handles and answers one queued SDI request. 0: answered, request freed (entry->msg null). Non-zero:
// entry->msg is null when the request was freed here (pre-check failed, no response from the
// dispatcher); otherwise the request is still held and the caller answers the failure and frees it.
// The connection is never released here.
int sdi_msg_handle(pending_msg_t *entry);
// The agent core's hook form of sdi_msg_handle (*request_released set when entry->msg was freed).
int sdi_msg_handle_hook(pending_msg_t *entry, int *request_released);
// 0 when the connection can be answered; else frees the request (entry->msg null) and returns 1.
int sdi_check_pending_msg(pending_msg_t *entry);
// 137 / 139: the normal handler plus the SDI step. Null when the dispatcher gave no answer (the
// request is then freed).
norvane_agent_rsp_hdr *sdi_handle_single_volume_cmd(norvane_agent_req_hdr *req);
// 3923: validation, then HandleBatchAttachVolume. Null when no answer can be made (request held).
norvane_agent_rsp_hdr *sdi_handle_batch_attach_volume(norvane_agent_req_hdr *req);
norvane_agent_rsp_hdr *HandleBatchAttachVolume(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp,
                                               init_batch_volume_list_info *list_info, uint32_t need_len);
// Runs "norvane_handle_sdi_platform.sh set_power_on_flag". 0 or 1.
int set_sdi_power_on_status();
