// Upgrade flag: whether the node is being upgraded or rolled back, read from the upgrade tooling's flat
// file every 30 seconds and on demand.
#pragma once

#include <stdint.h>

#include <atomic>

#define AGENT_UPGRADE_STATUS_FILE "/opt/kelvane/upgrade_status"
#define AGENT_UPGRADE_KEY "in_upgrade_or_rollback"
#define AGENT_UPGRADE_REFUSED 50400004

// 1 while upgrading, else 0: written by each refresh (the timer's thread, IsUpgrading's callers), read by
// the queue threads' command check and the handlers.
extern std::atomic<int> g_norvane_agent_upgrade_flag;
extern uint32_t g_upgrade_flag_timer_id;

// Copies the key's value into flag (at most flagSize - 1 characters). 0; 1 when it can't be read or
// doesn't fit.
int get_upgrade_flag(char *flag, int flagSize);
void interval_get_upgrade_flag(const void *pdata);
// Refreshes the flag now and returns it (1 upgrading).
int IsUpgrading();
// Service step "UpgradeFlag": the 30-second refresh timer.
int InitUvoUpgradeFlag();
// 0 when the command may run; 50400004 when upgrading and the type is refused.
int checkUpgradeMode(int cmdType);
