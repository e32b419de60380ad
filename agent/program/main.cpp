#include <unistd.h>

#include "core/agent_start.h"
#include "core/agent_threads.h"
#include "program/program_tables.h"
#include "program/program_wiring.h"
#include "utility/oru_log.h"

int main(int argc, char **argv) {
  agent_start_note_inherited_fds();
  set_version(argc, argv);
  if (InitUvoPreHandle() != 0) return 1;
  if (nrv_program_wire() != 0) {
    oru_log_buf_to_file();
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "UVO_INIT: Start norvane agent.");
  if (InitUvoModuleFuncArray() != 0 || InitUvoServiceFuncArray() != 0) {
    // The refusal has been said. Threads that earlier steps started still run: the logs are written
    // and the process ends without static destructors, which must not run under them (a joinable
    // std::thread destroyed aborts).
    agent_start_refused();
    _exit(1);
  }
  agent_start_done();
  ORU_LOG(ORU_LOG_INFO, "UVO_INIT: Start norvane agent end.");
  InitUvoPostHandle();
  return 0;
}
