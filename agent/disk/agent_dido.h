// The smart-data path check of the disk scans: whether the driver path the scans read SMART data
// through is present on the node.
#pragma once

#include <atomic>

// 1 while the last check failed (the path is missing), 0 once it passed; 1 before the first check.
extern std::atomic<int> g_smartdata_ko_path_exist;

// Runs the handle script with "ko_operate check_smartdata_path_exist" (600 seconds) and records a
// non-zero result in g_smartdata_ko_path_exist. Always 0.
int check_dido_path_exist();
