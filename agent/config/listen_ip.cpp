// The listening addresses' rule for a sandbox.
#include "config/listen_ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <mutex>
#include <string>

#include "config/agent_ip.h"
#include "rootpath/nrv_root.h"
#include "utility/oru_log.h"

namespace {

std::mutex g_listen_said_mu;
std::string g_listen_said;  // the address last turned away, said in the run log; under g_listen_said_mu

bool listen_in_sandbox() { return nrv_root()[0] != '\0'; }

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
  if (ip == nullptr) return false;
  if (ip_family == IP_FAMILY_IPV6) {
    in6_addr a{};
    return inet_pton(AF_INET6, ip, &a) == 1 && IN6_IS_ADDR_LOOPBACK(&a);
  }
  in_addr a{};
  return inet_pton(AF_INET, ip, &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

const char *nrv_listen_ip(const char *wanted, int32_t ip_family, const char *named) {
  if (!listen_in_sandbox() || nrv_ip_is_loopback(wanted, ip_family)) return wanted;
  const char *loop = g_inet_family[ip_family == IP_FAMILY_IPV6 ? 1 : 0].loop_ip;
  if (named != nullptr) listen_say_turned_away(wanted != nullptr ? wanted : "", named, loop);
  return loop;
}

void TEST_nrv_listen_ip_reset() {
  std::lock_guard<std::mutex> lock(g_listen_said_mu);
  g_listen_said.clear();
}
