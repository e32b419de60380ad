// The node's statistic types offered to the performance-statistics library ("Storage Pool" 216,
// "Disk io" 10, "Cluster" 16385, "eth_port" 213), the registration of their objects as they come into
// being, and the sampling callbacks that answer the library from the published statistics state.
//
// Threads: InitUvoStat and perf_statistics_init at start-up; perfAddObject on the statistics thread;
// the sampling callbacks on the library's thread, each under its table's lock.
#pragma once

#include <stdint.h>

#include "perf/perf.h"

#define STAT_TYPE_POOL 216
#define STAT_TYPE_DISK 10
#define STAT_TYPE_CLUSTER 16385
#define STAT_TYPE_ETH_PORT 213
#define STAT_HOST_INFO_FILE "/opt/nubix/oam//public/conf/host_info.ini"

struct stat_item_s {
  char key_name[64];
  uint64_t ulParamID;
  PERF_PARAM_DATA_TYPE_E eDataType;
  PERF_PARAM_OP_TYPE_E eOpType;
};

struct PERF_TYPE_CONFIG {
  char typeName[64];
  uint64_t ulTypeID;
  uint32_t uiParamNum;
  uint32_t uiMinSamplingTime;
  uint32_t uiMaxSamplingTime;
  uint32_t uiSyncFlag;
  const stat_item_s *stat_item;
  PERF_GET_SAMPLING_DATA_PF pfnGetSamplingData;
};

extern const PERF_TYPE_CONFIG g_perf_stat_config[4];

// Module step "UvoStat": 0, or 1 when the statistics state cannot be made.
int InitUvoStat();
// The published copies zeroed, the library started, the types registered: 0, or 1 (logged).
int perf_statistics_init();
void perf_common_init();
// 0, or 1 when a registration record cannot be allocated.
int perfRegParam();
// Once per statistics cycle: the objects whose flags are set, once the host id is known.
void perfAddObject();
// 0 loaded (or already), 1 failure.
int loadHostId();
int addStoragePoolIdObject();
int addClusterObject();
int addDiskObject();

// Sampling callbacks: 0 filled, -1 no sample.
int perfSamplePoolData(uint64_t type_id, const char *object_id, PERF_SAMPLE_TYPE_E sample_type,
                       PERF_SAMPLING_DATA_U *data);
int diskSampleDiskData(uint64_t type_id, const char *object_id, PERF_SAMPLE_TYPE_E sample_type,
                       PERF_SAMPLING_DATA_U *data);
int perfSampleClusterData(uint64_t type_id, const char *object_id, PERF_SAMPLE_TYPE_E sample_type,
                          PERF_SAMPLING_DATA_U *data);
// The Ethernet ports' sampling callback, answered from the port monitor's rates (eth_port_stat.h).
int perfSampleEthData(uint64_t type_id, const char *object_id, PERF_SAMPLE_TYPE_E sample_type,
                      PERF_SAMPLING_DATA_U *data);
// 0 acceptable, -1 not (logged).
int check_perf_input_param(uint64_t type_id, uint64_t expected, const char *object_id,
                           PERF_SAMPLE_TYPE_E sample_type, const PERF_SAMPLING_DATA_U *data);
// 0, no effect.
int setSamplingTime(uint64_t type_id, uint32_t real_time_s, uint32_t history_s);
