// The answer to a subscribe request (CMC_SUBSCRIBE_RSP): the server's result, the partition-view
// version and the names of the subscribed topic, kept in strings and a vector of the CM allocator.
#pragma once

#include <new>

#include "cm_pb_msg.h"
#include "cms_cmc_msg.pb-c.h"
#include "common/cpp/cm_allocator.h"

struct cmc_subscribe_rsp {
  cmc_subscribe_rsp() : ret(0), ptview_version(0) {}
  ~cmc_subscribe_rsp() {}

  int32 ret;
  uint64 ptview_version;
  torvo::vector<torvo::string> md_array;
};

// encodePbMsg with the two functions below: 0, -1 or -101. The entries point at the strings.
int32 encode_cmc_subscribe_rsp(const cmc_subscribe_rsp *rsp, void **pMsg, uint32_t *pMsgLen);
CMCSUBSCRIBERSP *create_pbsubscribe_rsp(const cmc_subscribe_rsp *rsp);
void delete_pbsubscribe_rsp(CMCSUBSCRIBERSP *pb);  // null ignored
// 0 with *rsp a new answer (free_subscribe_rsp); otherwise -1, or -101 when no object or message memory
// could be had, and *rsp null with nothing left behind. A name the CM allocator cannot hold fails the
// decode (-1).
int32 decode_cmc_subscribe_rsp(const void *pMsg, uint32_t pMsgLen, cmc_subscribe_rsp **rsp);
// Appends the message's names (not cleared first). 0, or -1 when the CM allocator has no memory.
int32 fill_cmc_subscribe_rsp(cmc_subscribe_rsp *rsp, const CMCSUBSCRIBERSP *pb);
void free_subscribe_rsp(cmc_subscribe_rsp *rsp);  // null ignored
