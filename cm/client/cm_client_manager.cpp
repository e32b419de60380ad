// The client manager: client ids and the table of open clients.
#include "cm_client_manager.h"

#include <string.h>

#include <mutex>
#include <new>

#include "common/cm_log.h"
#include "tvmm.h"

namespace torvo {
namespace cm {
namespace client {

namespace {

using torvo::cm::common::cm_mutex_lock_guard;

// Hands out client ids and keeps the map from id to open client. create_client checks the limit,
// picks the id, builds the client and inserts it under one hold of _lock, so two threads cannot
// get the same id. make_client sends every kind it does not list to the mdomain class and relies
// on create_client having refused kinds out of range. The map holds shared references, so a client
// that was looked up stays alive for its holder after remove_client.
std::shared_ptr<cm_client> make_client(u32 id, const CM_REG_COMMON_LS_S *reg,
                                       const std::shared_ptr<local_service> &ls) {
  switch (reg->clientType) {
    case CM_CLIENT_TYPE_PRACTICAL:
      return torvo::make_shared<cm_practical_client>(id, reg, ls);
    case CM_CLIENT_TYPE_VIRTUAL:
      return torvo::make_shared<cm_virtual_client>(id, reg, ls);
    case CM_CLIENT_TYPE_SIMPLE:
      return torvo::make_shared<cm_simple_client>(id, reg, ls);
    default:
      return torvo::make_shared<cm_mdomain_client>(id, reg, ls);
  }
}

}  // namespace

// The instance is built in tvmm memory and never destroyed. A failed allocation leaves the pointer
// null, so a later call tries again.
cm_client_manager *cm_client_manager::get_instance() {
  static std::mutex create_mu;
  static cm_client_manager *instance = nullptr;
  std::lock_guard<std::mutex> guard(create_mu);
  if (instance != nullptr) return instance;
  void *mem = tvmm_malloc(sizeof(cm_client_manager), CM_MODULE_ID, __func__);
  if (mem == nullptr) {
    CM_LOG(CM_LOG_ERR, "New cm client manager failed.");
    return nullptr;
  }
  memset(mem, 0, sizeof(cm_client_manager));
  instance = new (mem) cm_client_manager();
  return instance;
}

// Needs _lock held. _index is one past the highest id handed out, and the ids below it are
// searched for a gap first. With 0, 1 and 2 open and _index 3, removing 1 makes the next call
// return 1; without a gap it returns 3 and _index becomes 4.
u32 cm_client_manager::create_client_id() {
  for (u32 id = 0; id < _index; ++id) {
    if (_client_map.count(id) == 0) return id;
  }
  return _index++;
}

std::shared_ptr<cm_client> cm_client_manager::create_client(const CM_REG_COMMON_LS_S *reg,
                                                            const std::shared_ptr<local_service> &ls) {
  if (reg == nullptr) {
    CM_LOG(CM_LOG_ERR, "CMC: input param is invalid");
    return nullptr;
  }
  try {
    cm_mutex_lock_guard guard(_lock);
    if (_client_map.size() >= CM_MAX_CLIENT_NUM) {
      CM_LOG(CM_LOG_ERR, "CMC: too many client has opened, max_num=%u", CM_MAX_CLIENT_NUM);
      return nullptr;
    }
    // The id is taken only by the emplace below. Any return before that leaves it out of the map,
    // and the next call finds it as a gap.
    const u32 id = create_client_id();
    if (reg->clientType < CM_CLIENT_TYPE_PRACTICAL || reg->clientType >= CM_CLIENT_TYPE_BUTT) {
      CM_LOG(CM_LOG_ERR, "CMC: unsupport clientType=%u", static_cast<u32>(reg->clientType));
      return nullptr;
    }
    std::shared_ptr<cm_client> client = make_client(id, reg, ls);
    if (client == nullptr) {
      CM_LOG(CM_LOG_ERR, "client is null.");
      return nullptr;
    }
    _client_map.emplace(id, client);
    return client;
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "client is null.");
    return nullptr;
  }
}

std::shared_ptr<cm_client> cm_client_manager::get_client(u32 client_id) {
  cm_mutex_lock_guard guard(_lock);
  auto it = _client_map.find(client_id);
  return it != _client_map.end() ? it->second : nullptr;
}

std::shared_ptr<cm_client> cm_client_manager::remove_client(u32 client_id) {
  cm_mutex_lock_guard guard(_lock);
  auto it = _client_map.find(client_id);
  if (it == _client_map.end()) return nullptr;
  // Copied before the erase, so the map's reference is never the last one and the client is not
  // destroyed under _lock.
  std::shared_ptr<cm_client> client = it->second;
  _client_map.erase(it);
  return client;
}

// Copying the references lets the caller walk the clients without _lock. If memory runs out, the
// entries appended so far stay in the list.
void cm_client_manager::get_all_client(torvo::vector<std::shared_ptr<cm_client>> *out) {
  if (out == nullptr) return;
  try {
    cm_mutex_lock_guard guard(_lock);
    for (auto &entry : _client_map) out->push_back(entry.second);
  } catch (const std::bad_alloc &) {
    CM_LOG(CM_LOG_ERR, "CMC: no memory to list the clients");
  }
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
