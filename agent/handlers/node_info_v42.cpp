// Node information v42 (identity, load, ports and addresses), the pool cache figures and the RAID card
// firmware, each asked of the node data scripts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "handlers/node_query.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {

constexpr int kNodeScriptTimeout = 600;
// Matches the scan in shell_operate_do_read, which takes at most 8191 characters plus the
// terminator.
constexpr size_t kShellOutput = 8192;

// Guards g_raid_firmware: shared for reading the cached text, exclusive for filling or clearing
// it.
std::shared_mutex g_raid_lock;
char g_raid_firmware[36];  // empty: not known yet

std::string NodeDataDir() {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return "";
  return std::string(dir) + "node_data/";
}

// Cuts text at every sep, keeping empty pieces, so that fields are taken by position.
std::vector<std::string_view> SplitFields(std::string_view text, char sep) {
  // The result has one piece more than there are separators: "a||b" gives "a", "" and "b", and an
  // empty text gives one empty piece. The pieces are views into text, which must outlive them.
  std::vector<std::string_view> out;
  size_t from = 0;
  for (size_t at = text.find(sep); at != std::string_view::npos; at = text.find(sep, from)) {
    out.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  out.push_back(text.substr(from));
  return out;
}

// Bounded copy: a text that does not fit leaves the field empty.
bool CopyField(char *dst, size_t size, std::string_view src, unsigned type) {
  // The comparison is >= because the terminator needs a byte: a 16-byte field holds 15 characters.
  // The type argument serves only the log line.
  if (src.size() >= size) {
    ORU_LOG(ORU_LOG_ERROR, "strncpy_s failed. type = %u.", type);
    dst[0] = '\0';
    return false;
  }
  memcpy(dst, src.data(), src.size());
  dst[src.size()] = '\0';
  return true;
}

float ReadFloat(std::string_view s) {
  // A view has no terminator of its own, so sscanf gets a copy. An empty or non-numeric field
  // reads as 0.
  std::string text(s);
  float v = 0;
  return sscanf(text.c_str(), "%f", &v) == 1 ? v : 0.0f;
}

// Up to NODE_INFO_IP_MAX addresses of one family from a ","-separated field.
template <size_t N>
nrv_u32 ReadAddresses(std::string_view field, char (*list)[N], unsigned type) {
  // Without this test an empty field would split into one empty piece and count as an address.
  if (field.empty()) return 0;
  nrv_u32 n = 0;
  for (std::string_view ip : SplitFields(field, ',')) {
    if (n == NODE_INFO_IP_MAX) {
      ORU_LOG(ORU_LOG_WARN, "ip num is %d ,max is %d", static_cast<int>(n), NODE_INFO_IP_MAX);
      break;
    }
    // The index advances only after a successful copy, so an overlong address is skipped and the
    // next one takes its slot.
    if (CopyField(list[n], N, ip, type)) ++n;
  }
  return n;
}

// Stores the script's answer for one item in info, or in ports for the port list. It returns false
// for an unknown item or a value that does not fit or parse, and the caller then only logs it.
bool ParseItem(const char *item, const char *value, nrv_agent_node_port_info *info, node_info_port *ports) {
  std::string_view v(value);
  if (strcmp(item, "sn") == 0) {
    // Takes the first line. Without a newline, find returns npos and the whole value is kept.
    return CopyField(info->serial_number, sizeof info->serial_number, v.substr(0, v.find('\n')), 0);
  }
  float *number = strcmp(item, "cpu") == 0 ? &info->cpu_rate
                  : strcmp(item, "mem") == 0 ? &info->mem
                  : strcmp(item, "used_mem") == 0 ? &info->mem_used
                                                  : nullptr;
  // The three load figures and the CPU rate share this read. A value that is no number leaves the
  // field as it was, which is 0 from the caller.
  if (number != nullptr) return sscanf(value, "%f", number) == 1;
  if (strcmp(item, "port") == 0) {
    query_agent_node_info_port(value, ports);
    return true;
  }
  if (strcmp(item, "version") == 0) {
    std::vector<std::string_view> parts = SplitFields(v, '|');
    // Expects agent version, OS version and host name, as in "1.0|Linux|node1". Further parts are
    // ignored, and the host name ends at the first newline.
    if (parts.size() < 3) return false;
    std::string_view host = parts[2].substr(0, parts[2].find('\n'));
    // The chain stops at the first text that does not fit, so the fields after it stay empty.
    return CopyField(info->agent_version, sizeof info->agent_version, parts[0], 1) &&
           CopyField(info->os_version, sizeof info->os_version, parts[1], 2) &&
           CopyField(info->hostname, sizeof info->hostname, host, 3);
  }
  if (strcmp(item, "fs") == 0) return CopyField(info->agent_fs_info, sizeof info->agent_fs_info, v, 4);
  return false;
}

// Appends len bytes at *at of the answer body.
void Put(uint8_t *body, size_t *at, const void *src, size_t len) {
  // There is no bound here: the caller must have allocated room for everything it appends.
  memcpy(body + *at, src, len);
  *at += len;
  ORU_LOG(ORU_LOG_DEBUG, "node info length %zu", *at);
}

}  // namespace

// A return of 0 says only that the output could be read. The script's own result is in
// rsp->status, so callers test both. On failure the status is not written.
int shell_operate_do_read(const char *command, shell_rsp_size_8k *rsp, int time_out) {
  if (command == nullptr || rsp == nullptr) return 1;
  char *out = run_command(command, time_out, kShellOutput);
  if (out == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid command[%s] to be executed", command);
    return 1;
  }
  char result[16] = {0};
  rsp->value[0] = '\0';
  // "result=0;value=abc;" yields "0" and "abc". The value runs to the next semicolon and may
  // contain newlines. A scan set must match at least one character, so an empty value gives ret 1
  // and counts as a failure.
  int ret = sscanf(out, "result=%15[^;];value=%8191[^;]", result, rsp->value);
  // The output can go before ret is tested, because both parts have been copied out. This way it
  // is freed on either path.
  free(out);
  if (ret != 2) {
    ORU_LOG(ORU_LOG_DEBUG, "sccanf_s error, ret:%d,status:%s, value:%s", ret, result, rsp->value);
    return 1;
  }
  rsp->status = atoi(result);
  ORU_LOG(ORU_LOG_DEBUG, "status:%d, value:%s", rsp->status, rsp->value);
  return 0;
}

// Reads one port per line with ten fields divided by '|'. The field at index 4 is skipped, 7 and 8
// are the comma-separated IPv4 and IPv6 lists, and 9 is the port type.
void query_agent_node_info_port(const char *value, node_info_port *ports) {
  if (value == nullptr || ports == nullptr) return;
  nrv_u32 n = 0;
  for (std::string_view line : SplitFields(value, '\n')) {
    // A trailing newline produces an empty last piece, which ends the list here instead of adding
    // a blank port. Lines behind a blank one are not read.
    if (line.empty()) break;
    if (n == NODE_INFO_PORT_MAX) {
      ORU_LOG(ORU_LOG_WARN, "data is too long, some data lost.  >=%d", NODE_INFO_PORT_MAX);
      break;
    }
    std::vector<std::string_view> f = SplitFields(line, '|');
    // Pads a short line with empty fields so that f[9] exists. A line with three fields gives a
    // port with empty texts and no addresses.
    f.resize(std::max<size_t>(f.size(), 10));
    port_info &p = ports->port[n];
    CopyField(p.net_name, sizeof p.net_name, f[0], 0);
    CopyField(p.businfo, sizeof p.businfo, f[1], 1);
    p.send_rate = ReadFloat(f[2]);
    p.recevie_rate = ReadFloat(f[3]);
    CopyField(p.firmware, sizeof p.firmware, f[5], 5);
    CopyField(p.mac_addr, sizeof p.mac_addr, f[6], 6);
    ports->port_ip_v4[n].ip_num = ReadAddresses(f[7], ports->port_ip_v4[n].ip_addr, 7);
    ports->port_ip_v6[n].ip_num = ReadAddresses(f[8], ports->port_ip_v6[n].ip_addr, 8);
    CopyField(ports->port_type[n], sizeof ports->port_type[n], f[9], 9);
    ++n;
  }
  // Written last, so it counts only filled entries. The answer is built from this count.
  ports->port_size = n;
  ORU_LOG(ORU_LOG_INFO, "ok, port num is %d", static_cast<int>(n));
}

// Answers from the cached text when there is one, otherwise asks the script once and keeps the
// result for later calls.
int oru_get_raid_card_firmware(char *buf, size_t buf_size) {
  if (buf == nullptr || buf_size == 0) {
    ORU_LOG(ORU_LOG_ERROR, "null buffer to save the version");
    return DA_ERR_PARA;
  }
  {
    std::shared_lock<std::shared_mutex> lock(g_raid_lock);
    if (g_raid_firmware[0] != '\0') {
      snprintf(buf, buf_size, "%s", g_raid_firmware);
      ORU_LOG(ORU_LOG_DEBUG, "dump raid card firmware success [%s]", buf);
      return 0;
    }
  }
  // The shared lock ended with the block above. A shared_mutex cannot be upgraded, so asking for
  // exclusive access while still holding it would deadlock. The lock is held while the script
  // runs, and readers wait that long.
  std::unique_lock<std::shared_mutex> lock(g_raid_lock);
  std::string cmd = NodeDataDir() + "node_info.sh raid_firmware";
  shell_rsp_size_8k rsp{};
  if (shell_operate_do_read(cmd.c_str(), &rsp, kNodeScriptTimeout) != 0 || rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get raid card firmware failed %d", rsp.status);
    // Leaving the cache empty makes the next call ask the script again, so a failure is not
    // remembered.
    g_raid_firmware[0] = '\0';
    return 1;
  }
  // A text of 36 characters or more is refused rather than cut; 35 and the terminator fit.
  if (strlen(rsp.value) >= sizeof g_raid_firmware) {
    ORU_LOG(ORU_LOG_ERROR, "string copy failed %d", 1);
    g_raid_firmware[0] = '\0';
    return 1;
  }
  memcpy(g_raid_firmware, rsp.value, strlen(rsp.value) + 1);
  snprintf(buf, buf_size, "%s", g_raid_firmware);
  ORU_LOG(ORU_LOG_INFO, "get raid card firmware success [%s]", buf);
  return 0;
}

// Forgets the cached text, so the next oru_get_raid_card_firmware call runs the script again.
void TEST_reset_raid_firmware() {
  std::unique_lock<std::shared_mutex> lock(g_raid_lock);
  g_raid_firmware[0] = '\0';
}

// The request is not used. The items are gathered on a best-effort basis, while a failed firmware
// query fails the whole answer.
int norvane_agent_query_agent_node_info_v42(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  // Zeroed, so an item that could not be read shows up as 0 or an empty text in the answer.
  nrv_agent_node_port_info info{};
  auto ports = std::unique_ptr<node_info_port>(new (std::nothrow) node_info_port{});
  if (!ports) {
    ORU_LOG(ORU_LOG_ERROR, "malloc port_info failed");
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 0;
  }
  const std::string dir = NodeDataDir();
  // Each word is both the argument of node_info.sh and the key that ParseItem compares, so a new
  // item needs an entry in both places.
  static const char *const kItems[] = {"sn", "cpu", "mem", "used_mem", "port", "version", "fs"};
  // One buffer serves all the items. It is cleared before each run because a failed read leaves
  // the status unwritten, and the log line would otherwise show the previous item's.
  auto rsp = std::make_unique<shell_rsp_size_8k>();
  for (size_t i = 0; i < std::size(kItems); ++i) {
    std::string cmd = "sudo " + dir + "node_info.sh " + kItems[i];
    *rsp = {};
    int ret = shell_operate_do_read(cmd.c_str(), rsp.get(), kNodeScriptTimeout);
    if (ret != 0 || rsp->status != 0) {
      ORU_LOG(ORU_LOG_ERROR, " get %s error, ret:%d,status:%d ", kItems[i], ret, rsp->status);
      continue;
    }
    size_t len = strnlen(rsp->value, sizeof rsp->value);
    // A value that fills the buffer may have been cut short by the scan, so it is dropped instead
    // of being parsed in part.
    if (len == 0 || len >= sizeof rsp->value - 1) {
      ORU_LOG(ORU_LOG_ERROR, "invalid value length %d, item %s", static_cast<int>(len), kItems[i]);
      continue;
    }
    if (!ParseItem(kItems[i], rsp->value, &info, ports.get())) {
      ORU_LOG(ORU_LOG_ERROR, "parse node info v42 failed, index %d, value %s", static_cast<int>(i), rsp->value);
    }
  }
  // Done before the answer body is allocated, so this early exit has nothing to free.
  int ret = oru_get_raid_card_firmware(info.raid_firmware, sizeof info.raid_firmware);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get raid card firmware version failed %d", ret);
    ORU_LOG(ORU_LOG_ERROR, "do query node info failed %d", ret);
    p_rsp->status = ret;
    return 0;
  }
  // Allocated once at the maximum size; the length reported at the end covers only the bytes
  // appended.
  auto *body = static_cast<uint8_t *>(calloc(1, NODE_INFO_V42_MAX_LEN));
  if (body == nullptr) {
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 0;
  }
  ORU_LOG(ORU_LOG_DEBUG, "port_size=%d, node_ort_info_t=%d, port_info_t=%d", static_cast<int>(ports->port_size),
          static_cast<int>(sizeof info), static_cast<int>(sizeof(port_info)));
  // The body is info, the port count, then for each port its record, the IPv4 count and addresses,
  // the IPv6 count and addresses, and the type. Ports vary in length, so a reader has to follow
  // the counts.
  size_t at = 0;
  Put(body, &at, &info, sizeof info);
  Put(body, &at, &ports->port_size, sizeof ports->port_size);
  for (nrv_u32 i = 0; i < ports->port_size; ++i) {
    const port_ipv4 &v4 = ports->port_ip_v4[i];
    const port_ipv6 &v6 = ports->port_ip_v6[i];
    Put(body, &at, &ports->port[i], sizeof(port_info));
    Put(body, &at, &v4.ip_num, sizeof v4.ip_num);
    // Copies only the addresses in use; with a count of 0 nothing is appended and the IPv6 count
    // follows directly.
    Put(body, &at, v4.ip_addr, sizeof v4.ip_addr[0] * v4.ip_num);
    Put(body, &at, &v6.ip_num, sizeof v6.ip_num);
    Put(body, &at, v6.ip_addr, sizeof v6.ip_addr[0] * v6.ip_num);
    Put(body, &at, ports->port_type[i], sizeof ports->port_type[i]);
  }
  p_rsp->value = body;
  p_rsp->length = static_cast<nrv_u32>(at);
  p_rsp->status = 0;
  return 0;
}

int norvane_agent_query_pool_cache_info_v42(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_rsp == nullptr) return DA_ERR_PARA;
  const nrv_u32 got = p_req != nullptr && p_req->value != nullptr ? p_req->length : 0;
  constexpr nrv_u32 kLen = BodyLayoutSize(kPoolCacheInfoBody, 0);
  // The length must match exactly, unlike the metadata backups, which accept longer bodies.
  if (got != kLen) {
    ORU_LOG(ORU_LOG_ERROR, "input lengh error lengh:%d != %d", static_cast<int>(got), static_cast<int>(kLen));
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  pool_cache_info_req_ipv6 req;
  memcpy(&req, p_req->value, sizeof req);
  // Must come before the log line and the quoting, since both read the address up to its NUL.
  if (memchr(req.mdc_ip, '\0', sizeof req.mdc_ip) == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "invalid string without terminator");
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  const int pool_id = req.pool_id;
  ORU_LOG(ORU_LOG_DEBUG, "poolid=%d,mdc_ip:%s,qos_flag:%c", pool_id, req.mdc_ip, req.qos_flag);
  // The address and the flag come from the request: each reaches the script as one argument.
  std::string mdc_ip = OruShellQuote(req.mdc_ip);
  // The flag is a single character without a terminator, so its length is given explicitly: 1, or
  // 0 when it is NUL.
  std::string qos = OruShellQuote(std::string_view(&req.qos_flag, req.qos_flag != '\0' ? 1 : 0));
  if (mdc_ip.empty() || qos.empty()) {
    ORU_LOG(ORU_LOG_ERROR, "invalid string without terminator");
    p_rsp->status = DA_ERR_PARA;
    return 0;
  }
  // The pool id is already a number, so it needs no quoting.
  std::string cmd = NodeDataDir() + "query_cache.sh " + std::to_string(pool_id) + " " + mdc_ip + " " + qos;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kNodeScriptTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "cmd_rsp.status  is not ok!");
    p_rsp->status = DA_FAIL;
    return 0;
  }
  // The scan stops at the first field that does not match, and the rest keep their zeros: "100|40"
  // sets the two capacities and leaves the utilization, hit rate and mode empty.
  pool_cache_info info{};
  (void)sscanf(rsp.value, "%f|%f|%f|%f|%35[^|]", &info.cache_capacity, &info.cache_used_capacity,
               &info.cache_utilization, &info.hit_rate, info.qos_mode);
  ORU_LOG(ORU_LOG_INFO, "cache_capacity=%f, cache_used_capacity=%f, cache_utilization=%f, hit_rate=%f, qos_mode=%s",
          info.cache_capacity, info.cache_used_capacity, info.cache_utilization, info.hit_rate, info.qos_mode);
  // The length and the success status are set only once this allocation has worked.
  p_rsp->value = static_cast<uint8_t *>(malloc(sizeof info));
  if (p_rsp->value == nullptr) {
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 0;
  }
  memcpy(p_rsp->value, &info, sizeof info);
  p_rsp->length = sizeof info;
  p_rsp->status = 0;
  return 0;
}
