// The Ethernet ports' statistics (type 213), sampled by the port monitor the statistics thread starts.
#pragma once

#include <stdint.h>

#include "perf/perf.h"

// Starts the port monitor thread: 0, or 1 when it cannot start. The statistics thread goes on either
// way.
int StartEthPortPerfMonitor();
