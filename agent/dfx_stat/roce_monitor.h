// The RoCE statistics monitor's switch and its configuration check ("RoCE_monitor.sh" with the RDMA and
// TCP priorities). The device monitor closes the switch while it has PFC off on a port during a PFC
// storm, and opens it again with one check at once when storm detection is restored.
#pragma once

// 1 opens the switch, any other value closes it; the switch value afterwards.
int set_roce_monitor_switch(int on);
int get_roce_monitor_switch();
// With the switch open, runs the check (30-second limit) and logs a failure; closed: nothing.
void roce_stat_monitor(void *arg);
// Start-up step "MonitorRocState": one check now, then one every 120 s on the agent timer. 0, or 1
// when the timer can't be had.
int InitRoceStatMonitor();
