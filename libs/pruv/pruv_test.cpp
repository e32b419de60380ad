// The notification library's start and stop.
#include "pruv.h"

#include <gtest/gtest.h>

namespace {

TEST(Pruv, StartsOnceAndStopsOnce) {
  ASSERT_EQ(0, pruv_is_started());
  EXPECT_EQ(PRUV_ERROR_NOT_INIT, pruv_fini()) << "a stopped library cannot stop";
  EXPECT_EQ(PRUV_OK, pruv_init());
  EXPECT_EQ(1, pruv_is_started());
  EXPECT_EQ(PRUV_ERROR_DOUBLE_INIT, pruv_init()) << "a second start leaves it started";
  EXPECT_EQ(1, pruv_is_started());
  EXPECT_EQ(PRUV_OK, pruv_fini());
  EXPECT_EQ(0, pruv_is_started());
  EXPECT_EQ(PRUV_ERROR_NOT_INIT, pruv_fini());
}

}  // namespace
