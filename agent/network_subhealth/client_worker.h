// The block client's stop/start request the plane-state pass posts, and the worker thread that carries
// it out: it tells the quorum arbitration the wanted network state once per change, then stops or
// starts the client, retrying a failure 5 s later for the 2nd to 4th attempt and 30 s later after
// that; a start is given up after 6 failures (until a new request), a stop never. Waits and ages run on
// the schedule clock.
#pragma once

#include <condition_variable>
#include <mutex>

struct net_be_fe_stop_proc_t {
  int stop_start_proc_flag = -1;    // -1 none, 0 stop, 1 start
  int stop_start_proc_reflash = 1;  // 0: posted, not taken yet
  std::mutex p_lock;
  std::condition_variable p_cond;  // a post, or the workers' stop
};

// Lives for the process: its worker may still wait on it when the process ends.
extern net_be_fe_stop_proc_t &g_fe_stop_vbs;

// Initialises the request (none posted) and starts the worker thread on fn. 0, or 1.
int stop_start_proc_init(net_be_fe_stop_proc_t *info, void (*fn)(), const char *name);
// Posts an operation (0 stop, 1 start) for the worker, waking it. Caller does not hold p_lock.
void stop_start_proc_post(net_be_fe_stop_proc_t *info, int op);
// The thread body of the block client's worker.
void net_be_stop_vbs_thread_handler();
// The worker loop over info with the process's stop and start functions (0 success).
void start_stop_proc_thread_comm(net_be_fe_stop_proc_t *info, int (*stop)(), int (*start)(), const char *name);
// The block client's stop and start: 0 at once while the node is not online (marker file), else
// the client's network-down notice or start.
int fe_nic_down_stop_vbs();
int fe_nic_down_start_vbs();
int StartStopVbsComm(int flag);
// Tells the quorum arbitration "up" (1) or "down" (0) when that differs from the last told; never on
// compute nodes.
void NotifyCCDBToStartStopService(int operation);

// The block client's deployment on the node: 0 deployed, 1 not, another script status.
int is_deploy_vbs();
// 0 when the process is deployed on the node; 1 when it is not; another value when that could not be
// told. Only "vbs..." names can be deployed.
int is_deploy_proc(const char *name);
// Tests: the block client's deployment test (null restores the node's).
void net_sub_health_set_deploy_check(int (*is_deployed)());
// Tests: ends the worker threads after their current step and waits for them; forgets the last state
// told to the arbitration.
void stop_start_proc_stop_all();
void stop_start_proc_reset_told();
