// nrv_cm_process: the stand-in storage process as a program; requests on standard input, one a line,
// answers on standard output (cm_process.h lists them).
#include <unistd.h>

#include <iostream>

#include "cm_process/cm_process.h"
#include "cm_client_for_om.h"
#include "ns_client.h"
#include "tvlog.h"

int main() {
  // The CM log under the root: a case that fails shows what the library said.
  (void)tvlog_set_file_path_ext("/var/log/cm", "/var/log/cm/bak");
  cm_om_install_hooks();  // open-and-register expands through the OM client
  cm_ns_client_install_hooks();  // md-group views are built by the name-service client's helper
  nrv_test::CmProcess process;
  process.Run(std::cin, std::cout);
  std::cout.flush();
  // As a storage process, it never tears the library down: its threads run until the process ends.
  _exit(0);
}
