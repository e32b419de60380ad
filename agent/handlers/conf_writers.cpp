// Parameter lists, address lists, ZooKeeper entries and RSS keys of the storage processes' files.
#include "handlers/conf_writers.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "config/agent_ip.h"
#include "config/oru_conf_file.h"
#include "config/oru_conf_mutex.h"
#include "config/oru_ini.h"
#include "handlers/body_decode.h"
#include "handlers/param_walk.h"
#include "handlers/rss_keys.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

// The value of one address-list key under construction. With an entry limit, an entry is cut to it
// and the space left must exceed it; without one (0) each entry must fit whole with the terminator.
class ListValue {
 public:
  ListValue(size_t buffer, size_t limit) : buffer_(buffer), limit_(limit) {}
  // False when the entry does not find its room.
  bool Add(std::string entry, bool last) {
    if (!last) entry += ",";
    if (limit_ == 0) {
      if (text_.size() + entry.size() >= buffer_) return false;
      text_ += entry;
      return true;
    }
    if (buffer_ - text_.size() <= limit_) return false;
    if (entry.size() > limit_ - 1) entry.resize(limit_ - 1);
    text_ += entry;
    return true;
  }
  const std::string &text() const { return text_; }

 private:
  size_t buffer_, limit_;
  std::string text_;
};

std::string fmt_entry(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt_entry(const char *format, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  return n < 0 ? std::string() : std::string(buf);
}

// A field text of an entry, never read past its width.
template <size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

int store(const char *section, const char *key, const std::string &value, const char *file) {
  if (write_profile_string(section, key, value.c_str(), file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write %s=%s to file %s failed", key, value.c_str(), file);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

// Builds the value of n entries with make(i) and writes it. limit and buffer as the writer's table.
template <typename Make>
int write_list(int num, size_t limit, size_t buffer, const char *length_error, const char *section, const char *key,
               const char *file, Make make) {
  ListValue value(buffer, limit);
  for (int i = 0; i < num; ++i) {
    if (!value.Add(make(i), i == num - 1)) {
      ORU_LOG(ORU_LOG_ERROR, "%s", length_error);
      return DA_ERR_PARA;
    }
  }
  return store(section, key, value.text(), file);
}

template <typename Entry>
int write_mdc_entries(const Entry *p_info, int num, const char *p_name, const char *p_mid, const char *p_file,
                      ADDR_TYPE addr_type, size_t buffer) {
  if (p_info == nullptr || p_name == nullptr || p_mid == nullptr || p_file == nullptr || num < 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_mdc_info_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  return write_list(num, 0, buffer, "check mdc length error", p_mid, p_name, p_file, [&](int i) {
    const Entry &e = p_info[i];
    std::string addr = addr_type == ADDR_BE ? field(e.mdc_be_ips) : field(e.mdc_ips);
    return fmt_entry("%d:%s:%d", e.mdc_id, addr.c_str(), e.mdc_port);
  });
}

std::string mdc_conf_path() {
  char path[256] = {0};
  if (DumpMdcConfigFilePath(path, sizeof(path)) != 0) return std::string();
  return path;
}

}  // namespace

// ---- Parameter lists ----

int pool_info_param_check(uint16_t parameter_len, const parameter *parameters, const char *proc_name) {
  if (parameter_len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "input para error. parameter_len=%d", parameter_len);
    return DA_ERR_PARA;
  }
  if (parameters == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para error. parameter is NULL");
    return DA_ERR_PARA;
  }
  if (proc_name == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para proc_name error. parameter is NULL");
    return DA_ERR_PARA;
  }
  return 0;
}

int check_and_set_global_value(const char *key, int key_len, const char *value, int value_len) {
  if (key == nullptr || key_len <= 0 || key[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "input parameter key is null pointer!");
    return 1;
  }
  if (value == nullptr || value_len <= 0 || value[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "input parameter value is null pointer!");
    return 1;
  }
  return 0;
}

int write_global_and_pool_conf_to_norvane_cfg_file_once(uint16_t parameter_len, const parameter *parameters,
                                                        const char *p_file, const char *proc_name, uint8_t flag) {
  int ret = pool_info_param_check(parameter_len, parameters, proc_name);
  if (ret != 0) return ret;
  if (p_file == nullptr) return DA_ERR_PARA;
  std::unique_ptr<char, decltype(&free)> buf(static_cast<char *>(calloc(1, MAX_FILE_SIZE)), &free);
  if (!buf) {
    deploy_log_alloc_failure(errno, "malloc(MAX_FILE_SIZE) failed.");
    return -1;
  }
  ConfFileLock lock;
  int size = 0;
  ret = load_ini_file(p_file, buf.get(), &size);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Load File failed %d, %s.", ret, p_file);
    return -1;
  }
  ret = walk_parameters(parameters, parameter_len, [&](const char *key, const char *value) {
    uint16_t value_len;
    memcpy(&value_len, key + PARAMETER_KEY_LEN, sizeof(value_len));
    bool ok;
    if (flag == 0) {
      ok = replace_network_physic_profile(key, value, buf.get(), MAX_FILE_SIZE) == 0;
      if (!ok) ORU_LOG(ORU_LOG_ERROR, "write para g_net_type to file %s failed", p_file);
      ok = ok && replace_profile_string("NRV_GLOBAL", key, value, buf.get(), MAX_FILE_SIZE) == 0;
    } else if (flag == 1) {
      ok = replace_profile_string("NRV_POOL", key, value, buf.get(), MAX_FILE_SIZE) == 0;
      if (ok && strcmp(proc_name, "VBS") != 0) {
        ok = check_and_set_global_value(key, static_cast<int>(strnlen(key, PARAMETER_KEY_LEN)), value,
                                        static_cast<int>(value_len)) == 0;
      }
    } else {
      ok = false;
    }
    if (!ok) {
      ORU_LOG(ORU_LOG_ERROR, "write para %s to file %s failed", key, p_file);
      return static_cast<int>(DA_ERR_WRITE_NORVANE_FILE);
    }
    return 0;
  });
  if (ret != 0) return ret;
  ret = write_string_to_file(p_file, buf.get());
  if (ret == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "Write file ok %d, %s, %s", ret, p_file, proc_name);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "Write file fail %d, %s, %s", ret, p_file, proc_name);
  }
  return ret;
}

// ---- Address lists ----

namespace {

// The 36-byte entries: "id:addr:port", or "id:addr@addr:port" where the reader takes an address list.
int write_mdc_v0_entries(const mdc_info *p_info, int num, const char *p_name, const char *p_mid, const char *p_file,
                         ADDR_TYPE addr_type, bool address_list) {
  if (p_info == nullptr || p_name == nullptr || p_mid == nullptr || p_file == nullptr || num < 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_mdc_info_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  return write_list(num, 48, 4096, "check mdc length error", p_mid, p_name, p_file, [&](int i) {
    const mdc_info &e = p_info[i];
    std::string addr = addr_type == ADDR_BE ? field(e.mdc_be_ip) : field(e.mdc_ip);
    return address_list ? fmt_entry("%d:%s@%s:%d", e.mdc_id, addr.c_str(), addr.c_str(), e.mdc_port)
                        : fmt_entry("%d:%s:%d", e.mdc_id, addr.c_str(), e.mdc_port);
  });
}

}  // namespace

int write_mdc_info_cfg_file(const mdc_info *p_info, int num, const char *p_name, const char *p_mid, const char *p_file,
                            ADDR_TYPE addr_type) {
  return write_mdc_v0_entries(p_info, num, p_name, p_mid, p_file, addr_type, false);
}

int write_mdc_info_cfg_file_for_ips(const mdc_info *p_info, int num, const char *p_name, const char *p_mid,
                                    const char *p_file, ADDR_TYPE addr_type) {
  return write_mdc_v0_entries(p_info, num, p_name, p_mid, p_file, addr_type, true);
}

int mdc_v1_write_mdc_info_cfg_file_no_azId(const tag_mdc_info_v1 *p_info, int num, const char *p_name,
                                           const char *p_mid, const char *p_file, ADDR_TYPE addr_type) {
  return write_mdc_entries(p_info, num, p_name, p_mid, p_file, addr_type, 4096);
}

int mdc_v51_write_mdc_info_cfg_file_no_azId(const tag_mdc_info_v51_from_v1 *p_info, int num, const char *p_name,
                                            const char *p_mid, const char *p_file, ADDR_TYPE addr_type) {
  return write_mdc_entries(p_info, num, p_name, p_mid, p_file, addr_type, 4096);
}

int mdc_v52_write_mdc_info_cfg_file_no_azId(const tag_mdc_info_v52_from_v1 *p_info, int num, const char *p_name,
                                            const char *p_mid, const char *p_file, ADDR_TYPE addr_type) {
  return write_mdc_entries(p_info, num, p_name, p_mid, p_file, addr_type, 24576);
}

namespace {

template <typename Entry>
int write_mdc_zone_entries(const Entry *p_info, int num, const char *p_name, const char *p_mid, const char *p_file,
                           ADDR_TYPE addr_type) {
  return write_list(num, 0, 24576, "check mdc length error", p_mid, p_name, p_file, [&](int i) {
    const Entry &e = p_info[i];
    std::string fe = field(e.mdc_ips), be = field(e.mdc_be_ips);
    const std::string &addr = addr_type == ADDR_BE ? be : fe;
    ORU_LOG(ORU_LOG_INFO, "write_mdc_info_cfg_file input para %s, %s, %s", addr.c_str(), fe.c_str(), be.c_str());
    return fmt_entry("0:%d:%s:%d", e.mdc_id, addr.c_str(), e.mdc_port);
  });
}

}  // namespace

int mdc_v52_write_mdc_info_cfg_file(const void *p_info, int num, const char *p_name, const char *p_mid,
                                    const char *p_file, ADDR_TYPE addr_type, uint8_t version) {
  if (p_info == nullptr || p_name == nullptr || p_mid == nullptr || p_file == nullptr || num < 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_mdc_info_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  if (is_multi_ip_struct_version(version)) {
    return write_mdc_zone_entries(static_cast<const tag_mdc_info_v52_from_v1 *>(p_info), num, p_name, p_mid, p_file,
                                  addr_type);
  }
  return write_mdc_zone_entries(static_cast<const tag_mdc_info_v51_from_v1 *>(p_info), num, p_name, p_mid, p_file,
                                addr_type);
}

int write_mdc_info_cfg_file_factory(const void *p_mdc_info, int mdc_info_len, const char *p_name, const char *p_mid,
                                    const char *p_file, uint8_t version, ADDR_TYPE addr_type) {
  int ret;
  if (mdc_info_len < 0) {
    ret = DA_ERR_PARA;
  } else if (is_multi_ip_struct_version(version)) {
    ret = mdc_v52_write_mdc_info_cfg_file_no_azId(static_cast<const tag_mdc_info_v52_from_v1 *>(p_mdc_info),
                                                  mdc_info_len / static_cast<int>(sizeof(tag_mdc_info_v52_from_v1)),
                                                  p_name, p_mid, p_file, addr_type);
  } else if (version != 0) {
    // Versioned bodies of the old and wide classes both carry 260-byte entries.
    ret = mdc_v51_write_mdc_info_cfg_file_no_azId(static_cast<const tag_mdc_info_v51_from_v1 *>(p_mdc_info),
                                                  mdc_info_len / static_cast<int>(sizeof(tag_mdc_info_v51_from_v1)),
                                                  p_name, p_mid, p_file, addr_type);
  } else {
    ret = write_mdc_info_cfg_file(static_cast<const mdc_info *>(p_mdc_info),
                                  mdc_info_len / static_cast<int>(sizeof(mdc_info)), p_name, p_mid, p_file, addr_type);
  }
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "write mdc info fail,file path=%s", p_file != nullptr ? p_file : "");
  return ret;
}

int write_zk_info_cfg_file(const zk_info *p_info, int num, const char *p_name, const char *p_mid) {
  if (p_info == nullptr || p_name == nullptr || p_mid == nullptr || num < 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_zk_info_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  std::string file = mdc_conf_path();
  return write_list(num, 48, 1024, "check zk length error", p_mid, p_name, file.c_str(), [&](int i) {
    return fmt_entry("%s:%d", field(p_info[i].zookeeper_ip).c_str(), p_info[i].client_port);
  });
}

int write_zk_info_cfg_file_v51(const zk_info_v51_t *p_info_v51, int num, const char *p_name, const char *p_mid) {
  if (p_info_v51 == nullptr || p_name == nullptr || p_mid == nullptr || num < 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_zk_info_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  std::string file = mdc_conf_path();
  return write_list(num, 96, 1024, "check zk length error", p_mid, p_name, file.c_str(), [&](int i) {
    return fmt_entry("%s:%d", field(p_info_v51[i].zookeeper_ip).c_str(), p_info_v51[i].client_port);
  });
}

int write_vbs_id_port_cfg_file(const vbs_id_port_info *p_info, int num, const char *p_name, const char *p_mid,
                               const char *p_file) {
  if (p_info == nullptr || p_name == nullptr || p_mid == nullptr || p_file == nullptr || num < 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_vbs_id_port_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  return write_list(num, 48, 1024, "check vbs length error", p_mid, p_name, p_file, [&](int i) {
    return fmt_entry("%d:%d", static_cast<int>(p_info[i].vbs_nid), p_info[i].vbs_port);
  });
}

int write_block_split_port_cfg_file(const block_split_port_info *p_info, int num, const char *p_mid,
                                    const char *p_file) {
  if (p_info == nullptr || p_mid == nullptr || p_file == nullptr || num < 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_block_split_port_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  ListValue split(1024, 48), data(1024, 48);
  for (int i = 0; i < num; ++i) {
    const block_split_port_info &e = p_info[i];
    const bool last = i == num - 1;
    if (!split.Add(fmt_entry("%d:%d", static_cast<int>(e.vbs_nid), e.block_split_port), last)) {
      ORU_LOG(ORU_LOG_ERROR, "check block_split_info length error");
      return DA_ERR_PARA;
    }
    if (!data.Add(fmt_entry("%d:%d", static_cast<int>(e.vbs_nid), e.block_split_data_port), last)) {
      ORU_LOG(ORU_LOG_ERROR, "check block_split_data_info length error");
      return DA_ERR_PARA;
    }
  }
  if (write_profile_string(p_mid, "block_split_vbs_url", split.text().c_str(), p_file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check block_split_vbs_url length error file:%s; mid:%s; value: %s.", p_file, p_mid,
            split.text().c_str());
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (write_profile_string(p_mid, "block_split_data_vbs_url", data.text().c_str(), p_file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check block_split_vbs_url length error file:%s; mid:%s; value:%s.", p_file, p_mid,
            data.text().c_str());
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

namespace {

// Appends the iSCSI entries to value; false when the buffer check refuses one.
bool add_iscsi_entries(ListValue &value, const void *p_iscsi_info, int num, uint8_t version) {
  const bool wide = is_new_ip_struct_version(version);
  for (int i = 0; i < num; ++i) {
    std::string entry;
    if (wide) {
      const auto &e = static_cast<const vbs_iscsi_url_info_v51 *>(p_iscsi_info)[i];
      entry = fmt_entry("%d:%s:%s", static_cast<int>(e.vbs_nid), field(e.iscsi_ip).c_str(), field(e.iscsi_port).c_str());
    } else {
      const auto &e = static_cast<const vbs_iscsi_url_info *>(p_iscsi_info)[i];
      entry = fmt_entry("%d:%s:%s", static_cast<int>(e.vbs_nid), field(e.iscsi_ip).c_str(), field(e.iscsi_port).c_str());
    }
    if (!value.Add(entry, i == num - 1)) {
      ORU_LOG(ORU_LOG_ERROR, "check vbs length error");
      return false;
    }
  }
  return true;
}

}  // namespace

int write_vbs_iscsi_cfg_file(const void *p_iscsi_info, int num, uint8_t version, const char *p_name, const char *p_mid,
                             const char *p_file) {
  if (p_iscsi_info == nullptr || p_name == nullptr || p_mid == nullptr || p_file == nullptr || num < 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_vbs_iscsi_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  ListValue value(1024, is_new_ip_struct_version(version) ? 96 : 48);
  if (!add_iscsi_entries(value, p_iscsi_info, num, version)) return DA_ERR_PARA;
  return store(p_mid, p_name, value.text(), p_file);
}

int write_expansion_vbs_iscsi_cfg_file(const void *p_iscsi_info, uint8_t version, int num, const char *p_name,
                                       const char *p_mid, const char *p_file) {
  if (p_iscsi_info == nullptr || p_name == nullptr || p_mid == nullptr || p_file == nullptr || num < 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_vbs_iscsi_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  char current[1024] = {0};
  (void)read_profile_string(p_mid, p_name, current, sizeof(current), "", p_file);
  ORU_LOG(ORU_LOG_INFO, "write_expansion_vbs_iscsi_cfg_file vbs is  %s", current);
  std::string head = current;
  if (!head.empty() && head.size() <= 1022) head += ",";
  // The appended entries share the buffer with the value already there.
  ListValue value(1024 - head.size(), is_new_ip_struct_version(version) ? 96 : 48);
  if (head.size() >= 1024 || !add_iscsi_entries(value, p_iscsi_info, num, version)) return DA_ERR_PARA;
  std::string text = head + value.text();
  ORU_LOG(ORU_LOG_INFO, "write_expansion_vbs_iscsi_cfg_file vbs2 is  %s.", text.c_str());
  return store(p_mid, p_name, text, p_file);
}

// ---- ZooKeeper entries ----

int write_zk_conf_to_norvane_cfg_file(const add_zk_req *p_zk) {
  if (p_zk == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_zk is NULL");
    return DA_ERR_PARA;
  }
  if (p_zk->zk_parameter == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_zk->zk_parameter is NULL");
    return DA_ERR_PARA;
  }
  std::string file = mdc_conf_path();
  int ret = walk_parameters(p_zk->zk_parameter, p_zk->zk_parameter_len, [&](const char *key, const char *value) {
    if (strcmp(key, "zk_start_port") == 0 || strcmp(key, "zk_end_port") == 0) {
      if (write_profile_string("NRV_MID_ZK", key, value, file.c_str()) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "write %s to file %s failed", key, file.c_str());
        return static_cast<int>(DA_ERR_WRITE_NORVANE_FILE);
      }
    } else {
      ORU_LOG(ORU_LOG_INFO, "ok, para=%s no need write to file %s", key, file.c_str());
    }
    return 0;
  });
  if (ret != 0) return ret;
  if (write_global_and_pool_conf_to_norvane_cfg_file_once(p_zk->global_parameter_len, p_zk->global_parameter,
                                                          file.c_str(), "ZK", 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write global para failed.");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return refresh_file_to_usb(file.c_str()) == 1 ? DA_ERR_WRITE_NORVANE_FILE : 0;
}

// ---- RSS keys ----

int agent_get_nictype_info(char *nictype, const char *osd_conf) {
  if (nictype == nullptr || osd_conf == nullptr) return 1;
  std::string path = OruShellQuote(osd_conf);
  if (path.empty()) return 1;
  std::string cmd = std::string(g_uvi_agent_dir) + "/script/armBindCpu/" + "query_nic_info.sh " + path;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 600);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent_get_nictype_info failed %s", rsp.value);
    return 1;
  }
  snprintf(nictype, 1024, "%s", rsp.value);
  ORU_LOG(ORU_LOG_INFO, "agent_get_nictype_info success ,nicinfo %s\n", nictype);
  return 0;
}

char *get_armbind_jsonconfig_data() {
  std::string path = std::string(g_uvi_agent_dir) + "/conf/ZTDeviceConfiguration.json";
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "open arm bind jsonconfigfile %s failed", path.c_str());
    return nullptr;
  }
  std::string text;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof(chunk), f)) > 0;) text.append(chunk, n);
  fclose(f);
  auto *out = static_cast<char *>(calloc(1, text.size() + 1));
  if (out != nullptr) memcpy(out, text.data(), text.size());
  return out;
}

int write_osd_cfg_file_rsskeyinfo(const char *osd_conf) {
  if (osd_conf == nullptr) return DA_ERR_PARA;
  char nicinfo[1024] = {0};
  int ret = agent_get_nictype_info(nicinfo, osd_conf);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fun:write_osd_cfg_file_rsskeyinfo agent_get_nictype_info failed ret=%d", ret);
    return 0;
  }
  char state[64] = {0}, driver[64] = {0};
  if (sscanf(nicinfo, "%63[^@]@%63s", state, driver) != 2) {
    ORU_LOG(ORU_LOG_ERROR, "fun:write_osd_cfg_file_rsskeyinfo sscanf nicinfo failed %s %s %s", nicinfo, state, driver);
    return 0;
  }
  if (strncmp(state, "enable", 6) != 0) {
    ORU_LOG(ORU_LOG_INFO, "fun:write_osd_cfg_file_rsskeyinfo port isolate disable ");
    return 0;
  }
  std::unique_ptr<char, decltype(&free)> text(get_armbind_jsonconfig_data(), &free);
  if (!text) {
    ORU_LOG(ORU_LOG_ERROR, "write_osd_cfg_file_rsskeyinfo get nictype_info failed");
    return 1;
  }
  std::vector<rss_device_step> steps;
  if (parse_rss_devices(text.get(), driver, &steps) != 0) return 1;
  for (const rss_device_step &step : steps) {
    if (step.code != 0) return step.code;
    const struct {
      const char *key;
      const std::string &value;
    } keys[] = {{"rss_hash_key", step.keys.rss_hash_key},
                {"hash_key_type", step.keys.hash_key_type},
                {"indir_table", step.keys.indir_table},
                {"que_num", step.keys.que_num}};
    for (const auto &k : keys) {
      if (write_profile_string("NRV_MID_RSM", k.key, k.value.c_str(), osd_conf) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "write_osd_cfg_file_rsskeyinfo %s failed ", k.key);
        return DA_ERR_WRITE_NORVANE_FILE;
      }
    }
  }
  return 0;
}
