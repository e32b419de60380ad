// What the start-up and the management cycle call of sub-health work built later (the system-resource
// monitor, the notice to the management service).
// Each logs that it is not in this build and answers failure where it answers.
#pragma once

#include <stddef.h>

int sys_fs_exceed_alarm_init();
int sys_fs_handler_check();
void operation_notify();
// Calls that reached work not built yet, by name (tests).
int subhealth_later_calls(const char *name);
