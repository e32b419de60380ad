// The statistic types and their samples: registration of the four types, objects added once the host
// id is known, and each type's sample from the published tables (waits over volume_num, the 0.01 rule,
// the low 32 bits), read by the library's sampling pass into its journal.
#include "report/perf_register.h"

#include <gtest/gtest.h>

#include <string>

#include "report/stat_test_support.h"

namespace {

class PerfRegister : public stat_test::StatFixture {
 protected:
  // objchar stays empty, so a test can see whether addDiskObject filled it in.
  static device_path Disk(const char *name, const char *sn) {
    device_path d{};
    snprintf(d.device_name, sizeof d.device_name, "%s", name);
    snprintf(d.sn, sizeof d.sn, "%s", sn);
    return d;
  }
  // Calls one callback directly, without the library, and returns its values as plain numbers. n
  // must be at least the number of values the callback writes: 11 for a pool, 9 for the cluster,
  // 12 for a disk.
  static std::vector<nrv_u32> Sample(int (*fn)(uint64_t, const char *, PERF_SAMPLE_TYPE_E, PERF_SAMPLING_DATA_U *),
                                     uint64_t type, const char *obj, size_t n, int *rc,
                                     PERF_SAMPLE_TYPE_E kind = PERF_SAMPLE_REAL_TIME) {
    // The elements start at zero, so values left unwritten by a refused call read as 0.
    std::vector<PERF_SAMPLING_DATA_U> data(n);
    *rc = fn(type, obj, kind, data.data());
    std::vector<nrv_u32> out;
    for (const auto &d : data) out.push_back(d.uiData);
    return out;
  }
  // Replaces the first slot and sets the count to one, taking the same lock as the callback that
  // reads it.
  static void PublishPool(const quato_info &q) {
    std::lock_guard<std::mutex> g(g_pool_result_mutex);
    g_pool_result_info.pool_num = 1;
    g_pool_result_info.iostat_info[0] = q;
  }
};

TEST_F(PerfRegister, PoolSamples) {
  // In each pool the three numbers at the end are the total, read and write wait, while the sample
  // puts read and write first. So 6, 4, 2 over two volumes is expected as 2, 1, 3.
  struct Case {
    const char *name;
    quato_info pool;
    std::vector<nrv_u32> want;
  } cases[] = {
      {"waits averaged over the volumes",
       {3, 2, "3", 1, 10, 20, 30, 400, 800, 1200, 6, 4, 2}, {10, 20, 400, 800, 2, 1, 3, 30, 1200, 40, 40}},
      {"no volume: waits 0", {3, 0, "3", 1, 10, 20, 30, 400, 800, 1200, 6, 4, 2}, {10, 20, 400, 800, 0, 0, 0, 30, 1200, 40, 40}},
      {"read average size under 0.01 IOPS is 0", {3, 1, "3", 1, 0.005, 0, 0, 3, 0, 3, 0, 0, 0}, {0, 0, 3, 0, 0, 0, 0, 0, 3, 0, 0}},
      {"at 0.01 IOPS it is divided", {3, 1, "3", 1, 0.01, 0, 0, 3, 0, 3, 0, 0, 0}, {0, 0, 3, 0, 0, 0, 0, 0, 3, 300, 0}},
      {"low 32 bits of the truncated value", {3, 1, "3", 1, 4294967296.7, 4294967297.9, 0, 0, 0, 0, 0, 0, 0},
       {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PublishPool(c.pool);
    // The callback does not return -2, so a value left over from here cannot pass for a result.
    int rc = -2;
    EXPECT_EQ(c.want, Sample(perfSamplePoolData, STAT_TYPE_POOL, "3", 11, &rc));
    EXPECT_EQ(0, rc);
  }
  // Starts at 0 so that the -1 expected below must come from the call.
  int rc = 0;
  (void)Sample(perfSamplePoolData, STAT_TYPE_POOL, "4", 11, &rc);
  EXPECT_EQ(-1, rc);  // no such pool
  (void)Sample(perfSamplePoolData, STAT_TYPE_POOL, "3", 11, &rc, PERF_SAMPLE_HISTORY);
  EXPECT_EQ(-1, rc);
  (void)Sample(perfSamplePoolData, STAT_TYPE_DISK, "3", 11, &rc);
  EXPECT_EQ(-1, rc);
  PublishPool(quato_info{});
  // An empty table is refused before any name is compared.
  g_pool_result_info.pool_num = 0;
  (void)Sample(perfSamplePoolData, STAT_TYPE_POOL, "3", 11, &rc);
  EXPECT_EQ(-1, rc);
  // Both pointers are null, so this passes only if they are checked before being used.
  EXPECT_EQ(-1, perfSamplePoolData(STAT_TYPE_POOL, nullptr, PERF_SAMPLE_REAL_TIME, nullptr));
}

TEST_F(PerfRegister, ClusterAndDiskSamples) {
  int rc = 0;
  {
    std::lock_guard<std::mutex> g(g_cluster_result_mutex);
    // The same figures as the first pool case. The expected list is that result without its last
    // two values.
    g_cluster_result_info.iostat_info = {0, 2, "1", 1, 10, 20, 30, 400, 800, 1200, 6, 4, 2};
  }
  (void)Sample(perfSampleClusterData, STAT_TYPE_CLUSTER, "1", 9, &rc);
  EXPECT_EQ(-1, rc);  // no pool found in the last cycle
  {
    std::lock_guard<std::mutex> g(g_cluster_result_mutex);
    // The entry itself has not changed since the refused call above. This count alone makes it
    // answer.
    g_agent_stat_info.cluster_stat_num = 1;
  }
  EXPECT_EQ((std::vector<nrv_u32>{10, 20, 400, 800, 2, 1, 3, 30, 1200}),
            Sample(perfSampleClusterData, STAT_TYPE_CLUSTER, "1", 9, &rc));
  EXPECT_EQ(0, rc);
  (void)Sample(perfSampleClusterData, STAT_TYPE_CLUSTER, "2", 9, &rc);
  EXPECT_EQ(-1, rc);

  // Slot 1 is used and slot 0 left alone, so the search has to go past an entry that does not
  // match.
  device_path &d = g_stat_comm_list.io_dev_list[1];
  // The wait of 5.9 is the overall one. It is expected at position 6, after the read and write
  // waits 6 and 7, and cut to 5, not rounded.
  d = device_path{"/dev/sdc", "SN2", "1:SN2", 1, 2, 3, 4, 5.9, 6, 7, 8, 3, 7, 3, 2};
  g_stat_comm_list.io_num = g_stat_comm_list.include_cache_io_num = 2;
  EXPECT_EQ((std::vector<nrv_u32>{1, 2, 3, 4, 6, 7, 5, 8, 3, 7, 3, 2}),
            Sample(diskSampleDiskData, STAT_TYPE_DISK, "1:SN2", 12, &rc));
  EXPECT_EQ(0, rc);
  (void)Sample(diskSampleDiskData, STAT_TYPE_DISK, "1:SN9", 12, &rc);
  EXPECT_EQ(-1, rc);
}

TEST_F(PerfRegister, ObjectsWaitForTheHostIdAndReachTheJournal) {
  ASSERT_EQ(0, perf_statistics_init());
  EXPECT_EQ(0, PERF_AddObject(STAT_TYPE_ETH_PORT, "1:eth0"));  // all four types registered
  const std::string host = "/opt/nubix/oam/public/conf/host_info.ini";
  // The file exists but has no host_id, so loadHostId fails and perfAddObject returns before it
  // looks at the flags.
  Write(host, "[DEFAULT]\nother=1\n");
  g_stat_comm_list.disk_change_flag = 1;
  g_stat_comm_list.pool_change_flag = 1;
  g_stat_comm_list.io_dev_list[0] = Disk("/dev/sdb", "SN1");
  g_stat_comm_list.io_num = g_stat_comm_list.include_cache_io_num = 1;
  PublishPool({3, 2, "3", 1, 10, 20, 30, 400, 800, 1200, 6, 4, 2});
  perfAddObject();
  EXPECT_EQ(1, g_stat_comm_list.disk_change_flag);  // nothing added, flags kept
  EXPECT_STREQ("", g_stat_comm_list.io_dev_list[0].objchar);

  // The blanks around 12 check the trimming: the stored id and the names built from it must not
  // contain them.
  Write(host, "[DEFAULT]\nhost_id= 12 \n");
  perfAddObject();
  EXPECT_STREQ("12", stat_host_id());
  EXPECT_EQ(0, g_stat_comm_list.disk_change_flag);
  EXPECT_EQ(0, g_stat_comm_list.pool_change_flag);
  EXPECT_STREQ("12:SN1", g_stat_comm_list.io_dev_list[0].objchar);
  // Adding the same object again is how the test asks the library whether perfAddObject had added
  // it.
  EXPECT_EQ(PERF_ERR_EXIST, PERF_AddObject(STAT_TYPE_DISK, "12:SN1"));
  EXPECT_EQ(PERF_ERR_EXIST, PERF_AddObject(STAT_TYPE_POOL, "3"));
  EXPECT_EQ(PERF_ERR_EXIST, PERF_AddObject(STAT_TYPE_CLUSTER, "12"));

  // The disk under a new serial is added under its new id; the old one answers no sample.
  g_stat_comm_list.io_dev_list[0] = Disk("/dev/sdb", "SN1B");
  // The flag was cleared by the previous call, so it has to be raised again or the new serial
  // would be ignored.
  g_stat_comm_list.disk_change_flag = 1;
  perfAddObject();
  EXPECT_EQ(PERF_ERR_EXIST, PERF_AddObject(STAT_TYPE_DISK, "12:SN1B"));
  {
    std::lock_guard<std::mutex> g(g_cluster_result_mutex);
    g_agent_stat_info.cluster_stat_num = 1;
    // The name must be "12", the loaded host id, because that is the name under which the cluster
    // object was added.
    g_cluster_result_info.iostat_info = {0, 2, "12", 1, 10, 20, 30, 400, 800, 1200, 6, 4, 2};
  }
  // Empties the journal so that the lines found below come from this one pass.
  Write(PERF_JOURNAL, "");
  PERF_TEST_SamplePass();
  std::string journal = Read(PERF_JOURNAL);
  EXPECT_NE(std::string::npos, journal.find("type=216 object=\"3\" values=10,20,400,800,2,1,3,30,1200,40,40\n")) << journal;
  EXPECT_NE(std::string::npos, journal.find("type=16385 object=\"12\" values=10,20,400,800,2,1,3,30,1200\n")) << journal;
  // The old name is still registered, so the library asks for it, but the slot now carries the new
  // name and nothing matches.
  EXPECT_NE(std::string::npos, journal.find("type=10 object=\"12:SN1\" result=-1\n")) << journal;
  // The replaced disk has no figures yet. Being found with twelve zeros is a valid sample, unlike
  // the -1 of the old name.
  EXPECT_NE(std::string::npos, journal.find("type=10 object=\"12:SN1B\" values=0,0,0,0,0,0,0,0,0,0,0,0\n")) << journal;
  EXPECT_NE(std::string::npos, journal.find("type=213 object=\"1:eth0\" result=-1\n")) << journal;
}

}  // namespace
