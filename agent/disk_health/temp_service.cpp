/*
 * Runs two independent temperature loops. The CPU loop takes a reading, passes its result through
 * a small ring that filters out single failures, and hands what remains to a state machine that
 * raises and clears the two BMC alarms. The disk loop asks a script for the media type of the
 * storage pool, looks up a threshold when that type changes, and checks the disks against it. Each
 * loop keeps its state in file-level variables without a lock, so a cycle function must not run on
 * two threads at once.
 */
#include "disk_health/temp_service.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/oru_sys_val.h"
#include "core/agent_threads.h"
#include "disk/board_identity.h"
#include "disk_health/temperature.h"
#include "handlers/agent_upgrade.h"
#include "monitor/agent_watchdog.h"
#include "utility/agent_thread_slots.h"
#include "utility/nrv_clock.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

uint32_t g_cpu_temp_check_period = 10;

namespace {

constexpr int kRing = 3;
// The heartbeat is set once per pass, before the sleep, so this timeout has to outlast the longest
// sleep plus one check.
constexpr int kTempSlotTimeout = 1800;
constexpr int kMediaTimeout = 10;
constexpr int kShortSleep = 20;
constexpr int kLongSleep = 600;

// Changes only after the alarm calls of a transition have succeeded. After a failed call the old
// state stands, and a later result tries again.
short g_lumac_alarm_flag = LUMAC_STATE_START;
// The result the standing exception alarm was raised with. It is passed again when that alarm is
// cleared, because the result is part of what identifies the alarm.
int g_lastExCheckResult = 0;
int g_ring[kRing] = {0, 0, 0};
int g_ring_index = 0;
// -1 equals no accepted media type, so the first valid answer leads to a threshold lookup.
int g_disk_media_type = -1;
char g_disk_name[64] = {0};
int g_disk_threshold = 0;

// The second argument selects the action, 0 to raise and 1 to clear; callers take a return of 0 as
// success.
int Raise(long long id, int result) { return agent_handle_bmc_alarm(id, 0, result); }
int Clear(long long id, int result) { return agent_handle_bmc_alarm(id, 1, result); }

void TempSleepWhileRunning(int seconds) {
  // Sleeps in steps of one second and looks at the run flag before each, so a stop is noticed
  // after about a second even in a 600-second wait.
  for (int i = 0; i < seconds && g_norvane_agent_loop_flag != 0; ++i) nrv_wait_sleep_ms(1000);
}

// State 2 (or 0 after a failed clear): clear AUTH, raise EXCEP.
void AuthToExcep(int result) {
  // Clearing comes first, and the raise is tried only if it worked, which keeps the two alarms
  // from standing together. If the raise fails, the state stays and both calls are made again
  // later.
  if (Clear(LUMAC_AUTH_FAIL_ALARM, result) == 0 && Raise(HT_CHECK_EXCEP_ALARM, result) == 0) {
    g_lumac_alarm_flag = LUMAC_STATE_EXCEP;
    g_lastExCheckResult = result;
    ORU_LOG(ORU_LOG_INFO, "resume LUMAC_AUTH_FAIL_ALARM and send HT_CHECK_EXCEP_ALARM successfully[exRet:%d]!", result);
  } else {
    ORU_LOG(ORU_LOG_DEBUG, "LUMAC_AUTH_FAIL_ALARM_STATE: the alarm status hasn't been changed!");
  }
}

void ExcepOther(int result) {
  // The ring lets every further equal failure through, so without this test the same alarm would
  // be cleared and raised again on each pass.
  if (result == g_lastExCheckResult) {
    ORU_LOG(ORU_LOG_DEBUG, "HT_CHECK_EXCEP_ALARM_STATE: the alarm status hasn't been changed!");
    return;
  }
  // Going from result 5 to 3 clears with 5 and raises with 3. The stored result moves on only when
  // both calls have worked; otherwise the next clear would name an alarm that was not raised.
  if (Clear(HT_CHECK_EXCEP_ALARM, g_lastExCheckResult) == 0 && Raise(HT_CHECK_EXCEP_ALARM, result) == 0) {
    ORU_LOG(ORU_LOG_INFO, "update HT_CHECK_EXCEP_ALARM desc successfully[lastRet:%d,curRet:%d]!", g_lastExCheckResult,
            result);
    g_lastExCheckResult = result;
  } else {
    ORU_LOG(ORU_LOG_DEBUG, "HT_CHECK_EXCEP_ALARM_STATE: the alarm status hasn't been changed!");
  }
}

}  // namespace

bool ShouldHandleResult(int *ring, int size, int *index, int result) {
  if (ring == nullptr || index == nullptr || size <= 0) return false;
  if (result == 0) {
    // One success wipes the whole ring, so failures before it no longer count: 7, 7, 0, 7 is not
    // acted on.
    for (int i = 0; i < size; ++i) ring[i] = 0;
    *index = 0;
    return true;
  }
  // The index is the caller's, so a value outside the ring is brought back to 0 before it is used.
  if (*index < 0 || *index >= size) *index = 0;
  ring[*index] = result;
  *index = (*index + 1) % size;
  // Unfilled slots hold 0, which a failure never equals, so a ring of three needs three failures.
  // After 7, 7, 7 an 8 makes it {8,7,7}; two more 7s fill the other slots, and only the third
  // replaces the 8.
  for (int i = 1; i < size; ++i) {
    if (ring[i] != ring[0]) return false;
  }
  return true;
}

void handle_check_result(int result) {
  // Returns before the state is touched, so the alarms stay as they are during an upgrade and the
  // first result handled afterwards carries on from there.
  if (g_norvane_agent_upgrade_flag == 1) {
    ORU_LOG(ORU_LOG_WARN, "On upgrading, stop sending Lumac fault or password alarm.");
    return;
  }
  ORU_LOG(ORU_LOG_DEBUG, "check_result=%d, g_lumac_alarm_flag=%d.", result, g_lumac_alarm_flag);
  // Without the driver the BMC cannot be reached, so this result leaves both alarms and the state
  // alone.
  if (result == TEMP_ERR_NO_VETH) {
    ORU_LOG(ORU_LOG_WARN, "no veth driver, can not connect to Lumac!");
    return;
  }
  switch (g_lumac_alarm_flag) {
    case LUMAC_STATE_NONE:
      if (result == TEMP_ERR_BMC_REFUSED && Raise(LUMAC_AUTH_FAIL_ALARM, result) == 0) {
        g_lumac_alarm_flag = LUMAC_STATE_AUTH;
        ORU_LOG(ORU_LOG_INFO, "send LUMAC_AUTH_FAIL_ALARM successfully!");
        return;
      }
      if (result == 0) {
        ORU_LOG(ORU_LOG_DEBUG, "NO_LUMAC_ALARM_STATE: the alarm status hasn't been changed!");
        return;
      }
      if (Raise(HT_CHECK_EXCEP_ALARM, result) == 0) {
        g_lumac_alarm_flag = LUMAC_STATE_EXCEP;
        g_lastExCheckResult = result;
        ORU_LOG(ORU_LOG_INFO, "send HIGH_TEMP_CHECK_EXCEP successfully[alarm ret:%d]!", 0);
      } else {
        ORU_LOG(ORU_LOG_DEBUG, "NO_LUMAC_ALARM_STATE: the alarm status hasn't been changed!");
      }
      return;
    case LUMAC_STATE_EXCEP:
      if (result == TEMP_ERR_BMC_REFUSED) {
        if (Clear(HT_CHECK_EXCEP_ALARM, g_lastExCheckResult) == 0 && Raise(LUMAC_AUTH_FAIL_ALARM, result) == 0) {
          g_lumac_alarm_flag = LUMAC_STATE_AUTH;
          ORU_LOG(ORU_LOG_INFO, "resume HT_CHECK_EXCEP_ALARM and send Lumac_AUTH_FAIL_ALARM successfully!");
          return;
        }
      } else if (result == 0) {
        if (Clear(HT_CHECK_EXCEP_ALARM, g_lastExCheckResult) == 0) {
          g_lumac_alarm_flag = LUMAC_STATE_NONE;
          ORU_LOG(ORU_LOG_INFO, "resume HT_CHECK_EXCEP_ALARM successfully!");
          return;
        }
      }
      ExcepOther(result);
      return;
    case LUMAC_STATE_AUTH:
      if (result == 0) {
        if (Clear(LUMAC_AUTH_FAIL_ALARM, result) == 0) {
          g_lumac_alarm_flag = LUMAC_STATE_NONE;
          ORU_LOG(ORU_LOG_INFO, "resume LUMAC_AUTH_FAIL_ALARM successfully!");
          return;
        }
      } else if (result == TEMP_ERR_BMC_REFUSED) {
        ORU_LOG(ORU_LOG_DEBUG, "LUMAC_AUTH_FAIL_ALARM_STATE: the alarm status hasn't been changed!");
        return;
      }
      AuthToExcep(result);
      return;
    default:
      // First result after the start, whatever it is: both alarms are cleared to reach a known
      // state. A failure is therefore not raised here but on the next handled result; with 5 on
      // every pass, the third clears and the fourth raises.
      if (Clear(LUMAC_AUTH_FAIL_ALARM, result) == 0 && Clear(HT_CHECK_EXCEP_ALARM, result) == 0) {
        g_lumac_alarm_flag = LUMAC_STATE_NONE;
        ORU_LOG(ORU_LOG_INFO, "resume LUMAC_AUTH_FAIL_ALARM and HT_CHECK_EXCEP_ALARM successfully!");
      } else {
        ORU_LOG(ORU_LOG_ERROR, "fail to resume Lumac alarm!!!");
      }
      return;
  }
}

int GetStorageMediaType() {
  char handler[ORU_DIR_LEN];
  if (DumpOruScriptHandlerPath(handler, sizeof(handler)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s failed!!!");
    return -1;
  }
  std::string cmd = std::string(handler) + " getMediaType";
  shell_rsp rsp{};
  shell_operate(cmd.c_str(), &rsp, kMediaTimeout);
  // The status is tested before the value is read. A value that is no number becomes 0 in atoi,
  // which the disk cycle rejects as a type out of range.
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fail to get media type by %s!!", cmd.c_str());
    return -1;
  }
  return atoi(rsp.value);
}

void agent_cpu_temp_cycle() {
  int result = agent_check_cpu_tuyeye_tem();
  if (ShouldHandleResult(g_ring, kRing, &g_ring_index, result)) handle_check_result(result);
}

int agent_disk_temp_cycle() {
  int type = GetStorageMediaType();
  if (type < 0) return kShortSleep;  // a failed query is not media type 1
  if (type <= 0 || type > NVME_SSD_TYPE) {
    ORU_LOG(ORU_LOG_WARN, "Media type[%d] is not right! Maybe not create storage pool.", type);
    return kShortSleep;
  }
  if (type != g_disk_media_type) {
    // Name and threshold are kept between passes and looked up only for a new type. The type is
    // stored after a successful lookup, so a failed one is repeated on the next pass.
    if (GetDiskTempThreshold(GetCtrlBoardType(), type, g_disk_name, &g_disk_threshold) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get disk temp threshold failed %d", 1);
      g_disk_name[0] = '\0';
      return kShortSleep;
    }
    g_disk_media_type = type;
  }
  agent_check_disk_temp(type, g_disk_name, g_disk_threshold);
  return type == SATA_HDD_TYPE || type == SAS_HDD_TYPE ? kLongSleep : kShortSleep;
}

void *agent_cpu_tuyere_temp_mon_service(void *) {
  pthread_setname_np(pthread_self(), "cpu_temp_mon");
  ORU_LOG(ORU_LOG_INFO, "Starting timer for cpu and inlet tem mon thread....");
  // Done before the thread registers, so this early return leaves no watchdog entry behind.
  int ret = GetTempAlarmThreshold(GetCtrlBoardType());
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get temperature alarm threshold failed %d, terminal thread.", ret);
    return nullptr;
  }
  agent_regsiter_inner_thread(AGENT_CPU_TUYEYE_TEMP_MON_T, kTempSlotTimeout, nullptr);
  while (g_norvane_agent_loop_flag != 0) {
    agent_thread_set_hb(AGENT_CPU_TUYEYE_TEMP_MON_T);
    TempSleepWhileRunning(static_cast<int>(g_cpu_temp_check_period));
    // The sleep comes before the reading, so the flag is checked again to avoid one more reading
    // when stopping.
    if (g_norvane_agent_loop_flag == 0) break;
    agent_cpu_temp_cycle();
  }
  agent_unregsiter_inner_thread(AGENT_CPU_TUYEYE_TEMP_MON_T);
  return nullptr;
}

void *agent_disk_temp_check_service(void *) {
  pthread_setname_np(pthread_self(), "disk_temp_mon");
  ORU_LOG(ORU_LOG_INFO, "Starting timer for disk tem mon thread....");
  agent_regsiter_inner_thread(AGENT_DISK_TEMP_MON_T, kTempSlotTimeout, nullptr);
  while (g_norvane_agent_loop_flag != 0) {
    agent_thread_set_hb(AGENT_DISK_TEMP_MON_T);
    // The argument is evaluated first: the check runs at once and its result sets the wait after
    // it.
    TempSleepWhileRunning(agent_disk_temp_cycle());
  }
  agent_unregsiter_inner_thread(AGENT_DISK_TEMP_MON_T);
  return nullptr;
}

// Must repeat the initial values above; a new state variable needs a line here as well, or it
// leaks from one test into the next.
void TEST_temp_service_reset() {
  g_lumac_alarm_flag = LUMAC_STATE_START;
  g_lastExCheckResult = 0;
  for (int &r : g_ring) r = 0;
  g_ring_index = 0;
  g_disk_media_type = -1;
  g_disk_name[0] = '\0';
  g_disk_threshold = 0;
}
int TEST_lumac_alarm_flag() { return g_lumac_alarm_flag; }
