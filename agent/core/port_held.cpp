// Naming the holder of a listening port the agent could not take at its start.
#include <pwd.h>
#include <stdio.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "config/agent_ip.h"
#include "config/oru_sys_val.h"
#include "core/agent_listen.h"
#include "peerowner/port_holder.h"
#include "utility/oru_log.h"

namespace {

std::string user_text(uint32_t uid) {
  passwd pw{};
  passwd *found = nullptr;
  std::vector<char> buf(4096);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return std::string(pw.pw_name) + " (" + std::to_string(uid) + ")";
  }
  return std::to_string(uid);
}

}  // namespace

void listen_port_held_warn(const char *what, const char *ip, int port) {
  PortHolder h;
  std::string who = "a socket whose holder cannot be told";
  // A second start of a root whose agent runs (a hand start beside run-sandbox's) is said so where the
  // holder is proven that agent, never by its name.
  std::string also;
  nrv_sockaddr_t addr;
  if (ip != nullptr && port > 0 && port <= 65535 &&
      nrv_inet_pton(ip, port, &addr, g_agent_sys_val.manager_ip_family) == 0 &&
      port_holder_find(reinterpret_cast<const sockaddr *>(&addr), &h)) {
    who = port_holder_text(h) + ", user " + user_text(h.uid);
    if (const std::string agent = port_holder_root_agent_text(h); !agent.empty()) also = "; " + agent;
  }
  ORU_LOG(ORU_LOG_WARN, "%s %d is held by %s: tried again every second, served once it is free%s", what, port,
          who.c_str(), also.c_str());
  fprintf(stderr, "norvane_agent: warning: %s %d is held by %s: tried again every second, served once it is free%s\n",
          what, port, who.c_str(), also.c_str());
  fflush(stderr);
}
