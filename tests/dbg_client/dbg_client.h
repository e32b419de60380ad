// A client of the diagnosis shell's socket, for test programs: one command line, then what it printed.
#pragma once

#include <string>

namespace nrv_test {

// Connects to the shell at path, sends line and reads the answer until the shell closes. Empty when
// the socket cannot be reached.
std::string DbgShellLine(const std::string &path, const std::string &line);

}  // namespace nrv_test
