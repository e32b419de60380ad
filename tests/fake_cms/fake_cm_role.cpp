// The fake CM server's rise and drop notices and the answers to them.
#include "fake_cms/fake_cm_role.h"

#include <protobuf-c/protobuf-c.h>

#include <utility>

#include "cms_cmc_msg.pb-c.h"
#include "fake_cms/fake_cm_pack.h"

namespace nrv_test {

namespace {

constexpr uint64_t kDrop = 42, kRise = 44, kDropAnswer = 46, kRiseAnswer = 48, kReportRequest = 50;

template <typename Msg, typename Unpack, typename Free>
FakeRoleAnswer ReadAnswer(uint64_t op, const std::string &body, Unpack unpack, Free release) {
  FakeRoleAnswer a;
  Msg *m = unpack(nullptr, body.size(), reinterpret_cast<const uint8_t *>(body.data()));
  if (m == nullptr) return a;
  a.op = op;
  a.retcode = m->retcode;
  a.ls_id = m->ls_id;
  a.serial = m->has_serialnum ? m->serialnum : 0;
  a.ds_name = m->ds_name != nullptr ? m->ds_name : "";
  release(m, nullptr);
  return a;
}

}  // namespace

FakeCmRoleOrders::FakeCmRoleOrders(FakeCms &endpoint, uint32_t ls_id, std::string cluster, std::string md_name)
    : endpoint_(endpoint), ls_id_(ls_id), cluster_(std::move(cluster)), md_name_(std::move(md_name)) {}

std::string FakeCmRoleOrders::RisePayload(const FakeRoleOrder &order) const {
  CMCINFO target = CMC__INFO__INIT;
  target.ip = const_cast<char *>("");
  target.ls_id = order.client_ls_id;
  CMSNOTIFYROLETOMASTERREQ req = CMS__NOTIFY__ROLE__TO__MASTER__REQ__INIT;
  req.new_master = &target;
  req.has_serialnum = 1;
  req.serialnum = order.serial;
  req.ds_name = const_cast<char *>(order.ds_name.c_str());
  req.has_version = 1;
  req.version = order.version;
  req.md_name = const_cast<char *>(md_name_.c_str());
  req.cluster_name = const_cast<char *>(cluster_.c_str());
  return PackCmMessage(&req.base);
}

std::string FakeCmRoleOrders::DropPayload(const FakeRoleOrder &order) const {
  CMCINFO target = CMC__INFO__INIT;
  target.ip = const_cast<char *>("");
  target.ls_id = order.client_ls_id;
  CMSNOTIFYROLETOSLAVEREQ req = CMS__NOTIFY__ROLE__TO__SLAVE__REQ__INIT;
  req.cur_master = &target;
  req.has_serialnum = 1;
  req.serialnum = order.serial;
  req.ds_name = const_cast<char *>(order.ds_name.c_str());
  req.md_name = const_cast<char *>(md_name_.c_str());
  req.cluster_name = const_cast<char *>(cluster_.c_str());
  return PackCmMessage(&req.base);
}

std::string FakeCmRoleOrders::ReportRequestPayload(const FakeRoleOrder &order) const {
  CMINFO master = CM__INFO__INIT;
  master.ip = const_cast<char *>("");
  master.cm_id = ls_id_;
  master.has_masterversion = 1;
  master.masterversion = order.version;
  CMCINFO target = CMC__INFO__INIT;
  target.ip = const_cast<char *>("");
  target.ls_id = order.client_ls_id;
  CMCREPORTKVSTATEREQ req = CMC__REPORT__KV__STATE__REQ__INIT;
  req.cm_master = &master;
  req.cm_client = &target;
  req.ds_name = const_cast<char *>(order.ds_name.c_str());
  req.md_name = const_cast<char *>(md_name_.c_str());
  req.cluster_name = const_cast<char *>(cluster_.c_str());
  return PackCmMessage(&req.base);
}

int FakeCmRoleOrders::ReportRequest(const FakeRoleOrder &order) {
  return Post(order, kReportRequest, ReportRequestPayload(order));
}

int FakeCmRoleOrders::Rise(const FakeRoleOrder &order) { return Post(order, kRise, RisePayload(order)); }

int FakeCmRoleOrders::Drop(const FakeRoleOrder &order) { return Post(order, kDrop, DropPayload(order)); }

int FakeCmRoleOrders::Post(const FakeRoleOrder &order, uint64_t op, const std::string &payload) {
  uint64_t to = 0;
  for (const FakeCmsBlock &b : endpoint_.Blocks()) {
    if (b.head().srcLsid == order.client_ls_id) to = b.src_eid;
  }
  if (to == 0) return -1;
  FakeCmHead h;
  h.opCode = op;
  h.sessionId = order.session;
  h.sndNo = order.snd_no;
  h.length = static_cast<uint32_t>(payload.size());
  h.srcLsid = order.src_ls_id != 0 ? order.src_ls_id : ls_id_;
  h.dstLsid = order.client_ls_id;
  h.flags = 1;  // isDstLsidValid
  return endpoint_.PostBlock(to, h, payload);
}

std::vector<FakeRoleAnswer> FakeCmRoleOrders::Answers() const {
  std::vector<FakeRoleAnswer> out;
  for (const FakeCmsBlock &b : endpoint_.Blocks()) {
    if (b.data.size() < sizeof(FakeCmHead)) continue;
    const uint64_t op = b.head().opCode;
    const std::string body = b.data.substr(sizeof(FakeCmHead));
    if (op == kDropAnswer) {
      out.push_back(ReadAnswer<CMCREPORTDROPRESULT>(op, body, cmc__report__drop__result__unpack,
                                                    cmc__report__drop__result__free_unpacked));
    } else if (op == kRiseAnswer) {
      out.push_back(ReadAnswer<CMCREPORTRISERESULT>(op, body, cmc__report__rise__result__unpack,
                                                    cmc__report__rise__result__free_unpacked));
    }
  }
  return out;
}

}  // namespace nrv_test
