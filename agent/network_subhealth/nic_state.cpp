/*
 * Turns the bit-coded fields of a NIC record into yes/no answers, short texts and an alarm level.
 * check_nic_state and dev_is_subhealth combine the single conditions, and most of the other
 * predicates build on them. The text builders write "NA" for no condition, and dev_is_subhealth
 * and nic_alarm_strategy compare with that word, so it can't be changed in one place. On an
 * InfiniBand network the speed check runs a script, so a predicate that looks like a plain read
 * may wait for it.
 */
#include "network_subhealth/nic_state.h"

#include <stdio.h>
#include <string.h>

#include "net_module/net_script_cmd.h"
#include "net_module/net_type.h"
#include "utility/oru_sub_health_log.h"

namespace {

// Picks the union's NIC member without looking at dev_type, so the result has meaning for NIC
// records.
const devmon_rsp_nic_msg &Nic(const sub_health_device_stat *s) { return s->dev_stat.nic_stat; }

// The 9-bit one-bit-per-speed field's highest set bit, or -1.
int SpeedIndex(uint32_t bits) {
  // Callers pass the whole shifted word; the mask drops the duplex bit and the other half. With
  // 0x30, bits 4 and 5 are set and 5 wins; with no bit set the result is -1.
  bits &= 0x1FFu;
  int idx = -1;
  for (int i = 0; i < 9; ++i) {
    if ((bits & (1u << i)) != 0) idx = i;
  }
  return idx;
}

// Bit 7 is how the NIC monitor encodes 100,000 Mb/s, so it reads "100GE" like bit 8.
const char *SpeedLabel(int idx) {
  static const char *const kLabels[] = {"M", "10M", "100M", "GE", "10GE", "40GE", "25GE", "100GE", "100GE"};
  return idx < 0 ? "unknown" : kLabels[idx];
}

const char *DuplexLabel(uint32_t bit) { return bit != 0 ? "Full" : "Half"; }

void Text(char *buf, size_t len, bool yes, const char *yes_text) {
  // Checked here so that the one-line builders below can pass their buffer straight on.
  if (buf == nullptr || len == 0) return;
  snprintf(buf, len, "%s", yes ? yes_text : "NA");
}

}  // namespace

// Answers 1 for a storm. PFC is looked at first, so a NIC with both is logged as PFC.
int ReturnCheckStormStatus(const sub_health_device_stat *s) {
  if (nic_field_present(Nic(s).nic_pfc_storm)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_SHD] nic %.16s pfc storm", Nic(s).nic_name);
    return 1;
  }
  if (nic_field_present(Nic(s).nic_pause_storm)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_SHD] nic %.16s pause storm", Nic(s).nic_name);
    return 1;
  }
  return 0;
}

int check_nic_state(const sub_health_device_stat *s) {
  const devmon_rsp_nic_msg &n = Nic(s);
  struct Row {
    bool hit;
    const char *what;
  };
  // The first hit ends the search and names the log line. Flash needs the value to be exactly 1,
  // the others need the present bit. A port that is down isn't counted here; the callers test
  // nic_down themselves.
  const Row rows[] = {{nic_field_present(n.nic_drop), "drop"},     {nic_field_present(n.nic_protocal_error), "protocal error"},
                      {nic_field_down(n.nic_flash), "flash"},      {nic_field_present(n.nic_jitter), "jitter"},
                      {nic_field_present(n.nic_lat), "lat"},       {nic_field_present(n.nic_link), "link"}};
  for (const Row &r : rows) {
    if (r.hit) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[IB_SHD] nic %.16s %s", n.nic_name, r.what);
      return 1;
    }
  }
  return ReturnCheckStormStatus(s);
}

int dev_is_subhealth(const sub_health_device_stat *s) {
  // For a PCIe record the union holds other data, and the NIC fields would be misread.
  if (s->dev_type == DEV_TYPE_PCIE) return 0;
  if (check_nic_state(s) == 1) return 1;
  char speed[32];
  construct_nic_speed_down_represent(Nic(s).nic_name, Nic(s).speed_down, speed, sizeof(speed));
  // 32 bytes hold the longest text, "[unknown Half -> unknown Half]" with 30 characters.
  if (strcmp(speed, "NA") != 0) return 1;
  return nic_field_pcie_slow(Nic(s).pcie_speed_down) || nic_field_present(Nic(s).nic_protocal_drop) ? 1 : 0;
}

// 1 means yes here, unlike the predicates that follow.
int dev_have_subhealth_event(const sub_health_device_stat *s) {
  return dev_is_subhealth(s) == 1 || nic_field_down(Nic(s).nic_down) ? 1 : 0;
}

// 0 means yes: sub-healthy while the port isn't down. A healthy NIC and one that is down both give
// 1.
int dev_only_subhealth(const sub_health_device_stat *s) {
  return dev_is_subhealth(s) == 1 && !nic_field_down(Nic(s).nic_down) ? 0 : 1;
}

// 0 means yes. The down test comes first, so the sub-health check with its possible script run is
// skipped for a port that isn't down.
int dev_is_only_down(const sub_health_device_stat *s) {
  return nic_field_down(Nic(s).nic_down) && dev_is_subhealth(s) != 1 ? 0 : 1;
}

int dev_is_exist_down(const sub_health_device_stat *s) { return nic_field_down(Nic(s).nic_down) ? 0 : 1; }

int dev_is_exist_fast_down(const sub_health_device_stat *s) { return nic_field_down(Nic(s).nic_down_fast) ? 0 : 1; }

int dev_is_exist_flash(const sub_health_device_stat *s) {
  if (!nic_field_down(Nic(s).nic_flash)) return 1;
  ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "nic %.16s flash", Nic(s).nic_name);
  return 0;
}

// The result fits the alarm_type of the alarm builders: 0 raises for a sub-healthy or down NIC, 1
// clears.
int get_nic_alarm_type(const sub_health_device_stat *s) {
  if (dev_is_subhealth(s) == 1) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "nic sub health");
    return 0;
  }
  if (nic_field_down(Nic(s).nic_down)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "nic is unhealth");
    return 0;
  }
  return 1;
}

int is_pfc_strom(const sub_health_device_stat *s) {
  // A fast down hides any storm on the same NIC.
  if (nic_field_down(Nic(s).nic_down_fast)) return 0;
  if (nic_field_present(Nic(s).nic_pfc_storm)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pfc_storm] nic %.16s pfc storm", Nic(s).nic_name);
    return 1;
  }
  if (nic_field_present(Nic(s).nic_pause_storm)) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "[pfc_storm] nic %.16s pause storm", Nic(s).nic_name);
    return 1;
  }
  return 0;
}

// 0 means yes, and takes both the record's request for action and a NIC that is still sub-healthy.
int need_reflash_nic_action(const sub_health_device_stat *s) {
  return s->need_action == 1 && dev_is_subhealth(s) == 1 ? 0 : 1;
}

bool IsIBNic(const char *nic_name) {
  char name[17] = {0};
  // At most 16 characters go into 17 zeroed bytes, so the name is terminated; a null name becomes
  // the empty string.
  if (nic_name != nullptr) memcpy(name, nic_name, strnlen(nic_name, 16));
  NetScriptCmd cmd("net_sub_health/sub_health_handler.sh");
  cmd.Word("ib_is_nic").Arg(name);
  shell_rsp rsp{};
  // A refused command, a failed run and any other answer all count as not InfiniBand, and the
  // caller then reads the speed in the Ethernet layout.
  if (!cmd.refused() && cmd.Run(&rsp, 10) == 0 && strncmp(rsp.value, "ib nic", 6) == 0) return true;
  ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_SHD]status %d, nicName=%s.", rsp.status, name);
  return false;
}

void construct_nic_speed_down_represent(const char *nic_name, uint64_t speed_down, char *buf, size_t len) {
  if (buf == nullptr || len == 0) return;
  // Bit 63 is the news bit of this 64-bit field; without it the speeds below aren't looked at.
  if ((speed_down & (1ull << 63)) == 0) {
    Text(buf, len, false, "");
    return;
  }
  const uint32_t low = static_cast<uint32_t>(speed_down);
  if (is_ib_net() && IsIBNic(nic_name)) {
    // InfiniBand speeds are plain numbers, the original in the upper 16 bits. 0x00C80064 gives
    // origin 200 and current 100, so "[200 -> 100]".
    const unsigned cur = low & 0xFFFFu, origin = (low >> 16) & 0xFFFFu;
    ORU_SUB_HEALTH_LOG(ORU_LOG_INFO, "[IB_SHD]nic %.16s curr_speed %u,origin_speed %u,speed_down 0x%llx",
                       nic_name == nullptr ? "" : nic_name, cur, origin, static_cast<unsigned long long>(speed_down));
    if (cur != origin) {
      snprintf(buf, len, "[%u -> %u]", origin, cur);
    } else {
      Text(buf, len, false, "");
    }
    return;
  }
  // Ethernet halves hold one bit per speed plus duplex in their bit 15. 0x80108008 has bit 4 in
  // the original half and bit 3 in the current one, giving "[10GE Full -> GE Full]".
  const int origin = SpeedIndex(low >> 16), cur = SpeedIndex(low);
  const uint32_t origin_duplex = (low >> 31) & 1u, cur_duplex = (low >> 15) & 1u;
  if (origin != cur || origin_duplex != cur_duplex) {
    snprintf(buf, len, "[%s %s -> %s %s]", SpeedLabel(origin), DuplexLabel(origin_duplex), SpeedLabel(cur),
             DuplexLabel(cur_duplex));
  } else {
    Text(buf, len, false, "");
  }
}

void construct_nic_exception_percent_represent(uint32_t v, char *buf, size_t len) {
  if (buf == nullptr || len == 0) return;
  if (nic_field_present(v)) {
    // 0xC0000005 gives "[5%]": the two flag bits are masked off.
    snprintf(buf, len, "[%u%%]", nic_field_value(v));
  } else {
    Text(buf, len, false, "");
  }
}

// The builders from here on differ in their test. 0xC0000001 is "[YES]" for each of them;
// 0xC0000002 is "[YES]" for those that test the present bit and "NA" for flash, down and PCIe.
void construct_nic_flash_event_represent(uint32_t v, char *buf, size_t len) { Text(buf, len, nic_field_down(v), "[YES]"); }
void construct_nic_down_event_represent(uint32_t v, char *buf, size_t len) { Text(buf, len, nic_field_down(v), "[YES]"); }
void construct_nic_pcie_event_represent(uint32_t v, char *buf, size_t len) {
  Text(buf, len, nic_field_pcie_slow(v), "[YES]");
}
void construct_exceed_represent(uint32_t v, char *buf, size_t len) { Text(buf, len, nic_field_present(v), "[YES]"); }
void construct_retrans_represent(uint32_t v, char *buf, size_t len) { Text(buf, len, nic_field_present(v), "[YES]"); }
void construct_nic_link_represent(uint32_t v, char *buf, size_t len) { Text(buf, len, nic_field_present(v), "[YES]"); }
void construct_pfc_storm_represent(uint32_t v, char *buf, size_t len) { Text(buf, len, nic_field_present(v), "[YES]"); }

int nic_alarm_strategy(const sub_health_device_stat *s) {
  const devmon_rsp_nic_msg &n = Nic(s);
  int level = 2;
  if (nic_field_pcie_slow(n.pcie_speed_down)) {
    // Bits 8-15 hold the full lane count, bits 16-23 the current one. 0x80081001 is 8 of 16 lanes
    // and minor (3); 0x80041001 is 4 of 16 and major (2). With 8 lanes, 4 is still minor.
    const uint32_t max = (n.pcie_speed_down >> 8) & 0xFFu, cur = (n.pcie_speed_down >> 16) & 0xFFu;
    if (cur < max) level = ((max == 8 && cur > 3) || (max == 16 && cur > 7)) ? 3 : 2;
  }
  char text[32];
  construct_nic_speed_down_represent(n.nic_name, n.speed_down, text, sizeof(text));
  bool any = strcmp(text, "NA") != 0;
  // Each field goes through its own text builder, so the level follows the same tests as the alarm
  // text.
  const struct {
    void (*fn)(uint32_t, char *, size_t);
    uint32_t v;
  } rows[] = {{construct_nic_exception_percent_represent, n.nic_protocal_error},
              {construct_nic_exception_percent_represent, n.nic_drop},
              {construct_nic_down_event_represent, n.nic_down},
              {construct_nic_exception_percent_represent, n.nic_jitter},
              {construct_nic_flash_event_represent, n.nic_flash},
              {construct_pfc_storm_represent, n.nic_pfc_storm},
              {construct_pfc_storm_represent, n.nic_pause_storm},
              {construct_exceed_represent, n.nic_lat},
              {construct_nic_link_represent, n.nic_link},
              {construct_nic_exception_percent_represent, n.nic_protocal_drop}};
  for (const auto &r : rows) {
    r.fn(r.v, text, sizeof(text));
    if (strcmp(text, "NA") != 0) any = true;
  }
  // Any other condition makes the alarm major, even beside a mild lane loss. A record with no
  // condition gives 2 as well.
  return any ? 2 : level;
}
