// The statistics service's resource flags that the network sub-health manager reads: whether the CPU
// and each monitored port's traffic are over their thresholds. The port table exists once the NIC-load
// monitor has judged a port; until then nothing is flagged.
#pragma once

// 1 when the CPU usage is flagged over its threshold, else 0 (nothing flags it on this product).
int agent_sys_resource_cpu_is_exceed();
// 1 when the port's traffic is flagged over its threshold, 0 when not (or no table yet),
// DA_ERR_INNER_ERROR for a name of 20 characters or more.
int agent_sys_resource_device_flow_exceed(const char *dev_name);
// The NIC-load monitor's verdict on a port (value 1 over the alarm mark, 0 below the resume mark); the
// first verdict creates the table. 0, or DA_ERR_INNER_ERROR for a null or too long name.
int agent_sys_resource_set_device_flow(const char *dev_name, int value);
// Tests: drops the table.
void agent_sys_resource_reset();
