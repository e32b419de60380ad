// The configuration client's log: the logging library's module file of module 198.
#pragma once

#include "cfgclient/cfgclient_config.h"
#include "tvlog.h"

#define CFGC_LOG(level, fmt, ...) TVLOG(CFG_CLIENT_MODULE_ID, (level), fmt, ##__VA_ARGS__)
#define CFGC_ERROR TVLOG_LEVEL_ERROR
#define CFGC_WARN TVLOG_LEVEL_WARNING
#define CFGC_EVENT TVLOG_LEVEL_EVENT
#define CFGC_DEBUG TVLOG_LEVEL_DEBUG
