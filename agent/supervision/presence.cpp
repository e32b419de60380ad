// Presence checks and node queries.
#include "presence.h"
#include "utility/oru_log.h"

namespace {

// The VFS and KVS client tables are not part of this build yet.
int client_table_ids(const char *kind, const char *manager_ip, int *count) {
  if (manager_ip == nullptr || count == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "find_%s_id_by_manager_ip input ip is null.", kind);
    return -1;
  }
  *count = 0;
  ORU_LOG(ORU_LOG_ERROR, "%s client table not available in this build", kind);
  return 1;
}

}  // namespace

int find_vfs_id_by_manager_ip(const char *manager_ip, int *, int *count) {
  return client_table_ids("vfs", manager_ip, count);
}

int find_kvs_id_by_manager_ip(const char *manager_ip, int *, int *count) {
  return client_table_ids("kvs", manager_ip, count);
}
