// Command 0xf0c: add MDC.
#include "version/v1/mdc_add.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "config/agent_ip.h"
#include "config/oru_conf_file.h"
#include "config/oru_conf_mutex.h"
#include "config/oru_ini.h"
#include "deploy/mdc_start.h"
#include "file_config/oru_sudo_user.h"
#include "handlers/body_decode.h"
#include "handlers/cluster_sn_params.h"
#include "handlers/conf_writers.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kScriptTimeout = 600;
constexpr size_t kServerGroupBuf = 61440;
constexpr const char *kSection = "NRV_MID_MDC";

std::string mdc_conf_file() {
  char path[256] = {0};
  if (DumpMdcConfigFilePath(path, sizeof(path)) != 0) return std::string();
  return path;
}

using TextBuf = std::unique_ptr<char, decltype(&free)>;

TextBuf file_buffer() { return TextBuf(static_cast<char *>(calloc(1, MAX_FILE_SIZE)), &free); }

}  // namespace

int process_replace_mdc_info(char *buf, unsigned cap, const tag_mdc_local_info_v52 *node, uint8_t version) {
  if (buf == nullptr || node == nullptr) return DA_ERR_PARA;
  auto put = [&](const char *key, const char *value) {
    return replace_profile_string(kSection, key, value, buf, cap) == 0;
  };
  const std::string id = std::to_string(node->mdc_id);
  const std::string port = std::to_string(node->mdc_port);
  const std::string zk_port = std::to_string(node->mdc_port_zk);
  bool ok = put("mdc_id", id.c_str());
  if (!ok) ORU_LOG(ORU_LOG_ERROR, "write mdc id(%u) fail", static_cast<unsigned>(node->mdc_id));
  if (ok && is_multi_ip_struct_version(version) && !(ok = put("ctrl_ip", node->ctrl_ip))) {
    ORU_LOG(ORU_LOG_ERROR, "write ctrl ip(%s) into fail", node->ctrl_ip);
  }
  if (ok && !(ok = put("mdc_ip_2", node->mdc_ips))) ORU_LOG(ORU_LOG_ERROR, "write mdc ip2(%s) into fail", node->mdc_ips);
  if (ok && !(ok = put("mdc_be_ip_2", node->mdc_be_ips))) {
    ORU_LOG(ORU_LOG_ERROR, "write mdc be ip2(%s) into fail", node->mdc_be_ips);
  }
  if (ok && !(ok = put("mdc_port", port.c_str()))) {
    ORU_LOG(ORU_LOG_ERROR, "write mdc port(%u)  fail", static_cast<unsigned>(node->mdc_port));
  }
  if (ok && !(ok = put("mdc_zk_ips", node->mdc_ips_zk))) {
    ORU_LOG(ORU_LOG_ERROR, "write mdc zk ips(%s) into fail", node->mdc_ips_zk);
  }
  if (ok && !(ok = put("mdc_zk_port", zk_port.c_str()))) {
    ORU_LOG(ORU_LOG_ERROR, "write mdc zk port(%u)  fail", static_cast<unsigned>(node->mdc_port_zk));
  }
  return ok ? 0 : DA_ERR_WRITE_NORVANE_FILE;
}

int mdc_v52_write_node_info(const tag_mdc_local_info_v52 *node, uint8_t version) {
  if (node == nullptr) return DA_ERR_PARA;
  const std::string file = mdc_conf_file();
  TextBuf buf = file_buffer();
  if (!buf) {
    deploy_log_alloc_failure(errno, "malloc(MAX_FILE_SIZE) failed.");
    return -1;
  }
  ConfFileLock lock;
  int size = 0;
  if (load_ini_file(file.c_str(), buf.get(), &size) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Load File failed %s.", file.c_str());
    return -1;
  }
  int ret = process_replace_mdc_info(buf.get(), MAX_FILE_SIZE, node, version);
  // A node key that is not written back would leave the MDC on another node's identity.
  if (ret == 0 && write_string_to_file(file.c_str(), buf.get()) != 0) ret = DA_ERR_WRITE_NORVANE_FILE;
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write mdc id(%u) into cfg(%s) fail", static_cast<unsigned>(node->mdc_id), file.c_str());
  }
  return ret;
}

int analyze_and_write_mdc_node_info(norvane_agent_req_hdr *p_req, uint32_t *offset) {
  tag_mdc_local_info_v52 node;
  int ret = read_mdc_local_info(p_req, offset, &node);
  if (ret != 0) return ret;
  return mdc_v52_write_node_info(&node, p_req->version);
}

int analyze_and_write_mdc_info_cfg_file_v52(norvane_agent_req_hdr *p_req, uint32_t *offset) {
  uint8_t *entries = nullptr;
  uint32_t count = 0;
  int ret = locate_mdc_cluster_list(p_req, offset, &entries, &count);
  if (ret != 0) return ret;
  const std::string file = mdc_conf_file();
  // An empty list has no entries to point at: the empty line is refused by the file writer.
  static const tag_mdc_info_v52_from_v1 kNone{};
  const void *list = entries != nullptr ? static_cast<const void *>(entries) : &kNone;
  const int num = static_cast<int>(count);
  if (mdc_v52_write_mdc_info_cfg_file(list, num, "mdc_url_2", kSection, file.c_str(), ADDR_FE, p_req->version) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write mdc_url_2 to cfg(%s) fail", file.c_str());
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (mdc_v52_write_mdc_info_cfg_file(list, num, "mdc_be_url_2", kSection, file.c_str(), ADDR_BE, p_req->version) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write mdc_be_url_2 to cfg(%s) fail", file.c_str());
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

int wirte_param_profile(const comm_parameter *block, const char *file, uint32_t file_name_len, const char *section) {
  if (file_name_len == 0 || block == nullptr || file == nullptr || section == nullptr) return -1;
  TextBuf buf = file_buffer();
  if (!buf) {
    deploy_log_alloc_failure(errno, "malloc(MAX_FILE_SIZE) failed.");
    return -1;
  }
  ConfFileLock lock;
  int size = 0;
  int ret = load_ini_file(file, buf.get(), &size);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Load File failed %d, %s.", ret, file);
    return -1;
  }
  const char *base = block->parameter;
  for (uint32_t off = 0; off + PARAMETER_HEAD_LEN <= block->parameter_len;) {
    const char *key = base + off;
    uint16_t value_len;
    memcpy(&value_len, key + PARAMETER_KEY_LEN, sizeof(value_len));
    const char *value = key + PARAMETER_HEAD_LEN;
    if (replace_profile_string(section, key, value, buf.get(), MAX_FILE_SIZE) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write param fail (%s, key: %s,value: %s)", file, key,
              OruKeyIsSecret(key, PARAMETER_KEY_LEN) ? "*****" : value);
      return DA_ERR_WRITE_NORVANE_FILE;
    }
    off += PARAMETER_HEAD_LEN + value_len;
  }
  ret = write_string_to_file(file, buf.get());
  if (ret == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "Write file ok %d, %s, %s", ret, file, section);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "Write file fail %d, %s, %s", ret, file, section);
  }
  return ret;
}

int add_negotiation_id_to_zk() {
  char script[ORU_DIR_LEN] = {0};
  char cmd[ORU_DIR_LEN + 64] = {0};
  if (DumpOruScriptHandlerPath(script, sizeof(script)) != 0 ||
      get_shell_excute_script(cmd, sizeof(cmd), script, "%s %s", script, "add_negotiation_id_to_zk") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "shell cmd =%s, exec error, status is not 0.", cmd);
    return 1;
  }
  shell_rsp rsp{};
  shell_operate(cmd, &rsp, kScriptTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "This command: %s execute fail", cmd);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "exe add_negotiation_id_to_zk success");
  return 0;
}

int mdc_v51_set_server_group_info_to_zk(const tag_server_group_info_v51_from_v1 *entries, uint32_t count) {
  if (entries == nullptr && count != 0) return 1;
  std::string list;
  for (uint32_t i = 0; i < count; ++i) {
    const tag_server_group_info_v51_from_v1 &g = entries[i];
    char one[600];
    int n = snprintf(one, sizeof(one), "%d-%d-%.255s-%.255s%s", g.server_id, g.rack_id, g.mdc_ips, g.mdc_be_ips,
                     i + 1 < count ? "," : "");
    if (n < 0 || list.size() + static_cast<size_t>(n) >= kServerGroupBuf) {
      ORU_LOG(ORU_LOG_ERROR, "snprintf failed");
      return 1;
    }
    list += one;
  }
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  // The addresses come from the request: the list reaches the script as one argument.
  const std::string quoted = OruShellQuote(list);
  if (quoted.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "server group list refused");
    return 1;
  }
  const unsigned ctrl = count != 0 ? entries[0].is_ctrl_cluster : 0U;
  const std::string cmd = std::string(dir) + "norvane_agent_handle.sh set_server_group_to_zk " + quoted + " " +
                          std::to_string(ctrl);
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kScriptTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "This command: %s execute fail", cmd.c_str());
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "exe set_server_group_to_zk success");
  return 0;
}

int mdc_v51_write_mdc_cfg(norvane_agent_req_hdr *p_req) {
  if (p_req == nullptr || p_req->value == nullptr) return DA_ERR_PARA;
  uint32_t offset = 0;
  int ret = analyze_and_write_mdc_node_info(p_req, &offset);
  if (ret != 0) return ret;
  ret = analyze_and_write_mdc_info_cfg_file_v52(p_req, &offset);
  if (ret != 0) return ret;
  mdc_cfg_parts parts;
  ret = locate_mdc_cfg_parts(p_req, &offset, &parts);
  if (ret != 0) return ret;
  auto *global = reinterpret_cast<parameter *>(parts.global_param->parameter);
  ret = norvane_agent_check_esn4params(parts.global_param->parameter_len, global);
  if (ret != 0) return ret;
  if (norvane_agent_check_parameter(parts.global_param->parameter_len, global, 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "mdc global parameter error!");
    return DA_ERR_PARA;
  }

  const uint32_t zk_num = parts.zk.len / sizeof(mdc_zk_info_v51_t);
  if (zk_num > MDC_ZK_INFO_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "zk info len(%u) too long!", static_cast<unsigned>(parts.zk.len));
    return DA_ERR_PARA;
  }
  auto *zk_wire = reinterpret_cast<mdc_zk_info_v51_t *>(parts.zk.data);
  mdc_zk_info_string_ending_v51(zk_wire, zk_num);
  zk_info_v51_t zk[MDC_ZK_INFO_MAX] = {};
  for (uint32_t i = 0; i < zk_num; ++i) {
    zk[i].zk_id = zk_wire[i].zk_id;
    memcpy(zk[i].zookeeper_ip, zk_wire[i].zookeeper_ip, sizeof(zk[i].zookeeper_ip));
    zk[i].client_port = zk_wire[i].client_port;
    zk[i].port1 = zk_wire[i].port1;
    zk[i].port2 = zk_wire[i].port2;
  }
  if (write_zk_info_cfg_file_v51(zk, static_cast<int>(zk_num), "mdc_zk_address", kSection) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write zk info fail");
    return DA_ERR_WRITE_NORVANE_FILE;
  }

  const std::string file = mdc_conf_file();
  if (wirte_param_profile(parts.mdc_param, file.c_str(), static_cast<uint32_t>(file.size()), kSection) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write mdc para failed.");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (write_global_and_pool_conf_to_norvane_cfg_file_once(parts.global_param->parameter_len, global, file.c_str(), "MDC",
                                                          0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write global para failed.");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (refresh_file_to_usb(file.c_str()) == 1) {
    ORU_LOG(ORU_LOG_ERROR, "refresh_file_to_usb fail(%s)", file.c_str());
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (add_negotiation_id_to_zk() == 1) {
    ORU_LOG(ORU_LOG_ERROR, "exe add_negotiation_id_to_zk fail");
    return DA_ERR_INNER_ERROR;
  }

  const uint32_t groups = parts.server_group.len / sizeof(tag_server_group_info_v51_from_v1);
  if (groups > MDC_SERVER_GROUP_MAX) {
    ORU_LOG(ORU_LOG_ERROR, "server group info len(%u) too long!", static_cast<unsigned>(parts.server_group.len));
    return DA_ERR_PARA;
  }
  auto *group = reinterpret_cast<tag_server_group_info_v51_from_v1 *>(parts.server_group.data);
  server_group_info_string_ending_v51(group, parts.server_group.len);
  for (uint32_t i = 0; i < groups; ++i) {
    ORU_LOG(ORU_LOG_INFO, "server_id=%u, rack_id=%u, mdc_ip=%s,mdc_be_ip=%s", static_cast<unsigned>(group[i].server_id),
            static_cast<unsigned>(group[i].rack_id), group[i].mdc_ips, group[i].mdc_be_ips);
  }
  if (mdc_v51_set_server_group_info_to_zk(group, groups) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set_server_group_info_to_zk fail");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

int add_mdc_v1(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  p_rsp->length = 0;
  ORU_LOG(ORU_LOG_INFO, "add_mdc_v1 begin");
  if (p_req == nullptr || p_req->value == nullptr || p_req->length == 0) {
    ORU_LOG(ORU_LOG_ERROR, "add_mdc_v1 input value failed");
    p_rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  int ret = mdc_v51_write_mdc_cfg(p_req);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "mdc_v51_write_mdc_cfg ret code(%d)", ret);
  } else {
    ret = start_add_mdc_monitor();
    if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "add mdc fail");
  }
  p_rsp->status = ret;
  return ret;
}
