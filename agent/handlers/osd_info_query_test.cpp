#include "handlers/osd_info_query.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/oru_sys_val.h"
#include "handlers/handler_call_test_support.h"
#include "handlers/script_mdc_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using handler_test::Answer;
using handler_test::Bytes;
using handler_test::Text;

using OsdInfoQuery = handler_test::ScriptMdcTest;

const std::string kPool5("\x00\x05", 2);

// The numbers every MDC record form carries; port_at is where the form's port sits.
std::string Common(const std::string &sn) {
  return Text(sn, 64) + Bytes(uint16_t{5}) + Bytes(uint16_t{1}) + Bytes(uint16_t{2}) + Bytes(uint16_t{3}) +
         Bytes(uint16_t{4});
}
std::string Tail() { return Bytes(uint16_t{9000}) + std::string(1, '\x01') + Bytes(uint32_t{1000}) + Bytes(uint32_t{10}); }
uint32_t V4(const char *ip) { return inet_addr(ip); }
std::string MsgIp(const std::string &ip) { return Bytes(int32_t{0}) + Text(ip, 60); }

std::string Ipv4Record(const std::string &sn) {
  std::string r = Common(sn) + Bytes(V4("10.0.0.1")) + Bytes(V4("10.0.0.2")) + Tail() + std::string(1, '\x07') +
                  Bytes(V4("10.1.0.1")) + Bytes(V4("10.1.0.2")) + Bytes(uint16_t{3}) + std::string(6, 'r');
  EXPECT_EQ(size_t{AGT_OSD_INFO_IPV4_LEN}, r.size());
  return r;
}
std::string MultiRecord(const std::vector<std::string> &ips) {
  std::string list;
  for (size_t i = 0; i < 8; ++i) list += MsgIp(i < ips.size() ? ips[i] : "");
  std::string r = Common("OSD-M") + std::string(1, static_cast<char>(ips.size())) + list + Tail() +
                  std::string(1, '\x07') + std::string(1, '\x01') + MsgIp("10.9.0.1") + std::string(7 * 64, '\0') +
                  Bytes(uint16_t{3}) + std::string(6, 'r');
  EXPECT_EQ(size_t{AGT_OSD_INFO_MI_LEN}, r.size());
  return r;
}
// After the retcode: 8 reserved bytes, the count, the records.
std::string Reply(uint16_t num, const std::string &records) { return std::string(8, '\0') + Bytes(num) + records; }

TEST_F(OsdInfoQuery, Ipv4RecordsByVersion) {
  MdcReply(0, Reply(1, Ipv4Record("OSD-1")));
  osd_info_v51 v51{};
  strcpy(v51.osd_sn, "OSD-1");
  v51.pool_id = 5;
  v51.osd_rack = 1;
  v51.osd_chassis = 2;
  v51.osd_server = 3;
  v51.slot_no = 4;
  strcpy(v51.osd_storage_ip0, "10.0.0.1");
  strcpy(v51.osd_storage_ip1, "10.0.0.2");
  v51.osd_port = 9000;
  v51.osd_status = 1;
  v51.total_cap = 1000;
  v51.used_cap = 10;
  strcpy(v51.osd_storage_be_ip0, "10.1.0.1");
  strcpy(v51.osd_storage_be_ip1, "10.1.0.2");
  osd_info v50{};
  strcpy(v50.osd_sn, "OSD-1");
  v50.pool_id = 5;
  v50.osd_rack = 1;
  v50.osd_chassis = 2;
  v50.osd_server = 3;
  v50.slot_no = 4;
  strcpy(v50.osd_storage_ip0, "10.0.0.1");
  strcpy(v50.osd_storage_ip1, "10.0.0.2");
  v50.osd_port = 9000;
  v50.osd_status = 1;
  v50.total_cap = 1000;
  v50.used_cap = 10;
  strcpy(v50.osd_storage_be_ip0, "10.1.0.1");
  strcpy(v50.osd_storage_be_ip1, "10.1.0.2");
  struct Case {
    uint8_t version;
    std::string body;
  } cases[] = {
      {0, Bytes(uint32_t{1}) + Bytes(v50)},  {41, Bytes(uint32_t{1}) + Bytes(v50)},
      {50, Bytes(uint32_t{1}) + Bytes(v50)}, {42, Bytes(uint32_t{1}) + Bytes(v51)},
      {51, Bytes(uint32_t{1}) + Bytes(v51)},
  };
  size_t sent = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    Answer a = handler_test::Call(norvane_agent_query_osd_info, kPool5, c.version);
    EXPECT_EQ(0, a.status);
    EXPECT_EQ(c.body, a.body);
    nrv_test::StorageMessage m = MdcGot(++sent);
    EXPECT_EQ(static_cast<uint32_t>(NRV_CMD_AGENT_QUERY_OSD), +m.head.cmd_type);
    EXPECT_EQ(Bytes(uint16_t{5}) + std::string(8, '\0'), m.body) << "pool 5 in host order";
  }
  Answer a = handler_test::Call(norvane_agent_query_osd_info, kPool5, 52);
  ASSERT_EQ(4u + 1122u, a.body.size());
  osd_info_v52 v52{};
  memcpy(&v52, a.body.data() + 4, sizeof v52);
  EXPECT_EQ(2, v52.osd_storage_ips_num);
  EXPECT_STREQ("10.0.0.2", v52.osd_storage_ips[1]);
  EXPECT_EQ(0, +v52.vnode_id) << "vnode id and az id are not passed on";
  EXPECT_EQ(0, +v52.az_id);
}

TEST_F(OsdInfoQuery, MultiAddressRecords) {
  g_agent_sys_val.storage_ip_num = 2;
  MdcReply(0, Reply(1, MultiRecord({"10.0.0.1", "10.0.0.2", "10.0.0.3"})));
  Answer a = handler_test::Call(norvane_agent_query_osd_info, kPool5, 52);
  ASSERT_EQ(0, a.status);
  osd_info_v52 v52{};
  memcpy(&v52, a.body.data() + 4, sizeof v52);
  EXPECT_EQ(3, v52.osd_storage_ips_num);
  EXPECT_STREQ("10.0.0.3", v52.osd_storage_ips[2]);
  EXPECT_STREQ("", v52.osd_storage_ips[3]);
  EXPECT_EQ(1, v52.osd_storage_be_ips_num);
  EXPECT_EQ(9000, +v52.osd_port);
  a = handler_test::Call(norvane_agent_query_osd_info, kPool5, 51);
  ASSERT_EQ(4u + 352u, a.body.size());
  osd_info_v51 v51{};
  memcpy(&v51, a.body.data() + 4, sizeof v51);
  EXPECT_STREQ("10.0.0.2", v51.osd_storage_ip1) << "only the first two";
  // A count above the list's 8 entries takes 8.
  std::string many = MultiRecord({"a", "b", "c", "d", "e", "f", "g", "h"});
  many[74] = 9;
  MdcReply(0, Reply(1, many));
  a = handler_test::Call(norvane_agent_query_osd_info, kPool5, 52);
  ASSERT_EQ(0, a.status);
  memcpy(&v52, a.body.data() + 4, sizeof v52);
  EXPECT_EQ(8, v52.osd_storage_ips_num);
}

TEST_F(OsdInfoQuery, RepliesAndBodiesRefused) {
  struct Case {
    const char *name;
    int32_t ret;
    std::string tail;
    bool raw;
    int status;
  } cases[] = {
      {"short error form", 7, "", false, 7},
      {"no OSDs", 0, Reply(0, ""), false, DA_ERR_MALLOC_FAIL},
      {"refused with records", 9, Reply(1, Ipv4Record("X")), false, 9},
      {"count beyond the records", 0, Reply(2, Ipv4Record("X")), false, DA_ERR_PARA},
      {"not a whole record", 0, Reply(1, Ipv4Record("X") + "z"), false, DA_ERR_NET_RECV},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MdcReply(c.ret, c.tail, c.raw);
    EXPECT_EQ(c.status, handler_test::Call(norvane_agent_query_osd_info, kPool5).status);
  }
  const size_t sent = MdcCount();
  EXPECT_EQ(DA_ERR_ANALYZE_REQ_HDR, handler_test::Call(norvane_agent_query_osd_info, std::string(3, '\0')).status);
  EXPECT_EQ(DA_ERR_ANALYZE_REQ_HDR, handler_test::Call(norvane_agent_query_osd_info, nullptr).status);
  EXPECT_EQ(sent, MdcCount());
}

}  // namespace
