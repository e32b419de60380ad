#include "test_dirs.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "rootpath/nrv_path_walk.h"
#include "rootpath/nrv_root_others.h"
#include "rootpath/root_names.h"

const char *NrvTestSourceDir() { return NRV_TEST_SOURCE_DIR; }
const char *NrvTestBinDir() { return NRV_TEST_BIN_DIR; }

namespace {

// The name scripts/test gives its run folder's file that names the run (scripts/test-run-env): with
// this program's pid and start time in it, scripts/stop-left-test-agents takes the folder for the run
// folder of a run that is gone once this program is, and stops the agents its roots left running.
constexpr const char *kRunOwner = ".scripts-test";

[[noreturn]] void Refuse(const std::string &why) {
  fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  exit(1);
}

// The start time of this process: field 22 of /proc/self/stat, after the parenthesised name.
std::string ProcStart() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t close = stat.rfind(") ");
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  return field;
}

// True when this process runs in a user namespace of its own (tests/support/own_network's unshare -rn,
// for a user other than root), which maps no account but the caller: there every other account's
// files, root's among them, show as the overflow uid's, so that their owners cannot be judged.
bool InUserNamespace() {
  std::ifstream in("/proc/self/uid_map");
  unsigned long inside = 0, outside = 0, count = 0;
  if (!(in >> inside >> outside >> count)) return false;
  return inside != 0 || outside != 0 || count != 4294967295UL || (in >> inside);
}

// Settles this program's temporary folder, TMPDIR (else /tmp), once, by the way its name takes
// (nrv_path_walk, as scripts/test settles its own), and sets TMPDIR to it for the program and for all
// it starts. A folder that only this user and root can change (scripts/test's run folder) is taken by
// its real path. In any other (unset: /tmp) every name a case makes, and every name it makes beside
// one, would lie in a folder where another account can plant a link or a FIFO first: the program makes
// a folder of its own there (mkdtemp, mode 0711 as scripts/test's, so that a case's program run as
// another user may pass it), removed at its exit. One that another account could change from above, or
// re-point a link on its way to, ends the program. In a user namespace of its own the folders above
// cannot be judged (their owners do not show): the caller outside it settled them (scripts/test), and
// the folder itself is judged by its mode alone. GoogleTest's TempDir() prefers TEST_TMPDIR: it goes, so
// that TempDir() is TMPDIR too.
void SettleTempDir() {
  const char *tmpdir = getenv("TMPDIR");
  const bool unset = tmpdir == nullptr || tmpdir[0] == '\0';
  const std::string named = unset ? "/tmp" : tmpdir;
  const std::string by = unset ? "TMPDIR being unset: /tmp" : "TMPDIR " + named;
  const std::string how =
      ", so another account could put a folder of its own in place of this program's temporary folder: run it"
      " with a TMPDIR that only root and you can change, or with none";
  const uid_t me = geteuid();
  const bool judged = !InUserNamespace();
  unsetenv("TEST_TMPDIR");
  const NrvWalk walk = nrv_path_walk(named, judged ? NrvWalkJudge::kAbove : NrvWalkJudge::kNone, me);
  if (walk.err != 0) Refuse(by + " cannot be resolved: " + strerror(walk.err));
  if (!walk.fault.empty()) Refuse(by + " is refused: " + walk.fault + how);
  if (!walk.folder) {
    Refuse(by + " (real path " + walk.real + ") is no folder to make this program's temporary folder in");
  }
  std::string why;
  if (!nrv_others_can_change(walk.real, false, me, &why)) {
    setenv("TMPDIR", walk.real.c_str(), 1);
    return;
  }
  struct stat st {};
  if (!judged && lstat(walk.real.c_str(), &st) == 0 && (st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
    Refuse(by + " is refused: " + walk.real + " may be written by others (mode " + nrv_mode_text(st.st_mode) +
           ") and is not sticky" + how);
  }
  std::string own = (walk.real == "/" ? "" : walk.real) + "/nrv.XXXXXX";
  if (mkdtemp(own.data()) == nullptr) Refuse("cannot make a temporary folder in " + walk.real + ": " + strerror(errno));
  NrvRemoveAtExit(own);
  if (chmod(own.c_str(), 0711) != 0) Refuse("cannot open " + own + " to be passed: " + strerror(errno));
  // Written in a folder just made, that only this user can change: the name cannot be another's.
  std::ofstream(own + "/" + kRunOwner) << getpid() << " " << ProcStart() << "\n";
  setenv("TMPDIR", own.c_str(), 1);
}

// The folders and the laid-root cache reach every case, and the scripts it runs, through the environment
// even when the case is run outside ctest; a value already set wins.
struct TestEnv {
  TestEnv() {
    SettleTempDir();
    setenv("NRV_SOURCE_DIR", NRV_TEST_SOURCE_DIR, 0);
    setenv("NRV_BIN_DIR", NRV_TEST_BIN_DIR, 0);
    // A build folder that cannot hold the cache has none compiled in (cmake/nrv_test.cmake): a program
    // run alone keeps one of its own in its temporary folder, removed at its end. Its name is short: the
    // template is laid at its own path, which a root's 63 bytes bound (libs/rootpath/root_limits.h).
    if (getenv("NRV_LAY_CACHE") == nullptr) {
      const std::string cache = NRV_TEST_LAY_CACHE[0] != '\0' ? NRV_TEST_LAY_CACHE : NrvMakeTempDir("lc.");
      setenv("NRV_LAY_CACHE", cache.c_str(), 0);
    }
    // A node's daemon runs with the system's PATH: a developer's own tool folders (a language version
    // manager's shims, which run several scripts per call of python) stay out of what the cases run.
    setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
  }
} test_env;

}  // namespace
