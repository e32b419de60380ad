/*
 * Three optional sets hold the command types, each unset until its init call makes it; adding to
 * an unset set fails, and so does the check. The adds fill the black and white sets, and the check
 * compares these two and copies both into the third. The address parse shares none of this state.
 */
#include "nrv_cmd_list.h"

#include <arpa/inet.h>
#include <string.h>

#include <optional>
#include <unordered_set>

namespace {

std::optional<std::unordered_set<uint32_t>> g_black;
std::optional<std::unordered_set<uint32_t>> g_white;
std::optional<std::unordered_set<uint32_t>> g_both;

int make(std::optional<std::unordered_set<uint32_t>> &list, uint32_t size) {
  if (size == 0) return -1;
  // A second init replaces the set, so it empties the list; size only reserves room and caps
  // nothing.
  list.emplace();
  list->reserve(size);
  return 0;
}

int add(std::optional<std::unordered_set<uint32_t>> &list, uint32_t cmd_type) {
  if (!list) return -1;
  list->insert(cmd_type);
  return 0;
}

}  // namespace

int nrv_init_msg_blacklist_comm_map(uint32_t size) { return make(g_black, size); }
int nrv_init_msg_whitelist_comm_map(uint32_t size) { return make(g_white, size); }
int nrv_init_msg_blackwhite_list_comm_map(uint32_t size) { return make(g_both, size); }
int nrv_msg_blacklist_add(uint32_t cmd_type) { return add(g_black, cmd_type); }
int nrv_msg_whitelist_add(uint32_t cmd_type) { return add(g_white, cmd_type); }

int nrv_check_blackwhite_list(void) {
  if (!g_black || !g_white || !g_both) return -1;
  // One shared type ends the check before the combined set is touched: {5} against {5, 6} gives
  // -1.
  for (uint32_t t : *g_black)
    if (g_white->count(t) != 0) return -1;
  g_both->clear();
  g_both->insert(g_black->begin(), g_black->end());
  g_both->insert(g_white->begin(), g_white->end());
  return 0;
}

int nrv_msg_is_blacklisted(uint32_t cmd_type) { return g_black && g_black->count(cmd_type) != 0 ? 1 : 0; }

int nrv_tcp_inet_pton(const char *text, void *address) {
  if (text == nullptr) return -1;
  // Parsed into a local buffer first, so a text that fails leaves address untouched.
  unsigned char buf[16];
  if (inet_pton(AF_INET, text, buf) == 1) {
    if (address != nullptr) memcpy(address, buf, 4);
    return 0;
  }
  if (inet_pton(AF_INET6, text, buf) == 1) {
    if (address != nullptr) memcpy(address, buf, 16);
    return 0;
  }
  return -1;
}
