// The data network's settings: plain atomics, and the device list under a lock.
#include "rivnet/nrv_net_settings.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<int32_t> g_sock_fam{NRV_NET_FAMILY_TCP};
std::atomic<uint32_t> g_sockaddr_type{0};
std::atomic<uint32_t> g_loop_switch{0};
std::atomic<uint32_t> g_comp_vector{0};
std::atomic<uint32_t> g_keepalive{0};
std::mutex g_devs_mu;
std::vector<std::string> g_devs;

bool dev_char_ok(unsigned char c) { return c > ' ' && c < 0x7f && c != '/' && c != ','; }

}  // namespace

int nrv_set_vozoriz_sock_fam(int32_t family) {
  g_sock_fam = family;
  return 0;
}
int32_t nrv_get_vozoriz_sock_fam(void) { return g_sock_fam; }

int nrv_set_sockaddr_type(uint32_t type) {
  if (type > 1) return -1;
  g_sockaddr_type = type;
  return 0;
}
uint32_t nrv_get_sockaddr_type(void) { return g_sockaddr_type; }

void nrv_set_net_loop_switch(uint32_t on) { g_loop_switch = on != 0 ? 1 : 0; }
uint32_t nrv_get_net_loop_switch(void) { return g_loop_switch; }

int nrv_net_parse_config_devs_name(const char *names) {
  if (names == nullptr) return -1;
  std::vector<std::string> devs;
  std::string cur;
  for (const char *p = names;; ++p) {
    if (*p == ',' || *p == '\0') {
      if (cur.empty() || cur.size() > NRV_NET_DEV_NAME_MAX) return -1;
      devs.push_back(std::move(cur));
      cur.clear();
      if (*p == '\0') break;
    } else if (!dev_char_ok(static_cast<unsigned char>(*p)) || cur.size() >= NRV_NET_DEV_NAME_MAX) {
      return -1;
    } else {
      cur.push_back(*p);
    }
  }
  std::lock_guard<std::mutex> g(g_devs_mu);
  g_devs = std::move(devs);
  return 0;
}

std::vector<std::string> nrv_net_get_config_devs(void) {
  std::lock_guard<std::mutex> g(g_devs_mu);
  return g_devs;
}

int nrv_ibv_set_comp_verctor(uint32_t num) {
  g_comp_vector = num;
  return 0;
}
uint32_t nrv_ibv_get_comp_verctor(void) { return g_comp_vector; }

void nrv_set_net_keepalive_switch(uint32_t on) { g_keepalive = on != 0 ? 1 : 0; }
uint32_t nrv_get_net_keepalive_switch(void) { return g_keepalive; }

void nrv_net_settings_reset(void) {
  g_sock_fam = NRV_NET_FAMILY_TCP;
  g_sockaddr_type = 0;
  g_loop_switch = 0;
  g_comp_vector = 0;
  g_keepalive = 0;
  std::lock_guard<std::mutex> g(g_devs_mu);
  g_devs.clear();
}
