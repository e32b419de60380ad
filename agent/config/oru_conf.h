// The module step "UvoConf" and the node settings kept in the agent configuration file.
#pragma once

#include "utility/nrv_req.h"

// Init function of the module step "UvoConf": the agent settings, the time-out table, the cluster
// information and the SSD white list, in this order. 0, or 1 at the first failure. Main thread only.
[[nodiscard]] int InitUvoConf();

// Integer keys of conf/norvane_agent_conf. Get: 0 with *value; 1 when the key can't be read or its
// value doesn't start with a decimal integer; DA_ERR_PARA for a null value. Set: 0, or 1.
[[nodiscard]] int UvoGetIntValueFromConfig(const char *key, int *value);
[[nodiscard]] int UvoSetIntValueToConfig(const char *key, int value);

// Two-node fault isolation switch ("2node_isolate_switch"). Get: 0 with *enable; 1 when the key can't
// be read or holds neither 0 nor 1 (*enable untouched). Modify: "1"/"on"/"enable" or
// "0"/"off"/"disable" (any case); DA_ERR_PARA for anything else; 1 when the store fails.
[[nodiscard]] int UvoGet2NodeIsolaceSwitch(bool *enable);
[[nodiscard]] int UvoModify2NodeIsolaceSwitch(const char *newSwitch);

// Handler of command 2867 "modify storage node number": body {"storage_node_num": "<n>"} (NUL within
// the declared length). Reply status 0, DA_ERR_PARA for a bad body, DA_FAIL when the store fails.
int UvoModifyNodeNumHandler(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
