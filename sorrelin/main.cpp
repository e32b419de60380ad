// sorrelin: the node's root helper daemon. Keeps the system and ZooKeeper disks of a storage node
// under read, checks the system disks' wear and raises disk alarms through the root scripts.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "life_check.h"
#include "node_info.h"
#include "nrv_root.h"
#include "root_conf.h"
#include "root_log.h"
#include "root_shell.h"
#include "root_start.h"
#include "start_fds.h"
#include "sys_read.h"
#include "total_write.h"

namespace {

// Before any library's initializer (the program's preinit functions run first), as the agent does: the
// root is held until RootCheckStart settles it, so that no path is made from NORVANE_ROOT as given
// (nrv_root_hold); a standard stream sorrelin was started without would otherwise be taken by the pid
// file, which the detach then replaces by /dev/null, and a descriptor opened by an initializer would
// pass for one of the caller's.
void BeforeInitializers(int, char **, char **) {
  nrv_root_hold("sorrelin");
  nrv_start_open_standard_streams();
  nrv_start_note_inherited_fds();
}
__attribute__((section(".preinit_array"), used)) void (*g_beforeInitializers)(int, char **, char **) =
    BeforeInitializers;

struct ServiceRow {
  int (*start)();
  const char *failure;
};

constexpr ServiceRow kServices[] = {
    {StartSysDiskCheckService, "Failed to StartSysDiskCheckService thread"},
    {StartZkDiskCheckService, "Failed to Start ZK disk check service"},
    {StartTotalWriteMoniter, "Failed to Start Total Write Moniter thread"},
    {RootSysDiskLifeCheck, "Failed to SysDiskLifeCheck thread"},
};

}  // namespace

int main(int argc, char **) {
  // Refused before anything is created, logged or forked: a stray argument (--help included) or a user
  // who cannot do the root work on the real paths gets a line and an exit status, not a daemon.
  if (int refused = RootCheckStart(argc); refused != 0) return refused;
  // What it makes with the default creation mode (the alarm log) and what the root scripts it runs make
  // is writable by none but its user, whatever umask it was started with (a service manager's 000 among
  // them): group and others lose the write bit, a stricter umask stays.
  umask(umask(0) | 022);
  signal(SIGCHLD, SIG_DFL);
  if (InitRootLog() != 0 || InitRootShellExecutor() != 0) return -1;
  // One daemon per root: a second one would read the same disks and raise the same alarms twice.
  int pidFd = RootLockPidFile();
  if (pidFd < 0) return 1;
  // Standard streams go to /dev/null and the other descriptors it was started with are closed: whoever
  // started us (a pipe, a terminal) is not held open by the daemon. The log file is where sorrelin
  // reports; the scripts' output comes through their own pipes.
  if (RootDetach(pidFd) != 0) {
    ROOT_LogText(ROOT_LOG_WARN, "Failed to Rundaemon thread");
    return -1;
  }
  if (InitRootAgentConf() != 0 || InitNodeInfo() != 0) {
    ROOT_LogText(ROOT_LOG_ERROR, "Failed to init node info");
    return -1;
  }
  for (const ServiceRow &row : kServices) {
    if (row.start() != 0) {
      ROOT_LogText(ROOT_LOG_WARN, "%s", row.failure);
      return -1;
    }
  }
  ROOT_LogText(ROOT_LOG_INFO, "Start disk monitor service success.");
  for (;;) sleep(1000);
}
