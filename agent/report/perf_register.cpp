/*
 * Describes four statistic types in one table, registers them with the performance library and
 * answers its sampling calls. perf_statistics_init clears the published results, starts the
 * library and hands it each table row with its callback. Later calls of perfAddObject load the
 * host id first, because disk and cluster object names are built from it, then add the objects
 * whose change flags are set. When the library samples, a callback checks the call, finds the
 * object by name under the lock of its result table, and writes values by position. Those
 * positions must match the order of the item arrays, since the library is given no names.
 */
#include "report/perf_register.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <memory>
#include <string>

#include "config/oru_ini.h"
#include "nrv_root.h"
#include "report/stat_service.h"
#include "report/stat_state.h"
#include "utility/oru_log.h"
#include "utility/oru_log_fold.h"

namespace {

constexpr auto U64 = PERF_UINT64;
constexpr auto EQ = PERF_EQUAL;

// The order is a contract with FillSummary: item i here describes data[i] there. Moving a row
// without moving the value would report one figure under the id of another.
constexpr stat_item_s pool_stat_items[] = {
    {"pool_riops", 25, U64, EQ},  {"pool_wiops", 28, U64, EQ},  {"pool_rkbs", 123, U64, EQ},
    {"pool_wkbs", 124, U64, EQ},  {"pool_rawait", 432, U64, EQ}, {"pool_wawait", 430, U64, EQ},
    {"pool_await", 428, U64, EQ}, {"pool_iops", 22, U64, EQ},   {"pool_kbps", 811, U64, EQ},
    {"pool_rszie", 24, U64, EQ},  {"pool_wsize", 27, U64, EQ},
};
// Follows the values array in diskSampleDiskData. Utilisation sits at position 7, so the total
// IOPS and throughput come one place later than in the pool list.
constexpr stat_item_s iostat_items[] = {
    {"io_riops", 25, U64, EQ}, {"io_wiops", 28, U64, EQ}, {"io_rkbs", 123, U64, EQ}, {"io_wkbs", 124, U64, EQ},
    {"io_rawait", 432, U64, EQ}, {"io_wawait", 430, U64, EQ}, {"io_await", 428, U64, EQ}, {"io_util", 18, U64, EQ},
    {"io_iops", 22, U64, EQ},  {"io_kbps", 811, U64, EQ}, {"io_rsize", 24, U64, EQ}, {"io_wsize", 27, U64, EQ},
};
// The first nine positions of the pool list, without the two average sizes, so FillSummary can
// serve both types.
constexpr stat_item_s cluster_stat_items[] = {
    {"cluster_riops", 25, U64, EQ},  {"cluster_wiops", 28, U64, EQ},   {"cluster_rkbs", 123, U64, EQ},
    {"cluster_wkbs", 124, U64, EQ},  {"cluster_rawait", 432, U64, EQ}, {"cluster_wawait", 430, U64, EQ},
    {"cluster_await", 428, U64, EQ}, {"cluster_iops", 22, U64, EQ},    {"cluster_kbps", 811, U64, EQ},
};
// Unlike the other three lists, this one is not filled through a callback defined here. Its order
// has to match what perfSampleEthData writes.
constexpr stat_item_s eth_port_stat_items[] = {
    {"tx_bytes", 1235, U64, EQ},         {"rx_bytes", 1236, U64, EQ},         {"tx_packets", 1242, U64, EQ},
    {"rx_packets", 1241, U64, EQ},       {"tx_error_packets", 1237, U64, EQ}, {"rx_error_packets", 1238, U64, EQ},
    {"tx_drop_packets", 1239, U64, EQ},  {"rx_drop_packets", 1240, U64, EQ},
};

// Sample positions 0 to 10 of a pool (0 to 8 of the node) from a published summary.
void FillSummary(const quato_info &q, PERF_SAMPLING_DATA_U *data, bool sizes, double *waits) {
  // The published waits are sums over the volumes, so they are averaged here. With two volumes, a
  // read wait of 4, a write wait of 2 and a total of 6 become 2, 1 and 3. With no volume the
  // result is 0, which avoids a division by zero.
  nrv_u32 v = q.volume_num;
  waits[0] = v == 0 ? 0 : q.r_await / v;
  waits[1] = v == 0 ? 0 : q.w_await / v;
  waits[2] = v == 0 ? 0 : q.await / v;
  // The last two entries are average sizes, throughput divided by IOPS. Below 0.01 IOPS the size
  // is reported as 0, because a tiny divisor would inflate it: 3 at 0.01 IOPS gives 300, while 3
  // at 0.005 gives 0.
  const double values[] = {q.r_iops,   q.w_iops,  q.r_mbps,       q.w_mbps,       waits[0], waits[1],
                           waits[2],   q.total_iops, q.total_mbps,
                           q.r_iops >= 0.01 ? q.r_mbps / q.r_iops : 0, q.w_iops >= 0.01 ? q.w_mbps / q.w_iops : 0};
  // A cluster has only nine registered items, so positions 9 and 10 must not be written for it.
  size_t n = sizes ? 11 : 9;
  // The fraction is dropped and the low 32 bits are kept: 4294967297.9 becomes 1.
  for (size_t i = 0; i < n; ++i) data[i].uiData = stat_to_u32(values[i]);
}

// A sampling call the callbacks answer: false (logged) for a wrong type, kind or argument.
bool SampleAsked(uint64_t type_id, uint64_t expected, const char *object_id, PERF_SAMPLE_TYPE_E sample_type,
                 const PERF_SAMPLING_DATA_U *data) {
  // The check logs the exact reason first, so a refused call leaves two log lines.
  if (check_perf_input_param(type_id, expected, object_id, sample_type, data) == 0) return true;
  ORU_LOG(ORU_LOG_ERROR, "[perf_stat] callback perf input param is wrong.");
  return false;
}

// Decides only whether a sample is logged, not whether it is returned. An idle object still
// answers, with zero waits and no log line.
bool AnyWait(const double *waits) { return waits[0] > 0 || waits[1] > 0 || waits[2] > 0; }

}  // namespace

// The third column is the item count, which perfRegParam uses both to size the record and to walk
// the item array. A count larger than its array would read past the end.
const PERF_TYPE_CONFIG g_perf_stat_config[4] = {
    {"Storage Pool", STAT_TYPE_POOL, 11, 10, 3600, 0, pool_stat_items, perfSamplePoolData},
    {"Disk io", STAT_TYPE_DISK, 12, 10, 3600, 0, iostat_items, diskSampleDiskData},
    {"Cluster", STAT_TYPE_CLUSTER, 9, 10, 3600, 0, cluster_stat_items, perfSampleClusterData},
    {"eth_port", STAT_TYPE_ETH_PORT, 8, 10, 3600, 0, eth_port_stat_items, perfSampleEthData},
};
// Pins the array lengths to the counts written in the table. Adding an item means changing the
// array, the count in its row, this check and the code that fills the sample.
static_assert(std::size(pool_stat_items) == 11 && std::size(iostat_items) == 12 &&
              std::size(cluster_stat_items) == 9 && std::size(eth_port_stat_items) == 8);

// Folds any non-zero result into 1, the failure value of a module step.
int InitUvoStat() { return agent_stat_comm_init() == 0 ? 0 : 1; }

// The pool lock is released at the end of the inner block before the cluster lock is taken, so the
// two are not held together and no lock order between them arises here.
void perf_common_init() {
  {
    std::lock_guard<std::mutex> g(g_pool_result_mutex);
    g_pool_result_info = pool_statistics{};
  }
  std::lock_guard<std::mutex> g(g_cluster_result_mutex);
  g_cluster_result_info = cluster_statistics{};
}

// The sampling periods are fixed by the statistics table; the library's request to change them is
// taken and has no effect, so that it never fails a registration.
int setSamplingTime(uint64_t, uint32_t, uint32_t) { return 0; }

// Only a failed allocation ends the loop with 1. When the library refuses a type, that is logged
// and the remaining types are still tried, so 0 does not prove that all four were accepted.
int perfRegParam() {
  // The types registered, in one line; a start line each is for a debug run (it names a registration
  // that hangs).
  OruLogFold registered = ORU_LOG_FOLD(ORU_LOG_INFO, "", "; ");
  for (const PERF_TYPE_CONFIG &row : g_perf_stat_config) {
    ORU_LOG(ORU_LOG_DEBUG, "[perf_stat] Regist param to perf type name: %s start, type is %lu", row.typeName,
            static_cast<unsigned long>(row.ulTypeID));
    // The record ends in an array of attributes, so its size depends on the row: the header plus
    // 11 attributes for a pool, plus 9 for the cluster.
    size_t size = sizeof(PERF_REG_PARAM_INFO_S) + row.uiParamNum * sizeof(PERF_REG_PARAM_ATTR_S);
    // The memory comes from calloc, so the owner must release it with free, not delete. It is
    // released at the end of each turn, on the failure path too.
    std::unique_ptr<PERF_REG_PARAM_INFO_S, void (*)(void *)> info(
        static_cast<PERF_REG_PARAM_INFO_S *>(calloc(1, size)), free);
    if (!info) {
      ORU_LOG(ORU_LOG_ERROR, "[perf_stat] Malloc memory for reg param failed.");
      return 1;
    }
    info->ulTypeID = row.ulTypeID;
    info->iParamSetID = 0;
    info->uiParamNum = row.uiParamNum;
    info->uiMinSamplingTime = row.uiMinSamplingTime;
    info->uiMaxSamplingTime = row.uiMaxSamplingTime;
    info->uiSyncFlag = row.uiSyncFlag;
    info->pfnGetSamplingData = row.pfnGetSamplingData;
    info->pfnSetSamplingTime = setSamplingTime;
    for (uint32_t i = 0; i < row.uiParamNum; ++i) {
      // Only the id, data type and operator are passed on. key_name stays in the table, and index
      // i becomes the position of the value in a sample.
      info->astParamAttr[i] = {row.stat_item[i].ulParamID, row.stat_item[i].eDataType, row.stat_item[i].eOpType};
    }
    if (PERF_RegParam(info.get()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[perf_stat] Regist param to perf failed, type name: %s, type is %lu", row.typeName,
              static_cast<unsigned long>(row.ulTypeID));
    } else {
      registered.Add("[perf_stat] Regist param to perf success,type name: %s, type is %lu", row.typeName,
                     static_cast<unsigned long>(row.ulTypeID));
    }
  }
  return 0;
}

int perf_statistics_init() {
  // Must come before registration, which hands out the callbacks. A pool sample asked for before
  // the first results then finds pool_num 0 and returns -1.
  perf_common_init();
  if (PERF_ModuleInit() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[perf_stat] PERF_ModuleInit failed");
    return 1;
  }
  if (perfRegParam() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[perf_stat] PERF_RegParam failed");
    return 1;
  }
  return 0;
}

int loadHostId() {
  // Once an id is stored, the file is not read again, so a later edit of it has no effect on the
  // running process.
  if (stat_host_id()[0] != '\0') return 0;
  std::string file = nrv_rooted(STAT_HOST_INFO_FILE);
  char value[STAT_HOST_ID_LEN] = {0};
  if (read_profile_string("DEFAULT", "host_id", value, sizeof value, "0", file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[perf_stat] Can't get host id from  %s file", file.c_str());
    return 1;
  }
  std::string id(value);
  // Trims blanks at both ends: for " 12 " b is 1 and e is 2, so substr(1, 2) gives "12". A value
  // of blanks alone gives npos and ends up empty.
  size_t b = id.find_first_not_of(" \t\r\n");
  size_t e = id.find_last_not_of(" \t\r\n");
  id = b == std::string::npos ? "" : id.substr(b, e - b + 1);
  if (id.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "[perf_stat] Can't get host id from  %s file", file.c_str());
    // Nothing has been stored at this point, so the next call reads the file again.
    return 1;
  }
  stat_set_host_id(id.c_str());
  ORU_LOG(ORU_LOG_INFO, "[perf_stat] start load host id is:%s.", stat_host_id());
  return 0;
}

int addDiskObject() {
  ORU_LOG(ORU_LOG_INFO, "[perf_stat] start add disk object....");
  agent_stat_comm_list &l = g_stat_comm_list;
  // Bounded by the array size as well as by the published count, so a larger count cannot run past
  // the table.
  for (int i = 0; i < l.include_cache_io_num && i < STAT_IO_DEV_MAX; ++i) {
    device_path &d = l.io_dev_list[i];
    char obj[sizeof d.objchar] = {0};
    // The name is the host id, a colon and the serial, such as "12:SN1". The precision keeps the
    // read inside the sn array, and snprintf cuts an overlong name and terminates it.
    snprintf(obj, sizeof obj, "%s:%.*s", stat_host_id(), static_cast<int>(strnlen(d.sn, sizeof d.sn)), d.sn);
    {
      // diskSampleDiskData compares objchar under this lock, so the name has to change in one
      // step. The lock is dropped before the library is called.
      std::lock_guard<std::mutex> g(g_disk_io_result_mutex);
      memcpy(d.objchar, obj, sizeof obj);
    }
    int rc = PERF_AddObject(STAT_TYPE_DISK, obj);
    // Expected when a changed disk list still holds disks added earlier, so it is a warning and
    // the loop goes on.
    if (rc == PERF_ERR_EXIST) {
      ORU_LOG(ORU_LOG_WARN, "[perf_stat] add disk object is exist, objchar[%s] device_name[%s] sn[%s]", obj,
              d.device_name, d.sn);
    } else if (rc != 0) {
      ORU_LOG(ORU_LOG_ERROR, "[perf_stat] add disk object failed,ret = %d, objchar[%s] device_name[%s] sn[%s]", rc,
              obj, d.device_name, d.sn);
    } else {
      ORU_LOG(ORU_LOG_INFO, "[perf_stat] add disk object success, objchar[%s] device_name[%s] sn[%s]", obj,
              d.device_name, d.sn);
    }
  }
  return 0;
}

int addStoragePoolIdObject() {
  ORU_LOG(ORU_LOG_DEBUG, "[perf_stat] start add storage pool id object....");
  // The library never calls back under its own lock, so adding under the pool table's lock is safe.
  std::lock_guard<std::mutex> g(g_pool_result_mutex);
  for (int i = 0; i < g_pool_result_info.pool_num; ++i) {
    const quato_info &q = g_pool_result_info.iostat_info[i];
    // Pools are registered under the published objchar as it stands, with no host id put in front.
    // perfSamplePoolData looks for the same string.
    int rc = PERF_AddObject(STAT_TYPE_POOL, q.objchar);
    if (rc == PERF_ERR_EXIST) {
      ORU_LOG(ORU_LOG_WARN, "[perf_stat] add storage pool object is exist, obj[%s] pool_id[%d]", q.objchar, q.pool_id);
    } else if (rc != 0) {
      ORU_LOG(ORU_LOG_INFO, "[perf_stat] add storage pool object railed, obj[%s] pool_id[%d]", q.objchar, q.pool_id);
    } else {
      ORU_LOG(ORU_LOG_DEBUG, "[perf_stat] add storage pool object success, obj[%s] pool_id[%d]", q.objchar,
              q.pool_id);
    }
  }
  return 0;
}

int addClusterObject() {
  ORU_LOG(ORU_LOG_DEBUG, "[perf_stat] start add cluster object....");
  const char *id = stat_host_id();
  // The host id itself names the single cluster object. A sample succeeds only if the published
  // cluster entry carries the same string.
  int rc = PERF_AddObject(STAT_TYPE_CLUSTER, id);
  if (rc == PERF_ERR_EXIST) {
    ORU_LOG(ORU_LOG_WARN, "[perf_stat] add cluster object is exist, obj[%s]", id);
  } else if (rc != 0) {
    ORU_LOG(ORU_LOG_WARN, "[perf_stat] add cluster object failed, obj[%s]", id);
  } else {
    ORU_LOG(ORU_LOG_DEBUG, "[perf_stat] add cluster object success, obj[%s]", id);
  }
  return 0;
}

void perfAddObject() {
  if (loadHostId() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[perf_stat] load host id from  %s file failed", nrv_rooted(STAT_HOST_INFO_FILE).c_str());
    // Both change flags are left set, so the objects are added by a later call once the host id
    // can be read.
    return;
  }
  agent_stat_comm_list &l = g_stat_comm_list;
  if (l.disk_change_flag != 0) {
    (void)addDiskObject();
    l.disk_change_flag = 0;
  }
  // One flag covers two types: a change in the pools also adds the cluster object, which by then
  // usually exists and gives only a warning.
  if (l.pool_change_flag != 0) {
    (void)addStoragePoolIdObject();
    (void)addClusterObject();
    l.pool_change_flag = 0;
  }
}

int check_perf_input_param(uint64_t type_id, uint64_t expected, const char *object_id,
                           PERF_SAMPLE_TYPE_E sample_type, const PERF_SAMPLING_DATA_U *data) {
  // Tested first because the callbacks read object_id and write data without looking at them
  // again.
  if (data == nullptr || object_id == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[perf_stat] perf sample data address is null.");
    return -1;
  }
  // Only current values are published, so a request for history is turned down.
  if (sample_type != PERF_SAMPLE_REAL_TIME) {
    ORU_LOG(ORU_LOG_ERROR, "[perf_stat] perf sample type is wrong.");
    return -1;
  }
  if (type_id != expected) {
    ORU_LOG(ORU_LOG_ERROR, "[perf_stat] perf sample typeId is error :%lu, not type %lu.",
            static_cast<unsigned long>(type_id), static_cast<unsigned long>(expected));
    return -1;
  }
  return 0;
}

int perfSamplePoolData(uint64_t type_id, const char *object_id, PERF_SAMPLE_TYPE_E sample_type,
                       PERF_SAMPLING_DATA_U *data) {
  if (!SampleAsked(type_id, STAT_TYPE_POOL, object_id, sample_type, data)) return -1;
  // Held through the search and the copy, so all eleven values come from one published result.
  std::lock_guard<std::mutex> g(g_pool_result_mutex);
  if (g_pool_result_info.pool_num == 0) {
    ORU_LOG(ORU_LOG_ERROR, "[perf_stat] pool num is 0, pool object id: %s", object_id);
    return -1;
  }
  for (int i = 0; i < g_pool_result_info.pool_num && i < STAT_POOL_MAX; ++i) {
    const quato_info &q = g_pool_result_info.iostat_info[i];
    // The compare stops at the size of objchar, so it cannot read beyond the field.
    if (strncmp(q.objchar, object_id, sizeof q.objchar) != 0) continue;
    double waits[3];
    FillSummary(q, data, true, waits);
    if (AnyWait(waits)) {
      ORU_LOG(ORU_LOG_INFO,
              "[perf_stat] object id: %s, pool id: %hu, data: r_iops %u, w_iops %u, r_mbps %u, w_mbps %u, r_await %u, "
              "w_await %u, await %u, total_iops %u, total_mbps %u, r_avg_size %u, w_avg_size%u",
              object_id, q.pool_id, data[0].uiData, data[1].uiData, data[2].uiData, data[3].uiData, data[4].uiData,
              data[5].uiData, data[6].uiData, data[7].uiData, data[8].uiData, data[9].uiData, data[10].uiData);
    }
    return 0;
  }
  ORU_LOG(ORU_LOG_DEBUG, "[perf_stat] can not find pool object id: %s", object_id);
  // An unknown pool leaves data untouched, as does every other -1 return here.
  return -1;
}

int diskSampleDiskData(uint64_t type_id, const char *object_id, PERF_SAMPLE_TYPE_E sample_type,
                       PERF_SAMPLING_DATA_U *data) {
  if (!SampleAsked(type_id, STAT_TYPE_DISK, object_id, sample_type, data)) return -1;
  std::lock_guard<std::mutex> g(g_disk_io_result_mutex);
  const agent_stat_comm_list &l = g_stat_comm_list;
  for (int i = 0; i < l.include_cache_io_num && i < STAT_IO_DEV_MAX; ++i) {
    const device_path &d = l.io_dev_list[i];
    if (strncmp(d.objchar, object_id, sizeof d.objchar) != 0) continue;
    // Disk figures are used as published, with no averaging over volumes and no size computed
    // here. The order is that of iostat_items.
    const double values[] = {d.r_iops, d.w_iops, d.r_mbps, d.w_mbps, d.r_await, d.w_await,
                             d.await,  d.util,   d.iops,   d.mbps,   d.r_avg_size, d.w_avg_size};
    for (size_t k = 0; k < std::size(values); ++k) data[k].uiData = stat_to_u32(values[k]);
    if (d.r_await > 0 || d.w_await > 0 || d.await > 0) {
      ORU_LOG(ORU_LOG_DEBUG, "[perf_stat] object id: %s, disk: %s, r_await %u, w_await %u, await %u, util %u",
              object_id, d.device_name, data[4].uiData, data[5].uiData, data[6].uiData, data[7].uiData);
    }
    return 0;
  }
  ORU_LOG(ORU_LOG_DEBUG, "[perf_stat] can not find disk object id: %s", object_id);
  return -1;
}

int perfSampleClusterData(uint64_t type_id, const char *object_id, PERF_SAMPLE_TYPE_E sample_type,
                          PERF_SAMPLING_DATA_U *data) {
  if (!SampleAsked(type_id, STAT_TYPE_CLUSTER, object_id, sample_type, data)) return -1;
  std::lock_guard<std::mutex> g(g_cluster_result_mutex);
  // Tells whether the cluster entry holds a result. Without it, a zeroed entry could be taken for
  // an idle cluster.
  if (g_agent_stat_info.cluster_stat_num == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "[perf_stat] cluster num is 0, object id: %s", object_id);
    return -1;
  }
  const quato_info &q = g_cluster_result_info.iostat_info;
  if (strncmp(q.objchar, object_id, sizeof q.objchar) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[perf_stat] sample cluster data object id is wrong: %s.", object_id);
    return -1;
  }
  double waits[3];
  // The false leaves out the average sizes, so exactly nine values are written.
  FillSummary(q, data, false, waits);
  if (AnyWait(waits)) {
    ORU_LOG(ORU_LOG_INFO,
            "[perf_stat] object id: %s, data: r_iops %u, w_iops %u, r_mbps %u, w_mbps %u, r_await %u, w_await %u, "
            "await %u, total_iops %u, total_mbps %u",
            object_id, data[0].uiData, data[1].uiData, data[2].uiData, data[3].uiData, data[4].uiData, data[5].uiData,
            data[6].uiData, data[7].uiData, data[8].uiData);
  }
  return 0;
}
