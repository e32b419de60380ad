// The partition-view manager of one CM server cluster: the md domains of the client's partition view
// and their CM workers. Here its data and look-ups; the query cycle and the applying of views come
// with the partition-view road (until then no query is sent and no view arrives).
#pragma once

#include <memory>

#include "cm_client_types.h"
#include "cm_mdptview.h"
#include "cms_cmc_msg.pb-c.h"
#include "cpp/cm_address.h"
#include "cpp/cm_allocator.h"
#include "cpp/cm_lock.h"

namespace torvo {
namespace cm {
namespace client {

class cm_server_info;
class client_ptview_manager;

using torvo::cm::common::cm_md_info_s;

// The quick links of a query cycle: the servers whose results came back.
class ClientQlinkManager {
 public:
  explicit ClientQlinkManager(const std::shared_ptr<client_ptview_manager> &mgr) : clientPtvMgrPtr_(mgr) {}

 private:
  torvo::vector<u32> qlinks_;
  u32 state_ = 0;
  std::weak_ptr<client_ptview_manager> clientPtvMgrPtr_;
  torvo::cm::common::cm_spin_lock lock_;
};

class client_ptview_manager : public std::enable_shared_from_this<client_ptview_manager> {
 public:
  explicit client_ptview_manager(const std::shared_ptr<cm_server_info> &cms) : _cms(cms) {}
  client_ptview_manager(const client_ptview_manager &) = delete;
  client_ptview_manager &operator=(const client_ptview_manager &) = delete;

  // Creates the quick-link manager: 0, or -1 ("Qlink mgr is null.").
  int32 init();
  // Starts a query cycle when one is due; no query is sent until the partition-view road is built.
  void trigger_query_ptview();
  // Books one query result: one fewer in flight, and its view applied when ret is 0.
  void deal_query_ptview_result(int32 ret, const u32 &query_lsid, CMPTVIEWINFO *ptview);
  // Applies a view of a higher version: its domains with a name and a worker replace the array.
  void update_ptview(CMPTVIEWINFO *ptview);

  // The domain of that name, or an entry with only the name set (its worker not valid).
  cm_md_info_s get_mdomain_info(const torvo::string &md_name);
  torvo::vector<cm_md_info_s> get_mdomain_array();
  std::shared_ptr<cm_server_info> get_cm_server() const { return _cms.lock(); }

  uint64 ptview_version() const { return _ptview_version; }
  bool is_ptview_valid() const { return _ptview_version != 0; }
  u32 quering_count() const { return _quering_count; }
  u32 query_count() const { return _query_count; }

 private:
  torvo::vector<cm_md_info_s> _md_array;
  uint64 _ptview_version = 0;
  u32 _quering_count = 0;
  u32 _query_count = 0;
  std::weak_ptr<cm_server_info> _cms;
  uint64 _query_time_point = 0;
  std::shared_ptr<ClientQlinkManager> _qlink_mgr;
  torvo::cm::common::cm_mutex_lock _lock;  // a mutex: copies allocate under it
};

}  // namespace client
}  // namespace cm
}  // namespace torvo
