/*
 * Builds the complete zoo.cfg of a ZooKeeper server in memory from a decoded add request, then
 * writes it in one go and copies it to the backup medium. Request parameters go in first, then the
 * node's own settings, then one line per server. Text that reaches the log passes through the
 * masking function first. The whole build runs under one mutex, so two requests cannot mix their
 * files.
 */
#include "zoo_cfg.h"

#include <string.h>

#include <memory>
#include <mutex>
#include <string>

#include "config/oru_conf_file.h"
#include "config/oru_conf_mutex.h"
#include "config/oru_ini.h"
#include "config/oru_conf_var.h"
#include "disk/disk_lists.h"
#include "disk/node_ip.h"
#include "handlers/param_walk.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr unsigned kZooCfgBufLen = 0x200000;

std::string p_dir() { return g_uvo_p_dir; }

}  // namespace

std::mutex g_zk_conf_file_mutex;

std::string zk_cfg_masked_text(const char *text) {
  std::string out;
  for (const char *line = text; *line != '\0';) {
    const char *end = strchr(line, '\n');
    size_t len = end == nullptr ? strlen(line) : static_cast<size_t>(end - line);
    // The search stops at the end of this line, so an equals sign on a later line is not taken for
    // this one's. A line without one is copied as it is.
    const char *eq = static_cast<const char *>(memchr(line, '=', len));
    if (eq != nullptr && oru_conf_key_is_secret(line, static_cast<int>(eq - line))) {
      out.append(line, static_cast<size_t>(eq - line) + 1).append("*****");
    } else {
      out.append(line, len);
    }
    out.push_back('\n');
    // Steps over the newline only if there was one; on an unterminated last line it lands on the
    // NUL, which ends the loop. The output still gets a newline there.
    line += len + (end == nullptr ? 0 : 1);
  }
  return out;
}

const char *GetZooCfgKey(const char *key) {
  static const struct {
    const char *from;
    const char *to;
  } kMap[] = {{"zk_tickTime", "tickTime"},   {"zk_initLimit", "initLimit"},   {"zk_syncLimit", "syncLimit"},
              {"zk_connLimit", "connLimit"}, {"zk_client_port", "clientPort"}, {"zk_snapCount", "snapCount"}};
  for (const auto &m : kMap) {
    if (strcmp(key, m.from) == 0) return m.to;
  }
  // This is the caller's own pointer, so it is valid only as long as the key passed in.
  return key;
}

int write_zk_cfg_file(const add_zk_req *p_zk) {
  if (p_zk == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "write_zk_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  if (p_zk->zk_parameter == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "p_zk is NULL");
    return DA_ERR_WRITE_ZK_FILE;
  }
  const std::string base = p_dir() + "/agent/zk";
  const std::string file = base + "/conf/zoo.cfg";
  // The trailing parentheses zero the buffer, so it starts as empty text and nothing of an
  // existing zoo.cfg is carried over.
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kZooCfgBufLen]());
  if (buf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc(MAX_FILE_SIZE) failed.");
    return -1;
  }
  auto put = [&](const char *key, const std::string &value) {
    return replace_profile_string_without_section(key, value.c_str(), buf.get(), kZooCfgBufLen);
  };
  std::lock_guard<std::mutex> lock(g_zk_conf_file_mutex);
  int ret = walk_parameters(p_zk->zk_parameter, p_zk->zk_parameter_len, [&](const char *key, const char *value) {
    if (command_parameter_check(value) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "param->value invalid.");
      return 1;
    }
    return put(GetZooCfgKey(key), value) != 0 ? 1 : 0;
  });
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write zk para to zoo.cfg file failed.");
    return DA_ERR_WRITE_ZK_FILE;
  }
  query_node_ip_rsp ips{};
  // The storage address is optional: without one the line is left out and the build goes on. With
  // several, the first is used.
  if (get_multi_storage_ip(&ips) != 0 || ips.ip_num == 0) {
    ORU_LOG(ORU_LOG_ERROR, "add zk get_storage_ip failed");
  } else if (put("clientPortAddress", ips.ip_info[0].ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write storage ip(%s) to file %s failed %d", ips.ip_info[0].ip, file.c_str(), -1);
  }
  (void)put("backupDir", base + "/data/backup");
  (void)put("maxBackupNumber", "2");
  if (put("dataDir", base + "/data/") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write zk para to zoo.cfg file failed.");
    return DA_ERR_WRITE_ZK_FILE;
  }
  // The length is in bytes, so the division gives the number of whole records. A missing list
  // yields no server lines.
  for (nrv_u16 i = 0; p_zk->zk_info != nullptr && i < p_zk->zk_info_len / sizeof(zk_info); ++i) {
    const zk_info &e = p_zk->zk_info[i];
    // The address field may fill its array without a NUL, hence the bounded length.
    std::string ip(e.zookeeper_ip, strnlen(e.zookeeper_ip, sizeof(e.zookeeper_ip)));
    std::string key = "server." + std::to_string(e.zk_id);
    // Id 2 with ports 2888 and 3888 gives the key server.2 and the address followed by :2888:3888.
    std::string value = ip + ":" + std::to_string(e.port1) + ":" + std::to_string(e.port2);
    if (command_parameter_check(ip.c_str()) != 0 || put(key.c_str(), value) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write service to file %s failed", file.c_str());
      return DA_ERR_WRITE_ZK_FILE;
    }
  }
  int written;
  {
    // This lock is taken inside the ZooKeeper file mutex and covers just the write; code needing
    // both should keep that order to avoid a deadlock.
    ConfFileLock conf_lock;
    written = write_string_file_operation_with_return(1, file.c_str(), buf.get());
  }
  if (written != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Write file fail %s:\n%s", file.c_str(), zk_cfg_masked_text(buf.get()).c_str());
    return DA_ERR_WRITE_ZK_FILE;
  }
  ORU_LOG(ORU_LOG_INFO, "Write file ok %s:\n%s", file.c_str(), zk_cfg_masked_text(buf.get()).c_str());
  // A failed copy fails the call even though zoo.cfg itself is already written.
  if (refresh_file_to_usb(file.c_str()) != 0) return DA_ERR_WRITE_ZK_FILE;
  return 0;
}

