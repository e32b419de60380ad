#include "handlers/storage_pool_mdc.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_sys_val.h"
#include "handlers/osd_list_test_support.h"
#include "net/net_test_support.h"
#include "storage_fake/fake_storage.h"
#include "utility/norvane_agent_err.h"

namespace {

using deploy_test::Osd;
using deploy_test::Wire;
using nrv_test::FakeStorage;
using nrv_test::StorageReply;

std::string Str(const Wire &w) { return std::string(w.bytes().begin(), w.bytes().end()); }

Osd MdcPoolOsd(int i, const std::string &sn = "") {
  std::string n = std::to_string(i);
  return Osd{sn.empty() ? "SN" + n : sn, 5, 1, 2, 3, static_cast<uint16_t>(i), "10.0.0." + n, "10.0.1." + n,
             "10.1.0." + n, "10.1.1." + n, static_cast<uint16_t>(9000 + i), 1, 100, 10, 0, 0x0102, 9};
}
Wire MdcCache(const std::string &esn) {
  return Wire().Text(esn, 64).Be16(7).U8(1).Be16(1).Be16(2).Be16(3).Be32(4096).Be32(0x10).U8(1).Fill(8, 4);
}
// The management service's body: reserved bytes 1, 2 and 3 before the three parts; pool id 7.
Wire PoolBody(const std::vector<Osd> &osds, const std::vector<std::string> &caches, const Wire &params) {
  Wire list;
  for (const Osd &o : osds) list.Add(deploy_test::Osd1122(o));
  Wire cache;
  for (const std::string &c : caches) cache.Add(MdcCache(c));
  return Wire()
      .Fill(8, 1)
      .Be32(static_cast<uint32_t>(list.size()))
      .Add(list)
      .Fill(8, 2)
      .Be32(static_cast<uint32_t>(cache.size()))
      .Add(cache)
      .Fill(8, 3)
      .Be16(7)
      .Be32(70007)
      .Be32(3)
      .Be16(11)
      .Be16(12)
      .Be16(13)
      .U8(1)
      .U8(2)
      .Be16(14)
      .Be32(static_cast<uint32_t>(params.size()))
      .Add(params);
}

// The MDC's records, field by field in host order (addresses of the IPv4 form in network order).
Wire In4(const std::string &ip) {
  in_addr a{};
  a.s_addr = inet_addr(ip.c_str());
  Wire w;
  const auto *p = reinterpret_cast<const uint8_t *>(&a.s_addr);
  for (int i = 0; i < 4; ++i) w.U8(p[i]);
  return w;
}
Wire Addr(const std::string &ip, uint32_t family) { return Wire().Le32(family).Text(ip, 60); }
Wire RecHead(const Osd &o) {
  return Wire().Text(o.sn, 64).Le16(o.pool).Le16(o.rack).Le16(o.chassis).Le16(o.server).Le16(o.slot);
}
Wire RecMid(const Osd &o) {
  return Wire().Le16(o.port).U8(o.status).Le32(o.total).Le32(o.used).U8(static_cast<uint8_t>(o.az));
}
Wire Rec110(const Osd &o) {
  return RecHead(o).Add(In4(o.ip0)).Add(In4(o.ip1)).Add(RecMid(o)).Add(In4(o.be0)).Add(In4(o.be1)).Le16(o.vnode).Fill(6);
}
Wire Rec350(const Osd &o) {
  return RecHead(o)
      .Add(Addr(o.ip0, 1))
      .Add(Addr(o.ip1, 1))
      .Add(RecMid(o))
      .Add(Addr(o.be0, 1))
      .Add(Addr(o.be1, 1))
      .Le16(o.vnode)
      .Fill(6);
}
// Cluster addresses in family cf, storage addresses in sf; two of each.
Wire Rec1120(const Osd &o, uint32_t cf, uint32_t sf) {
  return RecHead(o)
      .U8(2)
      .Add(Addr(o.ip0, cf))
      .Add(Addr(o.ip1, cf))
      .Fill(6 * 64)
      .Add(RecMid(o))
      .U8(2)
      .Add(Addr(o.be0, sf))
      .Add(Addr(o.be1, sf))
      .Fill(6 * 64)
      .Le16(o.vnode)
      .Fill(6);
}
// The cache record as the decoder leaves it: numbers in host order, the used size as received.
Wire CacheRec(const std::string &esn) {
  return Wire().Text(esn, 64).Le16(7).U8(1).Le16(1).Le16(2).Le16(3).Le32(4096).Be32(0x10).U8(1).Fill(8, 4);
}
Wire ParamHead(uint32_t param_len) {
  return Wire().Le16(11).Le16(12).Le16(13).U8(1).U8(2).Le16(14).Le32(70007).Le32(3).Le32(param_len);
}

struct Form {
  const char *name;
  int cluster_family;  // also the family of the MDC connection
  int ip_num;          // 2: several addresses per plane
  Wire (*rec)(const Osd &);
  size_t rec_len;
};
Wire RecMulti(const Osd &o) { return Rec1120(o, 0, 1); }  // cluster plane IPv4, storage plane IPv6

const Form kForms[] = {
    {"IPv4", IP_FAMILY_IPV4, 1, Rec110, 110},
    {"IPv6", IP_FAMILY_IPV6, 1, Rec350, 350},
    {"several addresses", IP_FAMILY_IPV4, 2, RecMulti, 1120},
};

// One form's world: the settings, a fake MDC of its family and its configuration.
class PoolWorld {
 public:
  explicit PoolWorld(const Form &f)
      : root_(f.cluster_family), mdc_(f.cluster_family == IP_FAMILY_IPV6 ? AF_INET6 : AF_INET) {
    g_agent_sys_val.cluster_ip_num = f.ip_num;
    g_agent_sys_val.storage_ip_num = f.ip_num;
    g_agent_sys_val.storage_ip_family = IP_FAMILY_IPV6;
    root_.MdcConf(3, 1, mdc_.port());
  }
  bool ok() const { return root_.ok() && mdc_.ok(); }
  // Runs the handler over body: the handler's result, the status and the answer body.
  int Run(int (*handler)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *), int32_t type, const Wire &body,
          int *status, std::string *answer) {
    std::vector<uint8_t> copy = body.bytes();
    norvane_agent_req_hdr req{};
    req.type = type;
    req.version = 52;
    req.length = static_cast<uint32_t>(copy.size());
    req.value = copy.data();
    norvane_agent_rsp_hdr rsp{};
    int ret = handler(&req, &rsp);
    *status = rsp.status;
    *answer = std::string(reinterpret_cast<char *>(rsp.value), rsp.length);
    free(rsp.value);
    return ret;
  }
  void Reply(int32_t ret, const std::string &body) {
    StorageReply r;
    r.ret_code = ret;
    r.body = body;
    mdc_.SetReply(r);
  }
  FakeStorage &mdc() { return mdc_; }

 private:
  net_test::NetRoot root_;
  FakeStorage mdc_;
};

// Each address form's message, byte for byte: two OSDs and a cache device without parameters (two
// segments), then one parameter record (three segments); the answer names the first OSD's pool.
TEST(StoragePoolMdc, EachAddressFormSendsItsRecordsAndAnswersThePartitions) {
  const std::vector<Osd> osds = {MdcPoolOsd(1), MdcPoolOsd(2)};
  const Wire one_param = Wire().Param("k", "v");
  for (const Form &f : kForms) {
    SCOPED_TRACE(f.name);
    PoolWorld w(f);
    ASSERT_TRUE(w.ok());
    w.Reply(0, Str(Wire().Le32(64)));
    int status = -1;
    std::string answer;
    EXPECT_EQ(0, w.Run(norvane_agent_add_storagePool, 0xF05, PoolBody(osds, {"CACHE1"}, Wire()), &status, &answer));
    EXPECT_EQ(0, status);
    EXPECT_EQ(Str(Wire().Le16(5).Fill(2).Le32(64)), answer) << "pool id of the first OSD, not the request's 7";
    ASSERT_TRUE(w.mdc().WaitForRequests(1, std::chrono::seconds(10)));
    nrv_test::StorageMessage m = w.mdc().Requests().back();
    EXPECT_EQ(static_cast<uint32_t>(NRV_CMD_AGENT_CREATE_POOL), +m.head.cmd_type);
    Wire want = Wire().Fill(8, 1).Le16(2).Add(f.rec(osds[0])).Add(f.rec(osds[1])).Fill(8, 2).Le16(1).Add(
        CacheRec("CACHE1"));
    EXPECT_EQ(Str(want), m.body);
    EXPECT_EQ(20 + 2 * f.rec_len + 90, m.body.size());
    EXPECT_EQ(2, m.head.seg_num);
    EXPECT_EQ(10 + 2 * f.rec_len, +m.head.seg_desc[0].length);
    EXPECT_EQ(100u, +m.head.seg_desc[1].length);

    EXPECT_EQ(0, w.Run(norvane_agent_manual_replace_disk_to_mdc, 0xC, PoolBody({osds[0]}, {}, one_param), &status,
                       &answer));
    ASSERT_TRUE(w.mdc().WaitForRequests(2, std::chrono::seconds(10)));
    m = w.mdc().Requests().back();
    EXPECT_EQ(static_cast<uint32_t>(NRV_CMD_AGENT_MANUAL_REPLACE_OSD), +m.head.cmd_type);
    want = Wire().Fill(8, 1).Le16(1).Add(f.rec(osds[0])).Fill(8, 2).Le16(0).Add(ParamHead(52)).Add(
        Wire().Param("k", "v", true));
    EXPECT_EQ(Str(want), m.body) << "no cache: segment 1 still carries its 10 bytes";
    EXPECT_EQ(3, m.head.seg_num);
    EXPECT_EQ(10u, +m.head.seg_desc[1].length);
    EXPECT_EQ(74u, +m.head.seg_desc[2].length);
  }
}

// Refusals before anything is sent, and the MDC's answers: too short, refused, just long enough.
TEST(StoragePoolMdc, RefusalsAndMdcAnswers) {
  PoolWorld w(kForms[0]);
  ASSERT_TRUE(w.ok());
  Wire short_list = Wire().Fill(8, 1).Be32(1121).Add(deploy_test::Osd1122(MdcPoolOsd(1))).Fill(8, 2).Be32(0).Fill(8, 3);
  struct {
    const char *name;
    Wire body;
    int32_t mdc_ret;
    std::string mdc_body;  // after the result code
    int status;
    bool sent;
  } const cases[] = {
      {"';' in a serial", PoolBody({MdcPoolOsd(1), MdcPoolOsd(2, "SN;reboot")}, {}, Wire()), 0, "", DA_ERR_PARA, false},
      {"no whole OSD record", short_list, 0, "", DA_ERR_ANALYZE_REQ_HDR, false},
      {"answer of 7 bytes", PoolBody({MdcPoolOsd(1)}, {}, Wire()), 0, std::string(3, '\0'), DA_ERR_PARA, true},
      {"MDC refuses", PoolBody({MdcPoolOsd(1)}, {}, Wire()), 33605891, std::string(4, '\0'), 33605891, true},
      {"answer of 8 bytes", PoolBody({MdcPoolOsd(1)}, {}, Wire()), 0, std::string(4, '\0'), 0, true},
  };
  size_t sent = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    w.Reply(c.mdc_ret, c.mdc_body);
    int status = -1;
    std::string answer;
    EXPECT_EQ(c.status == 0 ? 0 : 1, w.Run(norvane_agent_add_storagePool, 0xF05, c.body, &status, &answer));
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.status == 0 ? 8u : 0u, answer.size());
    if (c.sent) {
      ASSERT_TRUE(w.mdc().WaitForRequests(++sent, std::chrono::seconds(10)));
    }
    EXPECT_EQ(sent, w.mdc().Requests().size());
  }
  int status = -1;
  std::string answer;
  EXPECT_EQ(1, w.Run(norvane_agent_add_storagePool, 0xF05, Wire(), &status, &answer));
  EXPECT_EQ(DA_ERR_ANALYZE_REQ_HDR, status);
}

// A count above the record's 8 addresses takes the first 8; a text that does not fit leaves its slot empty.
TEST(StoragePoolMdc, SeveralAddressRecordKeepsEightPerPlane) {
  osd_info_v52 in{};
  snprintf(in.osd_sn, sizeof(in.osd_sn), "SN1");
  in.osd_storage_ips_num = 9;
  in.osd_storage_be_ips_num = 1;
  for (int i = 0; i < 8; ++i) snprintf(in.osd_storage_ips[i], sizeof(in.osd_storage_ips[i]), "10.0.0.%d", i);
  memset(in.osd_storage_be_ips[0], 'a', 63);
  g_agent_sys_val.cluster_ip_family = IP_FAMILY_IPV4;
  auto rec = std::make_unique<agt_osd_info_mi_t>();
  ASSERT_EQ(0, translate_osd_info_from_v52_to_agt(&in, IP_TYPE_MULTI_IP, rec.get()));
  EXPECT_EQ(8, rec->osd_ips_num);
  EXPECT_STREQ("10.0.0.7", rec->osd_ips[7].ip_addr);
  EXPECT_EQ(1, rec->osd_be_ips_num);
  EXPECT_STREQ("", rec->osd_be_ips[0].ip_addr);
  EXPECT_EQ(1, translate_osd_info_from_v52_to_agt(&in, static_cast<IP_TYPE>(3), rec.get()));
  // IPv4: exactly two per plane, an empty text is all ones.
  agt_osd_info_t v4{};
  ASSERT_EQ(0, translate_osd_info_from_v52_to_agt(&in, IP_TYPE_IPV4, &v4));
  const uint32_t be1 = v4.osd_be_ips[1];  // packed fields: copied before comparing
  const uint32_t ip1 = v4.osd_ips[1];
  EXPECT_EQ(0xFFFFFFFFu, be1);
  EXPECT_EQ(inet_addr("10.0.0.1"), ip1);
}

}  // namespace
