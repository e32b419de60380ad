// Starting the MDC after its configuration has been written: the deployment script starts it, its
// start heartbeat arrives through the "_MDC" FIFO, then it goes under supervision and is marked
// present in the cluster information file.
#pragma once

// Status code: 0, the MDC's own detail code, DA_ERR_ADD_MDC, DA_ERR_PROCESS_MONITOR,
// DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL or DA_ERR_START_PROCESS_TIMEOUT. The start FIFO is deleted on
// every path after it was made.
int start_add_mdc_monitor();
// Runs the start and polls the start result every 2 s for at most 60 s, re-running the start when it
// aborted. 0, the detail code, DA_ERR_ADD_MDC or DA_ERR_START_PROCESS_TIMEOUT.
int start_and_check_mdc_status();
