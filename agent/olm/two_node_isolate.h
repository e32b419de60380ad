// Two-node fault isolation: once per agent start a detached thread checks whether this storage node of
// a two-storage-node cluster keeps rebooting; if so it raises the isolation alarm and shuts the node
// down, otherwise it clears the alarm. Also the tool commands on the feature switch and the start-up
// step that opens the service-node monitor.
#pragma once

#include "utility/nrv_req.h"

#define UVO_2NODE_ISOLATE_ALARM_ID 0x1EA62009ELL
#define UVO_2NODE_SWITCH_OPLOG_OK 0x2001EA6200B0LL
#define UVO_2NODE_SWITCH_OPLOG_FAIL 0x2001EA6200B1LL
#define UVO_2NODE_QUERY_NODES_REQ 0x4003
#define UVO_2NODE_ISOLATE_TRIES 6
#define UVO_2NODE_ISOLATE_RETRY_S 60

// Step "UvoOlm": olm_shm_ops_init's result unchanged (non-zero ends start-up); its exit closes it.
int InitUvoOlm();
void ExitUvoOlm();
// Step "2NodeFaultIsolateService": starts the detached thread. 0, or 1 when it cannot be created.
int Start2NodeFaultIsolateService();
// The thread body (detaches itself) and the evaluation loop it runs: at most six triggers, five 60-s
// waits on the wait clock, the clear alarm after the sixth failure.
void *Uvo2NodeFaultIsolateService(void *arg);
void Uvo2NodeFaultIsolateLoop();
int Uvo2NodeFaultIsolateTrigger();
int UvoIsMeetIsolateConditions(int *need);
bool UvoIsEnvMeetIsolateConditions();
int UvoQueryStorageNodeNumFromUvi(int *count);
int UvoGetSysRebootTimesInSeconds(int seconds, int *times);
int UvoSendIsolateAlarm(int alarm_type);
int UvoExecuteIsolate();
// Baseboard types 3 to 6.
bool isServerTypeSupport2NodeIsolate();
// Tool commands 0x531 and 0x532.
int UvoQuery2NodeIsolaceSwitchHandler(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
int UvoModify2NodeIsolaceSwitchHandler(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
// Test knob: replaces the shutdown (null restores shut_down_node).
void TEST_set_2node_shutdown(void (*fn)());
