// When the device monitor last added a bond to its watch (wall-clock seconds, 0 = never): the sub-health
// manager reports a bond switch only once the subscription has settled.
#pragma once

#include <time.h>

extern time_t g_reg_subcribe_nic_msg_time;

time_t get_subcribe_nic_msg_time();
// Stamps now.
void set_subcribe_nic_msg_time();
