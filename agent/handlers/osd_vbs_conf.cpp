// OSD parameters, OSD port groups and the VBS and iSCSI parameter lists.
#include "handlers/osd_vbs_conf.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "config/oru_conf_file.h"
#include "config/oru_conf_mutex.h"
#include "config/oru_ini.h"
#include "handlers/body_decode.h"
#include "handlers/param_walk.h"
#include "secretmask/secret_mask.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr int kWriteZkFile = 501008;  // DA_ERR_WRITE_ZK_FILE: an OSD parameter of no known section

}  // namespace

int write_osd_cfg_file_pre_v52(const add_osd_req_v52 *p_osd_v52, const char *osd_conf) {
  if (p_osd_v52 == nullptr || osd_conf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "write_osd_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  // Each record is a separate write to the file, so records before a failing one stay written:
  // with osd_a, foo, cache_b the first is stored, foo ends the walk and cache_b is not reached.
  return walk_parameters(p_osd_v52->osd_parameter, p_osd_v52->osd_parameter_len, [&](const char *key, const char *value) {
    const char *section = strncmp(key, "osd", 3) == 0 ? "NRV_MID_RSM" : strncmp(key, "cache", 5) == 0 ? "NRV_MID_CACHE"
                                                                                                        : nullptr;
    if (section == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "write osd para to file failed,para=%s", key);
      return kWriteZkFile;
    }
    if (write_profile_string(section, key, value, osd_conf) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write osd para to file failed,para=%s", key);
      // The cast keeps this return an int like the others, as a lambda with a deduced type
      // requires.
      return static_cast<int>(DA_ERR_WRITE_NORVANE_FILE);
    }
    return 0;
  });
}

int write_port_group_info_osd_file(const port_group_info *pg_info, int pg_count, const char *osd_conf) {
  // Tested before the pointers, so a null list with a count of 0 is a success and not an error.
  if (pg_count <= 0) return 0;
  if (pg_info == nullptr || osd_conf == nullptr) return 1;
  for (int i = 0; i < pg_count; ++i) {
    // The texts come from the request: never read past their fields.
    std::string key(pg_info[i].port_info_key, strnlen(pg_info[i].port_info_key, sizeof(pg_info[i].port_info_key)));
    std::string value(pg_info[i].port_info_value,
                      strnlen(pg_info[i].port_info_value, sizeof(pg_info[i].port_info_value)));
    // Both log lines print this text in place of the value; the value itself goes only to the
    // file.
    const char *shown = nrv_secret_shown(key.c_str(), value.c_str());
    ORU_LOG(ORU_LOG_INFO, "to write profile(%s, %s)", key.c_str(), shown);
    if (write_profile_string("NRV_MID_RSM", key.c_str(), value.c_str(), osd_conf) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write profile(%s, %s) to osd conf failed", key.c_str(), shown);
      return 1;
    }
  }
  return 0;
}

int write_vbs_param_list(const parameter *vbs_parameter, uint16_t vbs_parameter_len, const parameter *iscsi_parameter,
                         uint16_t iscsi_parameter_len, const char *dst_file) {
  if (vbs_parameter == nullptr || dst_file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "write_vbs_param_list input para p_vbs is null");
    return DA_ERR_PARA;
  }
  // Allocated before the lock is taken, and freed on every return. Its size is also the limit
  // given to replace_profile_string, so the edited text has to fit in MAX_FILE_SIZE.
  std::unique_ptr<char, decltype(&free)> buf(static_cast<char *>(calloc(1, MAX_FILE_SIZE)), &free);
  if (!buf) {
    deploy_log_alloc_failure(errno, "malloc(MAX_FILE_SIZE) failed.");
    return -1;
  }
  // Held until the function returns. Releasing it between the load and the write back would let
  // another holder's change be overwritten with the older text.
  ConfFileLock lock;
  int size = 0;
  int ret = load_ini_file(dst_file, buf.get(), &size);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Load File failed %d, %s.", ret, dst_file);
    return -1;
  }
  // Makes the callback for one section. The section is captured by value because this lambda's
  // parameter is gone by the time walk_parameters calls the inner one; buf and dst_file outlive
  // both walks and can stay references.
  auto apply = [&](const char *section) {
    return [&, section](const char *key, const char *value) {
      if (replace_profile_string(section, key, value, buf.get(), MAX_FILE_SIZE) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "write file=%s key=%s value=%s fail", dst_file, key,
                OruKeyIsSecret(key, PARAMETER_KEY_LEN) ? "*****" : value);
        return static_cast<int>(DA_ERR_WRITE_NORVANE_FILE);
      }
      return 0;
    };
  };
  // Both walks edit only the text in memory, and the file is written once after both succeed. A
  // null iSCSI list counts as an empty one.
  ret = walk_parameters(vbs_parameter, vbs_parameter_len, apply("NRV_MID_VBS"));
  if (ret == 0) ret = walk_parameters(iscsi_parameter, iscsi_parameter_len, apply("NRV_MID_ISCSI"));
  if (ret != 0) return ret;
  ret = write_string_to_file(dst_file, buf.get());
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "Write file fail %d, %s, %s", ret, dst_file, "VBS");
  return ret;
}
