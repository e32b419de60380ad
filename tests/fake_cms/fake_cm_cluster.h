// A cluster of fake CM servers for a client under test: each server's endpoint with its session side
// (bootstraps and heartbeats answered) and its role orders, the cluster named by the lowest server LS
// id as a host list names it, and the host list to open clients with.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_cms/fake_cm_fault.h"
#include "fake_cms/fake_cm_role.h"
#include "fake_cms/fake_cm_server.h"
#include "fake_cms/fake_cm_session.h"
#include "fake_cms/fake_cms.h"

namespace nrv_test {

struct FakeCmClusterServer {
  FakeCmServer srv;          // answers adapter requests set with SetAnswer
  FakeCms &cms = srv.endpoint();  // its endpoint carries the session and the role orders too
  std::unique_ptr<FakeCmSession> fake;
  std::unique_ptr<FakeCmRoleOrders> orders;
  std::unique_ptr<FakeCmFault> fault;  // a node's CM agent's fault reports to this server
  uint32_t ls_id = 0;
};

class FakeCmCluster {
 public:
  ~FakeCmCluster() { Stop(); }
  // Starts n servers with LS ids base+1 to base+n on loop-back, all answering, the first the master,
  // their notices naming group. False when one cannot start.
  bool Start(uint32_t base, const std::string &group, uint32_t n = 3);
  void Stop();

  const std::string &hosts() const { return hosts_; }
  const std::string &cluster() const { return cluster_; }
  FakeCmClusterServer &operator[](size_t i) { return *servers_[i]; }
  size_t size() const { return servers_.size(); }

 private:
  std::vector<std::unique_ptr<FakeCmClusterServer>> servers_;
  std::string hosts_, cluster_;
};

}  // namespace nrv_test
