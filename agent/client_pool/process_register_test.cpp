#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client_pool/agent_process_register.h"
#include "config/oru_ini.h"
#include "utility/oru_test_sandbox.h"

namespace {

norvane_agent_req_hdr Req(std::vector<uint8_t> &body, uint8_t version = 0) {
  return norvane_agent_req_hdr{0, static_cast<uint32_t>(body.size()), version, body.data()};
}

void PutText(std::vector<uint8_t> &body, const char *text, size_t width) {
  std::vector<uint8_t> field(width, 0);
  memcpy(field.data(), text, strnlen(text, width));
  body.insert(body.end(), field.begin(), field.end());
}

// Manager IP, process IP (each of the version's width) and 64 reserved bytes, read at an offset.
TEST(ProcessRegister, BasicInfoByVersionWidth) {
  const struct {
    uint8_t version;
    size_t width;
    size_t cut;  // bytes taken off the end of the body
    int result;
  } cases[] = {
      {0, 16, 0, 0}, {41, 16, 0, 0}, {42, 64, 0, 0}, {50, 16, 0, 0}, {51, 64, 0, 0},
      {42, 64, 1, 1},                 // reserved one byte short
      {42, 64, 65, 1},                // process IP short
      {0, 16, 16 + 64 + 1, 1},        // manager IP short
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int(c.version) << " cut " << c.cut);
    std::vector<uint8_t> body(3, 0xEE);
    PutText(body, "10.1.1.5", c.width);
    PutText(body, "127.0.0.1", c.width);
    body.insert(body.end(), 64, 'r');
    body.resize(body.size() - c.cut);
    norvane_agent_req_hdr req = Req(body, c.version);
    add_process_req *add = init_add_process_req("kvs");
    ASSERT_NE(add, nullptr);
    int pos = 3;
    EXPECT_EQ(analyze_basic_info_by_type(&req, add, &pos), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(add->manager_ip, "10.1.1.5");
      EXPECT_STREQ(add->process_ip, "127.0.0.1");
      EXPECT_EQ(add->reserved[63], 'r');
      EXPECT_EQ(pos, static_cast<int>(3 + 2 * c.width + 64));
    } else {
      EXPECT_EQ(pos, 3);
    }
    free_add_process_req(add);
  }
  EXPECT_EQ(init_add_process_req(std::string(32, 'k').c_str()), nullptr);
}

TEST(ProcessRegister, InstanceListFitsAndTurnsToHostOrder) {
  std::vector<uint8_t> body(2, 0);
  for (uint32_t id : {7u, 0x01020304u}) {
    uint32_t nid = htonl(id);
    uint16_t port = htons(static_cast<uint16_t>(10300 + id % 10));
    body.insert(body.end(), reinterpret_cast<uint8_t *>(&nid), reinterpret_cast<uint8_t *>(&nid) + 4);
    body.insert(body.end(), reinterpret_cast<uint8_t *>(&port), reinterpret_cast<uint8_t *>(&port) + 2);
  }
  norvane_agent_req_hdr req = Req(body);
  const struct {
    int pos;
    uint16_t len;
    bool ok;
  } cases[] = {{2, 12, true}, {2, 6, true}, {2, 0, false}, {2, 7, false}, {2, 11, false}, {3, 12, false}, {-1, 6, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos << "/" << c.len);
    process_id_port_info_t *list = analyze_process_id_port_info(&req, c.pos, c.len);
    EXPECT_EQ(list != nullptr, c.ok);
    if (list != nullptr) {
      uint32_t nid0 = list[0].process_nid;
      uint16_t port0 = list[0].process_port;
      EXPECT_EQ(nid0, 7u);
      EXPECT_EQ(port0, 10307);
      if (c.len == 12) {
        uint32_t nid1 = list[1].process_nid;  // packed records: copied before comparing
        EXPECT_EQ(nid1, 0x01020304u);
      }
    }
    free(list);
  }
}

class RegisterFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(box_.laid()); }
  std::string Value(const char *section, const char *key) const {
    char v[1024] = {0};
    if (read_profile_string(section, key, v, sizeof(v), "-", file_.c_str()) != 0) return "-";
    return v;
  }
  oru_test::SandboxRoot box_{oru_test::kScriptParts};
  std::string file_ = box_.Path("/kvs_10.0.0.5_conf.cfg");
};

TEST_F(RegisterFiles, InstanceListText) {
  oru_test::WriteFile(file_, "");
  process_id_port_info_t list[3] = {{1, 10300}, {2, 10301}, {3, 10302}};
  EXPECT_EQ(write_process_id_port_cfg_file(list, 3, "kvs_url", "NRV_MID_KVS", file_.c_str()), 0);
  EXPECT_EQ(Value("NRV_MID_KVS", "kvs_url"), "1:10300,2:10301,3:10302");
  EXPECT_EQ(write_process_id_port_cfg_file(list, 1, "kvs_url", "NRV_MID_KVS", file_.c_str()), 0);
  EXPECT_EQ(Value("NRV_MID_KVS", "kvs_url"), "1:10300");
  EXPECT_EQ(write_process_id_port_cfg_file(nullptr, 1, "kvs_url", "NRV_MID_KVS", file_.c_str()), 0x3000003);
  EXPECT_EQ(write_process_id_port_cfg_file(list, 1, nullptr, "NRV_MID_KVS", file_.c_str()), 0x3000003);
  // A list beyond the value's 1023 characters is refused whole.
  std::vector<process_id_port_info_t> many(100, process_id_port_info_t{4000000000u, 65000});
  EXPECT_EQ(write_process_id_port_cfg_file(many.data(), 100, "kvs_url", "NRV_MID_KVS", file_.c_str()), 501009);
  EXPECT_EQ(Value("NRV_MID_KVS", "kvs_url"), "1:10300");
}

// A block of parameter records as a request carries it (host-order value lengths).
std::vector<uint8_t> Params(std::initializer_list<std::pair<const char *, std::string>> items) {
  std::vector<uint8_t> out;
  for (const auto &[key, value] : items) {
    std::vector<uint8_t> rec(PARAMETER_HEAD_LEN + value.size() + 1, 0);
    memcpy(rec.data(), key, strlen(key));
    uint16_t len = static_cast<uint16_t>(value.size() + 1);
    memcpy(rec.data() + PARAMETER_KEY_LEN, &len, 2);
    memcpy(rec.data() + PARAMETER_HEAD_LEN, value.data(), value.size());
    out.insert(out.end(), rec.begin(), rec.end());
  }
  return out;
}

TEST_F(RegisterFiles, ParameterSectionsByVersion) {
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    oru_test::WriteFile(file_, "");
    std::vector<uint8_t> proc = Params({{"kvs_threads", "8"}, {"kvs_cache", "256"}});
    std::vector<uint8_t> global = Params({{"log_level", "info"}});
    std::vector<uint8_t> pool = Params({{"pool_size", "3"}});
    add_process_req *add = init_add_process_req("kvs");
    add->process_parameter = reinterpret_cast<parameter *>(proc.data());
    add->process_parameter_len = static_cast<uint16_t>(proc.size());
    add->global_parameter = reinterpret_cast<parameter *>(global.data());
    add->global_parameter_len = static_cast<uint16_t>(global.size());
    add->pool_parameter = reinterpret_cast<parameter *>(pool.data());
    add->pool_parameter_len = static_cast<uint16_t>(pool.size());
    EXPECT_EQ(write_process_param_list(add, file_.c_str(), version), 0);
    EXPECT_EQ(Value("NRV_MID_KVS", "kvs_threads"), "8");
    EXPECT_EQ(Value("NRV_MID_KVS", "kvs_cache"), "256");
    EXPECT_EQ(Value("NRV_GLOBAL", "log_level"), "info");
    EXPECT_EQ(Value("DA_POOL_KVS", "pool_size"), version == 0 ? "3" : "-");
    // A record whose value runs past its list is refused, not read beyond it.
    add->global_parameter_len = static_cast<uint16_t>(global.size() - 1);
    EXPECT_EQ(write_process_param_list(add, file_.c_str(), version), 501009);
    EXPECT_EQ(write_process_param_list(add, nullptr, version), 0x3000003);
    add->process_parameter = nullptr;
    add->global_parameter = nullptr;
    add->pool_parameter = nullptr;
    free_add_process_req(add);
  }
}

class IdPortCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    init_g_process_info(NODE_PROCESS_KVS);
    auto *rec = static_cast<process_op_info_s_m *>(calloc(1, sizeof(process_op_info_s_m)));
    rec->process_num = 2;
    rec->process_sock_info[0].process_id_port_info = {11, 10300};
    rec->process_sock_info[1].process_id_port_info = {12, 10301};
    g_process_op_info[NODE_PROCESS_KVS].head = rec;
    g_process_op_info[NODE_PROCESS_KVS].process_manager_num = 1;
  }
  void TearDown() override { init_g_process_info(NODE_PROCESS_KVS); }
};

TEST_F(IdPortCheck, ConflictsByIdFirstThenPort) {
  const struct {
    uint32_t id;
    uint32_t port;
    int exists;
    int status;
  } cases[] = {
      {13, 10302, 0, 0},
      {12, 10399, 501301, 501303},
      {13, 10301, 501302, 501303},
      {11, 10301, 501301, 501303},            // both meet: the id is reported
      {13, 0x10000 + 10300, 501302, 501303},  // the port is taken as 16 bits
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << ":" << c.port);
    process_op_info_s_m cand{};
    cand.process_num = 1;
    cand.process_sock_info[0].process_id_port_info = {c.id, static_cast<uint16_t>(c.port)};
    EXPECT_EQ(check_process_id_and_port_exists(&cand, NODE_PROCESS_KVS), c.exists);
    std::vector<uint8_t> body(8);
    memcpy(body.data(), &c.id, 4);
    memcpy(body.data() + 4, &c.port, 4);
    norvane_agent_req_hdr req = Req(body);
    norvane_agent_rsp_hdr rsp{-1, 0, nullptr};
    EXPECT_EQ(norvane_agent_check_process_id_and_port(&req, &rsp, NODE_PROCESS_KVS), 0);
    EXPECT_EQ(rsp.status, c.status);
  }
  for (size_t len : {0, 7, 9}) {
    std::vector<uint8_t> body(len + 1, 0);
    norvane_agent_req_hdr req{0, static_cast<uint32_t>(len), 0, body.data()};
    norvane_agent_rsp_hdr rsp{-1, 0, nullptr};
    EXPECT_EQ(norvane_agent_check_process_id_and_port(&req, &rsp, NODE_PROCESS_KVS), 1);
    EXPECT_EQ(rsp.status, 0x3000003);
  }
}

}  // namespace
