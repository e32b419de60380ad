// The shared gRPC channel to the management service and the reports sent over it, as plain functions:
// no gRPC type appears here, so any file may include this header cheaply.
#pragma once

#include <stdint.h>

#include "report/agent_grpc.h"

// Results of the gRPC adapter.
enum UvoErrorCode : int {
  UVO_GRPC_OK = 0,
  UVO_GRPC_FAIL = 1,
  UVO_GRPC_CREATE_POOL_FAIL = 1001,
  UVO_GRPC_INVALID_TOKEN = 1002,
  UVO_GRPC_GET_CN_ERROR = 1003,
  UVO_GRPC_CHANNEL_INVALID = 1004,
  UVO_GRPC_INVALID_ARGS = 2001,
  UVO_GRPC_SEGMENT_FAULT = 2002,
  UVO_GRPC_CONVERT_ARGS_FAIL = 2003,
  UVO_GRPC_FRAMEWORK_BASE = 3001,  // plus the gRPC status code
};

using passwd_cb = grpc_passwd_cb_t;

// Routes the gRPC library's error messages into the run log; lower severities are dropped.
void init_grpc_log();
// Each non-null path replaces the stored one. Start-up only, before any channel is asked for.
void set_uvo_channel_cert(const char *serCertPath, const char *rootCertPath, const char *clientKeyPath,
                          const char *serCertPathBak);
// The key's pass-phrase callback; null hands the key file to TLS unchanged. Start-up only.
void set_passwd_cb(passwd_cb cb);
// Re-targets the channel: the next request builds one for the new address.
void set_manager_addr(const char *managerAddr);
// Drops the cached channel; copies held by callers stay valid.
void destroy_client_channels();
// Builds a READY channel for the current target (caller holds the channel lock). 0 or 1001.
int init_manager_grpc_channel();

// Common name of the primary server certificate into cn (empty when it has none). 0, or 1003 when the
// command cannot be started.
int get_cn(char *cn, int len);

// Test hook: the wait for a new channel to become READY (5,000 ms in the agent).
void grpc_channel_TEST_set_connect_wait_ms(int ms);
