// The switches and tunables read at start-up.
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <string>

#include "config/net_subhealth_switch.h"
#include "config/oru_conf_var.h"
#include "net_module/net_script_cmd.h"
#include "network_subhealth/network_subhealth.h"
#include "utility/oru_dir.h"
#include "utility/oru_setting_number.h"
#include "utility/oru_sub_health_log.h"

std::atomic<int> g_subhealth_silence_time{80};

namespace {

// One tunable: def is stored when the key is missing or its text is refused, and min and max are
// themselves allowed, so 1 and 3600 both pass for the silence time.
struct subhealth_conf_entry {
  const char *key;
  std::atomic<int> *value;
  uint32_t def;
  uint32_t min;
  uint32_t max;
};

const subhealth_conf_entry g_subhealth_conf_tbl[] = {
    {"subhealth_silence_time", &g_subhealth_silence_time, 80, 1, 3600},
};

// An empty result means the directory could not be had; ReadKey then answers as for an absent key.
// name is appended with no separator, so the directory text has to end with its own.
std::string ConfFile(const char *name) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruConfigDirPath(dir, sizeof(dir)) != 0) return std::string();
  return std::string(dir) + name;
}

// The text of key in file, or false when it is missing.
bool ReadKey(const std::string &file, const char *key, std::string *out) {
  char *text = nullptr;
  if (file.empty() || get_conf_var(file.c_str(), key, &text) != 0 || text == nullptr) {
    free(text);
    return false;
  }
  *out = text;
  free(text);
  return true;
}

}  // namespace

// Answers 0 whatever the file holds: a missing or refused setting is logged and its default
// stored.
int init_subhealth_global_config() {
  const std::string file = ConfFile("norvane_agent_conf");
  for (const subhealth_conf_entry &row : g_subhealth_conf_tbl) {
    std::string text;
    if (!ReadKey(file, row.key, &text)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "config item(%s) get fail", row.key);
      row.value->store(static_cast<int>(row.def));
    } else {
      // A negative value, or one that is no whole number, is out of range too.
      int v = static_cast<int>(row.def);
      std::string refusal;
      if (!OruSettingTake(file.c_str(), row.key, text, &v, &refusal, {row.min, row.max})) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "config item(%s) value not in the effective range (%s)", row.key,
                           refusal.c_str());
      }
      row.value->store(v);
    }
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "subhealth item(%s) value(%d)", row.key, row.value->load());
  }
  return 0;
}

// Returns 1 only for a null pointer, leaving *out alone. A missing key still answers 0 with def
// stored, so the caller cannot tell a default from a value read.
int net_sub_health_get_conf_var(const char *name, int def, int *out) {
  if (name == nullptr || out == nullptr) return 1;
  std::string text;
  int v = def;
  const std::string file = ConfFile("network.cfg");
  if (ReadKey(file, name, &text)) {
    // Each end is stripped on its own: "1"x loses only its first quote and is read as 1x, giving
    // 1. A lone quote is gone after this step, hence the second test for empty text.
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
    // Read by its leading digits, as these switches always were: "1x" is 1 and a text without digits
    // ("on") is 0, off, each with a warning naming it. A number above 1 keeps the default, as does one
    // beyond an int.
    std::string note;
    if (!OruSettingTakeLeading(file.c_str(), name, text, &v, &note, {LLONG_MIN, 1})) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "%s, default %d used", note.c_str(), def);
      v = def;
    } else if (!note.empty()) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "%s", note.c_str());
    }
  }
  *out = v;
  if (v != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "var_name(%s) is enable", name);
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "var_name(%s) is disable", name);
  }
  return 0;
}

namespace {

// The value is stored before its flag goes up, so a delivery that sees the flag finds the new
// value. The flag is raised even when the key is missing and v is the default 1.
void ReadSwitch(const subhealth_switch_row &row) {
  int v = 1;
  (void)net_sub_health_get_conf_var(row.key, 1, &v);
  (g_subscribe_info.*row.value).store(v);
  (g_subscribe_info.*row.notify_flag).store(1);
}

// NIC down is monitored whenever sub-health is: a 0 next to sub-health 1 is raised and written back.
void NicDownSwitchInit(const subhealth_switch_row &row) {
  int v = 1;
  (void)net_sub_health_get_conf_var(row.key, 1, &v);
  const int read = v;
  // Relies on the sub-health switch having been read already, so its row must stand before the NIC
  // down row in the table.
  if (v == 0 && g_subscribe_info.enable_sub_health.load() == 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_WARN,
                       "set nic_down_switch %d(0-close 1-open) when nic_down_switch=%d and sub_health_switch=%d", 1,
                       0, 1);
    v = 1;
    shell_rsp rsp{};
    NetScriptCmd cmd("norvane_agent_handle.sh");
    cmd.Word("set_sys_para").Word(row.key).Word("1");
    // A failed write-back is only logged: the switch is still stored as 1 below.
    if (cmd.Run(&rsp, 10) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "set nic_down_switch to file error, key=%s, value=%s", row.key, "1");
    }
  }
  g_subscribe_info.enable_nic_down.store(v);
  g_subscribe_info.enable_nic_down_notify_flag.store(1);
  if (read == 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "disable nic down");
  } else {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "enable nic down");
  }
}

}  // namespace

void net_sub_health_read_switches() {
  const subhealth_switch_row *rows = subhealth_switch_table();
  for (int i = 0; i < kSubhealthSwitchCount; ++i) {
    if (rows[i].value == &subscribe_info::enable_nic_down) {
      NicDownSwitchInit(rows[i]);
    } else {
      ReadSwitch(rows[i]);
    }
  }
}

// A missing key leaves the flag as it was, while a text other than 0 or 1 sets it to 0. The text
// is compared whole, without stripping quotes, so 01 gives 0.
void notify_storage_ip_family_flag_init() {
  const char *key = "notify_storage_ip_family_flag";
  const std::string file = ConfFile("network.cfg");
  std::string text;
  if (!ReadKey(file, key, &text)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Get %s from file %s fail.", key, file.c_str());
  } else if (text != "0" && text != "1") {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "Get %s from file error: %s.", key, text.c_str());
    set_uvi_notify_storage_flag(0);
  } else {
    set_uvi_notify_storage_flag(text == "1" ? 1 : 0);
  }
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "Get %s=%d.", key, g_uvi_notify_storage_flag.load());
}
