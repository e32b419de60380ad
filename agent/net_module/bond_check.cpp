// Start-up bond check: compares the bond ports saved by the network configuration with the node's
// present interfaces, by hardware address, and alarms the ports that were replaced.
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "alarm/oru_agent_alarm.h"
#include "net_module/agent_bond.h"
#include "rootpath/nrv_root.h"
#include "safemem/safemem.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

constexpr int kLineMax = 1024;

// Owns a FILE for the length of a scope.
struct FileCloser {
  FILE *f;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

// The interface name of one /proc/net/dev line: its first word up to ':'. False when there is none or
// it does not fit in size - 1 characters.
bool parse_net_dev_name(const char *line, char *name, size_t size) {
  const char *p = line;
  while (*p == ' ' || *p == '\t') ++p;
  const char *colon = std::strchr(p, ':');
  if (colon == nullptr || colon == p) return false;
  size_t n = static_cast<size_t>(colon - p);
  if (n >= size || std::memchr(p, ' ', n) != nullptr) return false;
  std::memcpy(name, p, n);
  name[n] = '\0';
  return true;
}

// Reads one line; false at the end of the file.
bool read_line(FILE *f, char *buf, size_t size) {
  if (std::fgets(buf, static_cast<int>(size), f) == nullptr) return false;
  buf[std::strcspn(buf, "\n")] = '\0';
  return true;
}

}  // namespace

std::string agent_sys_path(std::string_view abs_path) { return nrv_rooted(abs_path); }

port_HdWare *GetPortHdInfo(FILE *address_file, const char *name) {
  if (address_file == nullptr || name == nullptr) return nullptr;
  char line[kLineMax] = {0};
  char address[BOND_HDADDR_LEN] = {0};
  if (!read_line(address_file, line, sizeof line) ||
      sscanf_s(line, "%63s", address, sizeof address) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "get port address fail, address = %s", line);
    return nullptr;
  }
  auto *port = static_cast<port_HdWare *>(ORU_ZMALLOC(sizeof(port_HdWare)));
  if (port == nullptr) return nullptr;
  list_init_head(&port->other_port);
  (void)strncpy_s(port->name, sizeof port->name, name, strnlen(name, sizeof port->name - 1));
  std::memcpy(port->HdAddr, address, sizeof address);
  return port;
}

int get_net_port_hdware_info(list_head_t *head) {
  if (head == nullptr) return 1;
  std::string dev = agent_sys_path(NET_DEV_FILE);
  FileCloser devf{std::fopen(dev.c_str(), "re")};
  if (devf.f == nullptr) {
    int err = errno;
    ORU_LOG(ORU_LOG_ERROR, "Open %s fail! errno: %x, %s", dev.c_str(), static_cast<unsigned>(err), strerror(err));
    return 1;
  }
  char line[kLineMax];
  for (int skip = 0; skip < 2; ++skip) {
    if (!read_line(devf.f, line, sizeof line)) return 0;
  }
  while (read_line(devf.f, line, sizeof line)) {
    char name[BOND_NAME_LEN] = {0};
    if (!parse_net_dev_name(line, name, sizeof name)) continue;
    if (std::strcmp(name, "lo") == 0) continue;
    std::string address_path = agent_sys_path(std::string(NET_CLASS_DIR) + name + "/address");
    FileCloser addr{std::fopen(address_path.c_str(), "re")};
    if (addr.f == nullptr) {
      int err = errno;
      ORU_LOG(ORU_LOG_ERROR, "Open the port address file error, file name = %s, errno: %x, %s",
              address_path.c_str(), static_cast<unsigned>(err), strerror(err));
      return 1;
    }
    port_HdWare *port = GetPortHdInfo(addr.f, name);
    if (port == nullptr) return 1;
    list_add_tail(&port->other_port, head);
  }
  return 0;
}

int get_saved_bond_info(list_head_t *head) {
  if (head == nullptr) return 1;
  std::string path = std::string(g_uvi_agent_dir) + "/" BOND_INFO_FILE;
  FileCloser file{std::fopen(path.c_str(), "re")};
  if (file.f == nullptr) {
    ORU_LOG_ERRNO_FILE(errno, path.c_str());
    ORU_LOG(ORU_LOG_ERROR, "Open bond info file failed, file name = %s", path.c_str());
    return 1;
  }
  char line[kLineMax];
  while (read_line(file.f, line, sizeof line)) {
    char bond_name[BOND_NAME_LEN] = {0};
    if (sscanf_s(line, "%31s", bond_name, sizeof bond_name) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "get bond name failed, buf = %s", line);
      return 1;
    }
    int port_num = 0;
    if (!read_line(file.f, line, sizeof line) || sscanf_s(line, "%d", &port_num) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "get port_num failed, buf = %s", line);
      return 1;
    }
    // A negative count is as illegal as one of 9 or more.
    if (port_num >= BOND_MAX_PORT_NUM || port_num < 0) {
      ORU_LOG(ORU_LOG_ERROR, "get port_num value illegal, port_num = %d", port_num);
      return 1;
    }
    auto *bond = static_cast<bond_HdWare *>(ORU_ZMALLOC(sizeof(bond_HdWare)));
    if (bond == nullptr) return 1;
    list_init_head(&bond->other_bond);
    list_init_head(&bond->port_list);
    std::memcpy(bond->bond_name, bond_name, sizeof bond_name);
    bond->port_num = port_num;
    list_add_tail(&bond->other_bond, head);
    for (int i = 0; i < port_num; ++i) {
      char name[BOND_NAME_LEN] = {0};
      char address[BOND_HDADDR_LEN] = {0};
      line[0] = '\0';
      if (!read_line(file.f, line, sizeof line) ||
          sscanf_s(line, "%31s %63s", name, sizeof name, address, sizeof address) != 2) {
        ORU_LOG(ORU_LOG_ERROR, "sscanf_s failed, buf = %s", line);
        return 1;
      }
      auto *port = static_cast<port_HdWare *>(ORU_ZMALLOC(sizeof(port_HdWare)));
      if (port == nullptr) return 1;
      list_init_head(&port->other_port);
      std::memcpy(port->name, name, sizeof name);
      std::memcpy(port->HdAddr, address, sizeof address);
      list_add_tail(&port->other_port, &bond->port_list);
    }
  }
  return 0;
}

port_HdWare *get_port_by_HdAddr(list_head_t *ports, const char *address, const char *bond_name) {
  if (ports == nullptr || address == nullptr || bond_name == nullptr) return nullptr;
  for (list_head_t *p = ports->next; p != ports; p = p->next) {
    port_HdWare *port = list_entry(p, port_HdWare, other_port);
    // The bond device carries a slave's address; it is not the slave.
    if (std::strcmp(port->HdAddr, address) == 0 && std::strcmp(port->name, bond_name) != 0) return port;
  }
  return nullptr;
}

int port_belong_bond(bond_HdWare *bond, port_HdWare *port) {
  if (bond == nullptr || port == nullptr) return 1;
  for (list_head_t *p = bond->port_list.next; p != &bond->port_list; p = p->next) {
    if (std::strcmp(list_entry(p, port_HdWare, other_port)->name, port->name) == 0) return 0;
  }
  return 1;
}

void release_port_list(list_head_t *head) {
  if (head == nullptr) return;
  while (list_head_t *p = list_del_first_node(head)) UVO_MEM_FREE(list_entry(p, port_HdWare, other_port));
}

void release_bond_list(list_head_t *head) {
  if (head == nullptr) return;
  while (list_head_t *b = list_del_first_node(head)) {
    bond_HdWare *bond = list_entry(b, bond_HdWare, other_bond);
    release_port_list(&bond->port_list);
    UVO_MEM_FREE(bond);
  }
}

int check_bond_hdware_info(list_head_t *bond_head, int *num) {
  if (bond_head == nullptr || num == nullptr) return 1;
  *num = 0;
  list_head_t present;
  list_init_head(&present);
  int ret = 0;
  if (get_net_port_hdware_info(&present) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_net_port_hdware_info error!");
    ret = 1;
  } else if (get_saved_bond_info(bond_head) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_saved_bond_info error!");
    ret = 1;
  }
  if (ret == 0) {
    for (list_head_t *b = bond_head->next; b != bond_head; b = b->next) {
      bond_HdWare *bond = list_entry(b, bond_HdWare, other_bond);
      for (list_head_t *p = bond->port_list.next; p != &bond->port_list; p = p->next) {
        port_HdWare *saved = list_entry(p, port_HdWare, other_port);
        port_HdWare *now = get_port_by_HdAddr(&present, saved->HdAddr, bond->bond_name);
        if (now == nullptr) {
          ORU_LOG(ORU_LOG_ERROR, "port_tmp is null, nic is changed!");
        } else if (std::strcmp(now->name, saved->name) == 0) {
          continue;
        } else if (port_belong_bond(bond, now) == 0) {
          ORU_LOG(ORU_LOG_INFO, "[bond_info]the port name %s changes to another port name %s of bond %s",
                  saved->name, now->name, bond->bond_name);
          continue;
        }
        saved->flag = 1;
        bond->flag = 1;
        ++*num;
      }
    }
  }
  release_port_list(&present);
  return ret;
}

int CheckBondInfo() {
  std::string path = std::string(g_uvi_agent_dir) + "/" BOND_INFO_FILE;
  if (access(path.c_str(), F_OK) != 0) return 0;
  list_head_t bonds;
  list_init_head(&bonds);
  int changed = 0;
  if (check_bond_hdware_info(&bonds, &changed) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent check the network port hardware information failed.");
    release_bond_list(&bonds);
    return 1;
  }
  if (changed > 0) (void)send_bond_info_change_alarm(&bonds, ORU_ALARM_TYPE_BOND_CHANGE);
  release_bond_list(&bonds);
  return 0;
}
