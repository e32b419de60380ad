// The catch-exception notice (CMC_CATCH_EXCEPTION): a CM client that caught a fatal exception tells the
// CM server its LS id and session id. Packs and unpacks by itself over CM memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cms_cmc_msg.pb-c.h"
#include "common/cm_types.h"

class CmcCatchException {
 public:
  CmcCatchException(uint32_t lsId, uint64_t sessionId) : lsId_(lsId), sessionId_(sessionId) {}
  ~CmcCatchException() {}

  // A message of CM memory with both fields present, or null.
  CMCCATCHEXCEPTION *CreatePb() const;
  // 0 with *buf a CM buffer of *len packed bytes (release with FreePackBuf); -1 otherwise, *buf as it was
  // (*len holds the packed size whenever the message could be built).
  int32 Pack(uint8_t **buf, uint32_t *len) const;
  // 0 with the present fields taken; -1 for bytes that do not unpack.
  int32 UnpackPb(const uint8_t *buf, uint32_t len);
  void FillFromPb(const CMCCATCHEXCEPTION *pb);  // null ignored; absent fields keep their value
  uint32_t GetLsId() const { return lsId_; }
  uint64_t GetSessionId() const { return sessionId_; }
  static void FreePb(CMCCATCHEXCEPTION *pb);  // null ignored
  static void FreePackBuf(uint8_t *buf);      // null ignored

  uint32_t lsId_;
  uint64_t sessionId_;
};

typedef struct CmcCatchExceptionS {
  uint32_t lsId;
  uint64_t sessionId;
} CmcCatchExceptionS;

// 0 with *data a record of CM memory (a field absent from the message is 0); -1 otherwise.
int32 CmDecodeCmcCatchException(const char *buf, size_t len, CmcCatchExceptionS **data);
void CmDestroyCmcCatchException(CmcCatchExceptionS *data);  // null ignored
