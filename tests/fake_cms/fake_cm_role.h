// Role orders of a fake CM server: rise (44) and drop (42) notices and report requests (50) to a client LS, with the session, send
// number and sender the test picks, and the rise (48) and drop (46) answers the client sends back, read
// with protobuf-c here, independently of the client's codecs.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "fake_cms/fake_cms.h"

namespace nrv_test {

struct FakeRoleOrder {
  uint32_t client_ls_id = 0;
  std::string ds_name;
  uint64_t serial = 0;
  uint64_t version = 0;  // the master version a rise carries
  uint64_t session = 0;
  uint64_t snd_no = 0;
  uint32_t src_ls_id = 0;  // the sender; 0: this server
};

// One answer of a client to an order.
struct FakeRoleAnswer {
  uint64_t op = 0;  // 46 drop, 48 rise
  int32_t retcode = 0;
  uint32_t ls_id = 0;
  uint64_t serial = 0;
  std::string ds_name;
};

class FakeCmRoleOrders {
 public:
  // ls_id: this server's LS id; cluster and md_name: what its notices name.
  FakeCmRoleOrders(FakeCms &endpoint, uint32_t ls_id, std::string cluster, std::string md_name);

  // Post to the endpoint the client LS last sent from: the library's result, or -1 when that LS never
  // sent anything here.
  int Rise(const FakeRoleOrder &order);
  int Drop(const FakeRoleOrder &order);
  // A report request (50) as the new master this server is: order.version is the master version;
  // order.ds_name the DS whose reports are asked for.
  int ReportRequest(const FakeRoleOrder &order);

  // The notices' payloads.
  std::string RisePayload(const FakeRoleOrder &order) const;
  std::string DropPayload(const FakeRoleOrder &order) const;
  std::string ReportRequestPayload(const FakeRoleOrder &order) const;

  // The answers received so far, in arrival order; one that does not unpack has op 0.
  std::vector<FakeRoleAnswer> Answers() const;

 private:
  int Post(const FakeRoleOrder &order, uint64_t op, const std::string &payload);

  FakeCms &endpoint_;
  uint32_t ls_id_;
  std::string cluster_;
  std::string md_name_;
};

}  // namespace nrv_test
