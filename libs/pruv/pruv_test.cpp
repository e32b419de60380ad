// The notification library's start and stop.
#include "pruv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the library within one process: start and stop, the session state kept per host and
// number, local delivery, completions, and a handler that exits. The library's state is shared by
// the whole process, so each test that starts it stops it again, except the one whose child
// process ends. Handlers run on the library's thread and record what they hear under a mutex, and
// the tests wait for a count before they compare.
TEST(Pruv, StartsOnceAndStopsOnce) {
  // Fatal, because the steps below mean nothing if an earlier test left the library running.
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
  // The states outlive a run of the case: each run has hosts of its own.
  static int run = 0;
  // The first run uses c1/root--mdomain and c1/md1, a repeated one c2/root--mdomain and c2/md1.
  // The increment in the first declarator is complete before the second reads run.
  const std::string root = "c" + std::to_string(++run) + "/root--mdomain", md = "c" + std::to_string(run) + "/md1";
  // 0 stands for a pair no event has been recorded for.
  EXPECT_EQ(0, pruv_client_session_state(root.c_str(), 7));
  EXPECT_EQ(PRUV_OK, pruv_client_handle_session_event(root.c_str(), 7, PRUV_EVENT_TYPE_SESSION_CONNECT));
  EXPECT_EQ(PRUV_OK, pruv_client_handle_session_event(md.c_str(), 7, PRUV_EVENT_TYPE_SESSION_DISCONNECT));
  EXPECT_EQ(PRUV_EVENT_TYPE_SESSION_CONNECT, pruv_client_session_state(root.c_str(), 7));
  EXPECT_EQ(PRUV_EVENT_TYPE_SESSION_DISCONNECT, pruv_client_session_state(md.c_str(), 7));
  // Same host, other number: the state belongs to the pair, so 8 knows nothing of 7's connect.
  EXPECT_EQ(0, pruv_client_session_state(root.c_str(), 8));
  EXPECT_EQ(-1, pruv_client_handle_session_event(nullptr, 7, PRUV_EVENT_TYPE_SESSION_CONNECT));
  EXPECT_EQ(-1, pruv_client_handle_session_event(md.c_str(), 7, static_cast<pruv_event_type_e>(1)));
  // The two refused calls left the recorded state as it was.
  EXPECT_EQ(PRUV_EVENT_TYPE_SESSION_DISCONNECT, pruv_client_session_state(md.c_str(), 7));
}

namespace pruv_local_test {

// One entry per call from the library, event or completion, in the order the calls came.
struct Heard {
  std::string topic;
  uint64_t no;
  std::string payload;
  bool other_thread;
};
std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Heard> g_heard;
// Set before pruv_init starts the library's thread, so the handlers can compare against it without
// a race.
std::thread::id g_test_thread;

void Hear(pruv_event_s *ev, char *topic) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_heard.push_back({topic, ev->event_no, std::string(static_cast<char *>(ev->event), ev->event_size),
                     std::this_thread::get_id() != g_test_thread});
  g_cv.notify_all();
}
// Given only to the repeated subscription; being called at all fails the test.
void Other(pruv_event_s *, char *) { ADD_FAILURE() << "the first handler stays"; }

// n is the total since g_heard was last cleared; false means it was not reached within 20 seconds.
bool await(size_t n) {
  std::unique_lock<std::mutex> lock(g_mu);
  return g_cv.wait_for(lock, std::chrono::seconds(20), [n] { return g_heard.size() >= n; });
}

TEST(PruvLocal, SubscriptionsAndTheirEvents) {
  g_heard.clear();
  g_test_thread = std::this_thread::get_id();
  // The arguments are good, so the refusal comes from the library being stopped.
  EXPECT_EQ(PRUV_ERROR_NOT_INIT, pruv_subscribe_local("h", "t", 0, nullptr, Hear));
  ASSERT_EQ(PRUV_OK, pruv_init());
  // 128 characters, one more than the longest topic accepted, since the terminator needs the last
  // place.
  const std::string long_topic(PRUV_TOPIC_LEN, 't');
  struct Case {
    const char *host;
    const char *topic;
    pruv_event_handle_func fn;
    int32_t want;
  } cases[] = {
      {"c/root--mdomain", "ds1", Hear, PRUV_OK},
      {"c/root--mdomain", "ds1", Other, PRUV_ERROR_SUBSCRIBER_REPEAT_SUBSCRIBE_TOPIC},
      {"c/md1", "ds1", Hear, PRUV_OK},
      {nullptr, "ds1", Hear, PRUV_ERROR_INVALID_ARGS},
      {"h", nullptr, Hear, PRUV_ERROR_INVALID_ARGS},
      {"h", "ds1", nullptr, PRUV_ERROR_INVALID_ARGS},
      {"h", long_topic.c_str(), Hear, PRUV_ERROR_INVALID_ARGS},
  };
  // Order matters: the second row is a repeat only because the first succeeded. The third has the
  // same topic under another host and is a subscription of its own.
  for (const Case &c : cases) EXPECT_EQ(c.want, pruv_subscribe_local(c.host, c.topic, 0, "", c.fn));
  EXPECT_EQ(1, pruv_is_subscribed_local("c/md1", "ds1"));
  EXPECT_EQ(0, pruv_is_subscribed_local("c/md2", "ds1"));

  // Refused at the call and never queued, so it adds nothing to the three events awaited below.
  EXPECT_EQ(PRUV_ERROR_SUBSCRIBER_TOPIC_NOT_SUBSCRIBED,
            pruv_publish_local("c/md2", "ds1", PRUV_EVENT_TYPE_DATA, 1, "x", 1));
  // A null payload is refused here because its size is 3; null is accepted only with size 0.
  EXPECT_EQ(PRUV_ERROR_INVALID_ARGS, pruv_publish_local("c/md1", "ds1", PRUV_EVENT_TYPE_DATA, 1, nullptr, 3));
  std::string payload = "view-1";
  ASSERT_EQ(PRUV_OK, pruv_publish_local("c/root--mdomain", "ds1", PRUV_EVENT_TYPE_DATA, 1, payload.data(), 6));
  payload = "XXXXXX";  // the library keeps its own copy
  ASSERT_EQ(PRUV_OK, pruv_publish_local("c/md1", "ds1", PRUV_EVENT_TYPE_DATA, 2, "view-2", 6));
  ASSERT_EQ(PRUV_OK, pruv_publish_local("c/root--mdomain", "ds1", PRUV_EVENT_TYPE_DATA, 3, "", 0));
  // All three go through one queue, so they are heard in publishing order even though the hosts
  // differ.
  ASSERT_TRUE(await(3));
  {
    std::lock_guard<std::mutex> lock(g_mu);
    ASSERT_EQ(3u, g_heard.size());
    EXPECT_EQ("view-1", g_heard[0].payload);
    EXPECT_EQ(2u, g_heard[1].no);
    EXPECT_EQ("ds1", g_heard[1].topic);
    EXPECT_EQ("", g_heard[2].payload);
    for (const Heard &h : g_heard) EXPECT_TRUE(h.other_thread);
  }
  ASSERT_EQ(PRUV_OK, pruv_fini());
  EXPECT_EQ(0, pruv_is_subscribed_local("c/md1", "ds1")) << "a stop ends the subscriptions";
  EXPECT_EQ(PRUV_ERROR_NOT_INIT, pruv_publish_local("c/md1", "ds1", PRUV_EVENT_TYPE_DATA, 4, "x", 1));
}

// Completions: once each, on the library's thread, after the events queued before them; what the
// subscription state makes of each call, and what the test switch forces.
std::vector<int32_t> g_done;
// Locks because the library's thread may be adding to g_heard.
size_t heard() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_heard.size();
}
// Also adds an entry to g_heard, so that one list shows how completions and events interleave; the
// context string stands in the topic's place.
void Done(int32_t result, void *ctx) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_done.push_back(result);
  g_heard.push_back({static_cast<const char *>(ctx), 0, "done", std::this_thread::get_id() != g_test_thread});
  g_cv.notify_all();
}

TEST(PruvLocal, SubscriptionsWithCompletions) {
  g_heard.clear();
  g_done.clear();
  g_test_thread = std::this_thread::get_id();
  ASSERT_EQ(PRUV_OK, pruv_init());
  // Zeroed, so the filter key is an empty string, which the library accepts; a null one it would
  // refuse.
  pruv_subscribe_option_s opt{};
  strcpy(opt.topic, "/a/b");
  char ctx[] = "c";
  // refusal and forced go to pruv_test_force, where INT32_MIN leaves that switch off. accepted is
  // what the call returns, completion what the callback hears; completion is not checked when the
  // call is refused.
  struct Step {
    const char *what;
    int32_t refusal, forced;
    bool unsubscribe;
    int32_t accepted, completion;
    int32_t subscribed_after;
  } steps[] = {
      {"subscribe", INT32_MIN, INT32_MIN, false, PRUV_OK, PRUV_OK, 1},
      {"again", INT32_MIN, INT32_MIN, false, PRUV_OK, PRUV_ERROR_SUBSCRIBER_REPEAT_SUBSCRIBE_TOPIC, 1},
      {"unsubscribe", INT32_MIN, INT32_MIN, true, PRUV_OK, PRUV_OK, 0},
      {"not subscribed", INT32_MIN, INT32_MIN, true, PRUV_OK, PRUV_ERROR_SUBSCRIBER_TOPIC_NOT_SUBSCRIBED, 0},
      {"forced failure changes nothing", INT32_MIN, PRUV_ERROR_MALLOC_FAILED, false, PRUV_OK, PRUV_ERROR_MALLOC_FAILED, 0},
      {"forced refusal", PRUV_ERROR, INT32_MIN, false, PRUV_ERROR, 0, 0},
  };
  // Each step starts from the state the one before left, so the rows cannot be reordered freely.
  for (const Step &st : steps) {
    SCOPED_TRACE(st.what);
    pruv_test_force(st.refusal, st.forced);
    const size_t before = g_done.size();  // the library is idle between steps
    const size_t seen = heard();
    const int32_t got = st.unsubscribe ? pruv_unsubscribe_ex("h", opt.topic, Done, ctx)
                                       : pruv_subscribe_ex("h", &opt, Hear, Done, ctx);
    // Can be reset at once: the switch is read during the call, and a forced result is already
    // stored in the queued completion.
    pruv_test_force(INT32_MIN, INT32_MIN);
    ASSERT_EQ(st.accepted, got);
    if (got == PRUV_OK) {
      ASSERT_TRUE(await(seen + 1));
      std::lock_guard<std::mutex> lock(g_mu);
      ASSERT_EQ(before + 1, g_done.size());
      EXPECT_EQ(st.completion, g_done.back());
      EXPECT_TRUE(g_heard.back().other_thread);
    }
    // The forced steps leave this at 0, because a forced call returns before it touches the
    // subscriptions.
    EXPECT_EQ(st.subscribed_after, pruv_is_subscribed_local("h", "/a/b"));
  }
  // An event published before a completion is heard before it.
  const size_t first = heard();
  ASSERT_EQ(PRUV_OK, pruv_subscribe_ex("h", &opt, Hear, Done, ctx));
  ASSERT_TRUE(await(first + 1));
  // The event's index in g_heard. The five accepted steps left 5 entries, so first is 5, the new
  // subscription's completion makes 6, the event lands at index 6 and the last completion at 7.
  const size_t n = first + 1;
  ASSERT_EQ(PRUV_OK, pruv_publish_local("h", "/a/b", PRUV_EVENT_TYPE_DATA, 9, "e", 1));
  // A repeat, used for its completion alone: it is queued behind the event and changes no
  // subscription.
  ASSERT_EQ(PRUV_OK, pruv_subscribe_ex("h", &opt, Hear, Done, ctx));
  ASSERT_TRUE(await(n + 2));
  {
    std::lock_guard<std::mutex> lock(g_mu);
    EXPECT_EQ("e", g_heard[n].payload);
    EXPECT_EQ("done", g_heard[n + 1].payload);
  }
  EXPECT_EQ(PRUV_ERROR_INVALID_ARGS, pruv_subscribe_ex("h", &opt, Hear, nullptr, ctx));
  ASSERT_EQ(PRUV_OK, pruv_fini());
  // The refusal is returned directly; with the library stopped there is no thread to run a
  // completion on.
  EXPECT_EQ(PRUV_ERROR_NOT_INIT, pruv_unsubscribe_ex("h", "/a/b", Done, ctx));
}

// A handler that ends the process (as the cluster manager client's does) ends it with its status: the
// exit does not join the library's thread, the one it runs on (that join threw from a destructor:
// std::terminate, SIGABRT).
void ExitThree(pruv_event_s *, char *) { exit(3); }

TEST(PruvLocalDeathTest, AHandlerThatExitsEndsTheProcessWithItsStatus) {
  // Runs the child by executing the test binary afresh instead of only forking, so it does not
  // inherit a process in which other threads have run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's main thread does nothing but wait, so status 3 can come only from the handler's
  // exit on the library's thread. Should that exit hang, the alarm kills the child by signal after
  // 120 seconds, which is no exit with code 3 and fails the test.
  EXPECT_EXIT(
      {
        alarm(120);
        if (pruv_init() != PRUV_OK || pruv_subscribe_local("h", "t", 0, "", ExitThree) != PRUV_OK ||
            pruv_publish_local("h", "t", PRUV_EVENT_TYPE_DATA, 1, "x", 1) != PRUV_OK) {
          // A status other than 3, so that a failed setup is not mistaken for the handler's exit.
          _exit(5);
        }
        for (;;) pause();
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace pruv_local_test
