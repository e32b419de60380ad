// The node side's notifier chains.
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "nrv_root.h"
#include "olm.h"
#include "olm_msg_io.h"

namespace {

// Callback lists indexed by chain number, each in registration order. The mutex guards every list.
struct Chains {
  std::mutex mu;
  std::vector<olm_notifier_fn> cbs[OLM_CHAIN_NUM];
};

Chains &Ch() {
  static Chains c;
  return c;
}

// Only the file's existence counts, not its content: chain 2 is refused while the fail file's name
// with "2" appended exists under the root.
bool ChainRefused(int32_t chain) {
  struct stat st{};
  return stat(nrv_rooted(OLM_CHAIN_FAIL_FILE + std::to_string(chain)).c_str(), &st) == 0;
}

}  // namespace

extern "C" int __olm_notifier_chain_register_cb(int32_t chain, olm_notifier_fn cb, const char *, int) {
  if (cb == nullptr || chain < 0 || chain >= OLM_CHAIN_NUM) return OLM_ERR_PARA;
  if (ChainRefused(chain)) return OLM_ERR_REG;
  Chains &c = Ch();
  std::lock_guard<std::mutex> g(c.mu);
  // Duplicates are kept, so a callback registered twice runs twice per raise.
  c.cbs[chain].push_back(cb);
  return OLM_OK;
}

void olm::RaiseChain(int32_t chain, uint32_t lsid, uint32_t version) {
  if (chain < 0 || chain >= OLM_CHAIN_NUM) return;
  std::vector<olm_notifier_fn> cbs;
  {
    Chains &c = Ch();
    std::lock_guard<std::mutex> g(c.mu);
    // Copied so that the callbacks run unlocked: one that registers or clears would otherwise
    // deadlock on this non-recursive mutex. Such changes take effect from the next raise.
    cbs = c.cbs[chain];
  }
  for (olm_notifier_fn cb : cbs) {
    olm_notifier_block nb{cb, nullptr, 0};
    proc_event_report_t data{lsid, version, chain};
    (void)cb(&nb, chain, &data);
  }
}

void olm::ChainsClear() {
  Chains &c = Ch();
  std::lock_guard<std::mutex> g(c.mu);
  for (auto &v : c.cbs) v.clear();
}
