#include "core/agent_node.h"
#include "core/agent_start.h"
#include "core/agent_threads.h"
#include "program/program_tables.h"
#include "program/program_wiring.h"
#include "utility/oru_log.h"

int main(int argc, char **argv) {
  set_version(argc, argv);
  if (InitUvoPreHandle() != 0) return 1;
  if (nrv_program_wire() != 0) {
    oru_log_buf_to_file();
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "UVO_INIT: Start norvane agent.");
  if (InitUvoModuleFuncArray() != 0 || InitUvoServiceFuncArray() != 0) {
    oru_log_buf_to_file();
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "UVO_INIT: Start norvane agent end.");
  InitUvoPostHandle();
  return 0;
}
