#include "dido/media_status.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "dido/media_table.h"
#include "dido/stand_in_dido.h"
#include "core/agent_start.h"
#include "disk/dido_types.h"
#include "disk/dido_usr.h"
#include "utility/oru_dir.h"
#include "utility/oru_test_sandbox.h"

namespace {

agt_dido_qry_media_health_t Query(int code, const char *disk, const char *cache, const char *cache_type,
                                  int status = -1) {
  agt_dido_qry_media_health_t m{};
  snprintf(m.disk_esn, sizeof(m.disk_esn), "%s", disk);
  snprintf(m.cache_esn, sizeof(m.cache_esn), "%s", cache);
  snprintf(m.cache_type, sizeof(m.cache_type), "%s", cache_type);
  m.err_code = code;
  m.status = status;
  return m;
}

// Disk D-OK healthy, D-BAD with hw_status 5, cache C-HOT at 13, C-OK healthy.
class MediaStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(box_.laid());
    ASSERT_EQ(oru_dir_init(), 0);
    nrv_test::WriteMediaTable(box_.root(), {{"sdb", "D-OK", DIDO_MEDIA_TYPE_SAS_HDD, 1},
                                            {"sdc", "D-BAD", DIDO_MEDIA_TYPE_SAS_HDD, 2, 0, 5},
                                            {"nvme0n1", "C-HOT", DIDO_MEDIA_TYPE_NVME_SSD, 3, 0, 13},
                                            {"nvme1n1", "C-OK", DIDO_MEDIA_TYPE_NVME_SSD, 4}});
    // The OS-name probe sources this file under bash.
    box_.WriteScript("/opt/kelvane/agent/script/init_conf.sh", "get_os_name() { echo debian; }");
    box_.AddReply("norvane_dido_tool.sh dido_smartctl_for_uvo* result=0;value=41");
  }

 public:
  struct Case {
    const char *what;
    int code;
    const char *disk, *cache, *cache_type;
    int result;
    int status;
  };

 protected:
  void Check(const Case &c) {
    SCOPED_TRACE(c.what);
    agt_dido_qry_media_health_t m = Query(c.code, c.disk, c.cache, c.cache_type);
    EXPECT_EQ(agent_qry_media_status(&m), c.result);
    EXPECT_EQ(m.status, c.status);
  }
  oru_test::SandboxRoot box_;
};

const MediaStatus::Case kCases[] = {
    {"unrecoverable", -160013, "D-OK", "C-OK", "ssd", 0, 0},
    {"aio limit stays unrecoverable", -160012, "D-OK", "C-OK", "ssd", 0, 0},
    {"not classified", -160021, "D-OK", "C-OK", "ssd", -1, 0},
    {"healthy disk without cache", -160009, "D-OK", "C-HOT", "none", 0, 1},
    {"disk with hw_status 5", -160007, "D-BAD", "C-OK", "ssd", 0, 0},
    {"both healthy", -160024, "D-OK", "C-OK", "ssd", 0, 1},
    {"unknown serial", -160014, "D-NONE", "C-OK", "ssd", -1, 0},
    {"hot cache", 81, "D-OK", "C-HOT", "ssd", 0, 0},
    {"nothing hot", 81, "D-OK", "C-OK", "ssd", 0, 1},
    {"high-temperature read fails", 81, "D-NONE", "C-OK", "ssd", -1, 1},
};

// The codes against the media, through the driver.
TEST_F(MediaStatus, CodesThroughTheDevice) {
  for (const Case &c : kCases) Check(c);
  // An unrecoverable code asks no medium: without the device it is answered all the same.
  unlink(box_.Path("/dev/dido-dm").c_str());
  Check({"no device needed", -160001, "D-OK", "C-OK", "ssd", 0, 0});
  Check({"device gone", -160009, "D-OK", "C-OK", "ssd", -1, 0});
}

// With nvme.conf.in laid the user-mode service answers and the driver is not asked.
TEST_F(MediaStatus, CodesThroughTheService) {
  DidoUsrLimits limits;
  limits.connect_tries = 3;
  limits.recv_timeout_s = 1;
  limits.retry_wait = [](int, unsigned) {};
  TEST_dido_usr_set_limits(limits);
  nrv_test::StandInDido dido(box_.root());
  ASSERT_TRUE(dido.Start());
  oru_test::WriteFile(box_.Path("/opt/kelvane/persistence_layer/conf/nvme.conf.in"), "");
  ASSERT_EQ(dido_is_enable_libstorage(), 1);
  // The device answers with ENXIO to every request: the service must be the one answering.
  std::string enxio;
  for (int i = 0; i < 64; ++i) enxio += "6\n";
  oru_test::WriteFile(box_.Path("/dev/dido-dm.errno"), enxio);
  for (const Case &c : kCases) Check(c);
  EXPECT_FALSE(dido.requests().empty());
  dido.Stop();
  TEST_dido_usr_set_limits(DidoUsrLimits{});
}

// Code 80 reads the temperature through the DIDO tool and leaves status as the caller set it.
TEST_F(MediaStatus, DiskTemperatureRead) {
  agt_dido_qry_media_health_t m = Query(80, "D-OK", "C-OK", "ssd", 7);
  ASSERT_EQ(agent_qry_media_status(&m), 0);
  EXPECT_EQ(m.disk_temp, 41);
  EXPECT_EQ(m.status, 7);
  EXPECT_NE(box_.Calls().find("norvane_dido_tool.sh [dido_smartctl_for_uvo] [/dev/sdb] [0]"), std::string::npos)
      << box_.Calls();
  box_.AddReply("norvane_dido_tool.sh dido_smartctl_for_uvo* result=1;value=");
  m = Query(80, "D-OK", "C-OK", "ssd", 7);
  EXPECT_EQ(agent_qry_media_status(&m), -1);
}

}  // namespace
