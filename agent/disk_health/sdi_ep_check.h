// The SDI endpoint channel between an SDI card and its host: its status word, published by the card's
// driver in /sys/kernel/epback/ep_event, raises the SDI endpoint alarm when non-zero and clears it after
// three normal readings. Checked every 60 cycles of the third-service thread; every 600 the last state
// is sent again, and a failed send is retried at the next check.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SDI_EP_ALARM_ID 0x1EA640005LL
#define SDI_EP_EVENT_FILE "/sys/kernel/epback/ep_event"

// The state, all zero after sdi_ep_check_init.
typedef struct {
  int normal_time;        // consecutive normal readings, up to 3
  int alarm_send_flag;    // 0 nothing sent, 1 last send succeeded, 2 it failed
  int alarm_status;       // the status last acted on
  int alarm_send_status;  // the status last sent (or attempted)
} sdi_ep_alarm_t;

void sdi_ep_check_init();
void check_and_alarm_ep_status(uint32_t count);
// The additional text of a status: five fields "[YES]" or "NA" (link down, heartbeat lost, sync
// time-out, speed error, driver unloaded).
void sdi_ep_alarm_text(uint32_t status, char *buf, size_t len);
// Tests: a copy of the state.
sdi_ep_alarm_t TEST_sdi_ep_state();
