// Helpers shared by the configuration files of this folder (not part of its public face).
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "utility/oru_file_replace.h"

namespace oru_conf {

// Fixed product paths of the configuration files, sandbox-rooted at each call.
inline constexpr const char *kAgentConfFile = "/opt/kelvane/agent/conf/norvane_agent_conf";
inline constexpr const char *kNetworkCfgFile = "/opt/kelvane/agent/conf/network.cfg";
inline constexpr const char *kManagerIpFile = "/opt/kelvane/agent/conf/norvane_manager_ip";
inline constexpr const char *kShmCfgFile = "/opt/kelvane/agent/conf/agent_shm.cfg";
inline constexpr const char *kDfxConfFile = "/opt/kelvane/agent/conf/norvane_agent_dfx_conf";
inline constexpr const char *kClusterInfoFile = "/opt/kelvane/agent/conf/norvane_cluster_info";
inline constexpr const char *kTimeOutFile = "/opt/kelvane/agent/conf/norvane_agent_time_out.cfg";
inline constexpr const char *kWhiteListFile = "/opt/kelvane/agent/conf/ssd_white_list.cfg";
inline constexpr const char *kNodeNetworkFile = "/opt/network/network_config.ini";
inline constexpr const char *kPlatformNetworkFile = "/etc/nubix/network.ini";
inline constexpr const char *kOsMarkerFile = "/etc/infra_ostrinos";
inline constexpr const char *kScriptDir = "/opt/kelvane/agent/script/";

std::string rooted(const char *abs_path);

// A buffer from the agent's C allocators (released with free).
struct CFree {
  void operator()(void *p) const { free(p); }
};
using CBuf = std::unique_ptr<char[], CFree>;

// The text with the values of secret keys (oru_conf_key_is_secret) replaced by "*****", for the
// debug dumps of whole configuration texts.
std::string masked_text(std::string_view text);
// "*****" for a secret key's value, else the value itself.
const char *masked_value(const char *key, const char *value);

// The first character of s that would let it break out of one configuration line or one shell
// word (| ; & $ > < ` \ ! LF CR), or 0.
char forbidden_char(const char *s);
// True when s holds a line feed or carriage return.
bool has_line_end(const char *s);

// Leading decimal number of s (optional sign, then digits; 0 without digits), clamped to int.
int decimal(const char *s);

// The shared whole-file writer (utility/oru_file_replace.h) under this folder's names.
using TempFileResult = OruTempFileResult;
inline TempFileResult write_temp_file(const std::string &prefix, const char *text, size_t len, mode_t mode, uid_t uid,
                                      gid_t gid) {
  return OruWriteTempFile(prefix, text, len, mode, uid, gid);
}
// The process's file-creation mask, read without changing it.
mode_t current_umask();
inline void sync_parent_dir(const std::string &path) { OruSyncParentDir(path); }

}  // namespace oru_conf
