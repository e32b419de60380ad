// Answer bytes of the OM tests, packed with the servers' schema.
#include "cm_om_test_util.h"

#include "cm_client_for_om.pb-c.h"
#include "cms_cmc_msg.pb-c.h"
#include "common/cm_mem.h"
#include "common/cm_test_util.h"

namespace om_test {

std::string GetDsRsp(int32 ret, const char *name) {
  if (ret == 0) {
    CM_DS_S ds{};
    snprintf(ds.dsName, sizeof(ds.dsName), "%s", name);
    void *msg = nullptr;
    uint32 len = 0;
    int32 rc = cm_omCmcEncodeGetDsRsp(&ds, &msg, &len);
    return Take(rc, msg, len);
  }
  CMGETDSRSP m;
  cm__get__ds__rsp__init(&m);
  m.ret = ret;
  std::string out(cm__get__ds__rsp__get_packed_size(&m), '\0');
  cm__get__ds__rsp__pack(&m, reinterpret_cast<uint8_t *>(out.data()));
  return out;
}

View::View(uint32 n, uint32 kv, const char *name) {
  snprintf(v.dsName, sizeof(v.dsName), "%s", name);
  snprintf(v.dsAlias, sizeof(v.dsAlias), "alias-%s", name);
  v.version = 0x1234;
  v.mgtState = 1;
  v.lsNum = n;
  v.lsArray = n == 0 ? nullptr : new CM_LS_S[n]();
  for (uint32 i = 0; i < n; ++i) {
    CM_LS_S &ls = v.lsArray[i];
    ls.staticInfo.lsId = 0x500 + i;
    ls.staticInfo.mgtState = 2;
    ls.dynamicInfo.sessionId = 0x1122334455667788ull + i;
    ls.dynamicInfo.runState = 1;
    ls.dynamicInfo.businessState = 1;
    ls.dynamicInfo.role = 2;
    ls.staticInfo.deployInfo.kvNum = kv;
    ls.dynamicInfo.privateStatus.kvNum = kv;
    for (uint32 k = 0; k < kv; ++k) {
      cm_updateOneKv(&ls.staticInfo.deployInfo.kvArray[k], "lsk_addr", "10.0.0.1:9000", 13);
      cm_updateOneKv(&ls.dynamicInfo.privateStatus.kvArray[k], "lsk_fault_reason", "0", 1);
    }
  }
}

View::~View() { delete[] v.lsArray; }

std::string PackedView(const CM_LS_VIEW_S &v) {
  void *msg = nullptr;
  uint32 len = 0;
  int32 rc = encodeCmLsView(&v, &msg, &len);
  return Take(rc, msg, len);
}

std::string MdLsViewRsp(int32 ret, const std::string &view) {
  void *msg = nullptr;
  uint32 len = 0;
  int32 rc = cm_omCmcEncodeGetMDLsViewRsp(ret, view.data(), static_cast<uint32>(view.size()), &msg, &len);
  return Take(rc, msg, len);
}

std::string LsViewRsp(const CM_LS_VIEW_S *v) {
  void *msg = nullptr;
  uint32 len = 0;
  int32 rc = cm_omCmcEncodeGetLsViewRsp(const_cast<CM_LS_VIEW_S *>(v), &msg, &len);
  return Take(rc, msg, len);
}

std::string RoleStateRsp(uint32 serverId, int32 state) {
  void *msg = nullptr;
  uint32 len = 0;
  int32 rc = cm_omCmcEncodeGetCmRoleStateRsp(serverId, state, &msg, &len);
  return Take(rc, msg, len);
}

std::string PtviewRsp(uint64 version, uint32 mdNum) {
  std::vector<CMADDRESSINFO> addr(mdNum);
  std::vector<CMMDOMAININFO> md(mdNum);
  std::vector<CMMDOMAININFO *> mdp(mdNum);
  std::vector<std::string> names(mdNum);
  for (uint32 i = 0; i < mdNum; ++i) {
    cm__address__info__init(&addr[i]);
    addr[i].ls_id = 100 + i;
    addr[i].port = 7000 + i;
    addr[i].ip = const_cast<char *>("127.0.0.1");
    cm__mdomain__info__init(&md[i]);
    names[i] = "md" + std::to_string(i);
    md[i].md_name = names[i].data();
    md[i].version = 3;
    md[i].cm_worker = &addr[i];
    mdp[i] = &md[i];
  }
  CMPTVIEWINFO pt;
  cm__ptview__info__init(&pt);
  pt.version = version;
  pt.n_md_array = mdNum;
  pt.md_array = mdp.data();
  CMCQUERYPTVIEWRSP m;
  cmc__query__ptview__rsp__init(&m);
  m.cluster_name = const_cast<char *>("cms_om");
  m.ptview = &pt;
  std::string out(cmc__query__ptview__rsp__get_packed_size(&m), '\0');
  cmc__query__ptview__rsp__pack(&m, reinterpret_cast<uint8_t *>(out.data()));
  return out;
}

void EnsureStarted() {
  // Start-up registers the "omcmc" debug command.
  static bool started = [] {
    cm_test::CmLog log;
    uint32 id = 0;
    if (CM_openClientForOMByTVUC(0x90000, "1:127.0.0.1:1", 1000, &id) != 0) return false;
    return log.count("init om cmc") == 1 && log.count("cm_omCmcDbgInit failed") == 0 &&
           CM_closeClientForOM(id) == 0;
  }();
  ASSERT_TRUE(started);
}

std::string Hosts(uint32 base, uint32 n) {
  std::string h;
  for (uint32 i = 1; i <= n; ++i) h += (i > 1 ? "," : "") + std::to_string(base + i) + ":127.0.0.1:" + std::to_string(9000 + i);
  return h;
}

}  // namespace om_test

#include "client/cm_client_mem.h"
#include "cm_om_stand_in.h"

namespace om_test {

// The answers are packed in CM memory, which the OM runtime sets up only at its first open.
OmSendStandIn::OmSendStandIn() : rec_(std::make_unique<SendRecorder>()) { EXPECT_EQ(0, cm_client_init_mem(1)); }
OmSendStandIn::~OmSendStandIn() { EXPECT_EQ(0, cm_client_fini_mem()); }
size_t OmSendStandIn::count() { return rec_->count(); }
bool OmSendStandIn::await_sends(size_t n) { return rec_->await_sends(n); }
OmSendStandIn::Request OmSendStandIn::sent(size_t i) {
  Sent s = rec_->sent().at(i);
  return {s.cmd, s.dst_ls_id, s.time_out, s.dst_ip};
}
void OmSendStandIn::deliver(size_t i, int32_t ret, const std::string &payload) { rec_->deliver(i, ret, payload); }
std::string OmSendStandIn::MdView(uint32_t lsNum, uint32_t kv, const char *name) {
  View v(lsNum, kv, name);
  return MdLsViewRsp(0, PackedView(v.v));
}
std::string OmSendStandIn::MdRet(int32_t ret) { return MdLsViewRsp(ret, ""); }

}  // namespace om_test
