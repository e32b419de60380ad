// The statistics cycle's calls of the agent's handle script (<agent dir>/script/norvane_agent_handle.sh):
// the command line for some words, and its run with the one-line answer.
#pragma once

#include <string>

#include "utility/oru_shell.h"

// "<script dir>norvane_agent_handle.sh <words>", or "" when the script folder cannot be had.
std::string stat_handle_cmd(const std::string &words);
// Runs it (time-out in seconds) into rsp: the answer's status (DA_ERR_INNER_ERROR for an empty line).
int stat_run_handle(const std::string &words, int timeout_s, shell_rsp *rsp);
