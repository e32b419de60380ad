// The PCIe devices network sub-health subscribes to at the device monitor.
#pragma once

#include "devmon/devmon_records.h"

// Fills reg's PCIe entries (at most 64, every event) from "pcie_op.sh query_pcie_id" and sets reg->num.
// 0; 1 for a null reg or a failing script.
int get_pcie_subscribe_msg(devmon_subcribe_reg *reg);
