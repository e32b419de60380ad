// A message of the network message library as a process holds it: the 98-byte head, the buffers of its
// segments and the link that chains it into a module's queue. In-process only (never sent as it
// stands: the library writes the head and the segment bytes); the shared-memory transport has a packed
// block of its own (agent/shm/nrv_message_block.h).
#pragma once

#include <stdint.h>

#include "nrv_list_head.h"
#include "nrv_message_head.h"

struct nrv_message_block_t {
  nrv_message_head_t head;
  char *seg_buf[NRV_MSG_SEG_MAX];  // segment i: seg_desc[i].length bytes
  uint64_t ts;                     // the library's own mark (all ones: read in drop mode)
  list_head_t msg_node;            // link in a module's message queue
};
