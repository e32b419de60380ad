// Host network operations through network_command.sh. Request texts are checked for injection
// characters and each reaches the script as exactly one argument.
#include "net_module/net_host_op.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/agent_ip.h"
#include "handlers/net_req_decode.h"
#include "utility/request_layouts.h"
#include "net_module/agent_bond.h"
#include "net_module/net_answer.h"
#include "net_module/net_script_cmd.h"
#include "secretmask/secret_mask.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

namespace {

// The time limit passed to each script run in this file, queries and changes alike.
constexpr int kTimeout = 600;
// The size of the script's text output as this file uses it: the bound when reading rsp.value, the
// length of the VLAN reply body and the budget for the RoCE parameter list. It must not exceed the
// size of shell_rsp's value, because oru_modify_vlan_ip copies this many bytes out of it.
constexpr size_t kValueLen = 1024;

// Has the same shape as norvane_agent_errcode_tbl but serves a separate table with a different
// rule for unmatched codes, so the two lookups cannot stand in for each other.
struct norvane_agent_net_errcode_tbl {
  unsigned net_shell_errcode;
  unsigned net_agent_errcode;
};

// clang-format off
constexpr norvane_agent_net_errcode_tbl shell_agent_net_errcode_tbl[] = {
    {36, DA_ERR_NET_DEVICE_NOT_EXIST},
    {37, DA_ERR_NOT_SUPPORTED_OS_TYPE},
    {38, DA_ERR_NOT_FIND_PORT_BY_PCI_BUS},
    {39, DA_ERR_NOT_FIND_PORT_BY_MAC},
    {40, DA_ERR_NET_IP_CONFLICT},
    {55, DA_ERR_NET_DEVICE_HAVED_EXISTED},
    {56, DA_ERR_BOND_STRATEGY_CAN_NOT_MODIFIED},
    {57, DA_ERR_ROCE_MISMATCH_TYPE_NETWORK_INTERFACE},
    {58, DA_ERR_ROCE_DIFF_SPD},
    {59, DA_ERR_ROCE_VLAN_NOT_EXIST},
    {60, DA_ERR_BOND_CONFIGURED_IP},
    {61, DA_ERR_ADD_VLAN_FAIL},
    {62, DA_ERR_INVALID_ADDR},
    {63, DA_ERR_UNSUPPORT_ROCE_CHIP},
    {64, DA_ERR_VLAN_EXIST_ON_INTERFACE},
    {65, DA_ERR_NETWORK_NO_HAVE_BOND},
    {104, DA_ERR_NETWORK_PORT_EXIST_IP},
};
// clang-format on

// One network_command.sh line.
class NetCmd : public NetScriptCmd {
 public:
  // Fixes the script name, so an operation adds just its words and arguments. The pattern is the
  // same throughout: add everything, ask refused(), and run only if nothing was refused.
  NetCmd() : NetScriptCmd("network_command.sh") {}
};

// Reads through p_req without a null test; oru_net_op has ruled out a null request before an
// operation is called.
bool NoBody(const norvane_agent_req_hdr *p_req) { return p_req->value == nullptr || p_req->length == 0; }

// The common ending for operations whose reply is a status alone; the script's text output is
// dropped. The caller must have checked refused() already, as no check is made here.
int MappedRun(const NetCmd &cmd, norvane_agent_rsp_hdr *p_rsp) {
  shell_rsp rsp{};
  int r = cmd.Run(&rsp, kTimeout);
  // Zero has to be split off first: the table has no row for it, so get_agent_error_code(0) would
  // turn a success into DA_ERR_NET_OP.
  return NetAnswer(p_rsp, r == 0 ? 0 : get_agent_error_code(r));
}

}  // namespace

// Takes failures only, so callers test for 0 themselves. For example, 40 gives
// DA_ERR_NET_IP_CONFLICT, while 41 has no row and gives DA_ERR_NET_OP.
int get_agent_error_code(int script_err_code) {
  for (const auto &row : shell_agent_net_errcode_tbl) {
    if (row.net_shell_errcode == static_cast<unsigned>(script_err_code)) return static_cast<int>(row.net_agent_errcode);
  }
  return DA_ERR_NET_OP;
}

// Runs the script once per port and stops at the first refusal or failure, whose status becomes
// the answer. An empty port list runs nothing and answers 0.
int oru_set_net_port_mapping(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent set net info start");
  if (NoBody(p_req)) return NetAnswer(p_rsp, DA_ERR_PARA);
  set_net_info_req *info = analyze_set_net_info_req(p_req);
  if (info == nullptr) return NetAnswer(p_rsp, DA_ERR_ANALYZE_REQ_HDR);
  int status = 0;
  // Ports already recorded stay recorded when a later one fails.
  for (const net_port_list &port : info->port_list) {
    // Built anew for each port, so neither the arguments nor a refusal carries over to the next
    // one.
    NetCmd cmd;
    // The script receives its values by position, so this order is part of the contract with it.
    // The NIC id and type come from the request as a whole and repeat for each port.
    cmd.Word("net_info_record").Arg(port.uplink_port).Arg(port.mac).Num(info->nic_id).Arg(info->nic_type);
    cmd.Num(port.speed).Arg(port.pcibus);
    if (cmd.refused()) {
      ORU_LOG(ORU_LOG_ERROR, "set net info parameter error,may leads to cmd intrusion");
      status = DA_ERR_PARA;
      break;
    }
    shell_rsp rsp{};
    if (int r = cmd.Run(&rsp, kTimeout); r != 0) {
      status = get_agent_error_code(r);
      break;
    }
  }
  // The loop leaves by break rather than return so that the decoded request is released on failure
  // as well.
  free_set_net_info(info);
  return NetAnswer(p_rsp, status);
}

// Accepts a body only within a length window, then asks the script to delete the named bond. A
// body shorter than the layout would leave the name field incomplete, so the length is checked
// before anything is read.
int oru_delete_net_cfg(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent delete net cfg start");
  constexpr uint32_t kMin = BodyLayoutSize(kDeleteNetCfgBody, 0), kMax = 511;
  if (NoBody(p_req) || p_req->length < kMin || p_req->length > kMax) {
    ORU_LOG(ORU_LOG_ERROR, "check request msg length failed, msg_length=%d, need length:%d",
            static_cast<int>(p_req->length), static_cast<int>(kMin));
    return NetAnswer(p_rsp, DA_ERR_PARA);
  }
  char bond_name[256];
  // Ties the buffer to the request layout: if the field's size changes, the build stops here
  // instead of the read covering the wrong bytes.
  static_assert(sizeof(bond_name) == BodyFieldSize(kDeleteNetCfgFields[0], 0));
  analyze_string(p_req, bond_name, 0, sizeof(bond_name));
  NetCmd cmd;
  cmd.Word("net_op").Word("net_dev_del").Word("bond").Arg(bond_name);
  if (cmd.refused()) {
    ORU_LOG(ORU_LOG_ERROR, "delete net cfg bond_name %s parameter error,may leads to cmd intrusion", bond_name);
    return NetAnswer(p_rsp, DA_ERR_PARA);
  }
  ORU_LOG(ORU_LOG_INFO, "norvane agent delete bond config %s ", bond_name);
  return MappedRun(cmd, p_rsp);
}

// Turns the script's '@'-terminated items into a 16-bit count followed by fixed-width text fields.
// With a width of 16, the output "a@bb@" gives count 2 and a length of 2 + 2 * 16 = 34, with "a"
// at offset 2 and "bb" at offset 18. Output without '@' gives a two-byte body holding 0.
int oru_query_net_ip(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent query net ip start");
  NetCmd cmd;
  cmd.Word("net_ip_query");
  shell_rsp rsp{};
  if (int r = cmd.Run(&rsp, kTimeout); r != 0) return NetAnswer(p_rsp, get_agent_error_code(r));
  // Bounds the view by the buffer size, so the scan below does not depend on a terminator being
  // present.
  std::string_view value(rsp.value, strnlen(rsp.value, kValueLen));
  size_t count = 0;
  // Items are counted by their closing '@'; text after the last one belongs to no item and is left
  // out.
  for (char c : value) count += c == '@' ? 1 : 0;
  ORU_LOG(ORU_LOG_INFO, "get node ip info:ip_num=%d, ip_info=%s", static_cast<int>(count), rsp.value);
  // The requester's version decides the field width, so both sides must agree on it to find the
  // second and later fields.
  const size_t width = is_new_ip_struct_version(p_req->version) ? 64 : 16;
  size_t len = 2 + count * width;
  // Zeroed memory supplies the padding behind shorter items, and the empty fields left when the
  // copy loop stops early.
  auto *body = static_cast<uint8_t *>(calloc(1, len));
  if (body == nullptr) {
    p_rsp->length = 0;
    return NetAnswer(p_rsp, DA_ERR_MALLOC_FAIL);
  }
  // The view holds at most 1024 characters, so the count fits in 16 bits. It is written in host
  // byte order.
  uint16_t n = static_cast<uint16_t>(count);
  memcpy(body, &n, sizeof(n));
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    // This search succeeds on each pass, because the loop runs exactly as many times as there are
    // '@' characters.
    size_t at = value.find('@', start);
    std::string_view item = value.substr(start, at - start);
    // An item exactly as long as the field is still copied and fills it without a terminating
    // zero, so a reader must bound each field by its width.
    if (item.size() > width) break;  // this field and every later one stay zero
    memcpy(body + 2 + i * width, item.data(), item.size());
    start = at + 1;
  }
  // The heap block is handed over with the response and must not be freed here.
  p_rsp->value = body;
  p_rsp->length = static_cast<uint32_t>(len);
  return NetAnswer(p_rsp, 0);
}

// Asks the script for the state of an earlier operation, identified by type and name, and answers
// with the status alone. A body longer than the layout is accepted and the excess ignored.
int oru_query_net_op_result(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent query net op result start");
  if (NoBody(p_req)) return NetAnswer(p_rsp, DA_ERR_PARA);
  constexpr uint32_t kNeed = BodyLayoutSize(kQueryNetOpBody, 0);
  if (p_req->length < kNeed) {
    ORU_LOG(ORU_LOG_ERROR, "analyze msg length failed, p_req->length=%d, need length:%d", static_cast<int>(p_req->length),
            static_cast<int>(kNeed));
    return NetAnswer(p_rsp, DA_ERR_ANALYZE_REQ_HDR);
  }
  char query_type[32];
  char name[256];
  // Both buffers must match their layout fields, since their sizes are also the lengths given to
  // analyze_string.
  static_assert(sizeof(query_type) == BodyFieldSize(kQueryNetOpFields[0], 0) &&
                sizeof(name) == BodyFieldSize(kQueryNetOpFields[1], 0));
  analyze_string(p_req, query_type, 0, sizeof(query_type));
  // The offset is computed from the layout, so it follows any change to the field before it.
  analyze_string(p_req, name, BodyFieldOffset(kQueryNetOpBody, 1, 0), sizeof(name));
  NetCmd cmd;
  cmd.Word("net_op").Word("net_op_query").Arg(query_type).Arg(name);
  if (cmd.refused()) {
    ORU_LOG(ORU_LOG_ERROR, "parameter is invalid");
    return NetAnswer(p_rsp, DA_ERR_PARA);
  }
  ORU_LOG(ORU_LOG_INFO, "query_type=%s, name=%s", query_type, name);
  return MappedRun(cmd, p_rsp);
}

// Unlike the other operations, this one returns the script's text as a fixed-size body and writes
// rsp.status to the response itself, without NetAnswer or a mapping table. The return value is
// just 0 or 1.
int oru_modify_vlan_ip(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent modify vlan ip start");
  if (NoBody(p_req)) return NetAnswer(p_rsp, DA_ERR_PARA);
  if (p_req->length > kValueLen) {
    ORU_LOG(ORU_LOG_ERROR, "req len(%u) is too big", p_req->length);
    return NetAnswer(p_rsp, DA_ERR_PARA);
  }
  // The body need not end in a zero byte, so it is first copied by length and then cut at the
  // first zero, if there is one.
  std::string text(reinterpret_cast<const char *>(p_req->value), p_req->length);
  text.resize(strnlen(text.c_str(), text.size()));
  // The body is a blank-separated word list; each word is checked and goes as its own argument, as the
  // shell would have split it, but unexpanded.
  NetCmd cmd;
  cmd.Word("net_op").Word("modify_vlan_ip");
  size_t pos = 0;
  // Each pass skips blanks and takes one word. For "ab  c", the first word spans 0 to 2; the
  // search resumes at 2, finds "c" at 4 with no blank after it, and pos becomes 5, which ends the
  // loop. Trailing blanks end it through the break, so no empty argument is added.
  while (pos < text.size()) {
    size_t b = text.find_first_not_of(" \t", pos);
    if (b == std::string::npos) break;
    size_t e = text.find_first_of(" \t", b);
    cmd.Arg(text.substr(b, e == std::string::npos ? std::string::npos : e - b).c_str());
    pos = e == std::string::npos ? text.size() : e;
  }
  // Two checks apply: refused() covers the words as they were added, and command_parameter_check
  // looks at the text as a whole.
  if (cmd.refused() || command_parameter_check(text.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "modify vlan ip parameter error,may leads to cmd intrusion");
    return NetAnswer(p_rsp, DA_ERR_PARA);
  }
  shell_rsp rsp{};
  cmd.Run(&rsp, kTimeout);
  ORU_LOG(ORU_LOG_INFO, "cmd_rsp.status=%d, cmd_rsp.value=%s", rsp.status, rsp.value);
  auto *body = static_cast<uint8_t *>(malloc(kValueLen));
  // The script has already run by now, so this failure concerns the reply only and does not undo a
  // change it made.
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "oru_modify_vlan_ip malloc for response failed.");
    return NetAnswer(p_rsp, DA_FAIL);
  }
  // The full buffer is copied whatever the text's length, which keeps the reply at 1024 bytes. rsp
  // was zeroed when it was declared.
  memcpy(body, rsp.value, kValueLen);
  p_rsp->value = body;
  p_rsp->length = kValueLen;
  p_rsp->status = rsp.status;  // the script's own status, not mapped
  return rsp.status == 0 ? 0 : 1;
}

namespace {

// Appends the bond's hardware record to tmp/bond_info: the bond name, the number of ports, then per
// port "<name> <first line of /sys/class/net/<name>/address>". Failures are logged only.
void oru_save_port_hdware_info(const set_net_bond_req &bond) {
  std::string path = std::string(g_uvi_agent_dir) + "/" + BOND_INFO_FILE;
  // Append mode keeps the records of bonds set earlier; setting the same bond again adds another
  // record instead of replacing the old one.
  std::ofstream out(path, std::ios::app);
  if (!out) {
    ORU_LOG(ORU_LOG_ERROR, "Open the save file error, file name = %s, errno = %x %s", path.c_str(), errno, strerror(errno));
    return;
  }
  // The number written is that of the requested ports. A port skipped below still counts, so there
  // can be fewer port lines than this number says.
  out << bond.bond_name << "\n" << bond.port_list.size() << "\n";
  for (const std::string &port : bond.port_list) {
    // A name that climbs or crosses folders would copy another file's first line into the record.
    if (port.find('/') != std::string::npos || port == "." || port == "..") {
      ORU_LOG(ORU_LOG_ERROR, "port name %s is no interface name, its address is not read", port.c_str());
      continue;
    }
    std::string file = agent_sys_path(std::string(NET_CLASS_DIR) + port + "/address");
    char real[PATH_MAX];
    std::ifstream in;
    // Entries under /sys/class/net are symbolic links, so the path is resolved before opening. If
    // that fails, the stream stays closed.
    if (realpath(file.c_str(), real) != nullptr) in.open(real);
    std::string address;
    // A stream that was never opened still tests as good; it is the getline that fails on it, so a
    // missing, unreadable or empty file ends up here too.
    if (!in || !std::getline(in, address)) {
      ORU_LOG(ORU_LOG_ERROR, "Open the port address file error, file name = %s, errno = %x %s", file.c_str(), errno,
              strerror(errno));
      continue;
    }
    out << port << " " << address << "\n";
  }
}

}  // namespace

// Creates a bond from the listed ports and, once the script has succeeded, records their hardware
// addresses. A failure to write that record leaves the answer unchanged.
int oru_batch_set_bond(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent batch set bond start");
  if (NoBody(p_req)) return NetAnswer(p_rsp, DA_ERR_PARA);
  set_net_bond_req *bond = analyze_set_net_bond_req(p_req);
  if (bond == nullptr) return NetAnswer(p_rsp, DA_ERR_ANALYZE_REQ_HDR);
  // Measures the list as if joined into one string, with a separator for each name: "eth0" and
  // "eth1" count 5 + 5 = 10. The limit of 255 below applies to this sum, although the ports travel
  // as separate arguments.
  size_t list_len = 0;
  for (const std::string &port : bond->port_list) list_len += 1 + port.size();
  NetCmd cmd;
  cmd.Word("net_op").Word("net_bond_set").Arg(bond->bond_name).Num(bond->strategy);
  for (const std::string &port : bond->port_list) cmd.Arg(port.c_str());  // one argument per port
  int status = 0;
  if (list_len > 255 || cmd.refused()) {
    ORU_LOG(ORU_LOG_ERROR, "batch set bond %s parameter error,may leads to cmd intrusion", bond->bond_name);
    status = DA_ERR_PARA;
  } else {
    shell_rsp rsp{};
    int r = cmd.Run(&rsp, kTimeout);
    status = r == 0 ? 0 : get_agent_error_code(r);
    // Must come before the request is freed, because the record is built from its bond name and
    // port list.
    if (r == 0) oru_save_port_hdware_info(*bond);
  }
  free_set_net_bond(bond);
  return NetAnswer(p_rsp, status);
}

// Has no body check of its own; a request that yields no decoded structure is answered with
// DA_ERR_ANALYZE_REQ_HDR.
int oru_batch_set_ip(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent batch set ip start");
  set_net_vlan_req *vlan = analyze_set_net_vlan_req(p_req);
  if (vlan == nullptr) return NetAnswer(p_rsp, DA_ERR_ANALYZE_REQ_HDR);
  ORU_LOG(ORU_LOG_INFO, "norvane agent batch set IP,name:%s bond:%s ip:%s netmask:%s gateway:%s vlan_id:%d",
          vlan->name, vlan->bond_name, vlan->net_addr, vlan->net_mask, vlan->gateway, static_cast<int>(vlan->vlan_id));
  NetCmd cmd;
  cmd.Word("net_op").Word("set_net_dev_ip").Arg(vlan->bond_name).Arg(vlan->net_addr).Arg(vlan->net_mask);
  cmd.Arg(vlan->gateway);
  // An id with all bits set means that no VLAN is wanted: the script then gets neither id nor name
  // and sees the address settings of the bond alone. Any other id, 0 included, adds both
  // arguments.
  if (vlan->vlan_id != 0xFFFFFFFFu) cmd.Num(vlan->vlan_id).Arg(vlan->name);
  int status = 0;
  if (cmd.refused() || command_parameter_check(vlan->name) != 0) {  // the name is checked even when unused
    ORU_LOG(ORU_LOG_ERROR, "batch set ip parameter error,may leads to cmd intrusion");
    status = DA_ERR_PARA;
  } else {
    shell_rsp rsp{};
    int r = cmd.Run(&rsp, kTimeout);
    status = r == 0 ? 0 : get_agent_error_code(r);
  }
  free_set_net_vlan(vlan);
  return NetAnswer(p_rsp, status);
}

// The request is not looked at. The script prints the speed as text, and the reply carries it as a
// four-byte integer in host byte order.
int oru_query_nic_speed(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent query nic speed start");
  NetCmd cmd;
  cmd.Word("net_op").Word("query_nic_speed");
  shell_rsp rsp{};
  if (int r = cmd.Run(&rsp, kTimeout); r != 0) return NetAnswer(p_rsp, get_agent_error_code(r));
  auto *body = static_cast<uint8_t *>(malloc(sizeof(int32_t)));
  if (body == nullptr) {
    p_rsp->length = 0;
    return NetAnswer(p_rsp, DA_ERR_MALLOC_FAIL);
  }
  // Reads leading decimal digits and stops at the first other character, so a trailing newline
  // does no harm. Text that does not start with a number gives 0.
  int32_t speed = static_cast<int32_t>(strtol(rsp.value, nullptr, 10));
  memcpy(body, &speed, sizeof(speed));
  ORU_LOG(ORU_LOG_INFO, "query nic speed is %d\n", speed);
  p_rsp->value = body;
  p_rsp->length = sizeof(speed);
  return NetAnswer(p_rsp, 0);
}

int oru_delete_server_ip(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent delete server ip start");
  constexpr uint32_t kNeed = BodyLayoutSize(kDeleteServerIpBody, 0);
  // Also guards the memcpy of the VLAN id below, which reads at a fixed offset behind the name.
  if (NoBody(p_req) || p_req->length < kNeed) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request length:%d", static_cast<int>(p_req->length));
    return NetAnswer(p_rsp, DA_ERR_PARA);
  }
  char name[256];
  analyze_string(p_req, name, 0, sizeof(name));
  int32_t vlan_id;
  static_assert(sizeof(name) == BodyFieldSize(kDeleteServerIpFields[0], 0) &&
                sizeof(vlan_id) == BodyFieldSize(kDeleteServerIpFields[1], 0));
  memcpy(&vlan_id, p_req->value + BodyFieldOffset(kDeleteServerIpBody, 1, 0), sizeof(vlan_id));  // host byte order
  ORU_LOG(ORU_LOG_INFO, "norvane agent delete Server IP config of interface %s  vlan_id:%d", name, vlan_id);
  NetCmd cmd;
  cmd.Word("net_op").Word("del_server_ip").Arg(name).Num(vlan_id);
  if (cmd.refused()) {
    ORU_LOG(ORU_LOG_ERROR, "oru delete server ip bond_name %s parameter error,may leads to cmd intrusion", name);
    return NetAnswer(p_rsp, DA_ERR_PARA);
  }
  ORU_LOG(ORU_LOG_INFO, "delete_server_ip:%s", cmd.line().c_str());
  return MappedRun(cmd, p_rsp);
}

// Walks a packed block of key and value records, turns each into one key=value argument and runs
// the script only if none was named as a secret or refused. Its failures have statuses of their
// own and do not go through get_agent_error_code.
int oru_config_roce_congestion(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent config roce congestion start");
  agt_roce_cc_param *param = analyze_roce_congestion_parameter(p_req);
  if (param == nullptr) return NetAnswer(p_rsp, DA_ERR_ANALYZE_REQ_HDR);
  constexpr size_t kHead = 50;  // key[48], value_len u16
  NetCmd cmd;
  cmd.Word("net_op").Word("set_net_roce_cc").Num(param->version);
  std::string list;
  size_t used = 0;
  bool secrets = false;
  // Continues while a complete 50-byte head remains; a shorter tail is ignored. Two records with
  // value_len 2 take 52 bytes each: off goes 0, 52, 104, and a param_len of 104 ends the walk
  // there.
  for (size_t off = 0; off + kHead <= param->param_len;) {
    const char *key = param->parameter.data() + off;
    uint16_t value_len;
    // Copied rather than read through a pointer, because value lengths can leave the next record
    // at an odd address.
    memcpy(&value_len, key + 48, sizeof(value_len));
    std::string record = std::string(key) + "=" + std::string(key + kHead);
    // A record that does not fit is left out, and a shorter one after it may still be taken. At
    // used 0, a record of 1022 characters just fits, as 1022 + 2 = 1024.
    if (used + record.size() + 2 <= kValueLen) {  // the record, its separator and a terminator
      used += record.size() + 1;
      // The script takes the list on its command line, which every account reads: a parameter whose
      // name says it holds a secret is refused rather than shown there.
      const bool secret = nrv_secret_name(key);
      // Once set, this stays set, so one secret name refuses the whole request. The walk still
      // goes on, which lets the log line below show the remaining records.
      secrets = secrets || secret;
      if (!secret) cmd.Arg(record.c_str());  // one argument per key=value record
      // This list goes to the log only, so a secret's value is replaced by a marker while its key
      // stays visible.
      list += (list.empty() ? "" : " ") + (secret ? std::string(key) + "=" NRV_SECRET_SHOWN : record);
    }
    off += kHead + value_len;
  }
  ORU_LOG(ORU_LOG_INFO, "set roce congestion version:%u ,param_len:%u, key_value list:%s", param->version,
          param->param_len, list.c_str());
  int status = 0;
  // Tested before refused() so that a secret gets its own message. In this branch and the next the
  // script is not started.
  if (secrets) {
    ORU_LOG(ORU_LOG_ERROR, "roce congestion parameter named as a secret refused: no secret goes on a command line");
    status = DA_ERR_PARA;
  } else if (cmd.refused()) {
    ORU_LOG(ORU_LOG_ERROR, "roce congestion parameter error,may leads to cmd intrusion");
    status = DA_ERR_PARA;
  } else {
    ORU_LOG(ORU_LOG_INFO, "roce_cc_cmd:%s", cmd.line().c_str());
    shell_rsp rsp{};
    int r = cmd.Run(&rsp, kTimeout);
    // For this command, result 2 means an unsupported NIC and gets a separate status; other
    // nonzero results share one.
    if (r == 2) {
      ORU_LOG(ORU_LOG_ERROR, "Nic device is not supported, roce config congestion fail: %s",
              cmd.line().c_str());
      status = DA_ERR_NIC_DEVICE_NOT_SUPPORTED;
    } else if (r != 0) {
      ORU_LOG(ORU_LOG_ERROR, "roce config congestion fail: %s", cmd.line().c_str());
      status = DA_ERR_CONFIG_ROCE_CONGESTION_FAIL;
    }
    if (r != 0) ORU_LOG(ORU_LOG_ERROR, "set roce congestion in driver fail");
  }
  free_roce_congestion_parameter(param);
  return NetAnswer(p_rsp, status);
}

namespace {

// Pairs a command code with its handler. The handlers share one signature, so the dispatcher can
// call any of them the same way.
struct NetOp {
  uint32_t type;
  int (*op)(norvane_agent_req_hdr *, norvane_agent_rsp_hdr *);
};

// To add an operation, add a row here; a code without one is answered with DA_ERR_TYPE. The codes
// must stay distinct, because the search stops at the first match.
constexpr NetOp netOpFunc[] = {
    {0x45, oru_set_net_port_mapping},  {0x48, oru_delete_net_cfg},   {0x49, oru_query_net_ip},
    {0x4a, oru_query_net_op_result},   {0x4b, oru_modify_vlan_ip},   {0x104, oru_batch_set_bond},
    {0x105, oru_batch_set_ip},         {0x114, oru_query_nic_speed}, {0x115, oru_delete_server_ip},
    {0xf57, oru_config_roce_congestion},
};

}  // namespace

// Checks both pointers once on behalf of the handlers, then calls the one registered for the
// request's type. A return of 0 means only that a handler ran; a caller must read p_rsp->status to
// learn whether the operation succeeded.
int oru_net_op(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  if (p_req == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null pointer. %s", p_req == nullptr ? "p_req" : "p_rsp");
    if (p_rsp != nullptr) p_rsp->status = DA_ERR_PARA;
    return DA_ERR_PARA;
  }
  for (const NetOp &row : netOpFunc) {
    if (static_cast<uint32_t>(p_req->type) != row.type) continue;
    ORU_LOG(ORU_LOG_INFO, "norvane agent network operation start: type=0x%x, len=%d", row.type,
            static_cast<int>(p_req->length));
    // The handler's return value is only logged, so a handler has to put its outcome in
    // p_rsp->status to have it reach the caller.
    int r = row.op(p_req, p_rsp);
    ORU_LOG(ORU_LOG_INFO, "norvane agent network operation end, result:%d ", r);
    return 0;
  }
  ORU_LOG(ORU_LOG_ERROR, "norvane agent network operation type %u no support", static_cast<unsigned>(p_req->type));
  p_rsp->status = DA_ERR_TYPE;
  // Length and value are cleared together, so an unsupported code leaves no earlier body in the
  // response.
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  return 1;
}
