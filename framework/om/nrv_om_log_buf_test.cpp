// The buffered log: flow control on given ticks, the line, the buffers and their files in a temp root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/nrv_frm_hooks.h"
#include "core/nrv_node.h"
#include "om/nrv_om_log_buf.h"
#include "om/nrv_om_log_file.h"
#include "om/nrv_om_log_ids.h"
#include "scoped_umask.h"

using namespace nrv_frm;

namespace {

// Checks the flow-control verdicts, the line format, buffer switching, file writing and the crash
// path. The OmLogFlow cases pass their own ticks to nrv_om_log_add_item, so no clock is involved,
// and FreshRecords gives them an empty record block. The OmLogFiles cases log through the real
// buffers, which are set up once and carry over from case to case, into a temp root made anew for
// each. Unless a case installs the init_finished hook, flush requests are served in the calling
// thread, so the file can be read right after the call.
constexpr nrv_u32 kMsPerTick = 100;
constexpr nrv_u64 kTicksPerMinute = 60000 / kMsPerTick;

using V = nrv_om_log_verdict;

// A fresh record block per case.
struct FreshRecords {
  // The block is freed first because log_init_free_item_list leaves an existing block as it is,
  // records included.
  FreshRecords() {
    log_free_item_block();
    EXPECT_EQ(0, log_init_free_item_list());
  }
  ~FreshRecords() {  // the next case finds a fresh block too
    log_free_item_block();
    log_init_free_item_list();
  }
};

// Starts from drop so that a write verdict can only have come from the call.
V verdict_at(nrv_om_log_map_key_t key, nrv_u64 t) {
  V v = V::drop;
  EXPECT_EQ(0, nrv_om_log_add_item(key, t, kMsPerTick, &v));
  return v;
}

// Verdicts of n lines of one pair within one minute of its record's clock.
std::vector<V> burst(nrv_om_log_map_key_t key, nrv_u32 minute, int n) {
  // Lines are one tick apart: minute 4 with 3 lines uses ticks 2400 to 2402. The minutes match the
  // record's own only if the pair's first line was at tick 0, so the first burst of a pair belongs
  // in minute 0.
  std::vector<V> out;
  for (int i = 0; i < n; ++i) out.push_back(verdict_at(key, minute * kTicksPerMinute + static_cast<nrv_u64>(i)));
  return out;
}

std::vector<V> repeat(V v, int n) { return std::vector<V>(static_cast<size_t>(n), v); }
std::vector<V> concat(std::vector<V> a, const std::vector<V> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Burst {
  nrv_u32 minute;
  int lines;
  // One verdict per line, in order; its length has to equal lines.
  std::vector<V> expected;
};

struct FlowCase {
  const char *name;
  std::vector<Burst> bursts;
};

TEST(OmLogFlow, BudgetPerPairOverFiveMinutes) {
  const std::vector<V> noted_then_dropped = concat({V::note}, repeat(V::drop, 3));
  // Minute 5 reuses the slot of minute 0, so those ten lines no longer count. Three lines
  // suppressed in minute 4 still cut the new budget to 2, giving write, write, note; a single
  // suppressed line there does not, and ten are written.
  const FlowCase cases[] = {
      {"ten lines a window, the eleventh noted once, later ones dropped",
       {{0, 13, concat(repeat(V::write, 10), concat({V::note}, repeat(V::drop, 2)))}}},
      {"minutes 1 to 4 stay held, each announcing its first suppression",
       {{0, 10, repeat(V::write, 10)},
        {1, 4, noted_then_dropped},
        {4, 4, noted_then_dropped}}},
      {"minute 5 frees minute 0's lines but only 2 after a minute with several suppressed",
       {{0, 10, repeat(V::write, 10)}, {4, 3, concat({V::note}, repeat(V::drop, 2))},
        {5, 3, {V::write, V::write, V::note}}}},
      {"one suppressed line in minute 4 leaves minute 5 the whole budget",
       {{0, 10, repeat(V::write, 10)}, {4, 1, {V::note}}, {5, 11, concat(repeat(V::write, 10), {V::note})}}},
      {"lines spread over the window share the one budget",
       {{0, 4, repeat(V::write, 4)}, {2, 4, repeat(V::write, 4)}, {3, 3, {V::write, V::write, V::note}}}},
      {"more than four minutes of silence clears every slot",
       {{0, 10, repeat(V::write, 10)}, {6, 10, repeat(V::write, 10)}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same pair, so counts left by the previous one would change its verdicts.
    FreshRecords records;
    const nrv_om_log_map_key_t key = {7, 120};
    for (const auto &b : c.bursts) EXPECT_EQ(b.expected, burst(key, b.minute, b.lines)) << "minute " << b.minute;
  }
}

TEST(OmLogFlow, PairsAreCountedApart) {
  FreshRecords records;
  // Ten lines use up the budget and the eleventh takes the note, which is why the pair's next line
  // below is a plain drop.
  burst({7, 120}, 0, 11);
  EXPECT_EQ(V::write, verdict_at({7, 121}, 5));
  EXPECT_EQ(V::write, verdict_at({8, 120}, 5));
  EXPECT_EQ(V::drop, verdict_at({7, 120}, 6));
}

TEST(OmLogFlow, HashKeepsBucketsInRange) {
  const nrv_om_log_map_key_t keys[] = {{0, 0}, {0x8000, 0}, {0xFFFF, 0xFFFF}, {0x7FFF, 0xFFFF}, {1, 2}};
  for (const auto &k : keys) {
    const int h = nrv_om_log_hash(k);
    EXPECT_GE(h, 0) << k.file_id << ":" << k.line_number;
  }
  EXPECT_EQ(0, nrv_om_log_hash({0x8000, 0}));
  EXPECT_EQ(65536 * 3 + 9, nrv_om_log_hash({3, 9}));
}

TEST(OmLogFlow, StaleRecordIsSweptAndTheNextLineStartsAfresh) {
  FreshRecords records;
  burst({7, 120}, 0, 12);  // last written line at tick 9
  const nrv_u64 stale = g_om_m_conf.log_stale_time;
  nrv_om_log_sweep_stale(9 + stale);  // not yet past
  EXPECT_EQ(1u, nrv_om_log_items_in_use());
  nrv_om_log_sweep_stale(10 + stale);
  EXPECT_EQ(0u, nrv_om_log_items_in_use());
  EXPECT_EQ(V::write, verdict_at({7, 120}, 11 + stale));
}

TEST(OmLogFlow, FullBlockTakesOverTheLeastRecentlyActive) {
  FreshRecords records;
  const nrv_om_log_map_key_t oldest = {1, 1};
  burst(oldest, 0, 11);  // held back: a hit on its record would say drop
  // Fills every other record with a distinct pair. File ids start at 2, so none matches the oldest
  // pair, and tick 20 makes them all more recent than its last written line at tick 9.
  for (nrv_u32 i = 1; i < NRV_OM_LOG_ITEMS; ++i)
    verdict_at({static_cast<nrv_u16>(2 + i / 60000), static_cast<nrv_u16>(i % 60000)}, 20);
  ASSERT_EQ(NRV_OM_LOG_ITEMS, nrv_om_log_items_in_use());
  // No free record is left, so this pair takes the head of the stale list. One record leaves the
  // map and one enters, which keeps the number in use unchanged.
  EXPECT_EQ(V::write, verdict_at({9000, 9000}, 30));
  EXPECT_EQ(NRV_OM_LOG_ITEMS, nrv_om_log_items_in_use());
  EXPECT_EQ(V::write, verdict_at(oldest, 31)) << "the oldest record was taken over";
}

// A file that is missing or cannot be opened reads as an empty string.
std::string log_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Installed as a hook, it makes the log believe the system is up, which turns flow control on for
// lines that ask for it.
nrv_bool init_finished() { return 1; }

// The buffered log of the test process, its files under a temp root.
class OmLogFiles : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so buffers and pending text outlive a single case.
  static void SetUpTestSuite() { ASSERT_EQ(0, nrv_om_log_init_buf()); }
  void SetUp() override {
    root_ = NrvMakeTempDir("nrv_om_log_");
    ASSERT_NE("", root_);
    // The closing slash is needed: the file name is appended straight to this text.
    snprintf(g_custom_log_file_path, sizeof(g_custom_log_file_path), "%s/", root_.c_str());
    nrv_node_set_node_type(2);
    nrv_om_set_log_vbs_id(3);
    // Comes after the path, node type and id are set, because the name is built from them at this
    // moment; here it ends in tmg-VBS-3.
    ASSERT_EQ(0, nrv_log_init_tmp_file_path());
    nrv_om_log_flush();  // nothing of an earlier case left in the buffers
    // The flush above may have written older text into the new root, so the file is removed after
    // it, not before.
    unlink(g_tmp_log_file_path);
  }
  void TearDown() override {
    // With the hook left in place, the next case's flush requests would only notify the flush task
    // instead of writing before they return.
    nrv_frm_set_sys_init_finished_hook(nullptr);
    std::string cmd = "rm -rf " + root_;
    ASSERT_EQ(0, system(cmd.c_str()));
  }
  std::string root_;
};

TEST_F(OmLogFiles, TemporaryFileNamePerNodeType) {
  struct Case {
    nrv_u8 node_type;
    const char *name;
  } cases[] = {{0, "tmg-MDC"}, {1, "tmg-OSD-ESN42"}, {2, "tmg-VBS-3"}, {3, "tmg-VFS-4"}, {4, "tmg-LIBCLIENT-5"},
               {12, "tmg-KVS-6"}, {13, "tmg-DGW"}, {14, "tmg-PLOGCLIENT-3"}, {5, "tmg-Unkown-65535"}};
  nrv_node_set_esn("ESN42");
  nrv_om_set_log_vfs_id(4);
  nrv_om_set_log_libclient_id(5);
  nrv_om_set_log_kvs_id(6);
  nrv_om_set_log_plogclient_id(9);
  for (const auto &c : cases) {
    nrv_node_set_node_type(c.node_type);
    // The name is not updated by the setters, so it is rebuilt for each type. Type 5 has no name
    // of its own and gets the default with the fixed number 65535.
    ASSERT_EQ(0, nrv_log_init_tmp_file_path());
    EXPECT_EQ(root_ + "/" + c.name, g_tmp_log_file_path) << int(c.node_type);
  }
}

TEST_F(OmLogFiles, LineFormLevelsAndRefusals) {
  const std::string long_msg(1024, 'x');
  // A refused line must leave the tail where it is. The pointer also marks where the first
  // accepted line will begin.
  const char *before = g_om_log_cur_buf_p->log_tail;
  // A level outside the accepted range is no error and returns 0, while a message that is too long
  // returns -1. None of the three may reach the buffer.
  EXPECT_EQ(0, nrv_om_log(0, 0, 1, 1, "below the level"));
  EXPECT_EQ(0, nrv_om_log(0, 5, 1, 1, "above error"));
  EXPECT_EQ(-1, nrv_om_log(0, 1, 1, 1, "%s", long_msg.c_str()));
  EXPECT_EQ(before, g_om_log_cur_buf_p->log_tail);
  // The return value is the number of bytes added, so the line can be read straight from the
  // buffer without a flush.
  const nrv_int n = nrv_om_log(0, 2, 1, 1, "disk %d gone", 4);
  ASSERT_GT(n, 0);
  const std::string line(before, static_cast<size_t>(n));
  EXPECT_EQ(static_cast<size_t>(n), line.size());
  EXPECT_EQ('[', line[0]);
  EXPECT_NE(std::string::npos, line.find("] [W] ["));
  EXPECT_EQ("disk 4 gone\n", line.substr(line.size() - 12));
}

TEST_F(OmLogFiles, FlowControlStartsWithInitFinishedAndOnlyWhenAsked) {
  // Twelve lines exceed the budget of ten, yet all are written because the system does not count
  // as up yet.
  for (int i = 0; i < 12; ++i) EXPECT_GT(nrv_om_log(1, 1, 3, 500, "before"), 0);
  nrv_frm_set_sys_init_finished_hook(init_finished);
  // Uses another line number than the loop above, so the pair starts with its whole budget.
  for (int i = 0; i < 10; ++i) nrv_om_log(1, 1, 3, 501, "loop");
  const char *before = g_om_log_cur_buf_p->log_tail;
  // The eleventh line is refused, but the notice takes its place in the buffer; the text between
  // the two tails is that notice.
  EXPECT_EQ(-1, nrv_om_log(1, 1, 3, 501, "loop"));
  const std::string note(before, static_cast<const char *>(g_om_log_cur_buf_p->log_tail));
  EXPECT_NE(std::string::npos, note.find("The log is being flow controlled. file name(")) << note;
  EXPECT_NE(std::string::npos, note.find("), line(501)\n")) << note;
  EXPECT_EQ(-1, nrv_om_log(1, 1, 3, 501, "loop"));
  // The twelfth line is refused without a second notice, so the tail has not moved since the
  // first.
  EXPECT_EQ(g_om_log_cur_buf_p->log_tail - before, static_cast<long>(note.size()));
  // The pair is still held back, but a first argument of 0 skips flow control.
  EXPECT_GT(nrv_om_log(0, 1, 3, 501, "unchecked"), 0);
}

TEST_F(OmLogFiles, NewFileGetsHeaderAndMode0640AppendGetsNone) {
  const NrvScopedUmask mask(0);  // a daemon's (nrv_boot_daemonize), not the caller's
  // In a log folder that is not there yet: the flush makes it, writable by none but its user.
  snprintf(g_custom_log_file_path, sizeof(g_custom_log_file_path), "%s/made/", root_.c_str());
  ASSERT_EQ(0, nrv_log_init_tmp_file_path());
  nrv_om_log(0, 1, 1, 1, "first");
  // The first flush creates the file and writes the header. The second finds the file there and
  // only appends, so the first and last match of the header text must be the same.
  nrv_om_log_flush_both();
  nrv_om_log(0, 1, 1, 1, "second");
  nrv_om_log_flush_and_rename();
  const std::string text = log_text(g_tmp_log_file_path);
  EXPECT_EQ(0u, text.find(std::string("version:") + g_nrv_core_version + "\tbuildtime:")) << text;
  EXPECT_EQ(text.find("version:"), text.rfind("version:"));
  EXPECT_LT(text.find("first\n"), text.find("second\n"));
  struct stat st;
  ASSERT_EQ(0, stat(g_tmp_log_file_path, &st));
  // With the umask at 0 the mode bits are exactly those the code passed to open and mkdir.
  EXPECT_EQ(0640u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((root_ + "/made").c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 0777);
  // The requests were served in this thread, which clears their bits before returning.
  EXPECT_EQ(0, log_flush_flag);
}

TEST_F(OmLogFiles, SymbolicLinkIsRefusedAndTheBufferKept) {
  const std::string target = root_ + "/elsewhere";
  // The target does not exist. An open that followed the link would create it, so its absence
  // afterwards shows that the link was refused.
  ASSERT_EQ(0, symlink(target.c_str(), g_tmp_log_file_path));
  nrv_om_log(0, 1, 1, 1, "kept");
  nrv_om_log_flush_both();
  struct stat st;
  EXPECT_NE(0, stat(target.c_str(), &st)) << "written through the link";
  EXPECT_NE(0, g_om_log_backup_buf_p->is_full);
  ASSERT_EQ(0, unlink(g_tmp_log_file_path));
  // The failed flush left the text in the backup buffer, still marked full, and a flush writes a
  // full backup before it switches.
  nrv_om_log_flush_both();
  EXPECT_NE(std::string::npos, log_text(g_tmp_log_file_path).find("kept\n"));
}

TEST_F(OmLogFiles, LockedFileIsSkippedAndWrittenOnALaterFlush) {
  // Creating the file beforehand also means that no header is written, so it stays empty as long
  // as the lock is respected.
  int fd = open(g_tmp_log_file_path, O_WRONLY | O_CREAT, 0640);
  ASSERT_GE(fd, 0);
  int ready[2], release[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(release));
  // Record locks belong to a process and do not conflict within it, so another process has to hold
  // this one.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // another process holds the lock until told
    char c = lock_log_file(fd) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    // Leaves without the exit handlers and stream flushing that the child inherited from the test
    // process.
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has reported, so the flush below cannot run ahead of the lock.
  ASSERT_EQ(1, read(ready[0], &c, 1));
  ASSERT_EQ('y', c);
  nrv_om_log(0, 1, 1, 1, "waiting");
  nrv_om_log_flush_both();
  // The crash line needs the same lock and is given up without it.
  nrv_om_log_in_signal_handler(11);
  EXPECT_EQ("", log_text(g_tmp_log_file_path)) << "written past another process's lock";
  EXPECT_NE(0, g_om_log_backup_buf_p->is_full);
  ASSERT_EQ(1, write(release[1], "x", 1));
  int status = 0;
  // The child's lock ends with the child, so the next flush has to wait until it is gone.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  close(fd);
  for (int p : {ready[0], ready[1], release[0], release[1]}) close(p);
  nrv_om_log_flush_both();
  EXPECT_NE(std::string::npos, log_text(g_tmp_log_file_path).find("waiting\n"));
}

TEST_F(OmLogFiles, FullBufferSwitchesAndFullBackupDropsTheNewLine) {
  const std::string chunk(900, 'a');
  // Each line is longer than its 900-byte message, so this many lines plus two are sure to
  // overflow one buffer.
  const int per_buffer = static_cast<int>(NRV_OM_LOG_BUF_SIZE / 900);
  // Overflowing A switches to B and request 1 writes A at once.
  for (int i = 0; i < per_buffer + 2; ++i) ASSERT_GT(nrv_om_log(0, 1, 1, 1, "%s", chunk.c_str()), 0) << i;
  EXPECT_EQ(0, g_om_log_backup_buf_p->is_full);
  // A buffer is switched when the next line does not fit, so a little room at its end stays
  // unused; the margin allows for that.
  EXPECT_GT(log_text(g_tmp_log_file_path).size(), NRV_OM_LOG_BUF_SIZE - 2000);
  // With the file refused, B stays full after its switch, and the next overflow has nowhere to go: the
  // line is dropped and said so, the buffered text kept.
  ASSERT_EQ(0, unlink(g_tmp_log_file_path));
  ASSERT_EQ(0, symlink((root_ + "/x").c_str(), g_tmp_log_file_path));
  int dropped_at = -1;
  for (int i = 0; i < 3 * per_buffer && dropped_at < 0; ++i) {
    // A switch changes the current buffer and with it the tail, so an unchanged tail means that
    // the line was stored nowhere.
    const char *tail = g_om_log_cur_buf_p->log_tail;
    const nrv_int n = nrv_om_log(0, 1, 1, 1, "%s", chunk.c_str());
    if (g_om_log_cur_buf_p->log_tail == tail) {
      EXPECT_EQ(-1, n) << "a dropped line reported as written";
      dropped_at = i;
    }
  }
  // The rest of B and then all of A have to fill up before a line is lost, which takes more than
  // one buffer's worth of lines.
  EXPECT_GT(dropped_at, per_buffer);
  EXPECT_NE(0, g_om_log_backup_buf_p->is_full);
  ASSERT_EQ(0, unlink(g_tmp_log_file_path));
  // Writes the full backup first, then switches and writes the current buffer, so nearly two
  // buffers of text arrive in the new file.
  nrv_om_log_flush_both();
  EXPECT_EQ(0, g_om_log_backup_buf_p->is_full);
  EXPECT_GT(log_text(g_tmp_log_file_path).size(), 2 * NRV_OM_LOG_BUF_SIZE - 4000);
}

TEST_F(OmLogFiles, CrashLineAndLockFreeFlush) {
  nrv_om_log(0, 1, 1, 1, "before the crash");
  // Writes the pending text without taking the log mutex; the crash line is then appended behind
  // it.
  EXPECT_EQ(0, nrv_om_log_flush_in_signal_handler());
  nrv_om_log_in_signal_handler(11);
  const std::string text = log_text(g_tmp_log_file_path);
  EXPECT_NE(std::string::npos, text.find("before the crash\n"));
  const size_t at = text.find("Crital fault signal=11 in GMT ");
  ASSERT_NE(std::string::npos, at) << text;
  // The time fields start at -1 because 0 is a valid hour, minute and second.
  int year = 0, mon = 0, day = 0, h = -1, m = -1, sec = -1;
  unsigned long epoch = 0;
  ASSERT_EQ(7, sscanf(text.c_str() + at, "Crital fault signal=11 in GMT %d-%d-%d %d:%d:%d %lu", &year, &mon, &day, &h,
                      &m, &sec, &epoch));
  // The date is checked against the epoch value in the same line, so the result does not depend on
  // when the test runs.
  const time_t t = static_cast<time_t>(epoch);
  struct tm utc;
  ASSERT_NE(nullptr, gmtime_r(&t, &utc));
  EXPECT_EQ(utc.tm_year + 1900, year);
  EXPECT_EQ(utc.tm_mon + 1, mon);
  EXPECT_EQ(utc.tm_mday, day);
  EXPECT_EQ(utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec, h * 3600 + m * 60 + sec);
  EXPECT_EQ('\n', text.back());
}

}  // namespace

namespace {

TEST_F(OmLogFiles, PeriodicCheckFlushesAndRenamesOncePerQuarterHourMinute) {
  nrv_om_log(0, 1, 1, 1, "checked");
  const struct {
    int minute;
    bool renamed;
  } steps[] = {{14, false}, {15, true}, {15, false}, {16, false}, {30, true}, {30, false}, {59, false}, {0, true}, {1, false},
               {45, true}};
  // Minute 59 is no quarter hour, so the check clears the flag that an earlier check may have left
  // set.
  om_log_flush_disk_check_at(59);  // a known flag whatever ran before
  // The second check in minutes 15 and 30 is refused, and the checks at 16, 59 and 1 make the next
  // quarter hour count again.
  for (const auto &s : steps) EXPECT_EQ(s.renamed, om_log_flush_disk_check_at(s.minute)) << s.minute;
  EXPECT_NE(std::string::npos, log_text(g_tmp_log_file_path).find("checked\n"));
  EXPECT_EQ(0, log_flush_flag);
}

}  // namespace

namespace {

// In a child: the stale-sweep timer cannot be had without the timer module, and the failed start leaves
// a log that refuses every line rather than one writing into freed buffers.
TEST_F(OmLogFiles, FailedLogInitLeavesNothingToWriteInto) {
  // The child exits with 0 only if the start fails, the line is refused and the current buffer is
  // null. This process keeps its own buffers for the other cases.
  EXPECT_EXIT(
      {
        const nrv_int init = nrv_om_log_init();
        const nrv_int line = nrv_om_log(0, 1, 1, 1, "after");
        _exit(init == -1 && line == -1 && g_om_log_cur_buf_p == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// A full flush pending when a logging thread switches buffers is left for a later caller: serving it
// there would take the log mutex the thread already holds.
TEST_F(OmLogFiles, SwitchInALoggingThreadLeavesFullFlushesPending) {
  const std::string chunk(900, 'b');
  // Sets the request bit by hand, so that it is pending without anyone having served it.
  __atomic_or_fetch(&log_flush_flag, 2, __ATOMIC_SEQ_CST);
  for (size_t i = 0; i < NRV_OM_LOG_BUF_SIZE / 900 + 2; ++i) ASSERT_GT(nrv_om_log(0, 1, 1, 1, "%s", chunk.c_str()), 0);
  EXPECT_EQ(0, g_om_log_backup_buf_p->is_full) << "request 1 served in the logging thread";
  EXPECT_EQ(2, log_flush_flag);
  // This thread does not hold the log mutex here, so the pending request can now be served and its
  // bit cleared.
  nrv_om_log_flush_both();
  EXPECT_EQ(0, log_flush_flag);
}

}  // namespace
