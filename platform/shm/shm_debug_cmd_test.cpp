/*
 * Drives the debug commands as a client would, by sending text over a socket pair and comparing
 * the whole reply. The plain tests cover name hashing, word and line limits and output flushing.
 * The fixture tests format a small segment, hold blocks or record statistics, and check what the
 * views print and write to files. The command table and the statistics arrays belong to the
 * process, so registrations are made once and the statistics are reset by the stop commands.
 */
#include "shm_debug_cmd.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>

#include <filesystem>
#include <thread>

#include "shm_data.h"
#include "shm_msg.h"
#include "shm_stat.h"
#include "shm_test_segment.h"

namespace {

using shm_test::ShmSegment;
using shm_test::TempRoot;

// Serves one connection that sends `input` and closes its side; the whole reply.
std::string serve(const std::string &input) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  // The handler closes its end itself, so only fds[0] is closed here.
  std::thread server([fd = fds[1]] { test_connect_server_thr(fd); });
  EXPECT_EQ(write(fds[0], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Ends only the sending direction: the handler's next recv returns 0 and it finishes, while the
  // reply can still be read.
  shutdown(fds[0], SHUT_WR);
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
  // Joined after the reply has been read to its end. Joining first could hang, because a long
  // reply may fill the socket and block the handler.
  server.join();
  close(fds[0]);
  return reply;
}

int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void register_once() {
  static bool done = false;
  if (!done) init_test_server();
  done = true;
}

// What the last "probe" call saw.
int g_probe_argc;
size_t g_probe_last_len;
int probe(int argc, char **argv) {
  g_probe_argc = argc;
  // The length of the last word shows how much of an overlong line reached the command.
  g_probe_last_len = strlen(argv[argc - 1]);
  t_printf("probe %d\n", argc);
  return 0;
}
int fails(int, char **) {
  // This text must not appear in the reply, since the negative result replaces it.
  t_printf("half a reply");
  return -5;
}
int big(int, char **) {
  std::string line(999, 'x');
  // Each line is 1,000 bytes. The buffer passes 16,384 after 17 lines, so 17,000 bytes go out
  // twice and the last 6 lines follow with the closing newline.
  for (int i = 0; i < 40; ++i) t_printf("%s\n", line.c_str());  // 40,000 bytes, sent in parts
  return 0;
}

TEST(ShmDebugCmd, Buckets) {
  struct Case {
    std::string name;
    int bucket;
  };
  const Case cases[] = {
      {"", 0},
      {"help", 0x51},                  // 425 x 11 = 0x1243
      {"\xff", 0xFF},                  // bytes count unsigned: 0x0AF5
      {std::string(700, 'z'), 0xDD},  // the sum wraps at 16 bits: 939,400 mod 65,536 = 0x5588
  };
  for (const auto &c : cases) EXPECT_EQ(shm_cmd_bucket(c.name.c_str()), c.bucket) << c.name.size();
}

TEST(ShmDebugCmd, ConnectionHandler) {
  register_once();
  // The table keeps every registration for the life of the process: a repeated run adds these once.
  static bool registered = false;
  if (!registered) {
    test_reg_mng_func("probe", probe);
    test_reg_mng_func("fails", fails);
    test_reg_mng_func("big", big);
    registered = true;
  }
  EXPECT_EQ(test_srv_handler(), &test_connect_server_thr);
  EXPECT_NE(test_srv_port(), 0);

  struct Case {
    const char *name;
    std::string input;
    std::string reply;
  };
  // The handler ends each reply with an empty line, hence the second newline in the expected
  // texts.
  const Case cases[] = {
      {"no words", " \t\n", "error -1\n\n"},
      {"unknown command", "nosuch arg", "error -1\n\n"},
      {"negative result replaces the output", "fails", "error -5\n\n"},
      {"words", "probe a b", "probe 3\n\n"},
      {"cmds list", "cmds", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply = serve(c.input);
    // An empty expectation means the reply is not compared here; the content of the "cmds" list is
    // checked below.
    if (!c.reply.empty()) {
      EXPECT_EQ(reply, c.reply);
    }
  }
  std::string cmds = serve("cmds");
  for (const char *n : {"help", "mm", "rq", "sp", "sa", "delay", "probe"}) {
    // Exactly one match shows that the library's commands were not registered twice.
    EXPECT_EQ(count_of(cmds, std::string(n) + " \n"), 1) << n;
  }
  EXPECT_EQ(serve("help"), std::string("the following list is help infomation\n") +
                               "step 1: use cmd>sa check all seg info and the info's number\n"
                               "step 2: use following cmd to get detail\n"
                               "       -->mm   <seg_id> :  show memory info of shm(detial pls read mm -help)\n"
                               "       -->rq   <seg_id> :  show recv queue info of shm\n"
                               "       -->sp   <cmd>    :  show current poll number of proc\n"
                               "       -->delay  <cmd>  :  shm delay perf count tool(detial pls read delay -help)\n\n");

  // Input bounds: the word list holds 33 entries and a line 1,023 bytes.
  std::string many = "probe";
  // The line has 61 words, of which the command and its first 32 arguments are kept.
  for (int i = 0; i < 60; ++i) many += " w" + std::to_string(i);
  EXPECT_EQ(serve(many), "probe 33\n\n");
  EXPECT_EQ(g_probe_argc, 33);
  std::string longword = "probe " + std::string(1500, 'y');
  std::string reply = serve(longword);  // the first 1,023 bytes, then the rest as a command of its own
  // The first read ends after "probe " and 1,017 letters. The other 482 letters arrive as a second
  // line whose only word is no command, which gives the error.
  EXPECT_EQ(g_probe_last_len, 1023u - 6u);
  EXPECT_EQ(reply, "probe 2\n\nerror -1\n\n");

  // Output past half the buffer is sent on before more is added.
  std::string out = serve("big");
  EXPECT_EQ(out.size(), 40u * 1000u + 1u);
}

// Gives each test a segment in the process's table and the commands to inspect it.
class ShmDebugViews : public ShmSegment {
 protected:
  void SetUp() override {
    ShmSegment::SetUp();
    register_once();
  }
  void TearDown() override {
    if (seg_ != nullptr) {
      // Tells receive threads to stop, then waits for nr_proc to reach 0 before the base class
      // tears down, so no thread is left using the segment.
      __atomic_store_n(&seg_->running, 0, __ATOMIC_RELEASE);
      while (__atomic_load_n(&seg_->nr_proc, __ATOMIC_ACQUIRE) != 0) usleep(1000);
    }
    ShmSegment::TearDown();
  }
  shm_seg_sysv_s *seg_ = nullptr;
};

TEST_F(ShmDebugViews, SegmentsAndMemory) {
  // Has to come before format, while the table is still empty.
  EXPECT_EQ(serve("sa"), "the proc have no seg!\n\n");
  // Each pair is a block size and a block count: four blocks of 40 bytes and three of 176.
  seg_ = format({{40, 4}, {176, 3}}, key_);
  ASSERT_NE(seg_, nullptr);
  // The allocations below are counted for slot 2, whose field starts at bit 6. One reference
  // therefore reads 0x40, as checked further down.
  seg_->seg_proc = 2;
  seg_->shm_id = 77;
  void *held[] = {shm_alloc(seg_->_seg, 40), shm_alloc(seg_->_seg, 40), shm_alloc(seg_->_seg, 176)};
  EXPECT_EQ(serve("sa"), "[seg_id : 0] shm_key = " + file_ +
                             ",     shm_id =    77,     proc_id =     2,     recv_t_nr =     0\n\n");

  std::string all = serve("mm -seg 0 -a");
  EXPECT_EQ(count_of(all, "index 0: total=4, size=40"), 1);
  EXPECT_EQ(count_of(all, "index 1: total=3, size=176"), 1);
  // One row for each block of both classes, 4 + 3, whether in use or not.
  EXPECT_EQ(count_of(all, "  p-"), 7);
  EXPECT_EQ(count_of(all, "  q-"), 4);  // free: 2 + 2
  EXPECT_EQ(count_of(all, "ref_proc=0x00000040"), 3);

  // The per-slot views also go to files under /var/log/norvane, which must exist.
  EXPECT_EQ(serve("mm -seg 0 -p"), "the file /var/log/norvane/shm_mem_proc_info.txt is not exist!\n\n");
  std::filesystem::create_directories(root_.path() + "/var/log/norvane");
  std::string procs = serve("mm -seg 0 -p");
  std::string file = TempRoot::read_file(root_.path() + "/var/log/norvane/shm_mem_proc_info.txt");
  // The reply repeats the file and adds only the handler's closing newline.
  EXPECT_EQ(procs, file + "\n");
  // Slot 2 holds two blocks of the first class and one of the second.
  EXPECT_EQ(count_of(file, "2      \t\t2               1               \n"), 1);
  EXPECT_EQ(count_of(file, "(bytes):40      (bytes):176     \n"), 1);
  std::string one = serve("mm -seg 0 -pl 2");
  EXPECT_EQ(count_of(one, "blk_addr="), 3);
  EXPECT_EQ(one, TempRoot::read_file(root_.path() + "/var/log/norvane/shm_mem_proc_blk.txt") + "\n");
  // Slot 3 holds nothing, so only the class headings are printed.
  EXPECT_EQ(count_of(serve("mm -seg 0 -pl 3"), "blk_addr="), 0);

  struct Case {
    const char *input;
    const char *reply;
  };
  // The long number overflows strtol, a missing -seg leaves the id at -1, and slot numbers end at
  // 19.
  const Case cases[] = {
      {"mm -seg 0 -pl 20", "the proc_id = 20 is not a right proc_id, please input a right [0, 19]\n"},
      {"mm -seg", "parament error!\n"},
      {"mm -seg 99999999999999999999 -a", "parament error!\n"},
      {"mm -seg 1 -a", "the seg = 1 is not exist, please input a right num\n"},
      {"mm -a", "the seg = -1 is not exist, please input a right num\n"},
      {"mm -seg 0", "the cmd code is error!nothing to do\nyou should do like this:\n"},
      {"mm -help", "you should do like this:\n"},
      {"rq", "please input shm_id to check the recv_queue message!\n"},
      {"rq 3", "please input a right cmd\n"},
      {"sp", "please input the true cmd\n"},
      {"delay", "please input the true cmd\ndelay stat tool manual:\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    // Only the start of the reply is compared, since several of these replies go on with a manual.
    EXPECT_EQ(serve(c.input).rfind(c.reply, 0), 0u);
  }
  std::string rq = serve("rq 0");
  SCOPED_TRACE(rq);
  // All 20 slots print the same idle row. The average is 1.00 because one is added to both of its
  // totals.
  EXPECT_EQ(count_of(rq, "sem=0, tick=65535, msg_total=0, total_qlen=0, avg_qlen= 1.00, q_head=0x0000\n"), 20);
  for (void *p : held) shm_free(seg_->_seg, p);
}

// The receiver owns a reference to the message it is given, so this callback must free it.
int drop(void *seg, nrv_message_block_t *m) {
  shm_free(static_cast<shm_seg_s *>(seg), m);
  return 0;
}

TEST_F(ShmDebugViews, PollAndDelayStatistics) {
  seg_ = format({{176, 8}}, key_);
  ASSERT_NE(seg_, nullptr);
  seg_->seg_proc = 1;
  seg_->recv_t_nr = 1;
  seg_->shm_key.sysv_key = 0;
  // Polls: only while switched on, only the segment's receive threads, averaged per batch.
  shm_add_poll(0, 0, 1000);
  EXPECT_EQ(serve("sp start"), "please input :<< sp stop <seg_id> >>to show the result....\n\n");
  shm_add_poll(0, 0, 30);
  shm_add_poll(0, 0, 10);
  shm_add_poll(0, 1, 500);  // a thread the segment does not count
  std::string sp = serve("sp stop");
  // Only thread 0 counts, with (30 + 10) / 2 = 20. Thread 1's 500 would have changed the result.
  EXPECT_EQ(count_of(sp, "the proc_id = 1, during this time avg poll number = 20\n"), 1) << sp;
  // The stop command also clears threads that it left out of the average.
  EXPECT_EQ(shm_stat_array[0][1].poll_nr, 0);

  // Delays: a message's queue time and the callback's time, measured only while switched on.
  EXPECT_EQ(serve("delay start"), "please input :<< delay stop >> to show the result....\n\n");
  EXPECT_EQ(seg_->all_seg_shm->head.delay_stat_switch, 1u);
  shm_proc &p = seg_->all_seg_shm->procs[1];
  // The test fills in the slot's record by hand, as state and callback must be set before a
  // message is sent to it.
  p.state = SHM_PROC_ALIVE;
  p.recv_msg = drop;
  // 174 rounds up to the 176-byte class.
  void *m = shm_alloc(seg_->_seg, 174);
  memset(m, 0, SHM_MSG_SIZE);
  ASSERT_EQ(shm_send_msg(seg_->_seg, 1, static_cast<nrv_message_block_t *>(m)), 0);
  // Read before the receive thread starts, because the time stamp is back at 0 once the message
  // has been handled.
  EXPECT_NE(shm_msg_ts1(static_cast<nrv_message_block_t *>(m)), 0u);
  __atomic_store_n(&seg_->running, 1, __ATOMIC_RELEASE);
  pthread_t t;
  // The thread frees its argument, so the test keeps no pointer to it.
  ASSERT_EQ(pthread_create(&t, nullptr, shm_proc_func, new shm_proc_arg_s{1, seg_->_seg}), 0);
  // Waits up to about 20 seconds for the callback's time to be recorded.
  for (int i = 0; i < 20000 && __atomic_load_n(&shm_delay_array[shm_stat_2].time_nr, __ATOMIC_ACQUIRE) == 0; ++i) {
    usleep(1000);
  }
  EXPECT_EQ(shm_delay_array[shm_stat_1].time_nr, 1);
  // The sender still holds its own reference, so the block can be read after the callback has
  // freed the receiver's one.
  EXPECT_EQ(shm_msg_ts1(static_cast<nrv_message_block_t *>(m)), 0u);
  std::string delay = serve("delay stop");
  EXPECT_EQ(count_of(delay, "\n=========seg_id = 0==========\n"), 1);
  // No match is expected, which means that the measured queue delay is above zero.
  EXPECT_EQ(count_of(delay, " delay stat shm_queue_delay(ns)       delay : 0                        \n"), 0);
  EXPECT_EQ(count_of(delay, " delay stat shm_recv_treat_delay(ns)  delay : 0                        \n"), 1);
  EXPECT_EQ(seg_->all_seg_shm->head.delay_stat_switch, 0u);
  // Stopping clears the counts, so the next start measures from zero.
  EXPECT_EQ(shm_delay_array[shm_stat_1].time_nr, 0);
  shm_free(seg_->_seg, m);
}

}  // namespace
