// A key-value pair's value as a log line may show it.
#pragma once

#include <stddef.h>

#include <string>

// The value, read within max bytes and up to a NUL; "*****" instead when the key (read within
// CM_KV_KEY_LEN bytes) names a secret (secretmask/secret_mask.h): a pair a process or an operator hands
// the CM may hold one. Null key or value: read as empty.
std::string cm_kv_shown(const char *key, const char *value, size_t max);
