// The agent's RoCE latency-injection command reaches the ping mesh through the device monitor.
#include "devmon/devmon_ping.h"
#include "devmon/devmon_roce.h"

int devmon_roce_ping_lat_inject(const char *ip, int delay_time) { return RocePingLatInject(ip, delay_time); }
