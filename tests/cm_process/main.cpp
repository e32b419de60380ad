// nrv_cm_process: the stand-in storage process as a program; requests on standard input, one a line,
// answers on standard output (cm_process.h lists them).
#include <unistd.h>

#include <iostream>

#include "cm_process/cm_process.h"

int main() {
  nrv_test::CmProcess process;
  process.Run(std::cin, std::cout);
  std::cout.flush();
  // As a storage process, it never tears the library down: its threads run until the process ends.
  _exit(0);
}
