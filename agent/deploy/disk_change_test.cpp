#include "disk_change.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "config/oru_ini.h"
#include "deploy/osd_monitor_add.h"
#include "deploy_test_support.h"
#include "dido/media_table.h"
#include "handlers/deploy_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

using deploy_test::Wire;
using node_deploy_test::DeployTest;

class DiskChange : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    // The media the device layer reports; the serials of a case are absent unless it lays its own.
    nrv_test::WriteMediaTable(root_->root(), {{"sdb", "OTHER1", DIDO_MEDIA_TYPE_SAS_HDD, 5, 512}});
  }
  static std::string CacheKey() {
    char value[8192] = {0};
    if (read_profile_string("OSD_PROCESS", "osd_3_cache", value, sizeof(value), "", MonitorFile().c_str()) != 0) {
      return "<absent>";
    }
    return value;
  }
  static void SetCacheKey(const std::string &value) { SetFile("[OSD_PROCESS]\nosd_3_cache=" + value + "\n"); }
  static Wire List(const std::vector<std::string> &esns) {
    Wire w = Wire().Le16(static_cast<uint16_t>(esns.size() * 64));
    for (const std::string &e : esns) w.Text(e, 64);
    return w;
  }
  static std::vector<std::string> FormatCalls() {
    std::vector<std::string> out;
    for (const std::string &l : CallLines()) {
      if (l.find("format_ssd.sh") != std::string::npos) out.push_back(l);
    }
    return out;
  }
};

TEST_F(DiskChange, CacheListEditsKeepEverySerial) {
  std::string hundred_one;
  for (int i = 0; i < 101; ++i) hundred_one += (i ? "@C" : "C") + std::to_string(i);
  struct Case {
    const char *name;
    const char *stored;  // nullptr: no key
    const char *esn;
    bool add;
    int ret;
    std::string after;
  } const cases[] = {
      {"added at the end", "A@B", "C", true, 0, "A@B@C"},
      {"already listed: nothing written", "A@B", "B", true, 0, "A@B"},
      {"a prefix of a listed serial is its own serial", "A12", "A1", true, 0, "A12@A1"},
      {"the last one removed leaves @", "A", "A", false, 0, "@"},
      {"added after @", "@", "D", true, 0, "@@D"},
      {"@@D reads back as one serial", "@@D", "D", true, 0, "@@D"},
      {"removing a serial not listed keeps the list", "A@@B", "X", false, 0, "A@B"},
      {"more than 100 stored serials left unchanged", hundred_one.c_str(), "N", true, 1, hundred_one},
      {"no key", nullptr, "A", true, 1, "<absent>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored != nullptr) {
      SetCacheKey(c.stored);
    } else {
      SetFile("[OSD_PROCESS]\n");
    }
    EXPECT_EQ(update_cache_config(c.esn, c.add, 3), c.ret);
    EXPECT_EQ(CacheKey(), c.after);
  }
}

TEST_F(DiskChange, EditsOfOnePoolsCacheListFromBothPathsAllLand) {
  SetCacheKey("@");
  std::thread change([] {
    for (int i = 0; i < 15; ++i) EXPECT_EQ(update_cache_config(("D" + std::to_string(i)).c_str(), true, 3), 0);
  });
  std::thread add([] {
    for (int i = 0; i < 15; ++i) {
      char esn[1][64] = {};
      snprintf(esn[0], sizeof(esn[0]), "O%d", i);
      esn_list_t list{64, esn};
      EXPECT_EQ(add_pool_cache_to_monitor_file(3, &list, 1), 0);
    }
  });
  change.join();
  add.join();
  const std::string list = "@" + CacheKey() + "@";
  for (char tag : {'D', 'O'}) {
    for (int i = 0; i < 15; ++i) {
      const std::string esn = tag + std::to_string(i);
      EXPECT_NE(list.find("@" + esn + "@"), std::string::npos) << esn << " lost from " << list;
    }
  }
}

// The format flag is there only when exactly four bytes follow the lists.
TEST_F(DiskChange, FormatFlagByExactByteCount) {
  struct Case {
    const char *name;
    Wire tail;
    const char *flag;
  } const cases[] = {
      {"no tail", Wire(), "-1"},
      {"four bytes holding 1", Wire().Le32(1), "1"},
      {"three bytes", Wire().Fill(3, 1), "-1"},
      {"five bytes", Wire().Le32(1).U8(0), "-1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    nrv_test::WriteMediaTable(root_->root(), {{"sdc", "CACHE1", DIDO_MEDIA_TYPE_SAS_SSD, 7, 512}});
    SetCacheKey("OLD");
    Wire body = Wire().Le16(3).Add(List({})).Add(List({})).Add(List({})).Add(List({"CACHE1"})).Add(c.tail);
    deploy_test::Req r(body, 0, 0xF91);
    norvane_agent_rsp_hdr rsp{};
    EXPECT_EQ(treatment_disk_change(&r.req, &rsp), 0);
    EXPECT_EQ(rsp.status, 0);
    const std::vector<std::string> formats = FormatCalls();
    ASSERT_EQ(formats.size(), 1u) << Calls();
    EXPECT_NE(formats[0].find("[format] [CACHE1] [" + std::string(c.flag) + "]"), std::string::npos) << formats[0];
    EXPECT_EQ(CacheKey(), "OLD@CACHE1");
    TearDown();
  }
}

TEST_F(DiskChange, DiskChangeBodies) {
  struct Case {
    const char *name;
    Wire body;
    int status;
    std::string after;
  } const cases[] = {
      {"no body", Wire(), DA_ERR_PARA, "A@B"},
      {"four empty lists", Wire().Le16(3).Add(List({})).Add(List({})).Add(List({})).Add(List({})), 0, "A@B"},
      {"a missing list", Wire().Le16(3).Add(List({})).Add(List({})).Add(List({})), DA_ERR_ANALYZE_REQ_HDR, "A@B"},
      {"a list not of 64-byte records", Wire().Le16(3).Le16(65).Fill(65), DA_ERR_ANALYZE_REQ_HDR, "A@B"},
      // Disks the media service does not know are neither formatted nor released; the list changes.
      {"cache disks exchanged", Wire().Le16(3).Add(List({})).Add(List({})).Add(List({"A"})).Add(List({"N"})), 0,
       "B@N"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetCacheKey("A@B");
    deploy_test::Req r(c.body, 0, 0xF91);
    norvane_agent_rsp_hdr rsp{};
    treatment_disk_change(&r.req, &rsp);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(rsp.length, 0u);
    EXPECT_EQ(CacheKey(), c.after);
  }
}

TEST_F(DiskChange, CacheDiskChangeBodies) {
  auto body = [](const std::string &old_esn, const std::string &new_esn) {
    return Wire().Le16(3).Text(old_esn, 64).Text(new_esn, 64);
  };
  struct Case {
    const char *name;
    Wire body;
    int status;
    std::string after;
  } const cases[] = {
      {"old out, new in", body("A", "N"), 0, "B@N"},
      {"longer body accepted", body("A", "N").Fill(10), 0, "B@N"},
      {"129 bytes", Wire().Le16(3).Text("A", 64).Text("N", 63), DA_ERR_PARA, "A@B"},
      {"new serial without terminator", body("A", std::string(64, 'N')), DA_ERR_PARA, "A@B"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetCacheKey("A@B");
    deploy_test::Req r(c.body, 0, 0xF113);
    norvane_agent_rsp_hdr rsp{};
    treatment_cache_disk_change(&r.req, &rsp);
    EXPECT_EQ(rsp.status, c.status);
    EXPECT_EQ(CacheKey(), c.after);
  }
}

}  // namespace
