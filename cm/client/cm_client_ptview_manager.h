// The partition-view manager of one CM server cluster: the md domains of the client's partition view
// and their CM workers, the query cycle that fetches it from the CM servers (294), and the quick links
// of a cycle, which an md-domain client closes once the cycle is over.
#pragma once

#include <memory>

#include "cm_client_types.h"
#include "cm_mdptview.h"
#include "cms_cmc_msg.pb-c.h"
#include "cpp/cm_address.h"
#include "cpp/cm_allocator.h"
#include "cpp/cm_lock.h"
#include "msg/cm_msg_adapter.h"
#include "msg/cmc_report_codec.h"

namespace torvo {
namespace cm {
namespace client {

class cm_server_info;
class local_service;
class client_ptview_manager;

using torvo::cm::common::cm_md_info_s;

struct QlinkInfo {
  u32 lsId;
};

// The quick links of a query cycle: the servers whose results came back. A mutex: the list grows
// under it.
class ClientQlinkManager {
 public:
  explicit ClientQlinkManager(const std::shared_ptr<client_ptview_manager> &mgr) : clientPtvMgrPtr_(mgr) {}

  // The owning manager's CM server entry exists and its first group is an md-domain group.
  bool IsMdomainClient();
  // md-domain client only: lists the server once; a usable view sets the state.
  void AddQlink(const QlinkInfo &info, const u32 &querySucc);
  void SetState(const u32 &state);
  void ClearQlinks();
  void ClearQlinksUnsafe() { qlinks_.clear(); }
  // md-domain client with state 1 only: destroys the links to every listed server and empties the list.
  void CloseQlinks();
  torvo::vector<u32> qlinks();
  u32 state() const { return state_; }

 private:
  torvo::vector<QlinkInfo> qlinks_;
  u32 state_ = 0;
  std::weak_ptr<client_ptview_manager> clientPtvMgrPtr_;
  torvo::cm::common::cm_mutex_lock lock_;
};

class client_ptview_manager : public std::enable_shared_from_this<client_ptview_manager> {
 public:
  explicit client_ptview_manager(const std::shared_ptr<cm_server_info> &cms) : _cms(cms) {}
  client_ptview_manager(const client_ptview_manager &) = delete;
  client_ptview_manager &operator=(const client_ptview_manager &) = delete;

  // Creates the quick-link manager: 0, or -1 ("Qlink mgr is null.").
  int32 init();
  static constexpr uint64 s_query_ptview_timeout_us = 1000000;
  static constexpr size_t s_min_worker_address_num = 3;

  // Starts a query cycle (one request per CM server) when one is due.
  void trigger_query_ptview();
  // 1 when no request of the last cycle is outstanding and its sends are over 1 s ago.
  int32 is_need_query_ptview();
  // The request, the servers to ask and the local services of the entry: 0, or -1.
  int32 QueryPtviewReqPrepare(cmc_query_ptview_req_s *req, torvo::vector<cm_server_ip_info_s> &servers,
                              torvo::vector<std::shared_ptr<local_service>> *insts);
  // Books one query result: one fewer in flight, and its view applied when ret is 0.
  void deal_query_ptview_result(int32 ret, const u32 &query_lsid, CMPTVIEWINFO *ptview);
  // Applies a view of a higher version: its domains with a name and a worker replace the array.
  void update_ptview(CMPTVIEWINFO *ptview);

  // The domain of that name, or an entry with only the name set (its worker not valid).
  cm_md_info_s get_mdomain_info(const torvo::string &md_name);
  torvo::vector<cm_md_info_s> get_mdomain_array();
  // The names of the domains whose parent name is parent, in array order.
  torvo::vector<torvo::string> get_all_mdomain(const torvo::string &parent);
  torvo::string get_mdomain_parent_name(cm_md_info_s &md) { return torvo::cm::common::cm_md_parent_name(md.md_name); }
  // Appends up to get_num workers: all domains' when there are no more, else distinct LS ids from a
  // random start.
  void get_some_worker_address(size_t get_num, torvo::vector<torvo::cm::common::cm_address> *out);
  // Up to three workers, then the entry's configured servers when fewer were found.
  torvo::vector<cm_server_ip_info_s> get_cm_server_address();
  std::shared_ptr<ClientQlinkManager> qlink_manager() const { return _qlink_mgr; }
  std::shared_ptr<cm_server_info> get_cm_server() const { return _cms.lock(); }

  uint64 ptview_version() const { return _ptview_version; }
  uint64 query_time_point() const { return _query_time_point; }
  bool is_ptview_valid() const { return _ptview_version != 0; }
  u32 quering_count() const { return _quering_count; }
  u32 query_count() const { return _query_count; }

 private:
  void update_ptview_unsafe(CMPTVIEWINFO *ptview);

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

// The link closings of the cycles; tests put a stand-in in its place (null restores tvuc_qlink_close).
typedef int (*cmc_qlink_close_fn)(uint32_t ls_id, uint32_t disconn_type, uint32_t reason, const char *caller);
void cmc_set_qlink_close(cmc_qlink_close_fn fn);
// Seeds the generator that picks the first worker (it seeds itself from the clock at first use).
void cmc_ptview_seed_worker_rand(uint64 seed);
// The result callback of every query request.
void cm_query_ptview_cb(int32 ret, void *ctx, const void *buf, u32 buf_len);
