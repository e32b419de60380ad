// The ZooKeeper disk statistics collector, restarted once ZooKeeper is (re)deployed.
#pragma once

// Stops, then starts the collector through the deployment script (120 s each). 0, or 1 when either
// run fails (a failed stop skips the start).
int restart_zk_disk_stat();
