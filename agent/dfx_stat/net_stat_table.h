// The NIC-load table shared by the port query (sys_resource.cpp) and the NIC-load monitor: one alarm
// state per port name ever judged (1 raised, 0 not). It exists once the statistics monitor has started
// (or a verdict was stored); every access holds net_stat_lock().
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

std::mutex &net_stat_lock();
std::optional<std::map<std::string, int>> &net_stat_table();
