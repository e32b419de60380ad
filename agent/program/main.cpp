#include <unistd.h>

#include "core/agent_start.h"
#include "core/agent_threads.h"
#include "nrv_root.h"
#include "program/program_tables.h"
#include "program/program_wiring.h"
#include "start_fds.h"
#include "utility/oru_log.h"

namespace {

// Before any library's initializer (the program's preinit functions run first): one that opens a
// descriptor would take a standard stream the agent was started without, or be noted as inherited. The
// root is held until main settles it: no path is made from NORVANE_ROOT before main, where it is still
// the name as given (relative, through a link, refused), and a read that would make one ends the program
// (nrv_root_hold).
void before_initializers(int, char **, char **) {
  nrv_root_hold("norvane_agent");
  nrv_start_open_standard_streams();
  nrv_start_note_inherited_fds();
}
__attribute__((section(".preinit_array"), used)) void (*g_before_initializers)(int, char **, char **) =
    before_initializers;

}  // namespace

int main(int argc, char **argv) {
  set_version(argc, argv);
  if (agent_start_settle_root() != 0) return 1;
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
  // How the agent ends: SIGTERM, whose handler wakes the stop's thread, which writes the logs out and
  // lets the signal's default action end the process (stop_thread.cpp); a refused start and the fatal signals leave by
  // _exit. None of these runs static destructors, and none stops the queue, listener, timer or device
  // monitor threads first: they are never joined. A return from here (the loop returns only once
  // stopped, which nothing does today) or an exit() would run the destructors under them, so what those
  // threads reach until the end (the dispatch tables, the command traits, the monitor port's counts)
  // is made once and never destroyed.
  InitUvoPostHandle();
  return 0;
}
