#include "nrv_shm_comm.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "shm_config.h"
#include "shm_mem_class.h"
#include "shm_test_root.h"
#include "shm_wrap_log.h"
#include "nrv_tsan.h"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;
void capture(const char *text, int) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.emplace_back(text);
}
int count_lines(const std::string &text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  int n = 0;
  for (const auto &l : g_lines) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// Small classes for a 100 MiB instance (step 1), so a test segment is a few MiB.
constexpr const char *kSmallClasses = "1@64:8,128:8,256:8,512:8,2048:2";
constexpr uint32_t kSmallSize = 100u << 20;
constexpr const char *kId1 = "11111111-1111-1111-1111-111111111111";
constexpr const char *kId2 = "22222222-2222-2222-2222-222222222222";

class ShmComm : public ::testing::Test {
 protected:
  void SetUp() override {
    NRV_SKIP_UNDER_TSAN("maps segments at fixed addresses, where the sanitizer keeps its own memory");
    p_shm_comm_test_reset();
    p_shm_mem_class_test_reset();
    shm_config_test_reset();
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_lines.clear();
    }
    p_shm_set_client_log_writer(capture);
    p_shm_set_log_writer(capture);
    ASSERT_EQ(p_shm_analysis_conf(kSmallClasses), 0);
    dir_ = root_.path() + "/dev/host_channel";
    std::filesystem::create_directories(dir_);
    file_ = dir_ + "/ins_a";
  }
  void TearDown() override {
    for (int i = 0; i < SHM_INS_MAX; ++i) {
      shm_ins &s = p_shm_get_ins_array()[i];
      if (s.shm_seg == nullptr) continue;
      // A client's hang-up is handled by the master's control thread shortly after it exits.
      for (int k = 0; k < 5000 && p_shm_master_ins_del(s.ins_id) != 0; ++k) usleep(1000);
    }
    p_shm_comm_test_reset();
    p_shm_mem_class_test_reset();
    shm_config_test_reset();
  }
  shm_test::TempRoot root_;
  std::string dir_;
  std::string file_;
};

TEST(ShmCommTables, AlignSizesAndIds) {
  p_shm_mem_class_test_reset();
  const std::pair<uint32_t, uint32_t> align[] = {
      {184, 192}, {1, 36}, {36, 36}, {37, 192}, {100, 192}, {1024, 1024}, {1025, 36864}, {23101440, 23101440},
      {23101441, 23101441}};
  for (auto [len, size] : align) EXPECT_EQ(get_shm_alloc_align_size(len), size) << len;
  uint32_t index = p_construct_shm_index(3, 17);
  EXPECT_EQ(p_get_shm_step_num(index), 3u);
  EXPECT_EQ(p_get_shm_seq_num(index), 17u);
  EXPECT_EQ(p_shm_get_ins_index(0x00050002u), 5u);
  EXPECT_EQ(p_shm_get_inner_proc_id(0x00050002u), 2u);
}

TEST_F(ShmComm, LookupsAndRefusals) {
  EXPECT_EQ(p_shm_get_ins(128), nullptr);
  EXPECT_EQ(count_lines("ins index is invalid!index[128]"), 1);
  EXPECT_EQ(p_shm_get_ins(127), nullptr);
  // A send through a free slot fails in the transport-neutral call.
  char msg[184] = {};
  EXPECT_EQ(p_shm_send_msg(reinterpret_cast<nrv_message_block_t *>(msg), p_construct_shm_index(4, 1)), -1);
  EXPECT_EQ(count_lines("SHM_CALL_OP error"), 1);
  EXPECT_EQ(plog_client_shm_alloc(100, 0), nullptr);
  EXPECT_EQ(count_lines("alloc share memory buffer failed, alloc size(100), nid(0), shm_len(192)"), 1);
  plog_client_shm_free(nullptr);  // ignored
  struct Case {
    const char *id;
    const char *key;
    uint32_t index;
  };
  const std::string long_id(37, 'a');
  const Case bad[] = {{long_id.c_str(), "/x/k", 0}, {kId1, "/x/k", 129}, {kId1, "/x/k", p_construct_shm_index(5, 0)}};
  for (const auto &c : bad) {
    EXPECT_EQ(p_shm_server_ins_add(c.id, c.key, c.index), -1);
  }
  EXPECT_EQ(count_lines("check shm add args error!"), 3);
  EXPECT_EQ(p_shm_get_index_from_ins_id(kId1), 0xFFFFFFFFu);
  EXPECT_EQ(p_get_shm_key_index("/x/k"), 128u);
  EXPECT_EQ(p_shm_check_ins("/x/k"), 0);
  EXPECT_EQ(p_check_current_has_shm_memery(), -1);
  EXPECT_EQ(count_lines("get shm ins key num["), 1);  // no file yet: no key in either
}

// Adding, finding, allocating from and removing an instance as master.
TEST_F(ShmComm, MasterInstanceLifecycle) {
  ASSERT_EQ(p_shm_master_ins_add(kId1, file_.c_str(), kSmallSize), 0);
  EXPECT_EQ(count_lines("alloc ins success! shm index[0]"), 1);
  EXPECT_EQ(p_shm_get_index_from_ins_id(kId1), 0u);
  EXPECT_EQ(p_get_shm_key_index(file_.c_str()), 0u);
  EXPECT_EQ(p_shm_check_ins(file_.c_str()), -1);
  EXPECT_NE(p_shm_get_ins(0), nullptr);
  EXPECT_EQ(p_check_current_has_shm_memery(), 0);
  shm_key_t key{};
  key.type = SHM_KEY_MMAP;
  snprintf(key.mmap_name, sizeof key.mmap_name, "%s", file_.c_str());
  uint32_t index = 0;
  ASSERT_NE(shm_get_key_ins_id(&key, &index), nullptr);
  EXPECT_STREQ(shm_get_key_ins_id(&key, &index), kId1);
  EXPECT_EQ(index, p_construct_shm_index(1, 0));

  // The same key again, even under another id, is taken as present.
  EXPECT_EQ(p_shm_master_ins_add(kId2, file_.c_str(), kSmallSize), 0);
  EXPECT_EQ(count_lines("shm key already exist!ret[0]"), 1);
  EXPECT_EQ(p_shm_get_index_from_ins_id(kId2), 0xFFFFFFFFu);
  // Size 0 is 64 MiB (step 1 as well).
  std::string second = dir_ + "/ins_b";
  ASSERT_EQ(p_shm_master_ins_add(kId2, second.c_str(), 0), 0);
  EXPECT_EQ(count_lines("mem[67108864]!"), 1);
  EXPECT_EQ(p_shm_get_index_from_ins_id(kId2), 1u);

  EXPECT_EQ(p_shm_master_ins_del(kId2), 0);
  EXPECT_EQ(count_lines("del shm ins success!(" + std::string(kId2) + ")."), 1);
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_EQ(p_shm_get_index_from_ins_id(kId2), 0xFFFFFFFFu);
  EXPECT_EQ(shm_get_key_ins_id(&key, &index) != nullptr, true);
  EXPECT_EQ(p_shm_master_ins_del("no-such-id"), 0);
}

// A restarted master re-creates the recorded instances in their slots and drops an id entry whose key is
// no longer configured.
TEST_F(ShmComm, MasterInitReadsTheFiles) {
  ASSERT_EQ(p_shm_master_ins_add(kId1, file_.c_str(), kSmallSize), 0);
  shm_key_t stale{};
  stale.type = SHM_KEY_MMAP;
  std::string stale_file = dir_ + "/gone";
  snprintf(stale.mmap_name, sizeof stale.mmap_name, "%s", stale_file.c_str());
  char id[] = "33333333-3333-3333-3333-333333333333";
  ASSERT_EQ(shm_save_key_ins_id(&stale, id, p_construct_shm_index(1, 7)), 0);

  char paths[4][256];
  char *ids[4];
  EXPECT_EQ(p_shm_get_invalid_ins_file_path_in_config(paths, ids), 1);
  EXPECT_STREQ(paths[0], stale_file.c_str());
  EXPECT_STREQ(ids[0], id);

  // A second master (a restart, its table empty) over the kept files: the live-less segment is formatted
  // anew at the same slot, the stale entry is deleted.
  shm_ins saved = p_shm_get_ins_array()[0];
  ASSERT_EQ(shm_master_exit(saved.shm_seg), 0);  // as the old process's end would
  p_shm_comm_test_reset();
  shm_config_test_reset();
  ASSERT_EQ(shm_save_key_ins_id(&saved.shm_key, saved.ins_id, p_construct_shm_index(1, 3)), 0);
  // The master's exit forgot its key; configure it again as the old master's file would hold it.
  void *addr = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(shm_get_seg_config(&saved.shm_key, 1, 0, &addr, &size), 0);
  ASSERT_EQ(shm_save_key_ins_id(&stale, id, p_construct_shm_index(1, 7)), 0);
  ASSERT_EQ(p_shm_master_init(), 0);
  EXPECT_EQ(count_lines("clear shm key[" + stale_file + "]!"), 1);
  uint32_t index = 0;
  EXPECT_EQ(shm_get_key_ins_id(&stale, &index), nullptr);
  EXPECT_EQ(p_shm_get_index_from_ins_id(kId1), 3u);
  EXPECT_EQ(count_lines("alloc ins success! index[3]."), 1);
}

// A client process attaches through the wrapper, starts its slot, allocates through its instance's id
// and sends to its own slot; the master sees the slot alive. (The master allocates nothing itself.)
TEST_F(ShmComm, ClientAllocatesSendsAndReceives) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::string file = file_;
  static int s_out = -1;
  pid_t kid = fork();
  if (kid == 0) {
    close(fds[0]);
    close(go[1]);
    s_out = fds[1];
    char c;
    if (read(go[0], &c, 1) != 1) _exit(10);
    shm_config_test_reset();
    p_shm_comm_test_reset();
    if (p_shm_client_init(file.c_str()) != 0) _exit(11);
    p_shm_set_thread_num(2);
    int rc = p_shm_client_proc_start(
        [](void *, nrv_message_block_t *m) {
          char c = static_cast<char>(reinterpret_cast<uint8_t *>(m)[0]);
          plog_client_shm_free(m);
          return write(s_out, &c, 1) == 1 ? 0 : -1;
        },
        1);
    if (rc != 0) _exit(12);
    const uint32_t nid = p_construct_shm_index(0, 1);
    void *b = plog_client_shm_alloc(100, nid);
    if (b == nullptr || plog_client_is_shm(b) == 0) _exit(13);
    auto *hdr = reinterpret_cast<mem_blk_hdr *>(static_cast<uint8_t *>(b) - 16);
    plog_client_shm_inc_ref(b);
    if (hdr->ref_proc != (2ull << 3)) _exit(14);  // slot 1's reference field
    plog_client_shm_free(b);
    plog_client_shm_free(b);
    // The start returns once the hello is sent; the master marks the slot alive when its poller reads it,
    // and a send to a slot not yet alive is refused.
    auto *slot = &static_cast<shm_seg_sysv_s *>(p_shm_get_client_ins()->priv)->all_seg_shm->procs[1];
    for (int i = 0; i < 10000 && __atomic_load_n(&slot->state, __ATOMIC_ACQUIRE) != SHM_PROC_ALIVE; ++i) usleep(1000);
    auto *m = static_cast<nrv_shm_message_block_t *>(plog_client_shm_alloc_msg(nid));
    if (m == nullptr || m->sgl != 0) _exit(15);
    memset(m, 0, 158);
    reinterpret_cast<uint8_t *>(m)[0] = 'm';
    if (p_shm_send_msg(reinterpret_cast<nrv_message_block_t *>(m), nid) != 0) _exit(16);
    plog_client_shm_free(m);
    if (read(go[0], &c, 1) != 0) _exit(17);  // the parent closes its end when done
    shm_seg_exit(p_shm_get_client_ins());
    _exit(0);
  }
  close(fds[1]);
  close(go[0]);
  ASSERT_EQ(p_shm_master_ins_add(kId1, file_.c_str(), kSmallSize), 0);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  char c = 0;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'm');
  auto *area = static_cast<shm_seg_sysv_s *>(p_shm_get_ins(0)->priv)->all_seg_shm;
  EXPECT_EQ(__atomic_load_n(&area->procs[1].state, __ATOMIC_ACQUIRE), SHM_PROC_ALIVE);
  close(go[1]);
  int status = 0;
  waitpid(kid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(fds[0]);
}

}  // namespace
