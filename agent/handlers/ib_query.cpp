// The seven InfiniBand handlers: each runs its script and hands the value to its reader.
#include "handlers/ib_query.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "handlers/handler_util.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

// Both pointers start null. Only norvane_agent_query_node_ibport_info reads them here, and it
// refuses to run until both are set.
ib_query_hooks g_ib_query_hooks;

namespace {

constexpr int kIbTimeout = 240;
constexpr int kIbBackupTimeout = 50;
constexpr int kPortNameTimeout = 300;
// Each range is a script run of its own with its own timeout. A switch with 36 ports takes eight
// runs: seven of five ports and a last one for port 36.
constexpr int kSwPortRange = 5;

// "<script folder><script> <words>", or empty when the folder cannot be named.
std::string ScriptLine(const char *script, const std::string &words) {
  char dir[ORU_DIR_LEN] = {0};
  // The empty string is the one failure signal. IbLine passes it on, and the callers test for it
  // before running anything.
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return std::string();
  return std::string(dir) + script + " " + words;
}
std::string IbLine(const std::string &words) { return ScriptLine("ib_stat_check.sh", words); }

using handler_util::Clear;

// The GUID as one argument; empty stays the bare blank the script reads as "every switch".
bool GuidWords(const char *guid, std::string &out) {
  if (guid == nullptr || guid[0] == '\0') {
    out.clear();
    return true;
  }
  // The GUID can come straight from a request body, so it is quoted; a blank or quote in it would
  // otherwise split or end the argument. An empty result from quoting counts as failure, because
  // the script would read a bare blank as every switch.
  out = OruShellQuote(guid);
  return !out.empty();
}

}  // namespace

// When the command cannot be built this returns -1 without touching rsp, so a caller may read
// rsp->value only after a 0.
int exec_shell_4_sw_info(const char *guid, shell_rsp *rsp) {
  std::string arg;
  std::string cmd;
  if (!GuidWords(guid, arg) || (cmd = IbLine("qry_sw_num " + arg)).empty()) {
    ORU_LOG(ORU_LOG_ERROR, "format qry_sw_num command failed");
    return -1;
  }
  memset(rsp, 0, sizeof *rsp);
  shell_operate_ib_switch(cmd.data(), rsp, kIbTimeout);
  return rsp->status;
}

int exec_shell_for_port_stat(const char *guid, const char *range, shell_rsp *rsp) {
  std::string arg;
  std::string cmd;
  // The null test on range must stay ahead of the concatenation, since appending a null char
  // pointer to a std::string is undefined.
  if (!GuidWords(guid, arg) || range == nullptr ||
      (cmd = IbLine("qry_sw_port_stat " + arg + " " + range)).empty()) {
    ORU_LOG(ORU_LOG_ERROR, "format qry_sw_port_stat command failed");
    return -1;
  }
  memset(rsp, 0, sizeof *rsp);
  shell_operate(cmd.c_str(), rsp, kIbTimeout);
  return rsp->status;
}

int exec_shell_4_sw_restrans_rate(char *value, size_t size) {
  std::string cmd = IbLine("query_retrans_rate");
  if (cmd.empty()) return -1;
  nrv_s32 status = 0;
  shell_operate_ib_switch_with_size(cmd.data(), &status, value, size, kIbTimeout);
  return status;
}

// The caller must provide room for count records and keep count equal to last - first + 1. The
// reader is told only count, not the range.
int fatch_few_sw_port_stat(const char *guid, int first, int last, port_stat *records, int count) {
  char range[12] = {0};
  // Twelve bytes hold eleven characters and the terminator. "11-12" fits, while "100000-100005"
  // needs thirteen characters and is refused with 1 rather than asked as a shortened range.
  if (snprintf(range, sizeof range, "%d-%d", first, last) >= static_cast<int>(sizeof range)) return 1;
  shell_rsp sh;
  int ret = exec_shell_for_port_stat(guid, range, &sh);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "iget_sw_port_range_stat fail, range %s, status %d", range, ret);
    return 1;
  }
  // The length given is that of the whole value buffer, not of the text in it.
  if (parse_sw_port_stat(sh.value, sizeof sh.value, records, count) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parse_sw_port_stat fail, range %s", range);
    return 1;
  }
  return 0;
}

namespace {

// fatch_sw_port_stat: the whole answer of a switch with port_num ports, read in ranges of five.
int FetchSwPortStat(const char *guid, int port_num, norvane_agent_rsp_hdr *rsp) {
  // The answer is one block, a head followed directly by port_num records. Twelve ports need 21 +
  // 12 * 73 = 897 bytes, and a switch with no ports is answered by the head alone.
  size_t len = sizeof(ib_port_stat) + static_cast<size_t>(port_num) * sizeof(port_stat);
  auto *body = static_cast<uint8_t *>(calloc(1, len));
  if (body == nullptr) {
    rsp->status = DA_FAIL;
    return 1;
  }
  ib_port_stat head{};
  // At most 18 characters are stored, which leaves the last byte of the 19-byte field for the
  // terminator.
  snprintf(head.node_guid, sizeof head.node_guid, "%.18s", guid);
  head.num = static_cast<uint16_t>(port_num);
  memcpy(body, &head, sizeof head);
  // The ranges are parsed straight into the answer, so each call gets a pointer to its first
  // record and must not write beyond its count.
  auto *records = reinterpret_cast<port_stat *>(body + sizeof head);
  int full = port_num / kSwPortRange;
  int rest = port_num % kSwPortRange;
  bool ok = true;
  // For 12 ports, full is 2 and rest is 2: this loop reads 1-5 into records 0 to 4 and 6-10 into
  // records 5 to 9. The first failure ends it.
  for (int i = 0; ok && i < full; ++i) {
    ok = fatch_few_sw_port_stat(guid, kSwPortRange * i + 1, kSwPortRange * i + kSwPortRange, records + kSwPortRange * i,
                                kSwPortRange) == 0;
  }
  // The remainder starts at port_num - rest + 1. With 12 ports that is 11-12, stored from record
  // 10 on.
  if (ok && rest != 0) {
    ok = fatch_few_sw_port_stat(guid, port_num - rest + 1, port_num, records + (port_num - rest), rest) == 0;
  }
  // One failed range discards the whole answer, so a caller does not receive zeroed records that
  // look like idle ports.
  if (!ok) {
    ORU_LOG(ORU_LOG_ERROR, "get_sw_port_stat fail");
    free(body);
    rsp->status = DA_FAIL;
    return 1;
  }
  // From here the body belongs to rsp and is no longer freed by this function.
  rsp->status = 0;
  rsp->length = static_cast<uint32_t>(len);
  rsp->value = body;
  return 0;
}

}  // namespace

// Takes two steps: the switch list, asked for this one GUID, gives the port count, and
// FetchSwPortStat then reads the counters range by range. A short request is refused before any
// script runs.
int norvane_agent_ib_query_sw_port(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  if (req == nullptr || req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para error, p_req is null pointer");
    rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  constexpr uint32_t kGuidLen = BodyLayoutSize(kSwitchPortBody, 0);
  if (req->length < kGuidLen) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length: %u/%u", req->length, kGuidLen);
    rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  // The extra zero byte terminates the GUID even when the request fills all its characters.
  char guid[kGuidLen + 1] = {0};
  memcpy(guid, req->value, kGuidLen);
  shell_rsp sh;
  int ret = exec_shell_4_sw_info(guid, &sh);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get switch info failed: %d", ret);
    rsp->status = DA_FAIL;
    return DA_FAIL;
  }
  sw_info *info = nullptr;
  ret = parse_sw_info(sh.value, sizeof sh.value, &info);
  int num = info == nullptr ? 0 : info->num;
  // Exactly one switch must match. A list of none or of several parses with 0 but gives no single
  // port count, so it is refused too; free accepts the null left by a failed parse.
  if (ret != 0 || num != 1) {
    ORU_LOG(ORU_LOG_ERROR, "parse switch info failed: %d, switch num: %d", ret, num);
    free(info);
    rsp->status = DA_FAIL;
    return DA_FAIL;
  }
  sw_info_t sw;
  // The switch record follows the packed list head directly, so it is copied out by bytes. The
  // copy also lets the list be freed before the port queries start.
  memcpy(&sw, reinterpret_cast<uint8_t *>(info) + sizeof(sw_info), sizeof sw);
  free(info);
  if (FetchSwPortStat(guid, sw.port_num, rsp) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fatch switch port status failed: %d", rsp->status);
    return DA_FAIL;
  }
  return 0;
}

// Unlike the switch-port query, this one passes the script's own status on to the requester;
// DA_FAIL is left for text that does not parse.
int norvane_agent_query_sw_info(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  shell_rsp sh;
  int ret = exec_shell_4_sw_info("", &sh);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_sw_info fail.");
    rsp->status = ret;
    return ret;
  }
  sw_info *info = nullptr;
  if (parse_sw_info(sh.value, sizeof sh.value, &info) != 0) {
    rsp->status = DA_FAIL;
    return DA_FAIL;
  }
  // The parsed list is already in answer layout, so it is handed over without a copy and rsp takes
  // ownership. A fabric without switches is a valid answer of just the count.
  rsp->length = static_cast<uint32_t>(sizeof(sw_info) + info->num * sizeof(sw_info_t));
  rsp->value = reinterpret_cast<uint8_t *>(info);
  return 0;
}

int norvane_agent_ib_query_sw_retrans_rate(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  // make_unique zeroes the array, so the reader sees an empty text behind whatever the script run
  // wrote.
  auto value = std::make_unique<char[]>(8192);
  int ret = exec_shell_4_sw_restrans_rate(value.get(), 8192);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_sw_info fail.");
    rsp->status = ret;
    return ret;
  }
  uint8_t *body = nullptr;
  uint32_t len = 0;
  if (parse_sw_retrans_rate(value.get(), 8192, &body, &len) != 0) {
    rsp->status = DA_FAIL;
    return DA_FAIL;
  }
  rsp->length = len;
  rsp->value = body;
  return 0;
}

int BackUpIbLog() {
  std::string cmd = IbLine("ib_log_backup");
  if (cmd.empty()) return -1;
  shell_rsp sh;
  memset(&sh, 0, sizeof sh);
  shell_operate(cmd.c_str(), &sh, kIbBackupTimeout);
  if (sh.status != 0) ORU_LOG(ORU_LOG_ERROR, "ib_log_backup failed");
  return 0;
}

int norvane_agent_query_ibnet_status(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle norvane_agent_query_ibnet_status request");
  std::string cmd = IbLine("query_ibnet_status");
  auto value = std::make_unique<char[]>(4096);
  // Starting at -1 makes a command that could not be built take the same failure path as a failing
  // script.
  nrv_s32 status = -1;
  if (!cmd.empty()) shell_operate_with_size(cmd.c_str(), &status, value.get(), 4096, kIbTimeout);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_ibnet_status failed");
    rsp->status = status;
    return status;
  }
  // The pack readers take no length and stop at the terminator, so the last byte of the buffer is
  // forced to be one.
  value[4095] = '\0';
  // The result is kept before the log backup runs, so a failed backup cannot change it. The backup
  // follows every successful script run, even one whose text was rejected, and can delay the reply
  // by its own timeout.
  int ret = pack_ibnet_errors(value.get(), rsp);
  (void)BackUpIbLog();
  return ret;
}

int norvane_agent_query_node_ibport_info(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  ORU_LOG(ORU_LOG_INFO, "[IB_QUERY] norvane norvane_agent_query_node_ibport_info request");
  // Both hooks are checked up front, so nothing is refreshed and no script runs when half of the
  // pair is set.
  if (g_ib_query_hooks.load_ib_dev_info == nullptr || g_ib_query_hooks.find_ib_dev == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "[IB_QUERY] no device list registered");
    rsp->status = DA_ERR_INNER_ERROR;
    return DA_ERR_INNER_ERROR;
  }
  int changed = 0;
  // The refresh comes before the lookups in pack_node_ibport_info, which read LIDs from that list.
  // If it fails, the query goes on with the list as it stands.
  if (g_ib_query_hooks.load_ib_dev_info(&changed) != 0) ORU_LOG(ORU_LOG_WARN, "[IB_QUERY] load ib dev info failed");
  std::string cmd = ScriptLine("network_command.sh", "get_storage_port_name");
  shell_rsp sh;
  // Zeroed because the failure log below prints value even when no script was run.
  memset(&sh, 0, sizeof sh);
  if (cmd.empty()) {
    sh.status = DA_ERR_RUN_SHELL;
  } else {
    shell_operate(cmd.c_str(), &sh, kPortNameTimeout);
  }
  if (sh.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "[IB_QUERY] norvane_agent_query_ibport_info failed, cmd_rsp status %d, value:%s", sh.status,
            sh.value);
    rsp->status = sh.status;
    return sh.status;
  }
  sh.value[sizeof sh.value - 1] = '\0';
  return pack_node_ibport_info(sh.value, g_ib_query_hooks.find_ib_dev, rsp);
}

int norvane_agent_query_ibport_status(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle norvane_agent_query_ibport_status request");
  std::string cmd = IbLine("query_ibport_status");
  shell_rsp sh;
  memset(&sh, 0, sizeof sh);
  if (cmd.empty()) {
    sh.status = DA_ERR_RUN_SHELL;
  } else {
    shell_operate(cmd.c_str(), &sh, kIbTimeout);
  }
  if (sh.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_ibport_status failed");
    rsp->status = sh.status;
    return sh.status;
  }
  sh.value[sizeof sh.value - 1] = '\0';
  return pack_ibport_status(sh.value, rsp);
}

int norvane_agent_query_all_ibport_status(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *rsp) {
  Clear(rsp);
  ORU_LOG(ORU_LOG_INFO, "norvane agent start handle norvane_agent_query_all_ibport_status request");
  std::string cmd = IbLine("query_all_ibport_status");
  auto value = std::make_unique<char[]>(8192);
  nrv_s32 status = -1;
  if (!cmd.empty()) shell_operate_with_size(cmd.c_str(), &status, value.get(), 8192, kIbTimeout);
  if (status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_query_ibport_status failed");
    rsp->status = status;
    return status;
  }
  // As in the fabric error query, the reader relies on this terminator to stay inside the buffer.
  value[8191] = '\0';
  return pack_all_ibport_status(value.get(), rsp);
}
