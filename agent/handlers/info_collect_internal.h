// Helpers shared by the collection handlers' files.
#pragma once

#include <stddef.h>

#include <string>

namespace info_collect {

// The private text: at most 1023 characters and its NUL.
inline constexpr size_t kPrivateLen = 1024;

// Overwrites len bytes with zeros three times (not optimised away).
void Wipe3(void *buf, size_t len);
// "<script folder>norvane_agent_handle.sh", or empty when the folder is unknown.
std::string HandleScript();

}  // namespace info_collect
