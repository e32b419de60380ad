// Folders of the sources and of the built programs, for test programs (included ahead of every test
// source). Kept out of the test objects themselves so that they do not depend on where the tree lies.
// Every test program also has the temporary-file helpers of temp_files.h.
#pragma once

#include "temp_files.h"

const char *NrvTestSourceDir();
const char *NrvTestBinDir();

#define NRV_SOURCE_DIR NrvTestSourceDir()
#define NRV_BIN_DIR NrvTestBinDir()
