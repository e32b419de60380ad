/*
 * Finds NICs that run below the speed they can reach and reports both speeds. A periodic pass
 * walks the registered NICs under g_reg_nic_lock, asks scripts and the driver for current and best
 * speed, and packs the pair into one speed_down word. Ethernet NICs send an event one by one,
 * while InfiniBand NICs are gathered into a set that goes out as one message after the lock is
 * released. Speeds pass between script text, Mb/s, a compact local bitmap and ethtool bits through
 * one table. The highest speed seen stays in the watcher between passes, and a list of names
 * handled so far lives for one pass.
 */
#include <errno.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "config/oru_sys_val.h"
#include "core/agent_manage_link.h"
#include "devmon/devmon.h"
#include "devmon/devmon_bond.h"
#include "devmon/devmon_conf.h"
#include "devmon/devmon_nic.h"
#include "devmon/devmon_roce_util.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_shell.h"
#include "utility/oru_sub_health_log.h"

namespace {

// One speed in its four forms. A speed has a single local bit but may have several ethtool bits,
// one for each link mode: 0x20020 is bits 5 and 17, both 1000 Mb/s. Ethtool masks are therefore
// matched by overlap, not by equality.
struct nic_speed_desc {
  const char *speed_string;
  nrv_u64 speed;
  nrv_u64 local_bitmap;
  nrv_u64 ethtool_bitmap;
};
// Rows must stay ordered from fastest to slowest, because the bitmap lookups return the first row
// that overlaps and so yield the highest speed. Local bits do not follow that order: 25000 has
// 0x40 and 40000 has 0x20, so two bitmaps must be turned into speeds before they are compared.
constexpr nic_speed_desc speed_desc_array[] = {
    {"100000Mb/s", 100000, 0x80, 0xF000000000ull}, {"40000Mb/s", 40000, 0x20, 0x7800000ull},
    {"25000Mb/s", 25000, 0x40, 0x380000000ull},    {"10000Mb/s", 10000, 0x10, 0x1C1000ull},
    {"1000Mb/s", 1000, 0x8, 0x20020ull},           {"100Mb/s", 100, 0x4, 0x8ull},
};
// Duplex shares the 16-bit local bitmap with the speed and takes its top bit, so 25000 Mb/s at
// full duplex is 0x8040. kSpeedBits masks it off to test whether a speed is known at all.
constexpr nrv_u64 kFullDuplex = 0x8000;
constexpr nrv_u64 kSpeedBits = 0x7FFF;

// Marks a NIC name as handled in the running pass. The list owns its entries, which
// drain_already_checked_nic_list frees.
struct devmon_nic_already_mon {
  list_head_t node;
  char nic_name[DEVMON_NIC_NAME_LEN];
};
// Used by the pass worker alone (one pass at a time).
list_head_t g_nic_list_checked = {&g_nic_list_checked, &g_nic_list_checked};

// Matches the row's text as a prefix, ignoring case, so trailing characters are accepted. The
// "Mb/s" in each row keeps "1000Mb/s" from matching "10000Mb/s".
const nic_speed_desc *RowOfText(const char *text) {
  for (const nic_speed_desc &row : speed_desc_array) {
    if (strncasecmp(text, row.speed_string, strlen(row.speed_string)) == 0) return &row;
  }
  return nullptr;
}

bool IsTableSpeed(nrv_u64 speed) {
  for (const nic_speed_desc &row : speed_desc_array) {
    if (row.speed == speed) return true;
  }
  return false;
}

// "<script dir>net_sub_health/sub_health_handler.sh <action> <quoted NIC name>"; false when it cannot
// be built. The NIC name reaches the script as one argument whatever it holds.
bool HandlerCommand(const char *action, const char *nic_name, std::string *cmd) {
  char dir[ORU_DIR_LEN];
  char qname[128];
  // On failure *cmd is left as it was, so callers must not run it.
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0 || OruShellQuoteArg(nic_name, qname, sizeof(qname)) != 0) return false;
  *cmd = std::string(dir) + "net_sub_health/sub_health_handler.sh " + action + " " + qname;
  return true;
}

}  // namespace

// ---- Conversions ----

nrv_u64 spd_string_to_spd(const char *text) {
  // Empty text and "Unknown!" mean no speed and give 0 without a log line; other text outside the
  // table also gives 0 but is logged as an error.
  if (text == nullptr || text[0] == '\0') return 0;
  if (strncasecmp(text, "Unknown!", 8) == 0) return 0;
  const nic_speed_desc *row = RowOfText(text);
  if (row == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "unsupported speed string: %s", text);
    return 0;
  }
  return row->speed;
}

nrv_u64 spd_string_to_local_bitmap(const char *text) {
  if (text == nullptr || text[0] == '\0') return 0;
  if (strncasecmp(text, "Unknown!", 8) == 0) return 0;
  const nic_speed_desc *row = RowOfText(text);
  if (row == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "unsupported speed string: %s", text);
    return 0;
  }
  return row->local_bitmap;
}

// Needs an exact table speed and returns every ethtool bit of that row, e.g. 1000 gives 0x20020.
nrv_u64 spd_to_ethtool_bitmap(nrv_u64 speed) {
  if (speed == 0) return 0;
  for (const nic_speed_desc &row : speed_desc_array) {
    if (row.speed == speed) return row.ethtool_bitmap;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "unsupported speed:%lu", static_cast<unsigned long>(speed));
  return 0;
}

// Reduces a mask of many modes to the local bit of the fastest one. With 0x1020, bit 12 hits the
// 10000 row before bit 5 can reach the 1000 row, so the result is 0x10.
nrv_u64 ethtool_to_local_bitmap(nrv_u64 bits) {
  if (bits == 0) return 0;
  for (const nic_speed_desc &row : speed_desc_array) {
    if ((row.ethtool_bitmap & bits) != 0) return row.local_bitmap;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "unsupoorted ethtool bitmap:%016lx", static_cast<unsigned long>(bits));
  return 0;
}

// Ignores the duplex bit, since no row contains it: 0x8040 gives 25000, and 0x8000 alone gives 0.
nrv_u64 local_bitmap_to_spd(nrv_u64 bitmap) {
  if (bitmap == 0) return 0;
  for (const nic_speed_desc &row : speed_desc_array) {
    if ((row.local_bitmap & bitmap) != 0) return row.speed;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "unsupoorted local bitmap:%016lx", static_cast<unsigned long>(bitmap));
  return 0;
}

// ---- Scripts and the driver ----

int nic_split_result(char *text, char *target, size_t target_len) {
  // Splits at the first '@' in place: "curr_speed=25000Mb/s@curr_mode=Full" leaves the speed part
  // in text and copies the mode part to target. Text is already cut when the copy is refused for
  // length.
  char *at = strchr(text, '@');
  if (at == nullptr) return -1;
  *at = '\0';
  size_t n = strlen(at + 1);
  // Equality is refused too, because the terminating NUL needs a byte.
  if (n >= target_len) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "strcat_s fail.");
    return -1;
  }
  memcpy(target, at + 1, n + 1);
  return 0;
}

// Expects "curr_speed=<s>@curr_mode=<m>" from the script. The mode buffer has no length argument
// and must hold 32 bytes. Both outputs are written only after all checks pass, so a failure leaves
// them untouched.
int query_nic_speed(const char *nic_name, char *speed, size_t speed_len, char *mode) {
  std::string cmd;
  if (!HandlerCommand("query_nic_speed", nic_name, &cmd)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "strcat_s fail.");
    return -1;
  }
  std::unique_ptr<char, devmon_roce::Free> out(run_command(cmd.c_str(), 10, SHELL_OUTPUT_LEN));
  if (!out) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "failed,cmd: %s \n", cmd.c_str());
    return -1;
  }
  char rest[SHELL_OUTPUT_LEN] = {};
  if (nic_split_result(out.get(), rest, sizeof(rest)) != 0) return -1;
  // The %31s width below leaves one byte of these buffers for the NUL, and the conversion stops at
  // white space, which drops a trailing newline.
  char s[32] = {};
  char m[32] = {};
  if (sscanf(out.get(), "curr_speed=%31s", s) != 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%s: get result error. @%s\n", __func__, out.get());
    return -1;
  }
  if (sscanf(rest, "curr_mode=%31s", m) != 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%s: get result error. @@%s\n", __func__, rest);
    return -1;
  }
  if (strlen(s) >= speed_len) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "strcat_s fail.");
    return -1;
  }
  memcpy(speed, s, strlen(s) + 1);
  memcpy(mode, m, strlen(m) + 1);
  return 0;
}

// The legacy ethtool request reports supported modes in a 32-bit field, so the bits for 100000 (36
// to 39) cannot appear here. generate_max_local_bitmap makes up for that with the speed history.
int nic_legacy_ethtool_bitmap(const char *nic_name, nrv_u64 *bits) {
  int fd = socket(get_ip_family(1), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Cannot get control socket, nic:%s, i_socket:%d, error:%s", nic_name, fd,
                       strerror(errno));
    return -1;
  }
  ifreq ifr{};
  // Copies at most IFNAMSIZ - 1 bytes into the zeroed request, so the name stays terminated.
  memcpy(ifr.ifr_name, nic_name, strnlen(nic_name, IFNAMSIZ - 1));
  ethtool_cmd ecmd{};
  ecmd.cmd = ETHTOOL_GSET;
  ifr.ifr_data = reinterpret_cast<char *>(&ecmd);
  int ret = ioctl(fd, SIOCETHTOOL, &ifr);
  if (ret != 0) {
    // Log before close, which could overwrite errno.
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "ioctl error, nic:%s, i_socket:%d, ret_code:%d, error:%s", nic_name, fd, ret,
                       strerror(errno));
    close(fd);
    return -1;
  }
  close(fd);
  *bits = static_cast<nrv_u64>(ecmd.supported) & DEVMON_ETHTOOL_MASK;
  return 0;
}

// Leaves *speed unset unless the script succeeds and its output starts with a number.
int query_brother_spd(const char *nic_name, nrv_u64 *speed) {
  std::string cmd;
  if (!HandlerCommand("query_brother_slave_max_speed", nic_name, &cmd)) return -1;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 600);
  if (rsp.status != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s query brother spd script exec faild", nic_name);
    return -1;
  }
  unsigned long long v = 0;
  if (sscanf(rsp.value, "%llu", &v) != 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "parse %s brother spd fail : speed_info : %s", nic_name, rsp.value);
    return -1;
  }
  *speed = v;
  return 0;
}

// Returns 0 when the query fails. An unknown speed with mode "Full" gives 0x8000, which has no
// speed bits and is turned down in nic_run_command.
nrv_u64 generate_curr_local_bitmap(nrv_watcher_nic *w) {
  char speed[32] = {};
  char mode[32] = {};
  if (query_nic_speed(w->nic_name, speed, sizeof(speed), mode) != 0) return 0;
  nrv_u64 spd = spd_string_to_spd(speed);
  // The history is raised here and not lowered, so a link that later negotiates a slower speed is
  // still measured against its best one.
  if (spd > w->max_history_speed && IsTableSpeed(spd)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "self: update %s max history speed from %lu to %lu", w->nic_name,
                       static_cast<unsigned long>(w->max_history_speed), static_cast<unsigned long>(spd));
    w->max_history_speed = spd;
  }
  nrv_u64 bitmap = spd_string_to_local_bitmap(speed);
  if (strncasecmp(mode, "Full", 4) == 0) bitmap |= kFullDuplex;
  return bitmap;
}

// Joins the driver's modes with the best speed known from this NIC or its brother and keeps the
// fastest. Supported bits 0x1020 with a history of 25000 give 0x40, and with full duplex 0x8040.
nrv_u64 generate_max_local_bitmap(nrv_watcher_nic *w) {
  nrv_u64 supported = 0;
  if (nic_legacy_ethtool_bitmap(w->nic_name, &supported) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "query legacy speed bit map fail");
    return 0;
  }
  nrv_u64 brother = 0;
  if (query_brother_spd(w->nic_name, &brother) == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "brother spd is %lu", static_cast<unsigned long>(brother));
    if (brother > w->max_history_speed && IsTableSpeed(brother)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "brother : update %s max_history speed from %lu to %lu", w->nic_name,
                         static_cast<unsigned long>(w->max_history_speed), static_cast<unsigned long>(brother));
      w->max_history_speed = brother;
    }
  } else {
    // Not fatal: the driver's modes and the existing history still give a maximum.
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "get %s 's brother spd fail", w->nic_name);
  }
  return ethtool_to_local_bitmap(supported | spd_to_ethtool_bitmap(w->max_history_speed)) | kFullDuplex;
}

int nic_run_command(nrv_watcher_nic *w, devmon_nic_event_param *param) {
  // The current speed must be read first, because it may raise max_history_speed, which the
  // maximum is built from. In the other order a NIC's first fast reading could exceed its own
  // maximum and be rejected below.
  nrv_u64 cur_bitmap = generate_curr_local_bitmap(w);
  nrv_u64 max_bitmap = generate_max_local_bitmap(w);
  nrv_u64 cur = local_bitmap_to_spd(cur_bitmap);
  nrv_u64 max = local_bitmap_to_spd(max_bitmap);
  // Also catches a failed driver query, where the maximum is 0 while the current speed is known.
  if (max < cur) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[nic_speed]cur_spd %lu max_spd:%lu, invalid", static_cast<unsigned long>(cur),
                       static_cast<unsigned long>(max));
    return -1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[nic_speed]nic %s speed event cur:%lu max:%lu ", w->nic_name,
                     static_cast<unsigned long>(cur), static_cast<unsigned long>(max));
  // Catches what the comparison lets through, such as a link without a current speed: no event is
  // built for it.
  if ((cur_bitmap & kSpeedBits) == 0 || (max_bitmap & kSpeedBits) == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[nic_speed]nic:%s unsupported speed cur_bitmap:%lx max_bitmap:%lx ", w->nic_name,
                       static_cast<unsigned long>(cur_bitmap), static_cast<unsigned long>(max_bitmap));
    return -1;
  }
  memcpy(param->nic_name, w->nic_name, strnlen(w->nic_name, sizeof(param->nic_name) - 1));
  // Maximum goes in bits 16 to 31 and current in bits 0 to 15, both as local bitmaps. A maximum of
  // 0x8080 and a current of 0x8040 give 0x80808040, plus the DEVMON_SPEED_DOWN_NEWS flag.
  param->speed_down = ((max_bitmap << 16) & 0xFFFFFFFFull) | (cur_bitmap & 0xFFFFull) | DEVMON_SPEED_DOWN_NEWS;
  return 0;
}

// Parses text such as "curspd=56@maxspd=100". Both numbers are required; on failure *cur may
// already be written, so the outputs count only when 0 is returned.
int ib_nic_get_speed(const nrv_watcher_nic *w, nrv_u32 *cur, nrv_u32 *max) {
  char dir[ORU_DIR_LEN];
  char qname[128];
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0 || OruShellQuoteArg(w->nic_name, qname, sizeof(qname)) != 0) return -1;
  std::string cmd = std::string(dir) + "ib_stat_check.sh ib_get_speed_new " + qname;
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, 240);
  if (rsp.status != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[nic_speed][ib]command(%s) exec fail", cmd.c_str());
    return -1;
  }
  if (sscanf(rsp.value, "curspd=%u@maxspd=%u", cur, max) != 2) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[nic_speed][ib]analyze shell command rsp failed, value=%s", rsp.value);
    return -1;
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[nic_speed][ib]nic=%s: cur_spd=%d, max_spd=%d.", w->nic_name,
                     static_cast<int>(*cur), static_cast<int>(*max));
  return 0;
}

int ib_nic_run_command(nrv_watcher_nic *w, devmon_nic_event_param *param) {
  nrv_u32 cur = 0;
  nrv_u32 max = 0;
  if (ib_nic_get_speed(w, &cur, &max) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ib_nic_speed]get speed error.");
    return -1;
  }
  // One slow reading sets down_status at once, but clearing it takes g_ib_subhealth_speed_window
  // readings in a row that are not slow. With a window of 3, two good readings and a slow one
  // start the count again.
  if (cur < max) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ib_nic_speed]nic %s cur spd less than max spd", w->nic_name);
    w->down_status = true;
    w->no_down_counter = 0;
  } else {
    ++w->no_down_counter;
  }
  if (w->no_down_counter >= g_ib_subhealth_speed_window && w->down_status) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ib_nic_speed]nic %s recover speed down", w->nic_name);
    w->down_status = false;
    w->no_down_counter = 0;
  }
  memcpy(param->nic_name, w->nic_name, strnlen(w->nic_name, sizeof(param->nic_name) - 1));
  // Same layout as for Ethernet, but with plain speeds instead of bitmaps: 100 and 56 give
  // 0x640038 plus the flag. It is built from this reading whatever down_status says.
  param->speed_down = ((static_cast<nrv_u64>(max) << 16) & 0xFFFFFFFFull) | (cur & 0xFFFFull) | DEVMON_SPEED_DOWN_NEWS;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ib_nic_speed]nic %s speed value 0x%llx", w->nic_name,
                     static_cast<unsigned long long>(param->speed_down));
  return 0;
}

// ---- InfiniBand notice ----

void fill_ib_speed_info(IB_speed_event_info_set *ib_set, const devmon_nic_event_param *param) {
  // A full set drops further NICs with a log line, which keeps the index below inside the array.
  if (ib_set->num >= DEVMON_IB_SPEED_MAX) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ib_nic_speed]ib nic num > 8.");
    return;
  }
  IB_speed_event_t &e = ib_set->info[ib_set->num++];
  memset(&e, 0, sizeof(e));
  memcpy(e.nic_name, param->nic_name, strnlen(param->nic_name, 15));
  e.origin_speed = (param->speed_down >> 16) & 0xFFFFu;
  e.curr_speed = param->speed_down & 0xFFFFu;
}

// The body is only lent for the call and stays the caller's; the const_cast is there because the
// header's value pointer is not const.
int net_sub_health_send_to_uvi(int type, const void *body, nrv_u32 len) {
  norvane_agent_req_hdr req{};
  req.type = type;
  req.length = len;
  req.version = 0;
  req.value = static_cast<uint8_t *>(const_cast<void *>(body));
  norvane_agent_rsp_hdr rsp{};
  int rc = send_req_to_manage(&req, &rsp);
  // Freed before the result is looked at, so a failed call leaks nothing. The zeroed header makes
  // this free(nullptr) when no value was set.
  free(rsp.value);
  if (rc != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ib_nic_speed] send msg(type=0x%x) to uvi fail(%d)", static_cast<unsigned>(type), rc);
  }
  return rc;
}

// Builds a 4-byte count followed by the items back to back. One item adds
// sizeof(nic_speed_down_event_t) to the 4 bytes.
int net_sub_health_special_speed_down_handler(const IB_speed_event_info_set *ib_set) {
  nrv_u32 num = static_cast<nrv_u32>(ib_set->num);
  nrv_u32 len = num * sizeof(nic_speed_down_event_t) + 4;
  std::unique_ptr<char, devmon_roce::Free> body(static_cast<char *>(calloc(1, len)));
  if (!body) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "[ib_nic_speed]malloc memory fail(%u)", len);
    return -1;
  }
  memcpy(body.get(), &num, 4);
  for (nrv_u32 i = 0; i < num; ++i) {
    const IB_speed_event_t &in = ib_set->info[i];
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[ib_nic_speed]nic %.16s IB speed info: %llu -> %llu", in.nic_name,
                       static_cast<unsigned long long>(in.origin_speed), static_cast<unsigned long long>(in.curr_speed));
    nic_speed_down_event_t item{};
    memcpy(item.nic_name, in.nic_name, strnlen(in.nic_name, 15));
    size_t ip = strnlen(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip));
    // An address that does not fit with its NUL is left out together with the speeds, but the item
    // keeps its slot so that the count still matches the body.
    if (ip >= sizeof(item.manager_ip)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "strcpy_s fail.");
    } else {
      memcpy(item.manager_ip, g_agent_sys_val.node_manager_ip, ip);
      item.origin_speed = in.origin_speed;
      item.curr_speed = in.curr_speed;
    }
    // Copied bytewise because an item behind the 4-byte count may not be aligned for its type.
    memcpy(body.get() + 4 + i * sizeof(item), &item, sizeof(item));
  }
  return net_sub_health_send_to_uvi(DEVMON_IB_SPEED_REQ, body.get(), len);
}

// ---- The NIC pass ----

int check_nic_already_checked(const char *name, size_t len) {
  // Called with the full name length, the comparison includes the NUL, so "eth1" does not match
  // "eth10". A shorter len would compare prefixes.
  size_t n = len < DEVMON_NIC_NAME_LEN ? len : DEVMON_NIC_NAME_LEN;
  list_head_t *pos;
  list_for_each(pos, &g_nic_list_checked) {
    if (strncmp(list_entry(pos, devmon_nic_already_mon, node)->nic_name, name, n) == 0) return 1;
  }
  return 0;
}

// Does not look for duplicates; the caller asks check_nic_already_checked first.
int add_one_nic_to_checked_list(const char *name, size_t len) {
  if (name == nullptr || name[0] == '\0') {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s:NULL pointer.\n", __func__);
    return -1;
  }
  auto *e = static_cast<devmon_nic_already_mon *>(calloc(1, sizeof(devmon_nic_already_mon)));
  if (e == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s:cannot alloc devmon_nic_already_mon.\n", __func__);
    return -1;
  }
  memcpy(e->nic_name, name, strnlen(name, len < DEVMON_NIC_NAME_LEN - 1 ? len : DEVMON_NIC_NAME_LEN - 1));
  list_add_tail(&e->node, &g_nic_list_checked);
  return 0;
}

void drain_already_checked_nic_list() {
  while (list_is_empty(&g_nic_list_checked) == 0) {
    // Takes the head's next afresh each round and unlinks it before freeing, so no freed node is
    // followed.
    list_head_t *first = g_nic_list_checked.next;
    list_del_node(first);
    free(list_entry(first, devmon_nic_already_mon, node));
  }
}

void NIC_error_timer_handler_one(nrv_watcher_nic *w, IB_speed_event_info_set *ib_set) {
  // The order matters: adding to the list comes last, so skipped NICs are not recorded. The name
  // is recorded before any query, so a NIC whose query fails is not tried again under another
  // watcher in the same pass.
  if (w->is_not_check != 0 || is_bond_dev(w->nic_name) == 1 ||
      check_nic_already_checked(w->nic_name, DEVMON_NIC_NAME_LEN) == 1 ||
      add_one_nic_to_checked_list(w->nic_name, DEVMON_NIC_NAME_LEN) != 0) {
    return;
  }
  devmon_nic_event_param param{};
  if (w->link_type == IB) {
    // InfiniBand results are only collected here; the caller sends them once the walk is over.
    if (ib_nic_run_command(w, &param) == 0) fill_ib_speed_info(ib_set, &param);
    return;
  }
  if (nic_run_command(w, &param) != 0) return;
  w->speed_down_status = param.speed_down;
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[nic_speed]report nic speed: %s, speed code = %x.\n", w->nic_name,
                     static_cast<unsigned>(param.speed_down));
  (void)devmon_nic_event_construct(&param);
}

void NIC_error_timer_handler(void *) {
  // Both switches must be on. Returning here needs no drain, as nothing has been added to the list
  // yet.
  if (devmon_get_sub_health_switch() != 1 || devmon_get_speed_down_switch() != 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[nic_speed]warning g_sub_health_switch is close");
    return;
  }
  IB_speed_event_info_set ib_set{};
  {
    // Held for the whole walk, scripts included, because the loop reads and updates watchers that
    // are linked in g_reg_nic_set.
    std::lock_guard<std::mutex> lk(g_reg_nic_lock);
    list_head_t *pos;
    list_for_each(pos, &g_reg_nic_set) {
      auto *w = list_entry(pos, nrv_watcher_nic, nic_set);
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[nic_speed]nic %s link_type %d is_not_check %u", w->nic_name,
                         static_cast<int>(w->link_type), w->is_not_check);
      NIC_error_timer_handler_one(w, &ib_set);
    }
  }
  if (ib_set.num > 0) (void)net_sub_health_special_speed_down_handler(&ib_set);
  // Must run at the end of each pass; names left behind would make the next pass skip those NICs.
  drain_already_checked_nic_list();
}
