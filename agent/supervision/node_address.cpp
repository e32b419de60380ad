#include "node_address.h"

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "config/agent_ip.h"
#include "config/oru_conf_var.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {

int read_node_ip(const char *key, bool multi, char *list, size_t size) {
  if (list == nullptr || size == 0) return 1;
  std::string file = std::string(g_uvi_agent_dir) + "/conf/" + key;
  char *raw = nullptr;
  if (get_conf_var(file.c_str(), key, &raw) != 0 || raw == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "cannot get %s from %s", key, file.c_str());
    return 1;
  }
  std::unique_ptr<char, decltype(&free)> value(raw, free);
  int n = multi ? snprintf(list, size, "%s", value.get()) : snprintf(list, size, "%s@%s", value.get(), value.get());
  if (n < 0 || static_cast<size_t>(n) >= size) {
    ORU_LOG(ORU_LOG_ERROR, "sprintf_s failed, ret = %d", n);
    list[0] = '\0';
    return 1;
  }
  return 0;
}

}  // namespace

int get_local_cluster_ip(char *list, size_t size) {
  return read_node_ip("node_cluster_ip", is_cluster_multi_ip(), list, size);
}

int get_local_storage_ip(char *list, size_t size) {
  return read_node_ip("node_storage_ip", is_storage_multi_ip(), list, size);
}
