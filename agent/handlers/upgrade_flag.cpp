#include "handlers/agent_upgrade.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/oru_conf_var.h"
#include "nrv_root.h"
#include "utility/nrv_schedule_clock.h"
#include "utility/oru_log.h"
#include "utility/oru_timer.h"

std::atomic<int> g_norvane_agent_upgrade_flag{0};
uint32_t g_upgrade_flag_timer_id = 0;

namespace {

// Commands refused while upgrading. 0xFFFFFFFF is no command's type: nothing is refused today, but the
// check stays in the dispatch path so that an entry is all it takes.
constexpr uint32_t kUpgradeRefusedCmds[] = {0xFFFFFFFFu};

// The last refresh found no readable flag (the timer and IsUpgrading's callers both refresh).
std::atomic<bool> g_upgrade_read_failed{false};

}  // namespace

int get_upgrade_flag(char *flag, int flagSize) {
  if (flag == nullptr || flagSize <= 0) return 1;
  std::string path = nrv_rooted(AGENT_UPGRADE_STATUS_FILE);
  char *value = nullptr;
  // No file is the usual case (no upgrade running): not an error of the reader's, which would log one
  // at every refresh.
  struct stat st {};
  if ((stat(path.c_str(), &st) != 0 && errno == ENOENT) ||
      get_conf_var(path.c_str(), AGENT_UPGRADE_KEY, &value) != 0 || value == nullptr) {
    ORU_LOG(ORU_LOG_DEBUG, "%s get get_upgrade_flag fail.", AGENT_UPGRADE_KEY);
    return 1;
  }
  size_t len = std::strlen(value);
  int ret = 0;
  if (len >= static_cast<size_t>(flagSize)) {
    ret = 1;
  } else {
    std::memcpy(flag, value, len + 1);
  }
  std::free(value);
  return ret;
}

void interval_get_upgrade_flag(const void * /*pdata*/) {
  char value[16] = {0};
  int ret = get_upgrade_flag(value, sizeof value);
  if (ret != 0) {
    // Unreadable means "not upgrading": said once when it becomes so, not at every refresh.
    if (!g_upgrade_read_failed.exchange(true)) {
      ORU_LOG(ORU_LOG_WARN, "get_upgrade_flag failed, retVal(%d), file name = %s", ret,
              nrv_rooted(AGENT_UPGRADE_STATUS_FILE).c_str());
    }
    g_norvane_agent_upgrade_flag.store(0);
    return;
  }
  g_upgrade_read_failed.store(false);
  g_norvane_agent_upgrade_flag.store(std::strncmp(value, "true", sizeof value) == 0 ? 1 : 0);
}

int IsUpgrading() {
  interval_get_upgrade_flag(nullptr);
  return g_norvane_agent_upgrade_flag.load();
}

int InitUvoUpgradeFlag() {
  // Every 30 s of the schedule clock: a test's shorter second reads it sooner; a node's is 30 s.
  const nrv_u32 period_ms = static_cast<nrv_u32>(30 * nrv_schedule_second_ms());
  int ret = agent_nrv_timer_create(interval_get_upgrade_flag, period_ms, NRV_TIMER_MODE_PERIODIC, &g_upgrade_flag_timer_id);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "agent_nrv_timer_create, retVal(%d)", ret);
    return ret;
  }
  return 0;
}

int checkUpgradeMode(int cmdType) {
  // Read once: the line tells the value the check went by.
  const int flag = g_norvane_agent_upgrade_flag.load();
  ORU_LOG(ORU_LOG_DEBUG, "commands(0x%x), g_norvane_agent_upgrade_flag(%d).", static_cast<unsigned>(cmdType), flag);
  if (flag != 1) return 0;
  for (uint32_t refused : kUpgradeRefusedCmds) {
    if (static_cast<uint32_t>(cmdType) == refused) {
      ORU_LOG(ORU_LOG_ERROR, "commands(0x%x) are not allowed in upgrade mode.", static_cast<unsigned>(cmdType));
      return AGENT_UPGRADE_REFUSED;
    }
  }
  return 0;
}
