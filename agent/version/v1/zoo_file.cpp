#include "zoo_file.h"

#include <string.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "config/oru_conf_file.h"
#include "config/oru_conf_mutex.h"
#include "config/oru_ini.h"
#include "deploy/zoo_cfg.h"
#include "handlers/conf_writers.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {

constexpr unsigned kZooBufLen = 0x200000;
constexpr uint16_t kAllServers = 0xFFFF;
constexpr size_t kMdcZkAddressMax = 1023;

std::string p_dir() { return g_uvo_p_dir; }
std::string data_dir() { return p_dir() + "/agent/zk/data/"; }
std::string backup_dir() { return p_dir() + "/agent/zk/data/backup"; }

// One record of a block, its key and value cut at their fields' ends. The media block is not checked
// on arrival, so neither text is trusted to be terminated.
struct Record {
  std::string key;
  std::string value;
};

// Calls each(record) for every record lying wholly inside the block; stops at the first non-zero result.
template <typename Each>
int walk_block(const comm_parameter *block, Each each) {
  if (block == nullptr) return 0;
  const char *base = block->parameter;
  const uint32_t len = block->parameter_len;
  for (uint32_t off = 0; off + PARAMETER_HEAD_LEN <= len;) {
    const char *key = base + off;
    uint16_t value_len;
    memcpy(&value_len, key + PARAMETER_KEY_LEN, sizeof(value_len));
    if (value_len > len - off - PARAMETER_HEAD_LEN) {
      ORU_LOG(ORU_LOG_ERROR, "parameter record at %u overruns its block(%u).", off, len);
      return DA_ERR_PARA;
    }
    const char *value = key + PARAMETER_HEAD_LEN;
    Record r{std::string(key, strnlen(key, PARAMETER_KEY_LEN)), std::string(value, strnlen(value, value_len))};
    int ret = each(r);
    if (ret != 0) return ret;
    off += PARAMETER_HEAD_LEN + value_len;
  }
  return 0;
}

// The zoo-file text under construction.
class ZooBuf {
 public:
  ZooBuf() : buf_(new (std::nothrow) char[kZooBufLen]()) {}
  bool ok() const { return buf_ != nullptr; }
  char *text() { return buf_.get(); }
  // 0, or -1 when the editor refuses (empty value, a CR or LF in key or value, no room).
  int put(const char *key, const std::string &value) {
    return replace_profile_string_without_section(key, value.c_str(), buf_.get(), kZooBufLen) == 0 ? 0 : -1;
  }

 private:
  std::unique_ptr<char[]> buf_;
};

int write_buf(const char *path, ZooBuf &buf) {
  int ret;
  {
    ConfFileLock conf_lock;
    ret = write_string_file_operation_with_return(1, path, buf.text());
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "Write file fail %s:\n%s", path, zk_cfg_masked_text(buf.text()).c_str());
    return DA_ERR_WRITE_ZK_FILE;
  }
  ORU_LOG(ORU_LOG_INFO, "Write file ok %s:\n%s", path, zk_cfg_masked_text(buf.text()).c_str());
  return 0;
}

int put_mapped_block(ZooBuf &buf, const comm_parameter *block) {
  int ret = walk_block(block, [&](const Record &r) -> int {
    if (buf.put(GetZooCfgKey(r.key.c_str()), r.value) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write zk parameter(%s) to zk file failed.", r.key.c_str());
      return DA_ERR_WRITE_ZK_FILE;
    }
    return 0;
  });
  if (ret != 0) return ret;
  return buf.put("backupDir", backup_dir()) == 0 ? 0 : DA_ERR_WRITE_ZK_FILE;
}

// Rows 7 to 10 of the file: the ZooKeeper block and backupDir, g_cluster_sn of the global block,
// the media block and backupDir again.
int replace_write_zk_param(ZooBuf &buf, comm_parameter *const blocks[ZK_BLOCK_NUM]) {
  int ret = put_mapped_block(buf, blocks[ZK_PARAM_BLOCK]);
  if (ret != 0) return ret;
  bool cluster_sn = false;
  ret = walk_block(blocks[ZK_GLOBAL_BLOCK], [&](const Record &r) -> int {
    if (cluster_sn || r.key != "g_cluster_sn") return 0;
    cluster_sn = true;
    return buf.put("g_cluster_sn", r.value) == 0 ? 0 : DA_ERR_WRITE_ZK_FILE;
  });
  if (ret != 0) return ret;
  if (blocks[ZK_MEDIA_BLOCK] != nullptr) ret = put_mapped_block(buf, blocks[ZK_MEDIA_BLOCK]);
  return ret;
}

template <typename Entry>
int put_server_line(ZooBuf &buf, const Entry &e, const char *path) {
  if (command_parameter_check(e.zookeeper_ip) != 0 || command_parameter_check(e.zk_role) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "para error.");
    return DA_ERR_PARA;
  }
  std::string key = "server." + std::to_string(e.zk_id);
  std::string value = std::string(e.zookeeper_ip) + ":" + std::to_string(e.port1) + ":" + std::to_string(e.port2);
  if (strcmp(e.zk_role, "observer") == 0) value.append(":").append(e.zk_role);
  if (buf.put(key.c_str(), value) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write service(%s=%s) to zk file failed(%d).", key.c_str(), value.c_str(), -1);
    (void)path;
    return DA_ERR_WRITE_ZK_FILE;
  }
  return 0;
}

// What a file is built from: the three head rows, the role, the servers and the blocks.
struct ZooSource {
  const char *local_ip;
  const char *manage_ip;
  uint16_t port;
  const char *role;
  bool add;  // the add command skips a head row it cannot write; restore and modify fail
};

template <typename List>
int build_zoo_file(const ZooSource &src, const List *list, comm_parameter *const blocks[ZK_BLOCK_NUM],
                   uint16_t local_zk_id, const char *path) {
  ZooBuf buf;
  if (!buf.ok()) {
    ORU_LOG(ORU_LOG_ERROR, "malloc(MAX_FILE_SIZE) failed.");
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_zk_conf_file_mutex);
  struct {
    const char *key;
    std::string value;
    int code;
  } const head_rows[] = {
      {"clientPortAddress", src.local_ip, DA_ERR_WRITE_ZK_FILE},
      {"secureClientPortAddress", src.manage_ip, DA_ERR_WRITE_ZK_FILE},
      {"secureClientPort", std::to_string(src.port), DA_ERR_WRITE_NORVANE_FILE},
  };
  for (const auto &row : head_rows) {
    if (buf.put(row.key, row.value) != 0) {
      if (row.key == head_rows[0].key) {
        ORU_LOG(ORU_LOG_ERROR, "write local zk ip to file %s failed", path);
      } else if (row.key == head_rows[1].key) {
        ORU_LOG(ORU_LOG_ERROR, "write storage ip to file %s failed", path);
      } else {
        ORU_LOG(ORU_LOG_ERROR, "write trelm zk port to file %s failed", path);
      }
      if (!src.add) return row.code;
    }
  }
  if (buf.put("dataDir", data_dir()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write dataDir(%s) to file %s failed(%d).", data_dir().c_str(), path, -1);
    return DA_ERR_WRITE_ZK_FILE;
  }
  if (strcmp(src.role, "observer") == 0 && buf.put("peerType", src.role) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write peerType(%s) to file %s failed(%d).", src.role, path, -1);
    return DA_ERR_WRITE_ZK_FILE;
  }
  const uint32_t n = zk_entry_count(list->zk_info_len, sizeof(list->zk_info[0]));
  for (uint32_t i = 0; i < n; ++i) {
    const auto &e = list->zk_info[i];
    if (local_zk_id != kAllServers && e.zk_id != local_zk_id) {
      ORU_LOG(ORU_LOG_INFO, "skip write zk id(%u) to file.", (unsigned)e.zk_id);
      continue;
    }
    int ret = put_server_line(buf, e, path);
    if (ret != 0) return ret;
  }
  int ret = replace_write_zk_param(buf, blocks);
  if (ret != 0) return ret;
  return write_buf(path, buf);
}

template <typename Head>
ZooSource source_of(const Head *head, const char *manage_ip, bool add) {
  return ZooSource{head->local_zk_ip, manage_ip, head->zk_trelm_port, head->zk_role, add};
}

// zoo.cfg with every server, then zoo.single.cfg with the own one.
template <typename List>
int write_both(const ZooSource &src, uint16_t zk_id, const List *list, comm_parameter *const blocks[ZK_BLOCK_NUM]) {
  const std::string files[] = {zk_zoo_cfg_path(), zk_zoo_single_cfg_path()};
  const uint16_t ids[] = {kAllServers, zk_id};
  for (int i = 0; i < 2; ++i) {
    int ret = build_zoo_file(src, list, blocks, ids[i], files[i].c_str());
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "zk write add zk info to file(%s) failed(%d).", files[i].c_str(), ret);
      return ret;
    }
  }
  return 0;
}

template <typename List>
std::string mdc_zk_address(const List *list) {
  std::string out;
  if (list == nullptr) return out;
  const uint32_t n = zk_entry_count(list->zk_info_len, sizeof(list->zk_info[0]));
  for (uint32_t i = 0; i < n; ++i) {
    std::string one = std::string(list->zk_info[i].zookeeper_ip) + ":" + std::to_string(list->zk_info[i].client_port);
    if (i + 1 < n) one += ",";
    if (out.size() + one.size() > kMdcZkAddressMax) break;
    out += one;
  }
  return out;
}

}  // namespace

std::string zk_zoo_cfg_path() { return p_dir() + "/agent/zk/conf/zoo.cfg"; }
std::string zk_zoo_single_cfg_path() { return p_dir() + "/agent/zk/conf/zoo.single.cfg"; }
std::string zk_mdc_cfg_path() {
  char path[ORU_DIR_LEN * 2] = {0};
  if (DumpMdcConfigFilePath(path, sizeof(path)) != 0) return "";
  return path;
}

int generate_zk_cfg_file(const add_zk_req_v51 *head, const zk_infomation_v51 *list, comm_parameter *const blocks[ZK_BLOCK_NUM]) {
  if (head == nullptr || list == nullptr || blocks == nullptr) return DA_ERR_PARA;
  return write_both(source_of(head, head->local_zk_manage_ip, true), head->zk_id, list, blocks);
}

int generate_restore_zk_cfg_file(const restore_zk_req_v51 *head, const zk_infomation_v51 *list,
                                 comm_parameter *const blocks[ZK_BLOCK_NUM]) {
  if (head == nullptr || list == nullptr || blocks == nullptr) return DA_ERR_PARA;
  comm_parameter *const no_media[ZK_BLOCK_NUM] = {blocks[ZK_PARAM_BLOCK], blocks[ZK_GLOBAL_BLOCK], nullptr};
  return write_both(source_of(head, head->local_manage_ip, false), head->zk_id, list, no_media);
}

int write_restore_zk_v1_info_to_file(const restore_zk_req_v1 *head, const zk_infomation_v1 *list,
                                     comm_parameter *const blocks[ZK_BLOCK_NUM], const char *path) {
  if (head == nullptr || list == nullptr || blocks == nullptr || path == nullptr) return DA_ERR_PARA;
  comm_parameter *const no_media[ZK_BLOCK_NUM] = {blocks[ZK_PARAM_BLOCK], blocks[ZK_GLOBAL_BLOCK], nullptr};
  return build_zoo_file(source_of(head, head->local_zk_manage_ip, false), list, no_media, kAllServers, path);
}

int write_zk_info_to_file(const char * /*local_ip*/, const char *manage_ip, uint16_t port, const char *path) {
  if (manage_ip == nullptr || path == nullptr) return DA_ERR_PARA;
  ZooBuf buf;
  if (!buf.ok()) {
    ORU_LOG(ORU_LOG_ERROR, "malloc(MAX_FILE_SIZE) failed.");
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_zk_conf_file_mutex);
  int size = 0;
  int loaded = load_ini_file(path, buf.text(), &size);
  // Writing back a partly loaded text would drop the lines not read: only a missing file starts empty.
  if (loaded != 0 && loaded != 1) {
    ORU_LOG(ORU_LOG_ERROR, "Load File failed %s.", path);
    return DA_ERR_WRITE_ZK_FILE;
  }
  if (loaded == 1) memset(buf.text(), 0, kZooBufLen);
  if (buf.put("secureClientPortAddress", manage_ip) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write storage ip to file %s failed", path);
  }
  if (buf.put("secureClientPort", std::to_string(port)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write trelm zk port to file %s failed", path);
  }
  return write_buf(path, buf);
}

int refresh_zk_file_to_usb() {
  for (const std::string &file : {zk_zoo_cfg_path(), zk_zoo_single_cfg_path()}) {
    if (refresh_file_to_usb(file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "refresh %s to usb failed.", file.c_str());
      return DA_ERR_WRITE_ZK_FILE;
    }
  }
  return 0;
}

int zk_v1_write_paramter_to_mdc_cfg(const comm_parameter *zk_block) {
  const std::string file = zk_mdc_cfg_path();
  return walk_block(zk_block, [&](const Record &r) -> int {
    if (r.key != "zk_start_port" && r.key != "zk_end_port") {
      ORU_LOG(ORU_LOG_INFO, "skip zk parameter(%s) for mdc.", r.key.c_str());
      return 0;
    }
    if (write_profile_string("NRV_MID_ZK", r.key.c_str(), r.value.c_str(), file.c_str()) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write %s to file %s failed", r.key.c_str(), file.c_str());
      return DA_ERR_WRITE_NORVANE_FILE;
    }
    return 0;
  });
}

int zk_v1_write_global_paramter_to_mdc_cfg(const comm_parameter *global_block) {
  if (global_block == nullptr) return DA_ERR_PARA;
  const std::string file = zk_mdc_cfg_path();
  int ret = write_global_and_pool_conf_to_norvane_cfg_file_once(
      global_block->parameter_len, reinterpret_cast<const parameter *>(global_block->parameter), file.c_str(), "MDC", 0);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write zk info to mdc file failed, ret:%d", ret);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

int write_zk_paramter_to_mdc_cfg(const comm_parameter *zk_block, const comm_parameter *global_block) {
  int ret = zk_v1_write_paramter_to_mdc_cfg(zk_block);
  if (ret != 0) return ret;
  return zk_v1_write_global_paramter_to_mdc_cfg(global_block);
}

std::string build_mdc_zk_address(const zk_infomation_v51 *list) { return mdc_zk_address(list); }
std::string build_mdc_zk_address(const zk_infomation_v1 *list) { return mdc_zk_address(list); }

int write_mdc_zk_address(const std::string &address) {
  const std::string file = zk_mdc_cfg_path();
  if (write_profile_string("NRV_MID_MDC", "mdc_zk_address", address.c_str(), file.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write mdc_zk_address to file %s failed", file.c_str());
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}
