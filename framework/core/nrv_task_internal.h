// Shared between the task table (nrv_task.cpp) and the task threads (nrv_task_thread.cpp).
#pragma once

namespace nrv_frm {

// Sets up the running-task count (mutex, monotonic condition, 0); called once by nrv_task_init.
void nrv_task_run_count_init(void);

}  // namespace nrv_frm
