#include "dido/media_status.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dido/media_table.h"
#include "dido/stand_in_dido.h"
#include "core/agent_start.h"
#include "disk/dido_types.h"
#include "disk/dido_usr.h"
#include "utility/nrv_error_definition.h"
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

// Every detail code with its class, each asked twice: against healthy media (D-OK, C-OK) and with the
// driver gone. An unrecoverable code answers "not ready" without asking a medium, so the driver's
// absence changes nothing; a media-state code asks both media; the two internal codes read the disk's
// temperature (status left as the caller set it) or the high-temperature state; any other code is
// not classified.
enum class Class { kUnrecoverable, kMediaState, kDiskTemp, kHighTemp, kNotClassified };
struct CodeRow {
  int name;  // the shared enumeration's member
  int code;  // its value
  Class cls;
};
const CodeRow kCodeRows[] = {
    {NRV_ERROR_AIO_DM_DISK_RW_FAILED, -160001, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_BAD_DISK_FLAG, -160002, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_USING_DISK, -160003, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_MAIN_DISK_RW_FAILED, -160004, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_CACHE_DISK_RW_FAILED, -160005, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_UNKNOW_FAULT, -160006, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_LOST_HB, -160007, Class::kMediaState},
    {NRV_ERROR_AIO_DM_NODE_UNHEALTH, -160008, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_DISK_HIGH_TEMP, -160009, Class::kMediaState},
    {NRV_ERROR_AIO_DM_SSD_CARD_HIGH_TEMP, -160010, Class::kMediaState},
    {NRV_ERROR_AIO_DM_NVDIMM_HIGH_TEMP, -160011, Class::kMediaState},
    {NRV_ERROR_AIO_DM_AIO_MAX_NR_SMALL, -160012, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_BAD_DISK, -160013, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_NOT_READY, -160014, Class::kMediaState},
    {NRV_ERROR_AIO_DM_SLOW_DISK, -160015, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_CANNT_WRITE, -160016, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_BLOCK_IO, -160017, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_NOT_HEALTH, -160018, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_NVDIMM_MAJOR, -160019, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_NVDIMM_CRITICAL, -160020, Class::kUnrecoverable},
    {NRV_ERROR_AIO_DM_NET_SUBHEALTH, -160021, Class::kNotClassified},
    {NRV_ERROR_AIO_DM_PCIE_SLOW, -160022, Class::kUnrecoverable},
    {-160023, -160023, Class::kNotClassified},
    {NRV_ERROR_AIO_DM_HIGH_TMP_L2, -160024, Class::kMediaState},
    {NRV_ERROR_AIO_DM_BLOCK_IO_LEVEL1, -160025, Class::kUnrecoverable},
    {-160026, -160026, Class::kNotClassified},
    {DIDO_QRY_DISK_TEMP_CMD, 80, Class::kDiskTemp},
    {DIDO_QRY_HIGH_TEMP_CMD, 81, Class::kHighTemp},
    {0, 0, Class::kNotClassified},
    {82, 82, Class::kNotClassified},
};

TEST_F(MediaStatus, EveryCodeByItsClass) {
  struct Outcome {
    int result, status;
  };
  auto expected = [](Class cls, bool device) -> Outcome {
    switch (cls) {
      case Class::kUnrecoverable: return {0, 0};
      case Class::kMediaState: return device ? Outcome{0, 1} : Outcome{-1, 0};
      case Class::kDiskTemp: return device ? Outcome{0, 7} : Outcome{-1, 7};
      case Class::kHighTemp: return device ? Outcome{0, 1} : Outcome{-1, 1};
      case Class::kNotClassified: break;
    }
    return {-1, 0};
  };
  for (bool device : {true, false}) {
    if (!device) {
      ASSERT_EQ(unlink(box_.Path("/dev/dido-dm").c_str()), 0);
    }
    for (const CodeRow &r : kCodeRows) {
      SCOPED_TRACE(testing::Message() << r.code << (device ? " with the driver" : " without the driver"));
      EXPECT_EQ(r.name, r.code);
      agt_dido_qry_media_health_t m = Query(r.code, "D-OK", "C-OK", "ssd", 7);
      const Outcome want = expected(r.cls, device);
      EXPECT_EQ(agent_qry_media_status(&m), want.result);
      EXPECT_EQ(m.status, want.status);
      EXPECT_EQ(m.disk_temp, r.cls == Class::kDiskTemp && device ? 41 : 0);
    }
  }
}

// The AIO capacity check behind the code -160012 (asked directly: the entry point classes the code
// unrecoverable first): the pool's OSD needs io depth x 40 free events of the kernel's pool.
TEST_F(MediaStatus, AioCapacityCheck) {
  const std::string conf = box_.Path(std::string(ORU_UVO_P_DIR) + "/osd/conf/osd_3_conf.cfg");
  struct Row {
    const char *what;
    const char *conf;  // nullptr: no file
    const char *max_nr, *nr;
    int result, status;
  };
  const Row rows[] = {
      {"room to spare", "a=1\np_osd_io_depth=128\n", "65536\n", "1000\n", 0, 1},
      {"exactly the need free", "p_osd_io_depth = 128\n", "65536\n", "60416\n", 0, 1},
      {"one event short", "p_osd_io_depth=128\n", "65536\n", "60417\n", 0, 0},
      {"pool exhausted", "p_osd_io_depth=1\n", "1000\n", "1000\n", 0, 0},
      {"no depth line", "a=1\n", "65536\n", "0\n", -1, 9},
      {"no pool file", nullptr, "65536\n", "0\n", -1, 9},
      {"depth not a number", "p_osd_io_depth=deep\n", "65536\n", "0\n", -1, 9},
      {"negative depth", "p_osd_io_depth=-4\n", "65536\n", "0\n", -1, 9},
      {"kernel limit unreadable", "p_osd_io_depth=1\n", nullptr, "0\n", -1, 9},
  };
  std::filesystem::create_directories(std::filesystem::path(conf).parent_path());
  std::filesystem::create_directories(box_.Path("/proc/sys/fs"));
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    unlink(conf.c_str());
    unlink(box_.Path("/proc/sys/fs/aio-max-nr").c_str());
    if (r.conf != nullptr) oru_test::WriteFile(conf, r.conf);
    if (r.max_nr != nullptr) oru_test::WriteFile(box_.Path("/proc/sys/fs/aio-max-nr"), r.max_nr);
    oru_test::WriteFile(box_.Path("/proc/sys/fs/aio-nr"), r.nr);
    agt_dido_qry_media_health_t m = Query(NRV_ERROR_AIO_DM_AIO_MAX_NR_SMALL, "D-OK", "C-OK", "ssd", 9);
    m.pool_id = 3;
    EXPECT_EQ(dido_check_media_err_code(m.err_code, &m), r.result);
    EXPECT_EQ(m.status, r.status);
  }
}

}  // namespace
