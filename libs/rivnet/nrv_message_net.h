// The network side of the message library: a block sent to a module of another node.
//
// Each process listens on its own node's UNIX stream socket, named by the node id in a folder (0700)
// under the sandbox root; nrv_message_net_send connects to the socket of head.dst_nid and writes the
// 98-byte head, then the segments in order. A received block is delivered like a local send (to the
// entry of its dst_mid), marked as from the network. Taken only from peers running as this process's
// user, as root, or as a user of the allowed table; command types on the black list (or, with a white
// list set, every type not on it) are dropped. The caller of a send keeps its reference.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "nrv_message_block.h"

// The folder of the nodes' sockets, under the sandbox root.
#define NRV_MSG_NET_DIR "/var/run/norvane/msg"

// Sends through the process's transport. 0 when the block went out; -1 for null or a refused send.
int nrv_message_net_send(uint8_t net_host_mid, nrv_message_block_t *msg);

// The transport: given the network module and the block, 0 or -1. Null puts the library's own back.
typedef int (*nrv_message_net_transport_t)(uint8_t net_host_mid, nrv_message_block_t *msg);
void nrv_message_net_set_transport(nrv_message_net_transport_t transport);

// Listens as node nid (the folder made if missing): 0, or -1 (folder, socket or thread refused).
int nrv_message_net_start(uint32_t nid);
void nrv_message_net_stop(void);
// The socket path of node nid.
int nrv_message_net_path(uint32_t nid, char *buf, size_t len);
// Received segments are allocated with this (the memory module's units, released by the segment
// release); without it a received block with segments is dropped.
typedef void *(*nrv_message_seg_alloc_t)(uint8_t mid, uint32_t size);
void nrv_message_net_set_segment_alloc(nrv_message_seg_alloc_t alloc);
// Command types dropped when received from the network; a non-empty white list drops every other type.
void nrv_message_net_set_black_list(const uint32_t *types, size_t n);
void nrv_message_net_set_white_list(const uint32_t *types, size_t n);
// Users other than this process's and root whose peers are taken (tests); n 0 clears.
void nrv_message_net_set_allowed_uids(const uid_t *uids, size_t n);
// Serves one connected stream as the listener does (peer check, blocks delivered), then closes fd.
void nrv_message_net_serve(int fd);
// Blocks received and delivered, and refused (peer, type or form), since start.
uint64_t nrv_message_net_received(void);
uint64_t nrv_message_net_refused(void);
