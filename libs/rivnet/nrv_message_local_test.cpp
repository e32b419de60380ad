// Local delivery: order, thread, references and the release of segments.
#include "nrv_message_local.h"
#include "tvax_await.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using tvax_test::await;

// Guards the two vectors, which the delivery thread fills and the test thread reads.
std::mutex g_mu;
std::vector<uint64_t> g_seen;
std::vector<std::thread::id> g_threads;
std::atomic<int> g_released{0};

// Notes the id and the thread, then releases the reference that the library took for the entry;
// without that release no segment would ever be freed.
int record_entry(nrv_message_block_t *msg) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_seen.push_back(msg->head.request_id);
    g_threads.push_back(std::this_thread::get_id());
  }
  nrv_message_free(msg);
  return 0;
}

void count_release(void *seg) {
  free(seg);
  ++g_released;
}

constexpr uint8_t kMid = 77;

TEST(MessageLocal, DeliversInSendOrderOnTheLibraryThreadAfterTheSenderReleased) {
  nrv_message_set_module_entry(kMid, record_entry);
  nrv_message_set_segment_release(count_release);
  g_released = 0;
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_seen.clear();
    g_threads.clear();
  }
  constexpr int kN = 50;
  for (int i = 0; i < kN; ++i) {
    nrv_message_block_t *m = nrv_message_alloc(2);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->head.src_mid, 2);
    EXPECT_EQ(m->head.magic, NRV_MSG_MAGIC);
    m->head.dst_mid = kMid;
    m->head.request_id = static_cast<uint64_t>(i);
    m->head.seg_num = 1;
    // seg_desc stays zero here: the release goes by the buffer pointer, not by the described
    // length.
    m->seg_buf[0] = static_cast<char *>(malloc(8));
    ASSERT_EQ(nrv_message_send(m), 0);
    // Either this release or the entry's may be the last one; the segment is freed once in both
    // cases.
    nrv_message_free(m);  // the sender's reference, at once
  }
  // The last segment can be freed while its entry is still running, so the wait also asks for
  // nothing in flight.
  ASSERT_TRUE(await([] { return g_released.load() == kN && nrv_message_local_in_flight() == 0; }));
  std::lock_guard<std::mutex> g(g_mu);
  ASSERT_EQ(g_seen.size(), static_cast<size_t>(kN));
  for (int i = 0; i < kN; ++i) EXPECT_EQ(g_seen[i], static_cast<uint64_t>(i));
  for (const auto &t : g_threads) EXPECT_NE(t, std::this_thread::get_id());
}

TEST(MessageLocal, RefusedWithoutEntryAndSegmentsFreedOnlyByTheLastRelease) {
  nrv_message_set_segment_release(count_release);
  g_released = 0;
  EXPECT_EQ(nrv_message_send(nullptr), -1);
  nrv_message_block_t *m = nrv_message_alloc(2);
  ASSERT_NE(m, nullptr);
  m->head.dst_mid = 78;  // no entry
  m->seg_buf[0] = static_cast<char *>(malloc(8));
  // The failed send leaves the count at 1. The extra reference makes it 2, the first free brings
  // it to 1 with the segment kept, and the second reaches 0 and releases it.
  EXPECT_EQ(nrv_message_send(m), -1);
  nrv_message_inc_ref(m);
  nrv_message_free(m);
  EXPECT_EQ(g_released.load(), 0);
  nrv_message_free(m);
  EXPECT_EQ(g_released.load(), 1);
  nrv_message_free(nullptr);
}

}  // namespace
