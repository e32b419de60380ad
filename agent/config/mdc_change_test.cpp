#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/oru_runtime_cfg.h"
#include "config/runtime_cfg_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using rtc_test::Body;
using rtc_test::Call;

constexpr char kMdcChangeScript[] = "multi_pool_oper.sh";

struct Mdc {
  uint16_t id;
  const char *fe;
  const char *be;
  uint16_t port;
};

// Version-0 body: 16-byte address, big-endian head and 36-byte records.
std::vector<uint8_t> body_v0(uint16_t type, const std::vector<Mdc> &mdcs, int len_override = -1, size_t cut = 0) {
  Body b;
  b.Text("10.0.0.9", 16).U16Be(type);
  b.U16Be(static_cast<uint16_t>(len_override >= 0 ? len_override : static_cast<int>(mdcs.size() * 36)));
  for (const Mdc &m : mdcs) b.U16Be(m.id).Text(m.fe, 16).Text(m.be, 16).U16Be(m.port);
  auto &v = b.bytes();
  v.erase(v.end() - static_cast<std::ptrdiff_t>(cut), v.end());
  return b.bytes();
}

// Versioned body: the address and record widths of the message version.
std::vector<uint8_t> body_v(uint8_t version, uint16_t type, const std::vector<Mdc> &mdcs, const char *ip = "10.0.0.9") {
  size_t ip_len = version >= 42 && version != 50 ? 64 : 16;
  size_t fe_len = version > 51 ? 128 : (ip_len == 64 ? 128 : 32);
  size_t be_len = version > 51 ? 512 : fe_len;
  Body b;
  b.Text(ip, ip_len).U16Be(type).U16Be(static_cast<uint16_t>(mdcs.size() * (4 + fe_len + be_len)));
  for (const Mdc &m : mdcs) b.U16Be(m.id).Text(m.fe, fe_len).Text(m.be, be_len).U16Be(m.port);
  return b.bytes();
}

#define W(args) "multi_pool_oper.sh [refresh_config_file] [10.0.0.9] " args "\n"
#define N(type) "multi_pool_oper.sh [notify_process] [10.0.0.9] [" type "] [12] [65535]\n"

const std::vector<Mdc> kTwo = {{1, "10.0.0.1", "192.168.0.1", 6000}, {2, "10.0.0.2", "192.168.0.2", 0}};

class MdcChange : public rtc_test::Fixture {
 protected:
  int RunV0(std::vector<uint8_t> body) {
    Call call(0x445, 0, std::move(body));
    norvane_agent_change_mdc_info(&call.req, &call.rsp);
    return call.rsp.status;
  }
  int RunV(uint8_t version, std::vector<uint8_t> body) {
    Call call(0x445, version, std::move(body));
    norvane_agent_change_mdc_info_v52(&call.req, &call.rsp);
    return call.rsp.status;
  }
};

TEST_F(MdcChange, Version0Table) {
  struct Case {
    const char *name;
    std::vector<uint8_t> body;
    int status;
    std::string calls;
  };
  std::vector<Mdc> many(96, Mdc{7, "1.2.3.4", "5.6.7.8", 1});
  std::string many_url;
  for (int i = 0; i < 96; ++i) many_url += std::string(i ? "," : "") + "7:1.2.3.4:1";
  const Case cases[] = {
      {"type 1 writes mdc_url", body_v0(1, kTwo), 0,
       W("[1] [mdc_url] [1:10.0.0.1:6000,2:10.0.0.2:0] [65535] [global] [0]") N("1")},
      {"one controller has no comma", body_v0(0, {{3, "10.0.0.3", "x", 7}}), 0,
       W("[0] [osd_mdc_url] [3:10.0.0.3:7] [65535] [global] [0]") N("0")},
      {"type 2 writes both VBS keys", body_v0(2, kTwo), 0,
       W("[2] [vbs_mdc_url] [1:10.0.0.1:6000,2:10.0.0.2:0] [65535] [global] [0]")
           W("[2] [client_mdc_url] [1:10.0.0.1:6000,2:10.0.0.2:0] [65535] [global] [0]") N("2")},
      {"type 4 writes nothing and notifies", body_v0(4, kTwo), 0, N("4")},
      {"96 controllers", body_v0(1, many), 0, W("[1] [mdc_url] [" + many_url + "] [65535] [global] [0]") N("1")},
      {"length 0", body_v0(1, kTwo, 0), DA_ERR_PARA, ""},
      {"length 35", body_v0(1, kTwo, 35), DA_ERR_PARA, ""},
      {"97 controllers", body_v0(1, std::vector<Mdc>(97, Mdc{1, "a", "b", 1})), DA_ERR_PARA, ""},
      {"body shorter than the list", body_v0(1, kTwo, -1, 1), DA_ERR_PARA, ""},
      {"body shorter than the head", std::vector<uint8_t>(19, 0), DA_ERR_PARA, ""},
      {"hostile address text is one argument", body_v0(1, {{1, "a b;$(x)#*", "", 2}}), 0,
       W("[1] [mdc_url] [1:a b;$(x)#*:2] [65535] [global] [0]") N("1")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    EXPECT_EQ(RunV0(c.body), c.status);
    EXPECT_EQ(CallsOf(kMdcChangeScript), c.calls);
  }
}

TEST_F(MdcChange, Version0AllTypesWritesEveryRowInOrder) {
  EXPECT_EQ(RunV0(body_v0(5, {{1, "a", "b", 2}})), 0);
  const char *rows[][2] = {{"0", "osd_mdc_url"},    {"2", "vbs_mdc_url"},    {"2", "client_mdc_url"},
                           {"1", "mdc_url"},        {"3", "vfs_mdc_url"},    {"6", "vbs_mdc_url"},
                           {"6", "client_mdc_url"}, {"6", "vfs_mdc_url"},    {"7", "kvs_mdc_url"},
                           {"7", "client_mdc_url"}, {"8", "vbs_mdc_url_2"}, {"8", "client_mdc_url_2"}};
  std::string want;
  for (auto &r : rows) {
    want += "multi_pool_oper.sh [refresh_config_file] [10.0.0.9] [" + std::string(r[0]) + "] [" + r[1] +
            "] [1:a:2] [65535] [global] [0]\n";
  }
  want += N("5");
  EXPECT_EQ(CallsOf(kMdcChangeScript), want);
}

TEST_F(MdcChange, FailedWriteStopsTheWalk) {
  root_.AddReply("multi_pool_oper.sh refresh_config_file*client_mdc_url* result=1;value=x;");
  EXPECT_EQ(RunV0(body_v0(2, {{1, "a", "b", 2}})), 1);
  EXPECT_EQ(CallsOf(kMdcChangeScript), W("[2] [vbs_mdc_url] [1:a:2] [65535] [global] [0]")
                                  W("[2] [client_mdc_url] [1:a:2] [65535] [global] [0]"));
  ClearCalls();
  conf_test::WriteFile(root_.Path("/replies"), "multi_pool_oper.sh notify_process* result=1;value=x;\n", 0644);
  EXPECT_EQ(RunV0(body_v0(4, {{1, "a", "b", 2}})), DA_ERR_NOTIFY_PROCESS_FAIL);
}

TEST_F(MdcChange, VersionedLayouts) {
  struct Case {
    const char *name;
    uint8_t version;
    uint16_t type;
    int status;
    std::string calls;
  };
  const Case cases[] = {
      {"v52 type 1 writes both URLs", 52, 1, 0,
       W("[1] [mdc_url_2] [1:10.0.0.1:6000,2:10.0.0.2:0] [65535] [global] [0]")
           W("[1] [mdc_be_url_2] [1:192.168.0.1:6000,2:192.168.0.2:0] [65535] [global] [0]") N("1")},
      {"v50 16-byte address, 68-byte records", 50, 0, 0,
       W("[0] [osd_mdc_url_2] [1:10.0.0.1:6000,2:10.0.0.2:0] [65535] [global] [0]")
           W("[0] [osd_mdc_be_url_2] [1:192.168.0.1:6000,2:192.168.0.2:0] [65535] [global] [0]") N("0")},
      {"v51 64-byte address, 260-byte records", 51, 2, 0,
       W("[2] [vbs_mdc_url_2] [1:10.0.0.1:6000,2:10.0.0.2:0] [65535] [global] [0]")
           W("[2] [plogclient_mdc_url_2] [1:10.0.0.1:6000,2:10.0.0.2:0] [65535] [NRV_MID_PLOGCLIENT] [0]")
               W("[2] [plog_client_mdc_url_2] [1:10.0.0.1:6000,2:10.0.0.2:0] [65535] [NRV_MID_PLOGCLIENT_CLIENT] [0]")
                   W("[2] [client_mdc_url_2] [1:10.0.0.1:6000,2:10.0.0.2:0] [65535] [global] [0]") N("2")},
      {"v1 type 4 writes nothing", 1, 4, 0, N("4")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    EXPECT_EQ(RunV(c.version, body_v(c.version, c.type, kTwo)), c.status);
    EXPECT_EQ(CallsOf(kMdcChangeScript), c.calls);
  }
}

TEST_F(MdcChange, VersionedRefusals) {
  // Count 0, count 97, a body cut short, a head too short for a 64-byte address.
  std::vector<uint8_t> empty = body_v(52, 1, {});
  EXPECT_EQ(RunV(52, empty), DA_FAIL);
  EXPECT_EQ(RunV(52, body_v(52, 1, std::vector<Mdc>(97, Mdc{1, "a", "b", 1}))), DA_FAIL);
  std::vector<uint8_t> cut = body_v(52, 1, kTwo);
  cut.pop_back();
  EXPECT_EQ(RunV(52, cut), DA_FAIL);
  EXPECT_EQ(RunV(52, std::vector<uint8_t>(67, 0)), DA_ERR_PARA);
  // A back-end address list too long for one URL entry is refused, not written cut.
  std::string long_be(400, '1');
  EXPECT_EQ(RunV(52, body_v(52, 1, {{1, "a", long_be.c_str(), 1}})), DA_ERR_PARA);
  EXPECT_EQ(CallsOf(kMdcChangeScript), "");
}

}  // namespace

#undef W  // the file's own shorthands end with it (test files share a unity batch)
#undef N
