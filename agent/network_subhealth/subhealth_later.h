// What the start-up and the management loop call of sub-health work built later (the management cycle
// and its entries, the system-resource monitor, the block client's
// deployment test).
// Each logs that it is not in this build and answers failure where it answers.
#pragma once

#include <stddef.h>

int sys_fs_exceed_alarm_init();
int sys_fs_handler_check();
int net_sub_health_dev_mgnt(void *info);
int net_sub_health_set_reload_bond_inner();
int GetNetSubHealthUpNicName(char *list, size_t len);
int net_sub_health_query_sys_resource_stat_inner();
int is_deploy_vbs();
// Calls that reached work not built yet, by name (tests).
int subhealth_later_calls(const char *name);
