// Consistency checks of a message header's source and destination (node id, module id): each pair must
// name a module that lives on the node type coded in the node id, the id's cluster field must be 0, and
// the node index (and an OSD's pool) must be in range. Only an MDC process checks; every other process
// accepts every header. A fixed list of bootstrap and negotiation commands is exempt. The checks only
// decide and log (error level); the caller drops a refused message. Constant tables: any thread.
#pragma once

#include "rivnet/nrv_message_head.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_NODE_TYPE_ANY 126u  // '~': any node type, in the table and as an expected type

// 0 accept, -1 refuse (also for a null head).
nrv_int nrv_msg_head_check(const nrv_message_head_t *head);
// The node type coded in nid against node_type (10 and 126 accept any). 0 / -1.
nrv_int nrv_msg_nid_ntype_check(nrv_u32 nid, nrv_u8 node_type);
// One (nid, mid) pair. 0 / -1.
nrv_int check_nid_mid(nrv_u32 nid, nrv_u8 mid);
// The table and cluster part of check_nid_mid, given the nid's node type and cluster id. 0 / -1.
nrv_int check_nid_mid_param_check(nrv_u32 nid, nrv_u8 mid, nrv_u8 ntype, nrv_u8 cid);
// 1 when cmd_type is exempt from the source (is_src) or destination check; both lists are the same.
nrv_bool is_ignore_check(nrv_u32 cmd_type, nrv_bool is_src);

}  // namespace nrv_frm
