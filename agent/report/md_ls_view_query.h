// The metadata LS-view query (0xF112, "query ls view from cm"): the management service names a data
// service and the cluster-manager servers; the agent asks them through its OM client (opened once, on the
// first request whose open succeeds, and never closed) and answers with a flat copy of the view.
//
// Thread: the request-queue thread, blocked for the query (at most the client's 6 s time-out).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/cm_ls_view_types.h"
#include "utility/request_layouts.h"
#include "utility/nrv_req.h"

inline constexpr uint32_t kQueryMdLsViewReqLen = BodyLayoutSize(kQueryLsViewBody, 0);
inline constexpr uint32_t kCmClientTimeoutMs = 6000;
inline constexpr uint32_t kCmClientLsId = 0x90000;

#pragma pack(push, 1)
struct QueryMDLsViewReqInfo {
  char dsName[128];
  char cmUrl[256];
};
static_assert(sizeof(QueryMDLsViewReqInfo) == 384);
static_assert(BodyLayoutSize(kQueryLsViewBody, 0) == sizeof(QueryMDLsViewReqInfo) &&
              BodyFieldSize(kQueryLsViewFields[0], 0) == sizeof(QueryMDLsViewReqInfo::dsName) &&
              BodyFieldOffset(kQueryLsViewBody, 1, 0) == offsetof(QueryMDLsViewReqInfo, cmUrl) &&
              BodyFieldSize(kQueryLsViewFields[1], 0) == sizeof(QueryMDLsViewReqInfo::cmUrl));

struct CM_KV_MESSAGE_S {
  char key[32];
  uint32_t valueLen;
  char value[256];
};
static_assert(sizeof(CM_KV_MESSAGE_S) == 292);

struct CM_LS_MESSAGE_S {
  uint32_t lsId;
  uint32_t deployKvNum;
  CM_KV_MESSAGE_S deployKvArray[8];
  int32_t mgtState;
  uint64_t sessionId;
  int32_t runState;
  int32_t businessState;
  int32_t role;
  uint32_t privateKvNum;
  CM_KV_MESSAGE_S privateKvArray[8];
};
static_assert(sizeof(CM_LS_MESSAGE_S) == 4708);
static_assert(offsetof(CM_LS_MESSAGE_S, mgtState) == 2344);
static_assert(offsetof(CM_LS_MESSAGE_S, sessionId) == 2348);
static_assert(offsetof(CM_LS_MESSAGE_S, privateKvArray) == 2372);

struct CM_LS_VIEW_MESSAGE_S {
  uint64_t version;
  char dsName[128];
  char dsAlias[256];
  int32_t mgtState;
  uint32_t lsNum;
  CM_LS_MESSAGE_S lsArray[];
};
static_assert(sizeof(CM_LS_VIEW_MESSAGE_S) == 400);
#pragma pack(pop)

// Bytes of the answer to a view of lsNum LS.
constexpr size_t MdLsViewMessageSize(uint32_t lsNum) { return sizeof(CM_LS_VIEW_MESSAGE_S) + sizeof(CM_LS_MESSAGE_S) * lsNum; }

// The handler (op_func row 0xF112): returns the status it writes (0 with the body), or 1 for a null header.
int QueryMDLsViewFromCm(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);
// Copies both fields of body, terminated at their last byte; 0, or DA_ERR_PARA when either holds a
// character command_parameter_check refuses.
int ParseQueryMDLsViewReqInfo(const uint8_t *body, QueryMDLsViewReqInfo *info);
// The agent's OM client id, opening it on first use under the record's lock. 0, 1 for a null argument,
// else the open's failure.
int GetCmClientId(const char *cmUrl, uint32_t *clientId);
// 0 with a new client id; 1 for a null argument or a formatting failure; else the failure of
// get_node_cluster_ip or of the open.
int OpenCmClient(const char *cmUrl, uint32_t timeout, uint32_t *cmClientId);
// The OM client's source address: "[ip]" on an IPv6 cluster network (family 1), else ip. 0, or 1 when
// it does not fit len bytes.
int FormatCmLocalIp(const char *ip, int family, char *out, size_t len);
// Fills msg (MdLsViewMessageSize(view->lsNum) bytes, zeroed) from view; at most 8 pairs of a list are
// copied, the slots beyond its count stay zero.
void EncodeLSView2Message(const CM_LS_VIEW_S *view, CM_LS_VIEW_MESSAGE_S *msg);
