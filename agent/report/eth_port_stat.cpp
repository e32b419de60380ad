#include "report/eth_port_stat.h"

#include "report/perf_register.h"
#include "utility/oru_log.h"

// The port monitor is not part of this build: no thread runs, so nothing is sampled.
int StartEthPortPerfMonitor() {
  ORU_LOG(ORU_LOG_WARN, "[perf_stat] eth port monitor is not available");
  return 1;
}

int perfSampleEthData(uint64_t, const char *, PERF_SAMPLE_TYPE_E, PERF_SAMPLING_DATA_U *) { return -1; }
