// The relays 0xF23 and 0x134 through the whole agent: a management request over TLS reaches a
// component process (a library endpoint in this test) through the agent's message endpoints, and the
// component's answer comes back on the management connection. And the other way: a component's
// requests (key coding, alarms, a snapshot refresh) are answered by the agent over the same library.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "component_fake/fake_component.h"
#include "manager/stand_in_manager.h"
#include "tlv/msg_obj.h"
#include "tvuc.h"

namespace agent_prog {
namespace {

// A component process: answers every request with its 84-byte header echoed and the record area
// `records`; a KMS answers KMMS_MSG_S with `status` and `records`.
struct Fake {
  static inline Fake *self = nullptr;
  TvucMgr *mgr = nullptr;
  TvucEidObj *obj = nullptr;
  uint64_t eid = 0;
  uint16_t port = 0;
  size_t head_len;
  int32_t status = 0;
  std::string records;
  std::mutex mu;
  std::vector<std::string> got;

  Fake(uint32_t type, uint32_t pid, uint32_t sub_pid, uint32_t service_id, size_t head) : head_len(head) {
    self = this;
    tagTvucCommMgrParam param{16, 16, static_cast<uint16_t>(pid), service_id, 0};
    mgr = tvuc_all_init(&param);
    tvuc_eid_make(type, pid, sub_pid, service_id, &eid);
    tagTvucRecvFuncs funcs{OnRequest, nullptr};
    tvuc_eid_reg(mgr, eid, &funcs, &obj);
    tagTvucCtrlMsgReg reg{};
    reg.sendNum = reg.recvNum = 1;
    reg.send[0] = {65536, 1, 16};
    reg.recv[0] = {65536, 1, 16};
    tvuc_msgmem_reg_integrate(obj, &reg, nullptr);
    tagTvucEidAddr addr{};
    snprintf(addr.Url, sizeof(addr.Url), "127.0.0.1:0");
    tvuc_set_src_eid_addr(obj, &addr, 1, TVUC_ROLE_SERVER);
    port = tvuc_listen_port_get(obj);
  }
  ~Fake() {
    tvuc_all_fini(mgr);
    self = nullptr;
  }
  static void Freed(int32_t, TvucMsg *msg, void *) { tvuc_msg_free(msg); }
  static int32_t OnRequest(TvucMsg *msg, uint32_t *) {
    Fake *f = self;
    std::string req(static_cast<const char *>(tvuc_data_addr_get(msg)), tvuc_msglen_get(msg));
    std::string out(f->head_len, '\0');
    if (f->head_len == 84) {
      memcpy(out.data(), req.data(), std::min<size_t>(84, req.size()));
    } else {
      memcpy(out.data() + 8, &f->status, 4);
    }
    out += f->records;
    {
      std::lock_guard<std::mutex> lock(f->mu);
      f->got.push_back(req);
    }
    tagTvucMsgAllocParam p{f->obj, nullptr, static_cast<uint32_t>(out.size()), TVUC_DATA_CTRL, TVUC_MSG_RESPONSE};
    TvucMsg *rsp = tvuc_msg_alloc(&p);
    memcpy(tvuc_data_addr_get(rsp), out.data(), out.size());
    tvuc_msgparam_set(rsp, f->eid, tvuc_src_eid_get(msg), tvuc_opcode_get(msg));
    if (tvuc_response_send(rsp, tvuc_requestid_get(msg), Freed, nullptr) != 0) tvuc_msg_free(rsp);
    return 0;
  }
};


std::string Param(const std::string &key, const std::string &value) {
  std::string out(48, '\0');
  memcpy(out.data(), key.data(), key.size());
  uint16_t len = static_cast<uint16_t>(value.size() + 1);
  out.append(reinterpret_cast<const char *>(&len), 2);
  out += value;
  out += '\0';
  return out;
}

// The time of the run-log line holding `at`, in ms ("[YYYY-MM-DD HH:MM:SS:mmm] ..."); -1 if unreadable.
// The agent writes local time: both ends of a span are read alike, so only their difference counts.
long long LogLineMs(const std::string &log, size_t at) {
  size_t start = log.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  tm t{};
  int ms = 0;
  if (sscanf(log.c_str() + start, "[%d-%d-%d %d:%d:%d:%d]", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
             &t.tm_min, &t.tm_sec, &ms) != 7) {
    return -1;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<long long>(timegm(&t)) * 1000 + ms;
}

// One item of a component request object.
struct ObjItem {
  uint16_t type;
  int64_t value;
  uint32_t width;
  std::string text;
};
ObjItem Unsigned(int64_t v, uint32_t w = 4) { return {MSGOBJ_ITEM_TYPE_UNSIGNED, v, w, ""}; }
ObjItem Signed(int64_t v, uint32_t w = 4) { return {MSGOBJ_ITEM_TYPE_SIGNED, v, w, ""}; }
ObjItem Str(const std::string &t) { return {MSGOBJ_ITEM_TYPE_STRING, 0, 0, t}; }

// An encoded one-record message object with the opcode and items.
std::string Object(uint32_t opcode, const std::vector<std::pair<uint32_t, ObjItem>> &items) {
  void *obj = MSGOBJ_CreateSub(1, 100, __func__, __LINE__);
  MSGOBJ_SetRecordOpcodeSub(obj, 0, opcode, __func__, __LINE__);
  for (const auto &[id, i] : items) {
    if (i.type == MSGOBJ_ITEM_TYPE_STRING) {
      MSGOBJ_SetItemStringSub(obj, 0, id, i.text.c_str(), MSGOBJ_ITEM_TYPE_STRING, __func__, __LINE__);
    } else if (i.type == MSGOBJ_ITEM_TYPE_SIGNED) {
      MSGOBJ_SetItemSignedSub(obj, 0, id, i.value, i.width, __func__, __LINE__);
    } else {
      MSGOBJ_SetItemUnsignedSub(obj, 0, id, static_cast<nrv_u64>(i.value), i.width, MSGOBJ_ITEM_TYPE_UNSIGNED,
                                __func__, __LINE__);
    }
  }
  nrv_u32 len = 0;
  MSGOBJ_GetObjInfoSub(obj, &len, nullptr, nullptr, __func__, __LINE__);
  std::string out(len, '\0');
  MSGOBJ_EncodeSub(obj, out.data(), len, __func__, __LINE__);
  MSGOBJ_DestroySub(obj, __func__, __LINE__);
  return out;
}

// A test peer program run as a child: its first output line is its port; closing its input ends it.
class FakeProgram {
 public:
  explicit FakeProgram(const std::vector<std::string> &argv) {
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    FILE *f = fdopen(out[0], "r");
    char line[32] = {0};
    if (f != nullptr && fgets(line, sizeof(line), f) != nullptr) port_ = atoi(line);
    if (f != nullptr) fclose(f);
  }
  ~FakeProgram() {
    if (to_child_ >= 0) close(to_child_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int port_ = -1;
};

class AgentRelay : public ::testing::Test {
 protected:
  void TearDown() override { ExpectNoSanitizerReport(box_); }
  Sandbox box_;
  AgentProcess agent_{&box_};
};

// One case for the wiring: the start-up step, the two asynchronous rows and the endpoints.
TEST_F(AgentRelay, CustomCommandAndKeyManagementRoundTrips) {
  Fake daz(2, 7, 3, 21, 84);
  daz.records = "answer";
  std::string cfg = "/opt/norvane/daz/dr/config/dr.cfg";
  nrv_test::StandInManager manager;
  ASSERT_EQ("", LayAndStart(box_, agent_, [&] {
              std::string conf = box_.Path("/opt/kelvane/agent/conf/norvane_agent_conf");
              RunProgram({"/bin/mkdir", "-p", box_.Path("/opt/norvane/daz/dr/config")});
              // The management service's stand-in on 127.0.0.2, which the node's network file names.
              nrv_test::ManagerOptions mopt;
              mopt.cert_file = box_.Path("/manager/manager.crt");
              mopt.key_file = box_.Path("/manager/manager.key");
              ASSERT_TRUE(manager.Start(mopt)) << manager.Error();
              std::string ini_path = box_.Path("/opt/network/network_config.ini");
              std::string ini = ReadFile(ini_path);
              size_t ip_at = ini.find("service_float_ip=127.0.0.1");
              ASSERT_NE(ip_at, std::string::npos) << ini;
              ini.replace(ip_at, std::string("service_float_ip=127.0.0.1").size(), "service_float_ip=127.0.0.2");
              WriteFile(ini_path, ini);
              std::string text = ReadFile(conf);
              size_t at = text.find("norvane_manager_port=");
              ASSERT_NE(at, std::string::npos);
              text.replace(at, text.find('\n', at) - at, "norvane_manager_port=" + std::to_string(manager.port()));
              WriteFile(conf, text);
              WriteFile(box_.Path(cfg), "[GLOBAL]\nlocal_ip=21:127.0.0.1:" + std::to_string(daz.port) +
                                            "\nservice_comm_opcode=9\nservice_comm_pid=7\nservice_comm_sub_pid=3\n");
            }));
  ASSERT_TRUE(WaitFor([&] { return box_.RunLogHas("rep_comm_init, g_rep_comm_init_flag = 1"); }, 30s))
      << box_.RunLog();

  std::string head(176, '\0');
  memcpy(head.data() + 128, "daz", 3);
  memcpy(head.data() + 148, "dr", 2);
  uint32_t time_out = 30;
  memcpy(head.data() + 164, &time_out, 4);
  std::string params = Param("processConfigFile", cfg) + Param("section", "GLOBAL");
  std::string body = head + std::string("\x02\x00", 2) + params + "records";
  RunResult r = MgmtOverTls(box_, "0xF23", {"--body-hex", Hex(body)});
  EXPECT_NE(std::string::npos, r.out.find("status=0 length=6")) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("body=" + Hex("answer"))) << r.out;
  {
    std::lock_guard<std::mutex> lock(daz.mu);
    ASSERT_EQ(1u, daz.got.size());
    EXPECT_EQ("records", daz.got[0].substr(84));
  }

  // A process without a listed service: refused with 500010.
  std::string other = head;
  memcpy(other.data() + 128, "dr\0", 3);
  r = MgmtOverTls(box_, "0xF23", {"--body-hex", Hex(other)});
  EXPECT_NE(std::string::npos, r.out.find("status=500010")) << r.out << r.err;

  // The key-management service answers with its own status.
  Fake kms(0, 560, 0, 12, 52);
  kms.status = 7;
  kms.records = "kp";
  std::string kbody(6, '\0');
  uint32_t service_id = 12;
  memcpy(kbody.data(), &service_id, 4);
  memcpy(kbody.data() + 4, &kms.port, 2);
  kbody += "param";
  r = MgmtOverTls(box_, "0x134", {"--body-hex", Hex(kbody)});
  EXPECT_NE(std::string::npos, r.out.find("status=7")) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("body=" + Hex("kp"))) << r.out;

  // Component requests through the component queue and back, from a fake component client.
  nrv_test::FakeComponent client;
  nrv_test::FakeComponentOptions copt;
  copt.pid = 9;
  copt.sub_pid = 0;
  copt.service_id = 31;
  ASSERT_TRUE(client.Start(copt));
  auto call = [&](uint32_t serial, const std::string &object) {
    nrv_test::FakeComponentAnswer a;
    EXPECT_TRUE(client.Call(static_cast<uint16_t>(box_.service_port()), serial, object, &a, 20s)) << serial;
    return a;
  };
  auto text_of = [](const nrv_test::FakeComponentAnswer &a) {
    if (a.data.size() <= 84) return std::string("<no records>");
    void *o = MSGOBJ_DecodeSub(a.data.data() + 84, static_cast<nrv_u32>(a.data.size() - 84), __func__, __LINE__);
    char *t = nullptr;
    MSGOBJ_GetItemStringSub(o, 0, 65, &t, __func__, __LINE__);
    std::string out = t == nullptr ? "<none>" : t;
    MSGOBJ_DestroySub(o, __func__, __LINE__);
    return out;
  };
  nrv_test::FakeComponentAnswer coded = call(501, Object(0x1, {{64, Unsigned(7)}, {65, Str("comp-secret")}}));
  EXPECT_EQ(0, coded.result);
  ASSERT_GT(coded.data.size(), 84u);
  uint32_t serial = 0;
  memcpy(&serial, coded.data.data() + 8, 4);
  EXPECT_EQ(501u, serial) << "the answer echoes the serial number";
  std::string cipher = text_of(coded);
  EXPECT_EQ(std::string::npos, cipher.find("comp-secret"));
  nrv_test::FakeComponentAnswer plain = call(502, Object(0x2, {{64, Unsigned(7)}, {65, Str(cipher)}}));
  EXPECT_EQ(0, plain.result);
  EXPECT_EQ("comp-secret", text_of(plain));

  std::string alarm = Object(0x3, {{64, Signed(0x3001000B, 8)},
                                   {65, Signed(2)},
                                   {66, Signed(4)},
                                   {67, Signed(1700000000)},
                                   {68, Str("Server")},
                                   {69, Str("dr_rep_1")},
                                   {70, Str("node")}});
  EXPECT_EQ(0, call(503, alarm).result);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(box_.Path("/var/log/alarm_journal")).find("resource=\"dr_rep_1\"") !=
                                   std::string::npos; }, 10s));
  // 150 alarm uploads pass in the window; the 151st is refused before it is queued.
  for (uint32_t i = 1; i < 150; ++i) ASSERT_EQ(0, call(600 + i, alarm).result) << i;
  EXPECT_EQ(543050, call(751, alarm).result);

  // A snapshot refresh reaches the stand-in management service.
  EXPECT_EQ(0, call(504, Object(0x108, {{64, Str("vol-9")}, {65, Signed(0)}})).result);
  ASSERT_TRUE(WaitFor([&] {
    for (const auto &r : manager.Requests()) {
      if (r.type == 0x108) return true;
    }
    return false;
  }, 10s));
  for (const auto &r : manager.Requests()) {
    if (r.type != 0x108) continue;
    ASSERT_EQ(260u, r.body.size());
    EXPECT_EQ("vol-9", std::string(reinterpret_cast<const char *>(r.body.data()) + 4));
  }
}

// 0xF23 "dr" to a running dr process: the process is installed and started with 0xF25 (its link
// parameters among its records), the address list names a fake component program as its service 1,
// and the relay reaches the program with the session id as serial number; a silent program ends the
// request with 500011 after its time_out. 0xF25 runs a dozen stand-in scripts: this case takes tens of
// seconds on a loaded machine.
TEST_F(AgentRelay, CustomCommandReachesARunningDrProcess) {
  std::string record = box_.Path("/fake_component.log");
  ASSERT_EQ("", LayAndStart(box_, agent_, [&] {
              const std::string conf_dir = "/opt/kelvane/agent/conf/componentConfig/";
              WriteFile(box_.Path(conf_dir + "component_deploy.cfg"),
                        "[dr_cluster]\ninstallDir=/opt/norvane/service/dr\n");
              WriteFile(box_.Path(conf_dir + "service_vol.cfg"),
                        "[global]\ncomponent_list=dr\ndr_id_list=1\n\n[dr_1_zk]\ndr_1_num=1\ndr_1_section=S\n"
                        "dr_1_type_key=zk_type\ndr_1_vol_type=physicalVolume\ndr_1_0_key=ccdb_volume_1\ndr_1_0_type=3\n"
                        "dr_1_0_disk=sys_disk\ndr_1_0_value=sys_disk\ndr_1_0_slot=130\n");
              std::string conf = box_.Path("/opt/kelvane/agent/conf/norvane_agent_conf");
              WriteFile(conf, ReadFile(conf) + "\ncomponent_monitor_interval_ms=100\ncomponent_start_check_interval_ms=1\n");
            }));
  // The fake dr process: library EID type 2 (local), pid 7, sub-pid 3, service 1.
  FakeProgram fake({BinDir() + "/nrv_fake_component", "--pid", "7", "--sub-pid", "3", "--service", "1",
                    "--records", "dr-answer", "--record", record});
  int fake_port = fake.port();
  ASSERT_GT(fake_port, 0);
  box_.AddReply("comm_adapter.sh query_ip_list?dr?cm* result=0;value=1:127.0.0.1:" + std::to_string(fake_port) + ";");

  auto raw32 = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
  auto text = [](const std::string &t, size_t n) {
    std::string out = t;
    out.resize(n, '\0');
    return out;
  };
  std::string add = text("dr", 64) + raw32(1) + text("cm", 32) + std::string(64, '\0') + std::string("\x01\x00", 2) +
                    text("S", 64) + std::string(1, '\0');
  std::string records = Param("service_comm_opcode", "9") + Param("service_comm_pid", "7") +
                        Param("service_comm_sub_pid", "3");
  uint16_t records_len = static_cast<uint16_t>(records.size());
  add += std::string(reinterpret_cast<const char *>(&records_len), 2) + raw32(1) + std::string(1, '\x01') +
         std::string(64, '\0') + records;
  Client client(box_);
  Reply added = client.Tls(Frame(0xF25, 0, add), 120s);
  ASSERT_TRUE(added.Answered()) << added.Describe();
  ASSERT_EQ(added.status(), 0) << added.Describe();

  std::string head(176, '\0');
  memcpy(head.data() + 128, "dr", 2);
  memcpy(head.data() + 148, "cm", 2);
  uint32_t time_out = 30;
  memcpy(head.data() + 164, &time_out, 4);
  // The process becomes available once the monitor has seen it running.
  RunResult r;
  ASSERT_TRUE(WaitFor([&] {
    r = MgmtOverTls(box_, "0xF23", {"--body-hex", Hex(head + "dr-records")});
    return r.out.find("status=500010") == std::string::npos;
  }, 60s)) << r.out << box_.RunLog();
  EXPECT_NE(std::string::npos, r.out.find("status=0 length=9")) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("body=" + Hex("dr-answer"))) << r.out;
  ASSERT_TRUE(WaitFor([&] { return ReadFile(record).find("data=dr-records") != std::string::npos; }, 10s));
  // The fake saw the agent's session id as serial number. The run log masks session ids, but they count
  // up from 0 and every relayed request logs one allocation line, the refused tries above included.
  auto sessions_logged = [&] {
    const std::string log = box_.RunLog(), line = "alloc session_id=****** fd=";
    long n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  auto serial_of = [](const std::string &file, const std::string &data) {
    std::string text = ReadFile(file);
    size_t end = text.find(" data=" + data + "\n");
    size_t begin = end == std::string::npos ? end : text.rfind("serial=", end);
    return begin == std::string::npos ? -1L : atol(text.c_str() + begin + 7);
  };
  long answered_serial = serial_of(record, "dr-records");
  ASSERT_GE(answered_serial, 0) << ReadFile(record);
  EXPECT_TRUE(WaitFor([&] { return sessions_logged() == answered_serial + 1; }, 10s))
      << "serial " << answered_serial << ", sessions " << sessions_logged();

  // A silent process: the answered request's link is gone, so the next request asks for the address
  // list again and reaches this fake, which never answers. The request's time_out of 1 s ends it.
  std::string silent_record = box_.Path("/silent_component.log");
  FakeProgram silent({BinDir() + "/nrv_fake_component", "--pid", "7", "--sub-pid", "3", "--service", "1",
                      "--answer", "never", "--record", silent_record});
  ASSERT_GT(silent.port(), 0);
  box_.AddReply("comm_adapter.sh query_ip_list?dr?cm* result=0;value=1:127.0.0.1:" +
                std::to_string(silent.port()) + ";");
  time_out = 1;
  memcpy(head.data() + 164, &time_out, 4);
  auto sent_at = std::chrono::steady_clock::now();
  r = MgmtOverTls(box_, "0xF23", {"--body-hex", Hex(head + "to-silent")});
  auto waited = std::chrono::steady_clock::now() - sent_at;
  EXPECT_NE(std::string::npos, r.out.find("status=500011")) << r.out << r.err << box_.RunLog();
  EXPECT_GE(waited, 1s) << "answered before the request's time_out";
  // The client's wait includes its own start-up; in the run log (written out a moment later), the
  // library's time-out comes at least the time_out after the session was made.
  std::string log;
  size_t made = std::string::npos, ended = std::string::npos;
  ASSERT_TRUE(WaitFor([&] {
    log = box_.RunLog();
    made = log.rfind("alloc session_id=****** fd=");
    ended = made == std::string::npos ? made : log.find("recv msg fail(", made);
    return sessions_logged() == answered_serial + 2 && ended != std::string::npos;
  }, 10s)) << sessions_logged() << "\n" << log;
  long long made_ms = LogLineMs(log, made), ended_ms = LogLineMs(log, ended);
  ASSERT_TRUE(made_ms >= 0 && ended_ms >= 0) << log.substr(made, ended - made + 80);
  EXPECT_GE(ended_ms - made_ms, 1000) << log.substr(made, ended - made + 80);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(silent_record).find("data=to-silent") != std::string::npos; }, 10s));
  EXPECT_EQ(answered_serial + 1, serial_of(silent_record, "to-silent")) << ReadFile(silent_record);

  // A process type without a listed service.
  memcpy(head.data() + 148, "zz", 2);
  r = MgmtOverTls(box_, "0xF23", {"--body-hex", Hex(head)});
  EXPECT_NE(std::string::npos, r.out.find("status=500010")) << r.out << r.err;
}

}  // namespace
}  // namespace agent_prog
