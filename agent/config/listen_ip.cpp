// The listening addresses' rule for a sandbox: the bind rule of libs/bindrule, and the line that says
// why a listener does not listen where its plan says.
#include "config/listen_ip.h"

#include <sys/socket.h>

#include <mutex>
#include <string>

#include "bindrule/bind_rule.h"
#include "config/agent_ip.h"
#include "utility/oru_log.h"

namespace {

std::mutex g_listen_said_mu;
std::string g_listen_said;  // the address last turned away, said in the run log; under g_listen_said_mu

int listen_af(int32_t ip_family) { return ip_family == IP_FAMILY_IPV6 ? AF_INET6 : AF_INET; }

// Once for each address in turn: both listeners meet the same management address, and each tries its
// slots every second.
void listen_say_turned_away(const char *wanted, const char *named, const char *loop) {
  {
    std::lock_guard<std::mutex> lock(g_listen_said_mu);
    if (g_listen_said == wanted) return;
    g_listen_said = wanted;
  }
  ORU_LOG(ORU_LOG_WARN,
          "%s %s is not a loop-back address and NORVANE_ROOT is set (a sandbox, which listens on loop-back "
          "addresses only): no port listens there, the ports stay on %s",
          named, wanted, loop);
}

}  // namespace

bool nrv_ip_is_loopback(const char *ip, int32_t ip_family) {
  return nrv_bind_is_loopback_text(ip, listen_af(ip_family));
}

const char *nrv_listen_ip(const char *wanted, int32_t ip_family, const char *named) {
  const char *ip = nrv_bind_text(wanted, listen_af(ip_family));
  if (ip != wanted && named != nullptr) listen_say_turned_away(wanted != nullptr ? wanted : "", named, ip);
  return ip;
}

void TEST_nrv_listen_ip_reset() {
  std::lock_guard<std::mutex> lock(g_listen_said_mu);
  g_listen_said.clear();
}
