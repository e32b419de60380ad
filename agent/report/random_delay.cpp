// Running a function once after a random delay, on the agent timer.
#include <string.h>

#include <openssl/rand.h>

#include "report/devinfo_publish.h"
#include "utility/oru_log.h"

// Returns a number from 0 to max - 1: for max 10, 0 to 9. With max 0 or 1 it is 0. If the
// generator fails it returns 1, which is still in range because max is at least 2 there.
uint32_t GetRandNum(uint32_t max) {
  if (max < 2) return 0;
  uint32_t value = 0;
  int rc = RAND_priv_bytes(reinterpret_cast<unsigned char *>(&value), sizeof(value));
  if (rc != 1) {
    ORU_LOG(ORU_LOG_ERROR, "generate random data by openssl failed %d", rc);
    return 1;
  }
  return value % max;
}

int AgentRegisterDelayFunction(uint32_t delaySec, NRV_M_TMOUT_MSG_PROC proc) {
  if (proc == nullptr) return 1;
  nrv_u32 timer_id = 0;
  // The timer counts in milliseconds, so delaySec must stay at or below 4294967 to fit 32 bits.
  if (agent_nrv_timer_create(proc, delaySec * 1000, 1, &timer_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "failed to create a timer for delay call!");
    return 1;
  }
  return 0;
}

int RandomDelayExecute(uint32_t maxDelay, NRV_M_TMOUT_MSG_PROC proc) {
  if (maxDelay == 0 || proc == nullptr) return 1;
  uint32_t delay = GetRandNum(maxDelay);
  ORU_LOG(ORU_LOG_INFO, "execute at %d second later!", static_cast<int>(delay));
  if (AgentRegisterDelayFunction(delay, proc) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "AgentRegisterDelayFunction failed!");
    return 1;
  }
  return 0;
}
