// The sub-health script's answer about one bond: '@'-separated items by position.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "devmon/bond_modes.h"
#include "devmon/devmon_bond.h"
#include "utility/oru_sub_health_log.h"

namespace {

bool Blank(const char *s) {
  for (; *s != '\0'; ++s) {
    if (*s != ' ' && *s != '\t' && *s != '\n') return false;
  }
  return true;
}

// Copies text into a field of size bytes: false when it does not fit with its NUL.
bool Put(char *field, size_t size, const char *text) {
  size_t n = strlen(text);
  if (n >= size) return false;
  memcpy(field, text, n + 1);
  return true;
}

bool StoreItem(devmon_bond_param *bond, int phase, const char *item) {
  switch (phase) {
    case PHASE_0:
      return Put(bond->bond_dev, sizeof(bond->bond_dev), item);
    case PHASE_1:
      return Put(bond->bond_ver, sizeof(bond->bond_ver), item);
    case PHASE_2:
      if (strcasestr(item, "load balancing (xor)") != nullptr) {
        bond->bond_mode = MODE_2;
      } else if (strcasestr(item, "fault-tolerance (active-backup)") != nullptr) {
        bond->bond_mode = MODE_1;
      } else if (strcasestr(item, "IEEE 802.3ad Dynamic link aggregation") != nullptr) {
        bond->bond_mode = MODE_4;
      } else {
        bond->bond_mode = MODE_3;
      }
      return true;
    case PHASE_3:
      bond->xor_config = strcmp(item, "layer3+4") == 0 ? L3_AND_L4 : HASH_INVALID;
      return true;
    case PHASE_4: {
      unsigned int n = 0;
      if (sscanf(item, "%x", &n) != 1) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "sscanf_s failed, src string: %s", item);
        return false;
      }
      if (n > DEVMON_BOND_MEMBER_MAX) {
        ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "prot num %x out of boudary, set to zero", n);
        bond->port_num = 0;
        return false;
      }
      bond->port_num = static_cast<int>(n);
      return true;
    }
    case PHASE_5:
    case PHASE_6:
    case PHASE_7:
    case PHASE_8:
      return Put(bond->member[phase - PHASE_5], DEVMON_BOND_NAME_LEN, item);
    default:
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "invalid para phase, phase = %d", phase);
      return false;
  }
}

}  // namespace

int nrv_parse_bond_dev(const char *answer, devmon_bond_param *bond) {
  const char *p = answer;
  for (int phase = PHASE_0; *p != '\0'; ++phase) {
    const char *at = strchr(p, '@');
    size_t n = at != nullptr ? static_cast<size_t>(at - p) : strlen(p);
    char item[128] = "";
    bool too_long = n > 127;
    if (!too_long) {
      memcpy(item, p, n);
      item[n] = '\0';
      if (n > 0 && item[n - 1] == '\n') item[n - 1] = '\0';
    }
    if (too_long || Blank(item)) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_WARN, "[get_bond_info]skip bond item %d", phase);
    } else if (!StoreItem(bond, phase, item)) {
      return -1;
    }
    if (at == nullptr) break;
    p = at + 1;
  }
  return 0;
}
