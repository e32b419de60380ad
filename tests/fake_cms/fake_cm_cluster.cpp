// Fake CM servers started side by side as one cluster.
#include "fake_cms/fake_cm_cluster.h"

namespace nrv_test {

// With base 100 and n 3 the servers get LS ids 101, 102 and 103, the cluster is named "101" and
// 101 is the master.
bool FakeCmCluster::Start(uint32_t base, const std::string &group, uint32_t n) {
  cluster_ = std::to_string(base + 1);
  for (uint32_t i = 0; i < n; ++i) {
    auto s = std::make_unique<FakeCmClusterServer>();
    s->ls_id = base + 1 + i;
    s->fake = std::make_unique<FakeCmSession>(s->cms, s->ls_id, cluster_, group);
    s->fake->answers = true;
    s->fake->master = i == 0;
    s->orders = std::make_unique<FakeCmRoleOrders>(s->cms, s->ls_id, cluster_, group);
    // The handlers keep raw pointers to heap objects, which stay put when s is moved into
    // servers_.
    FakeCmSession *fake = s->fake.get();
    s->srv.OnOtherBlock([fake](const FakeCmsBlock &b) { fake->OnBlock(b); });
    s->fault = std::make_unique<FakeCmFault>(s->cms, s->ls_id);
    FakeCmFault *fault = s->fault.get();
    s->srv.AlsoOnBlock([fault](const FakeCmsBlock &b) { fault->OnBlock(b); });
    if (!s->srv.Start({0, 392, 0, s->ls_id, 0, true})) return false;
    hosts_ += (i > 0 ? "," : "") + std::to_string(s->ls_id) + ":127.0.0.1:" + std::to_string(s->cms.port());
    servers_.push_back(std::move(s));
  }
  return true;
}

void FakeCmCluster::Stop() {
  for (auto &s : servers_) s->srv.Stop();
}

}  // namespace nrv_test
