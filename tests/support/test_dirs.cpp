#include "test_dirs.h"

const char *NrvTestSourceDir() { return NRV_TEST_SOURCE_DIR; }
const char *NrvTestBinDir() { return NRV_TEST_BIN_DIR; }
