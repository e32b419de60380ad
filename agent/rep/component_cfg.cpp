#include "rep/component_cfg.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "config/oru_conf_var.h"
#include "config/oru_ini.h"
#include "config/oru_runtime_cfg.h"
#include "nrv_root.h"
#include "rep/ccdb_cfg.h"
#include "rep/component_add.h"
#include "rep/component_names.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr const char *kNewSection = "new_section_identifier";

struct Record {
  const char *key;
  nrv_u16 value_len;
  const char *value;
};

// The value as it may appear in a log line.
const char *shown(const char *key, const char *value) {
  return OruKeyIsSecret(key, PARAMETER_KEY_LEN) ? "*****" : value;
}

// Calls fn for each record (already checked) while a whole head remains; fn returns false to stop.
// False when fewer than a head's bytes were left over.
bool walk(nrv_u32 len, parameter *params, const std::function<bool(const Record &)> &fn) {
  char *base = reinterpret_cast<char *>(params);
  nrv_u32 off = 0;
  while (off < len) {
    if (len - off < PARAMETER_HEAD_LEN) return false;
    char *head = base + off;
    Record r{head, 0, head + PARAMETER_HEAD_LEN};
    memcpy(&r.value_len, head + PARAMETER_KEY_LEN, sizeof(r.value_len));
    if (r.value_len == 0) {
      ORU_LOG(ORU_LOG_INFO, "parameter:key=%s,value_len=%d", r.key, 0);
    } else {
      ORU_LOG(ORU_LOG_INFO, "parameter:key=%s,value_len=%d,value=%s", r.key, r.value_len, shown(r.key, r.value));
    }
    if (!fn(r)) return true;
    off += PARAMETER_HEAD_LEN + r.value_len;
  }
  return true;
}

bool create_if_missing(const char *file) {
  int fd = open(file, O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    ORU_LOG(ORU_LOG_ERROR, "errno %d (%s), can't create file(%s)", err, strerror(err), file);
    return false;
  }
  close(fd);
  return true;
}

// Steps 1, 2 and 4 of the process-configuration walk; ccdb decides what a CCDB key does (true: taken).
void write_cfg_walk(const char *section, nrv_u32 params_len, parameter *params, const char *file,
                    bool daz, const std::function<bool(const std::string &, const Record &)> &ccdb) {
  if (section == nullptr || params == nullptr || file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return;
  }
  if (norvane_agent_check_parameter(params_len, params, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "req mesg param check error");
    return;
  }
  std::string current = section;
  bool whole = walk(params_len, params, [&](const Record &r) {
    if (strcmp(r.key, kNewSection) == 0) {
      current = r.value;
      ORU_LOG(ORU_LOG_INFO, "new section name:key=%s,value_len=%d, value=%s", r.key, r.value_len, r.value);
      return true;
    }
    if (write_network_physic_profile_without_mv(file, r.key, r.value) != 0) {
      if (daz) {
        ORU_LOG(ORU_LOG_ERROR, "write para g_net_type to file %s failed", file);
      } else {
        ORU_LOG(ORU_LOG_ERROR, "write para g_network_info to file %s failed", file);
      }
    }
    if (ccdb(current, r)) return true;
    if (write_profile_string_without_mv(current.c_str(), r.key, r.value, file) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write file(%s)fail", file);
    }
    return true;
  });
  if (!whole) ORU_LOG(ORU_LOG_ERROR, "params length is error");
}

}  // namespace

void write_cfg(const char *section, nrv_u32 params_len, parameter *params, const char *file) {
  write_cfg_walk(section, params_len, params, file, false,
                 [file](const std::string &sec, const Record &r) {
                   if (strcmp(r.key, "ccdb_disk_info") != 0) return false;
                   // The raw list is never written: only the writer's keys are.
                   if (write_cfg_for_ccdb(sec.c_str(), r.value, file) != 0) {
                     ORU_LOG(ORU_LOG_ERROR, "write ccdb disk info fail, section=%s", sec.c_str());
                   }
                   return true;
                 });
}

void write_daz_cfg(const char *section, nrv_u32 params_len, parameter *params, const char *file) {
  write_cfg_walk(section, params_len, params, file, true,
                 [file](const std::string &sec, const Record &r) {
                   if (strncmp(r.key, "ccdb_disk_info", 14) == 0) {
                     return write_daz_cfg_for_ccdb(sec.c_str(), r.key, r.value, file) == 0;
                   }
                   if (strncmp(r.key, "ccdb_volume_esn", 15) == 0) {
                     return write_cfg_for_ccdb_esn(sec.c_str(), r.key, r.value, file) == 0;
                   }
                   return false;
                 });
}

void write_cpu_bind_optimize_conf(const component_add_process_req_t *add_req, nrv_u32 params_len, parameter *params) {
  if (add_req == nullptr) return;
  if (strncmp(add_req->component_type, "daz", sizeof(add_req->component_type)) != 0) return;
  if (strncmp(add_req->process_type, "EBSCtrl", sizeof(add_req->process_type)) != 0 &&
      strncmp(add_req->process_type, "EBSCtrl_F", sizeof(add_req->process_type)) != 0) {
    return;
  }
  if (params == nullptr || params_len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "params is null");
    return;
  }
  const std::string dms = nrv_rooted("/opt/norvane/daz/daz/config/dms.cfg");
  bool whole = walk(params_len, params, [&](const Record &r) {
    if (strcmp(r.key, kNewSection) == 0) {
      ORU_LOG(ORU_LOG_INFO, "new section name:key=%s,value_len=%d, value=%s", r.key, r.value_len, r.value);
      return true;
    }
    if (strcmp(r.key, "rep_clientport") != 0 && strcmp(r.key, "rep_serverport") != 0) return true;
    if (write_profile_string("GLOBAL", r.key, r.value, dms.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write file(%s) key(%s) value(%s) fail", dms.c_str(), r.key, r.value);
    }
    return true;
  });
  if (!whole) ORU_LOG(ORU_LOG_ERROR, "params length is error");
}

int check_service_global_param_by_key(const char *key, const char *value, nrv_u16 value_len) {
  struct Row {
    const char *name;
    int (*check)(const char *, nrv_u32);
  };
  static constexpr Row kChecks[] = {{"installDir", check_service_install_path}};
  for (const Row &row : kChecks) {
    if (strncmp(key, row.name, PARAMETER_KEY_LEN) == 0 && row.check(value, value_len) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "check global param error,key: %s, value:%s", key, shown(key, value));
      return 1;
    }
  }
  return 0;
}

int check_service_global_param(parameter *params, nrv_u32 params_len) {
  if (params == nullptr || params_len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "request params is error");
    return 1;
  }
  if (norvane_agent_check_parameter(params_len, params, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "req mesg param check error");
    return 1;
  }
  int ret = 0;
  walk(params_len, params, [&](const Record &r) {
    if (check_service_global_param_by_key(r.key, r.value, r.value_len) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "check_service_global_param_by_key error");
      ret = 1;
      return false;
    }
    return true;
  });
  return ret;
}

int write_cluster_cfg(parameter *params, nrv_u32 params_len, const char *file, const char *section) {
  if (params == nullptr || params_len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "request params is error");
    return 1;
  }
  if (file == nullptr || section == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "file params is error");
    return 1;
  }
  if (!create_if_missing(file)) return 1;
  if (norvane_agent_check_parameter(params_len, params, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "req mesg param check error");
    return DA_ERR_PARA;
  }
  int ret = 0;
  walk(params_len, params, [&](const Record &r) {
    if (write_profile_string(section, r.key, r.value, file) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write file(%s)fail,", file);
      ret = 1;
      return false;
    }
    return true;
  });
  if (ret != 0) return ret;
  refresh_config_file(file);
  return 0;
}

int norvane_agent_set_component_param(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) return DA_ERR_PARA;
  std::string file = nrv_rooted(COMPONENT_INFO_FILE);
  if (!create_if_missing(file.c_str())) {
    p_rsp->status = DA_ERR_WRITE_NORVANE_FILE;
    return p_rsp->status;
  }
  const nrv_u32 head = sizeof(deploy_param);
  if (p_req->value == nullptr || p_req->length < head) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", head, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  auto *body = reinterpret_cast<deploy_param *>(p_req->value);
  nrv_u16 tlv_len = 0;
  memcpy(&tlv_len, p_req->value + COMPONENT_NAME_LEN, sizeof(tlv_len));
  if (p_req->length != head + tlv_len) {
    ORU_LOG(ORU_LOG_ERROR, "msg len is wrong,need_len=%u real_len=%u", head + tlv_len, p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  auto *params = reinterpret_cast<parameter *>(p_req->value + head);
  if (norvane_agent_check_parameter(tlv_len, params, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "req mesg param check error");
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  if (check_service_name_legal(body->component_name, COMPONENT_NAME_LEN) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "component_type or process_type illegal");
    p_rsp->status = DA_ERR_PARA;
    return p_rsp->status;
  }
  std::string section = body->component_name;
  walk(tlv_len, params, [&](const Record &r) {
    if (write_profile_string(section.c_str(), r.key, r.value, file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write file=%s key=%s value=%s fail", file.c_str(), r.key, shown(r.key, r.value));
      p_rsp->status = DA_ERR_WRITE_NORVANE_FILE;
      return false;
    }
    return true;
  });
  return p_rsp->status;
}
