// The exception notifier's registration.
#include "cm_exception.h"

namespace torvo {
namespace cm {
namespace client {

// No exception chain to join yet: the local service logs the refusal and goes on without a notifier.
int32 CmException::init() { return registered_ ? 0 : -1; }

}  // namespace client
}  // namespace cm
}  // namespace torvo
