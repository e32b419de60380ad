// The network-type keys of a process configuration file and the processes' configuration paths.
#include <cstdio>
#include <cstring>
#include <string>

#include "config/net_services.h"
#include "config/oru_ini.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {

constexpr char kNetSection[] = "NRV_GLOBAL";
constexpr char kFrontKey[] = "g_network_info";
constexpr char kBackKey[] = "g_be_network_info";

enum class NetName { kNone, kFront, kBack };

NetName classify(const char *para_name) {
  if (para_name == nullptr) return NetName::kNone;
  if (strncmp(para_name, "g_net_physical", 14) == 0) return NetName::kFront;
  if (strncmp(para_name, "g_net_be_physical", 17) == 0) return NetName::kBack;
  return NetName::kNone;
}

// The network environment and the value text; 0, or 1 (environment unknown), 2 (formatting).
int net_type_value(NetName which, const char *para_value, char *out, size_t out_len) {
  if (check_is_three_net_env() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check_is_three_net_env fail.");
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "g_storage_network_separate %d", g_storage_network_separate);
  const char *net = g_storage_network_separate == 3 ? "net3" : (g_storage_network_separate == 2 ? "net2" : "");
  int n = which == NetName::kFront ? snprintf(out, out_len, "%s_%s", net, para_value != nullptr ? para_value : "")
                                   : snprintf(out, out_len, "%s_%s_be", net, para_value != nullptr ? para_value : "");
  if (n <= 0 || static_cast<size_t>(n) >= out_len) return 2;
  return 0;
}

int write_net_type(const char *file, const char *para_name, const char *para_value, bool with_mv) {
  NetName which = classify(para_name);
  if (which == NetName::kNone) return 0;
  char value[256];
  int r = net_type_value(which, para_value, value, sizeof(value));
  if (r != 0) {
    if (r == 2) ORU_LOG(ORU_LOG_ERROR, "snprintf_s fail");
    return 1;
  }
  const char *key = which == NetName::kFront ? kFrontKey : kBackKey;
  int w = with_mv ? write_profile_string(kNetSection, key, value, file)
                  : write_profile_string_without_mv(kNetSection, key, value, file);
  return w == 0 ? 0 : DA_ERR_WRITE_NORVANE_FILE;
}

}  // namespace

int write_network_physic_profile(const char *file, const char *para_name, const char *para_value) {
  return write_net_type(file, para_name, para_value, true);
}

int write_network_physic_profile_without_mv(const char *file, const char *para_name, const char *para_value) {
  return write_net_type(file, para_name, para_value, false);
}

int replace_network_physic_profile(const char *para_name, const char *para_value, char *buf, unsigned buf_len) {
  NetName which = classify(para_name);
  if (which == NetName::kNone) return 0;
  char value[256];
  int r = net_type_value(which, para_value, value, sizeof(value));
  if (r == 1) return 1;
  if (r == 2) {
    ORU_LOG(ORU_LOG_ERROR, "sprintf to write net type %s, %s", para_name, para_value);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (replace_profile_string(kNetSection, which == NetName::kFront ? kFrontKey : kBackKey, value, buf, buf_len) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "end to write net type %s, %s", para_name, value);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

void norvane_agent_get_process_conf_file(PROCESS_TYPE type, const char *stuffix, char *config_file_buff, int len) {
  if (config_file_buff == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "config_file_buff is null");
    return;
  }
  if (len <= 0) return;
  const char *sfx = stuffix != nullptr ? stuffix : "";
  std::string path;
  switch (type) {
    case PROCESS_MDC:
      path = nrv_rooted(ORU_UVO_P_DIR "/mdc/conf/mdc_conf.cfg");
      break;
    case PROCESS_VBS:
      path = nrv_rooted(ORU_VBS_DIR) + "/conf/vbs_" + sfx + "_config.cfg";
      break;
    case PROCESS_OSD:
      path = nrv_rooted(ORU_UVO_P_DIR) + "/osd/conf/osd_" + sfx + "_conf.cfg";
      break;
    default:
      return;
  }
  // A cut name would be another file: none rather than that (the callers refuse an empty one).
  if (path.size() >= static_cast<size_t>(len)) {
    config_file_buff[0] = '\0';
    ORU_LOG(ORU_LOG_ERROR, "process config file %s longer than %d bytes", path.c_str(), len - 1);
    return;
  }
  memcpy(config_file_buff, path.c_str(), path.size() + 1);
}

void norvane_agent_get_osd_conf(nrv_u16 poolid, char *config_file_buff, int len) {
  char pool[16];
  snprintf(pool, sizeof(pool), "%hu", poolid);
  norvane_agent_get_process_conf_file(PROCESS_OSD, pool, config_file_buff, len);
}
