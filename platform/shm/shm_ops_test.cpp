/*
 * Checks the address-slot arithmetic, the dispatcher's failure paths and the log's limits without
 * attaching a real segment. Log lines are captured and counted, so a test proves both the return
 * value and how often a message appeared. Dispatch by address is shown with a table of counting
 * functions, and rules that end the process run as death tests.
 */
#include "shm_ops.h"

#include <gtest/gtest.h>

#include <memory>

#include "shm_master.h"
#include "shm_test_capture.h"

namespace {

using shm_test::count_lines;

class ShmOps : public ::testing::Test {
 protected:
  void SetUp() override { shm_test::capture_start(); }
};

// The cases sit on both sides of each boundary: the last byte of slot 0 against the first of slot
// 1, and the last byte of the window, slot 127, against the first one past it, which gives -1.
TEST(ShmLayout, SlotOfAddress) {
  struct Case {
    uint64_t addr;
    int slot;
  };
  constexpr Case cases[] = {
      {SHM_ADDR_START, 0},
      {SHM_ADDR_START - 1, -1},
      {SHM_ADDR_START + SHM_SLOT_SIZE - 1, 0},
      {SHM_ADDR_START + SHM_SLOT_SIZE, 1},
      {0x307F00000000ull, 127},
      {SHM_ADDR_START + SHM_ADDR_WINDOW - 1, 127},
      {SHM_ADDR_START + SHM_ADDR_WINDOW, -1},
      {0, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr);
    EXPECT_EQ(shm_addr_slot(c.addr), c.slot);
  }
  EXPECT_EQ(shm_slot_addr(127), 0x307F00000000ull);
}

TEST_F(ShmOps, KeyTypesWithoutInitFail) {
  // Types without a transport have no init; a vsock key reaches the socket transport, which refuses it.
  const std::pair<int, const char *> cases[] = {
      {0, "init function is NULL"}, {6, "init function is NULL"}, {-1, "init function is NULL"},
      {4, "initailization fail"}};
  for (auto [type, line] : cases) {
    SCOPED_TRACE(type);
    // Types 0, 6 and -1 log the same line, so the capture restarts for each case; otherwise the
    // count of 1 would fail from the second case on.
    shm_test::capture_start();
    shm_key_t key{};
    key.type = type;
    EXPECT_EQ(shm_init(&key, 0), nullptr);
    EXPECT_EQ(count_lines(line), 1);
  }
  EXPECT_EQ(shm_init(nullptr, 0), nullptr);
}

TEST_F(ShmOps, NoSegmentCallsLogAndFail) {
  auto heap = std::make_unique<char[]>(64);
  shm_free(nullptr, heap.get());
  EXPECT_EQ(count_lines("SHM_CALL_OP error, op_name=shm_free, shm_seg=(nil), ops=(nil), shm_op=(nil)"), 1);
  shm_add_ref(nullptr, heap.get());
  EXPECT_EQ(count_lines("op_name=shm_add_ref"), 1);
  EXPECT_EQ(shm_alloc(nullptr, 8), nullptr);
  EXPECT_EQ(shm_send_msg(nullptr, 0, nullptr), -1);
  EXPECT_EQ(shm_proc_alive(nullptr, 0), -1);
  EXPECT_EQ(shm_master_exit(nullptr), -1);
  // One line for each of the six calls above. is_shm answers 0 before it reaches op_of, so the
  // count is still 6 further down.
  EXPECT_EQ(count_lines("SHM_CALL_OP error"), 6);
  // An address in a free slot is not shared memory, and says nothing.
  EXPECT_EQ(is_shm(nullptr, reinterpret_cast<void *>(shm_slot_addr(77) + 16)), 0);
  EXPECT_EQ(is_shm(nullptr, heap.get()), 0);
  EXPECT_EQ(count_lines("SHM_CALL_OP error"), 6);
  // A heartbeat without a function or period breaks the library's rules.
  auto to_stderr = [](const char *text, int) { fputs(text, stderr); };
  // The statement runs in a child process, so resetting the once-only flag and the log writer
  // there leaves this process unchanged. The writer must go to stderr because that is where the
  // expected text is matched.
  EXPECT_DEATH(
      {
        shm_set_log_writer(to_stderr);
        g_shm_hb_info.shm_is_hb_init = 0;
        shm_master_set_hb(nullptr, 6, nullptr, nullptr);
      },
      "the hb_func is NULL!please check the code!");
  EXPECT_DEATH(
      {
        shm_set_log_writer(to_stderr);
        g_shm_hb_info.shm_is_hb_init = 0;
        shm_master_set_hb(nullptr, 0, [](void *) {}, nullptr);
      },
      "the max_sec = 0 is error!");
}

// A transport table whose entries count their calls, to see dispatch by address slot.
int g_freed = 0;
int g_exited = 0;
void fake_free(shm_seg_s *, void *) { ++g_freed; }
void fake_exit(shm_seg_s *) { ++g_exited; }
shm_ops_s make_fake_ops() {
  shm_ops_s ops{};
  ops.shm_free = fake_free;
  ops.shm_seg_exit = fake_exit;
  return ops;
}
// Entries not set stay null through the value initialisation, which is what makes the shm_add_ref
// call below fail in the dispatcher.
const shm_ops_s fake_ops = make_fake_ops();

TEST_F(ShmOps, SegmentFoundByAddressSlot) {
  g_freed = g_exited = 0;
  shm_seg_s seg{SHM_KEY_SYSV, &fake_ops, nullptr};
  shm_seg_s other{SHM_KEY_SYSV, &fake_ops, nullptr};
  void *base = reinterpret_cast<void *>(shm_slot_addr(90));
  ASSERT_EQ(shm_set_slot(&seg, base), 0);
  // The taken slot keeps its first segment, so the lookup 4096 bytes into it still gives seg.
  EXPECT_EQ(shm_set_slot(&other, base), -1);
  EXPECT_EQ(shm_seg_of_addr(static_cast<char *>(base) + 4096), &seg);
  shm_free(nullptr, static_cast<char *>(base) + 4096);
  EXPECT_EQ(g_freed, 1);
  // No add_ref entry in this table: the dispatcher's line names the table.
  shm_add_ref(nullptr, static_cast<char *>(base) + 8);
  EXPECT_EQ(count_lines("op_name=shm_add_ref"), 1);

  shm_seg_exit(&seg);
  EXPECT_EQ(g_exited, 1);
  EXPECT_EQ(shm_seg_of_addr(base), nullptr);
  // The first exit emptied the slot, so this one logs and never reaches fake_exit: g_exited stays
  // 1.
  shm_seg_exit(&seg);
  EXPECT_EQ(count_lines("shm_get_slot fail"), 1);
  EXPECT_EQ(g_exited, 1);
}

TEST(ShmLogDeath, NullWriterIsConsistencyFailure) {
  EXPECT_DEATH(
      {
        shm_set_log_writer([](const char *text, int) { fputs(text, stderr); });
        shm_set_log_writer(nullptr);
      },
      "assertion failed, at shm_log.cpp:[0-9]+, errno=[0-9]+, Info:");
}

TEST_F(ShmOps, TracePrintCutsAt1023) {
  // 3000 characters must come out as a single line cut to 1023, not as several pieces.
  std::string big(3000, 'x');
  shm_trace_print("%s", big.c_str());
  ASSERT_EQ(count_lines("xxx"), 1);
  EXPECT_EQ(shm_test::all_lines().size(), 1023u);
}

}  // namespace
