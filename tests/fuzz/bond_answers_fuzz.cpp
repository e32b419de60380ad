// The texts the bond list and the subscriptions read from other programs: the handler script's bond
// list ("name=plane=vlan" items joined by '@'), its '@'-separated port lists, and the kernel's bonding
// status file. The first input byte picks the reader (and the port list's capacity); the rest is the
// text. Bonds keep terminated names of at most 31 characters and planes 0 or 1; a port batch never
// holds more entries than its capacity, each name terminated within 16 bytes.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "config/net_subhealth_switch.h"
#include "devmon/devmon.h"
#include "disk/node_ip.h"
#include "net_module/free_arp.h"
#include "net_module/net_type.h"
#include "network_subhealth/bond_list.h"
#include "network_subhealth/network_subhealth.h"
#include "network_subhealth/pcie_subscribe.h"
#include "network_subhealth/subhealth_subscribe.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"
#include "../support/temp_files.h"

namespace {
// Path of the temporary file that plays the kernel's status file. It stays empty until the first
// input that needs it, then is reused for the life of the process.
std::string g_file;
}  // namespace

std::atomic<int> g_subhealth_silence_time{80};
subscribe_info g_subscribe_info;
// Formats into a discarded buffer so that the arguments of a log call are still read, and a bad
// string shows up under a sanitizer.
void oru_sub_health_log(int, const char *format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
}
// Whatever path is asked for, the answer is the fuzzed file.
std::string agent_sys_path(std::string_view) { return g_file; }
int ClearOneFreeArpInfo(int) { return -1; }
int AddOneFreeArpInfo(int, const char *, const char *, int) { return -1; }
bool GetBondStackFlag(const char *, size_t) { return false; }
int get_ip_family(int) { return 2; }
nrv_bool is_ib_net_by_type(nrv_u32) { return 0; }
void clear_g_sys_dev_map_info() {}
// Lets the input text choose the answer: "bond0" counts as a bond, "eth0" does not.
int nic_is_bond(const char *name) { return name[0] == 'b'; }
int handle_save_tagged_msg(int, const void *, size_t, void (*)(uint32_t, const void *, uint32_t)) { return 0; }
void HandleAgentSubcribeMsg(nrv_u32, const void *, nrv_u32) {}
int get_multi_cluster_ip(query_node_ip_rsp *) { return 1; }
int get_pcie_subscribe_msg(devmon_subcribe_reg *) { return 1; }
int DumpOruScriptDirPath(char *buf, size_t size) { return snprintf(buf, size, "/s/") < 0; }
// Non-zero means refused: "eth0;ls" gives 1, "eth0" gives 0.
int command_parameter_check(const char *text) { return strpbrk(text, "|;&$><`\\!\n") != nullptr; }
std::string OruShellQuote(std::string_view word) { return "'" + std::string(word) + "'"; }
// Runs nothing and reports failure, so callers take their path for a failed command.
void shell_operate(const char *, shell_rsp *rsp, int) { rsp->status = 1; }
void shell_operate_with_size(const char *, nrv_s32 *status, char *, size_t, int) { *status = 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // One byte serves twice: 13 picks reader 1 (13 % 3) with a port capacity of 3 (13 >> 2).
  uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  switch (mode % 3) {
    case 0: {
      // The inner copy ends at the first zero byte, so the parser gets an ordinary C string even
      // from binary input.
      std::list<bond_info> list;
      (void)parer_bond_info(std::string(text.c_str()).c_str(), &list, INTERFACE_USE_STORAGE);
      for (const bond_info &b : list) {
        // strnlen stops at the field's size, so a name without a terminator is measured without
        // reading beyond it.
        if (strnlen(b.name, sizeof(b.name)) > 31 || strnlen(b.vlan, sizeof(b.vlan)) > 31 || b.storage_net_type > 1) {
          __builtin_trap();
        }
      }
      break;
    }
    case 1: {
      auto *reg = static_cast<devmon_subcribe_reg *>(malloc(sizeof(devmon_subcribe_reg)));
      memset(reg, 0, sizeof(*reg));
      // The shift leaves 0 to 63, so a capacity of zero is tried as well.
      uint32_t capacity = (mode >> 2) % 80;
      // num goes in as the capacity and comes back as the number of entries filled.
      reg->num = capacity;
      parse_need_monitor_nic_info(std::string(text.c_str()).c_str(), reg, 1);
      if (reg->num > capacity || reg->num > DEVMON_SUBSCRIBE_MAX) __builtin_trap();
      for (uint32_t i = 0; i < reg->num; ++i) {
        if (reg->entry[i].nic.nic_name[15] != '\0') __builtin_trap();
      }
      free(reg);
      break;
    }
    default: {
      if (g_file.empty()) {
        g_file = NrvMakeTempFile("fuzz_bond_");
        if (g_file.empty()) abort();
      }
      // Mode "w" drops the previous input's text, and the fclose below flushes the new text before
      // the reader opens the file.
      FILE *f = fopen(g_file.c_str(), "w");
      if (f == nullptr) abort();
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
      bond_info bond;
      strcpy(bond.name, "bond0");
      (void)get_bond_property(&bond);
      // Checked whatever get_bond_property returned: even a refused file must leave the count and
      // the list in agreement.
      if (bond.nic_num != static_cast<int>(bond.nic.size())) __builtin_trap();
      for (const bond_nic &m : bond.nic) {
        if (strnlen(m.nic_name, sizeof(m.nic_name)) > 31) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
