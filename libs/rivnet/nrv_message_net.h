// The network side of the message library: a block sent to a module of another node.
//
// nrv_message_net_send hands a block to the library's transport, which sends the head and the segments
// to the node of head.dst_nid; the caller keeps its reference. The transport is the library's own; a
// test may put a recording one in its place.
#pragma once

#include <stdint.h>

#include "nrv_message_block.h"

// Sends through the process's transport. 0 when the block went out; -1 for null or a refused send.
int nrv_message_net_send(uint8_t net_host_mid, nrv_message_block_t *msg);

// The transport: given the network module and the block, 0 or -1. Null puts the library's own back.
typedef int (*nrv_message_net_transport_t)(uint8_t net_host_mid, nrv_message_block_t *msg);
void nrv_message_net_set_transport(nrv_message_net_transport_t transport);
