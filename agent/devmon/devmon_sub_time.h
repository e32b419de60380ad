// When the device monitor last took a NIC subscription batch (wall-clock seconds, 0 = never): the
// sub-health manager reports a bond switch only once the subscription has settled.
#pragma once

long get_subcribe_nic_msg_time();
void set_subcribe_nic_msg_time(long seconds);
