// Helpers shared by the configuration files of this folder (not part of its public face).
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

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

// How a replacement gets its mode and owner.
struct TempFileResult {
  int err = 0;               // errno of the failed step, 0 on success
  const char *step = "";     // the failed step: "open", "write", "fsync", "fchmod", "close", "name"
  std::string path;          // the temporary file's name (exists only on success)
};

// Creates a new file exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, a random suffix after prefix), gives it
// `mode` (and owner/group when uid != -1), writes len bytes of text, fsyncs and closes it. On failure
// nothing is left behind. Logs nothing (usable before the run log exists).
TempFileResult write_temp_file(const std::string &prefix, const char *text, size_t len, mode_t mode, uid_t uid,
                               gid_t gid);
// The process's file-creation mask, read without changing it.
mode_t current_umask();
// fsync of the directory that holds path, so a rename survives a crash. Errors are ignored.
void sync_parent_dir(const std::string &path);

}  // namespace oru_conf
