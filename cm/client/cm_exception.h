// The process-exception notifier of a local service: on a crash it tells the CM master. The platform's
// exception chain comes with the exception road; until then init registers nothing and says so.
#pragma once

#include "common/cm_types.h"

namespace torvo {
namespace cm {
namespace client {

class CmException {
 public:
  explicit CmException(u32 lsId) : lsId_(lsId) {}
  CmException(const CmException &) = delete;
  CmException &operator=(const CmException &) = delete;

  // Registers the notifier in the platform's exception chain: 0, or non-zero when it cannot.
  int32 init();
  u32 ls_id() const { return lsId_; }

 private:
  u32 lsId_;
  bool registered_ = false;
};

}  // namespace client
}  // namespace cm
}  // namespace torvo
