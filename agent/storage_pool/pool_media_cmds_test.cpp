#include "storage_pool/pool_media_cmds.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dido/media_table.h"
#include "disk/dido_types.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

struct Answer {
  int status = -1;
  std::string body;
};

using Handler = int (*)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);

Answer Handle(Handler h, const std::string &body, uint8_t version = 0) {
  std::string copy = body;
  norvane_agent_req_hdr req{};
  req.type = 0;
  req.version = version;
  req.length = static_cast<uint32_t>(copy.size());
  req.value = copy.empty() ? nullptr : reinterpret_cast<uint8_t *>(copy.data());
  norvane_agent_rsp_hdr rsp{};
  rsp.status = -1;
  h(&req, &rsp);
  Answer a;
  a.status = rsp.status;
  if (rsp.value != nullptr) a.body.assign(reinterpret_cast<char *>(rsp.value), rsp.length);
  free(rsp.value);
  return a;
}

class PoolMediaCmds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.laid());
    ASSERT_EQ(oru_dir_init(), 0);
  }
  oru_test::SandboxRoot box_;
};

// Script answers of the preflush and flush commands turned into statuses and answer bytes.
TEST_F(PoolMediaCmds, ProgressAnswersBecomeStatusAndBody) {
  struct Case {
    const char *what;
    Handler handler;
    const char *glob;   // the call as the stand-in sees it
    const char *reply;  // the stand-in's reply line
    int status;
    std::vector<std::pair<std::string, int>> entries;  // serial, progress; only when status 0
  };
  const Case cases[] = {
      {"two items", norvane_agent_start_preflush_ssd_cache, "preflush_ssd_cache?start",
       "result=0;value=1@SN-A@0@100@,1@SN-B@-3@35@", 0, {{"SN-A", 100}, {"SN-B", 35}}},
      {"query is the start", norvane_agent_start_preflush_ssd_cache, "preflush_ssd_cache?start",
       "result=0;value=2@SN-Q@0@7@", 0, {{"SN-Q", 7}}},
      {"three fields", norvane_agent_start_preflush_ssd_cache, "preflush_ssd_cache?start",
       "result=0;value=1@SN-A@0@", DA_ERR_PREFLUSH_SSD_CAHE_FAIL, {}},
      {"flush three fields", norvane_agent_start_flush_osd_metadata, "flush_osd_metadata",
       "result=0;value=1@SN-A@0@", DA_ERR_FLUSH_OSD_METADATA_FAIL, {}},
      {"flush one item", norvane_agent_start_flush_osd_metadata, "flush_osd_metadata",
       "result=0;value=7@SN-F@0@50@", 0, {{"SN-F", 50}}},
      {"result 1", norvane_agent_start_preflush_ssd_cache, "preflush_ssd_cache?start", "result=1;value=",
       NRV_ERROR_CACHE_READ_CONFIG_FAIL, {}},
      {"result 3", norvane_agent_start_flush_osd_metadata, "flush_osd_metadata", "result=3;value=",
       NRV_ERROR_CACHE_GET_ALL_POOL_INFO_FAIL, {}},
      {"result 4", norvane_agent_start_preflush_ssd_cache, "preflush_ssd_cache?start", "result=4;value=",
       NRV_ERROR_CACHE_GET_CERTAIN_POOL_INFO_FAIL, {}},
      {"stop result 2", norvane_agent_stop_preflush_ssd_cache, "preflush_ssd_cache?stop", "result=2;value=",
       NRV_ERROR_CACHE_NODE_NOT_IN_CLUSTER, {}},
      {"stop result 7", norvane_agent_stop_preflush_ssd_cache, "preflush_ssd_cache?stop", "result=7;value=",
       DA_ERR_PREFLUSH_SSD_CAHE_FAIL, {}},
      {"flush result -1", norvane_agent_start_flush_osd_metadata, "flush_osd_metadata", "result=-1;value=",
       DA_ERR_FLUSH_OSD_METADATA_FAIL, {}},
      {"stop done", norvane_agent_stop_preflush_ssd_cache, "preflush_ssd_cache?stop", "result=0;value=", 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    box_.AddReply(std::string("norvane_agent_handle.sh ") + c.glob + " " + c.reply);
    Answer a = Handle(c.handler, "");
    EXPECT_EQ(a.status, c.status);
    if (c.status != 0 || c.handler == norvane_agent_stop_preflush_ssd_cache) {
      if (c.handler == norvane_agent_stop_preflush_ssd_cache) {
        EXPECT_TRUE(a.body.empty());
      }
      continue;
    }
    ASSERT_EQ(a.body.size(), 10 + 80 * c.entries.size());
    uint16_t num = 0;
    memcpy(&num, a.body.data(), 2);
    EXPECT_EQ(num, c.entries.size());
    EXPECT_EQ(a.body.substr(2, 8), std::string(8, '\0'));
    for (size_t i = 0; i < c.entries.size(); ++i) {
      preflush_osd_metadata_info_t e{};
      memcpy(&e, a.body.data() + 10 + 80 * i, sizeof(e));
      EXPECT_STREQ(e.osd_sn, c.entries[i].first.c_str());
      EXPECT_EQ(e.progress, c.entries[i].second);
    }
  }
  // The exact arguments of each operation.
  const std::string calls = box_.Calls();
  EXPECT_NE(calls.find("norvane_agent_handle.sh [preflush_ssd_cache] [start]\n"), std::string::npos);
  EXPECT_NE(calls.find("norvane_agent_handle.sh [preflush_ssd_cache] [stop]\n"), std::string::npos);
  EXPECT_NE(calls.find("norvane_agent_handle.sh [flush_osd_metadata]\n"), std::string::npos);
}

// Pool id, progress, result and serial land where the answer layout puts them, in host order.
TEST_F(PoolMediaCmds, AnswerEntryFields) {
  norvane_agent_rsp_hdr rsp{};
  ASSERT_EQ(construct_preflush_ssd_cache_ret("258@SERIAL-1@-7@99@", &rsp), 0);
  ASSERT_EQ(rsp.length, 90u);
  preflush_osd_metadata_info_t e{};
  memcpy(&e, rsp.value + 10, sizeof(e));
  EXPECT_EQ(e.pool_id, 258);
  EXPECT_EQ(e.progress, 99);
  EXPECT_EQ(e.result, -7);
  EXPECT_STREQ(e.osd_sn, "SERIAL-1");
  free(rsp.value);
  // An empty text is an answer without entries.
  norvane_agent_rsp_hdr none{};
  ASSERT_EQ(construct_preflush_ssd_cache_ret("", &none), 0);
  EXPECT_EQ(none.length, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(none.value), 10), std::string(10, '\0'));
  free(none.value);
}

// The NVMe power-off request: JSON checks, the drive by slot and serial prefix, the script's answer.
TEST_F(PoolMediaCmds, NvmePowerOff) {
  nrv_test::WriteMediaTable(box_.root(), {{"nvme0n1", "NV-AAA-1", DIDO_MEDIA_TYPE_NVME_SSD, 3},
                                          {"nvme1n1", "NV-BBB-2", DIDO_MEDIA_TYPE_NVME_SSD, 5},
                                          {"sdb", "HDD-5", DIDO_MEDIA_TYPE_SAS_HDD, 5}});
  struct Case {
    const char *what;
    const char *body;
    const char *reply;  // null: none set
    int status;
    const char *call;   // the expected script call; null: no call
  };
  const Case cases[] = {
      {"slotNo as text", R"({"slotNo":"3","powerType":"power_off","esn":"NV-AAA-1"})", nullptr, DA_ERR_PARA, nullptr},
      {"esn missing", R"({"slotNo":3,"powerType":"power_off"})", nullptr, DA_ERR_PARA, nullptr},
      {"not JSON", R"({"slotNo":3,)", nullptr, DA_ERR_MALLOC_FAIL, nullptr},
      {"no drive at the slot", R"({"slotNo":4,"powerType":"power_off","esn":"NV"})", nullptr,
       DA_ERR_DEV_NOT_NVME_OR_SLOT_NOT_EXIST, nullptr},
      {"an HDD's slot and serial", R"({"slotNo":5,"powerType":"power_off","esn":"HDD-5"})", nullptr,
       DA_ERR_DEV_NOT_NVME_OR_SLOT_NOT_EXIST, nullptr},
      {"another power type", R"({"slotNo":3,"powerType":"power_on","esn":"NV-AAA-1"})", nullptr, DA_ERR_PARA,
       nullptr},
      {"empty serial matches the slot's drive", R"({"slotNo":5,"powerType":"power_off","esn":""})",
       "result=0;value=", 0, "norvane_agent_handle.sh [nvme_power_operation] [power_off] [nvme1n1] []\n"},
      {"serial prefix", R"({"slotNo":3,"powerType":"power_off","esn":"NV-AAA"})", "result=0;value=", 0,
       "norvane_agent_handle.sh [nvme_power_operation] [power_off] [nvme0n1] [NV-AAA]\n"},
      {"script answers 2", R"({"slotNo":3,"powerType":"power_off","esn":"NV-AAA-1"})", "result=2;value=",
       DA_ERR_DEV_NOT_NVME_OR_SLOT_NOT_EXIST, "norvane_agent_handle.sh [nvme_power_operation] [power_off] [nvme0n1] [NV-AAA-1]\n"},
      {"script fails", R"({"slotNo":3,"powerType":"power_off","esn":"NV-AAA-1"})", "result=9;value=",
       DA_ERR_RUN_SHELL, "norvane_agent_handle.sh [nvme_power_operation] [power_off] [nvme0n1] [NV-AAA-1]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(box_.Path("/calls").c_str());
    if (c.reply != nullptr) box_.AddReply(std::string("norvane_agent_handle.sh nvme_power_operation* ") + c.reply);
    Answer a = Handle(norvane_agent_nvme_power_type, c.body);
    EXPECT_EQ(a.status, c.status);
    const std::string calls = box_.Calls();
    if (c.call == nullptr) {
      EXPECT_EQ(calls.find("nvme_power_operation"), std::string::npos);
    } else {
      EXPECT_EQ(calls, c.call);
    }
  }
}

std::string PoolModeBody(size_t ip_width, const std::string &ip, const std::string &process,
                         const std::string &mode) {
  std::string b(ip_width + 72, '\0');
  memcpy(b.data(), ip.data(), ip.size());
  memcpy(b.data() + ip_width, process.data(), process.size());
  memcpy(b.data() + ip_width + 32, mode.data(), mode.size());
  return b;
}

// The pool-mode body's length by version; each field one argument of the script.
TEST_F(PoolMediaCmds, ChangePoolMode) {
  box_.AddReply("switch_to_multy_pool.sh * result=0;value=");
  struct Case {
    const char *what;
    uint8_t version;
    std::string body;
    int status;
    const char *call;
  };
  const Case cases[] = {
      {"version 51 needs 136 bytes", 51, PoolModeBody(64, "10.1.1.1", "osd", "multi").substr(0, 135), DA_ERR_PARA,
       nullptr},
      {"version 51", 51, PoolModeBody(64, "10.1.1.1", "osd", "multi"), 0,
       "switch_to_multy_pool.sh [multi] [osd] [10.1.1.1]\n"},
      {"version 50 needs 88", 50, PoolModeBody(16, "10.1.1.2", "osd", "single"), 0,
       "switch_to_multy_pool.sh [single] [osd] [10.1.1.2]\n"},
      {"version 41 short", 41, PoolModeBody(16, "10.1.1.2", "osd", "single").substr(0, 87), DA_ERR_PARA, nullptr},
      {"version 41", 41, PoolModeBody(16, "10.1.1.3", "vbs", "single"), 0,
       "switch_to_multy_pool.sh [single] [vbs] [10.1.1.3]\n"},
      {"a blank stays one argument", 51, PoolModeBody(64, "10.1.1.1", "osd", "multi pool"), 0,
       "switch_to_multy_pool.sh [multi pool] [osd] [10.1.1.1]\n"},
      {"injection refused", 51, PoolModeBody(64, "10.1.1.1", "osd", "m;reboot"), DA_ERR_PARA, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unlink(box_.Path("/calls").c_str());
    Answer a = Handle(norvane_agent_change_pool_mode, c.body, c.version);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(box_.Calls(), c.call == nullptr ? "" : c.call);
  }
  box_.AddReply("switch_to_multy_pool.sh * result=1;value=");
  EXPECT_EQ(Handle(norvane_agent_change_pool_mode, PoolModeBody(64, "10.1.1.1", "osd", "multi"), 51).status,
            DA_ERR_RUN_SHELL);
}

}  // namespace
