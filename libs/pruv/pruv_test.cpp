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

TEST(Pruv, SessionStatePerHostAndLs) {
  EXPECT_EQ(0, pruv_client_session_state("c/root--mdomain", 7));
  EXPECT_EQ(PRUV_OK, pruv_client_handle_session_event("c/root--mdomain", 7, PRUV_EVENT_TYPE_SESSION_CONNECT));
  EXPECT_EQ(PRUV_OK, pruv_client_handle_session_event("c/md1", 7, PRUV_EVENT_TYPE_SESSION_DISCONNECT));
  EXPECT_EQ(PRUV_EVENT_TYPE_SESSION_CONNECT, pruv_client_session_state("c/root--mdomain", 7));
  EXPECT_EQ(PRUV_EVENT_TYPE_SESSION_DISCONNECT, pruv_client_session_state("c/md1", 7));
  EXPECT_EQ(0, pruv_client_session_state("c/root--mdomain", 8));
  EXPECT_EQ(-1, pruv_client_handle_session_event(nullptr, 7, PRUV_EVENT_TYPE_SESSION_CONNECT));
  EXPECT_EQ(-1, pruv_client_handle_session_event("c/md1", 7, static_cast<pruv_event_type_e>(1)));
  EXPECT_EQ(PRUV_EVENT_TYPE_SESSION_DISCONNECT, pruv_client_session_state("c/md1", 7));
}
