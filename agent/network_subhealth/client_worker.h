// The block client's stop/start request the plane-state pass posts and the worker carries out.
#pragma once

#include <mutex>

struct net_be_fe_stop_proc_t {
  int stop_start_proc_flag = -1;    // -1 none, 0 stop, 1 start
  int stop_start_proc_reflash = 1;  // 0: posted, not taken yet
  std::mutex p_lock;
};

extern net_be_fe_stop_proc_t g_fe_stop_vbs;

// 0 when the process is deployed on the node; 1 when it is not; another value when that could not be
// told. Only "vbs..." names can be deployed.
int is_deploy_proc(const char *name);
// Tests: the block client's deployment test (null restores the node's).
void net_sub_health_set_deploy_check(int (*is_deployed)());
