// The program's tables, traits and up-calls, installed once for every case of this test program as
// main installs them.
#include <gtest/gtest.h>

#include "program/program_wiring.h"

namespace {

class Wired : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(nrv_program_wire(), 0); }
};
const auto *const kWired = ::testing::AddGlobalTestEnvironment(new Wired);

}  // namespace
