#include "test_dirs.h"

#include <stdlib.h>

const char *NrvTestSourceDir() { return NRV_TEST_SOURCE_DIR; }
const char *NrvTestBinDir() { return NRV_TEST_BIN_DIR; }

namespace {

// The folders and the laid-root cache reach every case, and the scripts it runs, through the environment
// even when the case is run outside ctest; a value already set wins.
struct TestEnv {
  TestEnv() {
    setenv("NRV_SOURCE_DIR", NRV_TEST_SOURCE_DIR, 0);
    setenv("NRV_BIN_DIR", NRV_TEST_BIN_DIR, 0);
    // A build folder that cannot hold the cache has none compiled in (cmake/nrv_test.cmake): a program
    // run alone keeps one of its own in the temporary folder, removed at its end. Its name is short: the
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
