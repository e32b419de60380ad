// The communication state of a local service: heartbeat defaults by the machine's virtualisation, the
// guarded setters and sequence numbers, and the endpoint shared per LS id.
#include "cm_communicate_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cm_client_test_util.h"
#include "common/cm_test_util.h"

namespace {

using namespace torvo::cm::client;

// The machine type is read from a cpuinfo file under the sandbox root, so each case decides the
// outcome by what it writes there. In the "no file" case the expected 5000000 is not a default
// chosen for a machine type: it is the process-wide setting the object was constructed with, left
// alone by the failure.
TEST(CmCommunicateInfo, HeartbeatTimeOutByMachineType) {
  cm_test::FreshClock clock;
  cm_test::SandboxRoot root;
  std::filesystem::create_directories(root.path() + "/proc");
  struct Case {
    const char *name;
    const char *cpuinfo;  // null: no file
    int32 ret;
    u64 timeout;
    const char *line;
  } cases[] = {
      {"physical", "flags : fpu\n", 0, 5000000, "CMC: machine_type is none, set hb timeout: 5 s."},
      {"virtual, vendor not named", "flags : hypervisor\n", 0, 5000000,
       "CMC: machine_type is Unknow machine, set hb timeout: 5 s."},
      {"vmware", "flags : hypervisor\nhypervisor vendor : VMware\n", 0, 5000000,
       "CMC: machine_type is vmware, set hb timeout: 5 s."},
      {"another vendor", "flags : hypervisor\nhypervisor vendor : KVM\n", 0, 20000000,
       "CMC: machine_type is kvm, set hb timeout: 20 s."},
      {"no file", nullptr, -1, 5000000, "CMC: get machine type failed."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's file, so that the last case really runs without one. On the first
    // pass there is nothing to remove, which std::filesystem::remove reports as false without
    // throwing.
    std::filesystem::remove(root.path() + "/proc/cpuinfo");
    if (c.cpuinfo != nullptr) std::ofstream(root.path() + "/proc/cpuinfo") << c.cpuinfo;
    cm_test::CmLog log;
    cm_communicate_info info(1);
    // Both values differ from the defaults, so the checks below can tell a reset (500000 and
    // 2000000) from a failure that left 100000 and 9 in place.
    info.SetClientHbInterval(100000);
    info.SetClientHbFalseTimeout(9);
    EXPECT_EQ(c.ret, info.InitHbParam());
    EXPECT_EQ(c.timeout, info.GetClientHbTimeout());
    EXPECT_EQ(c.ret == 0 ? 500000u : 100000u, info.GetClientHbInterval()) << "a failure changes nothing";
    EXPECT_EQ(c.ret == 0 ? 2000000u : 9u, info.GetClientHbFalseTimeout());
    EXPECT_EQ(1u, log.count(c.line));
  }
}

TEST(CmCommunicateInfo, SettersSequenceNumbersAndBootstrap) {
  cm_test::FreshClock clock;
  cm_communicate_info info(1);
  struct Setter {
    const char *name;
    void (cm_communicate_info::*set)(uint64);
    uint64 (cm_communicate_info::*get)();
  } setters[] = {
      {"interval", &cm_communicate_info::SetClientHbInterval, &cm_communicate_info::GetClientHbInterval},
      {"time-out", &cm_communicate_info::SetClientHbTimeout, &cm_communicate_info::GetClientHbTimeout},
      {"false time-out", &cm_communicate_info::SetClientHbFalseTimeout, &cm_communicate_info::GetClientHbFalseTimeout},
  };
  for (const Setter &s : setters) {
    SCOPED_TRACE(s.name);
    (info.*s.set)(700);
    (info.*s.set)(0);
    (info.*s.set)(~0ull);
    // The 700 stays in the object after the loop; the bootstrap and heartbeat request checks below
    // rely on it for the time-out.
    EXPECT_EQ(700u, (info.*s.get)()) << "0 and all ones are ignored";
  }
  info.SetAckNo(9);
  info.SetAckNo(5);
  EXPECT_EQ(9u, info.GetAckNo());
  info.ClearAckNo();
  EXPECT_EQ(0u, info.GetAckNo());
  info.IncSndNo();
  info.IncSndNo();
  EXPECT_EQ(2u, info.GetSndNo());
  // With the send number at 2 and the acknowledged number at 4, the zeros expected after the
  // bootstrap answer prove a reset and not just the initial values.
  info.SetAckNo(4);
  cmc_bootstrap_res res{};
  res.version = 3;
  res.session_id = 77;
  res.client_hb_false_timeout = 1500000;
  info.UpdateByBootstrap(&res);
  EXPECT_EQ(77u, info.GetSessionId());
  EXPECT_EQ(3u, info.GetVersion());
  EXPECT_EQ(0u, info.GetSndNo());
  EXPECT_EQ(0u, info.GetAckNo());
  EXPECT_EQ(700u, info.GetClientHbTimeout()) << "a time-out of 0 in the answer keeps the old one";
  EXPECT_EQ(1500000u, info.GetClientHbFalseTimeout());
  // The equality holds only while the test clock stands still between the two readings.
  EXPECT_EQ(cm_get_cur_time(), info.GetLastHbTime());
  CM_HB_EX_REQ_S req{};
  info.FillHbReq(&req);
  EXPECT_EQ(77u, req.session_id);
  EXPECT_EQ(700u, req.client_hb_timeout);

  // The stored time starts at 0, so 10 is taken, 10 again and 9 are refused, and 0 passes whatever
  // is stored.
  EXPECT_TRUE(info.UpdateBootstrapSendTime(10));
  EXPECT_FALSE(info.UpdateBootstrapSendTime(10));
  EXPECT_FALSE(info.UpdateBootstrapSendTime(9));
  EXPECT_TRUE(info.UpdateBootstrapSendTime(0));
  info.SetLastMasterHbTime(8);
  info.SetLastMasterHbTime(6);
  EXPECT_EQ(8u, info.GetLastMasterHbTime());

  cm_test::CmLog log;
  const u64 now = cm_get_cur_time();
  // 3.5 s in the past, while the bootstrap answer above already set the last heartbeat time to
  // now; the older time may only cause the warning.
  info.SetLastHbTime(now - 3500000);
  EXPECT_EQ(1u, log.count("Hb delay=3500000(us)")) << "an old send time is warned about";
  EXPECT_EQ(now, info.GetLastHbTime()) << "and not taken";
  info.TryToUpdateHbIntv(100000);
  info.TryToUpdateHbIntv(100000);
  EXPECT_EQ(100000u, info.GetClientHbInterval());
  EXPECT_EQ(1u, log.count("Update hb interval, new intv(100000)"));
}

TEST(CmCommunicateInfo, OneEndpointPerLsId) {
  cm_test::FreshClock clock;
  cm_test::CmLog log;
  {
    // The layer lives only in this inner block, so that the last check of the test runs with no
    // message layer at all.
    cmc_test::FakeMsgLayer layer;
    cm_communicate_info first(5), second(5);
    EXPECT_EQ(0, first.InitMsgObj("10.0.0.1@10.0.0.2:0"));
    EXPECT_EQ(0, second.InitMsgObj("ignored"));
    EXPECT_EQ(1u, layer.registered());
    EXPECT_EQ(first.GetCommunicateMsgObj(), second.GetCommunicateMsgObj());
    EXPECT_EQ(2u, layer.eid_of(5)->refs);
    EXPECT_EQ(1u, log.count("msgObj ref count inc, now(2), eid(5)"));
    EXPECT_EQ("10.0.0.1@10.0.0.2:0", layer.eid_of(5)->src);

    struct Fail {
      s32 *knob;
      const char *line;
    } fails[] = {{&layer.fail_regedit, "CM_MSG_REGEDIT_NORMAL_EID failed, ls_id=6, ret=-9."},
                 {&layer.fail_src, "set ls (6) communicated src ip (10.0.0.1:0) failed(-9)."},
                 {&layer.fail_insert, "cm_netAdapterInsertHt failed ret=-9."}};
    // Each round uses LS id 6 anew. A failed set-up must therefore leave no endpoint registered
    // for it, or the next round would share that one and return 0 instead of -9.
    for (const Fail &f : fails) {
      *f.knob = -9;
      cm_communicate_info info(6);
      EXPECT_EQ(-9, info.InitMsgObj("10.0.0.1:0"));
      EXPECT_EQ(1u, log.count(f.line)) << f.line;
    }
  }
  cm_communicate_info none(7);
  EXPECT_EQ(CM_ERR_NOT_STARTED, none.InitMsgObj(nullptr)) << "no message layer: no endpoint";
}

}  // namespace
