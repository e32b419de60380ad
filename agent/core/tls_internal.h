// Helpers shared by the TLS context and its replacement (internal to the core).
#pragma once

#include <stddef.h>

#include <string>

#include <openssl/ssl.h>

#include "utility/oru_shell.h"

namespace nrv_core {

// <agent dir>/conf/ssl/<name>.
std::string ssl_path(const char *name);
// Overwrites a secret three times.
void wipe3(void *buf, size_t len);
// Runs "norvane_agent_handle.sh <args>" of the script folder (600 s); the answer's status.
// secret_reply: the reply value is a secret and no log line shows it.
int handle_script(const std::string &args, shell_rsp *rsp, bool secret_reply = false);
// Builds a complete context into p_g_openssl_ctx (protocol, ciphers, session cache off, certificates).
// Null on failure (p_g_openssl_ctx is then null). Caller holds g_openssl_ctx_update_lock.
SSL_CTX *build_ctx(char *passwd, int check_flag);
// Initialises the replaced-context list.
void ctx_list_init();
// Test hook: the age in seconds after which a replaced context is freed (300 in the agent).
void TEST_set_ctx_retire_seconds(int seconds);
// Number of replaced contexts waiting to be freed.
size_t ctx_list_size();

}  // namespace nrv_core
