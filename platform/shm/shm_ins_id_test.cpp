/*
 * Exercises the instance-id table through its public calls, with the files placed under a
 * temporary root. The table stays loaded in process memory, so the tests drop it before reading
 * back, which makes the next call load the files as a new process would. Some tests plant
 * hand-made images, short files or links at the two file names and check what a reader accepts or
 * a save leaves behind. The last one forks a writer, kills it at a random point and compares what
 * reads back with a progress counter kept in shared memory.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>
#include <set>

#include "shm_config.h"
#include "shm_test_capture.h"
#include "shm_test_root.h"

namespace {

using shm_test::TempRoot;

shm_key_t ins_mmap_key(const std::string &path) {
  shm_key_t k{};
  k.type = SHM_KEY_MMAP;
  snprintf(k.mmap_name, sizeof(k.mmap_name), "%s", path.c_str());
  return k;
}

// Gives ids of 36 characters that differ for each i: 99 becomes
// 00000063-0000-4000-8000-0000000002b5, the last group being 99 * 7 in hex.
std::string ins_id_of(int i) {
  char id[40];
  snprintf(id, sizeof(id), "%08x-0000-4000-8000-%012x", i, i * 7);
  return id;
}

class ShmInsId : public ::testing::Test {
 protected:
  void SetUp() override {
    shm_test::capture_start();
    // The loaded table belongs to the process, not to the fixture. The reset keeps entries of one
    // test from showing up in the next, whose root_ is a new one.
    shm_config_test_reset();
  }
  void TearDown() override { shm_config_test_reset(); }

  // A failed ASSERT_EQ leaves only this helper; the calling test carries on and shows the failure
  // again in its later checks.
  void save(int i) {
    shm_key_t k = ins_mmap_key("/dev/seg" + std::to_string(i));
    std::string id = ins_id_of(i);
    ASSERT_EQ(shm_save_key_ins_id(&k, id.data(), static_cast<uint32_t>(i)), 0);
  }
  // The id a fresh process reads for key i, or "" when absent.
  std::string read_back(int i) {
    shm_config_test_reset();
    shm_key_t k = ins_mmap_key("/dev/seg" + std::to_string(i));
    uint32_t index = 0;
    char *id = shm_get_key_ins_id(&k, &index);
    // A wrong index reads as absent too, so one comparison with the expected id checks both stored
    // values.
    return id != nullptr && index == static_cast<uint32_t>(i) ? id : "";
  }
  shm_id_cfg_s read_image(int file) {
    shm_id_cfg_s cfg{};
    std::string bytes = TempRoot::read_file(root_.ins_id_file(file));
    // A missing file or one of another size comes back as all zeros, with version 0, which a
    // caller's check of the version will catch.
    if (bytes.size() == sizeof(cfg)) memcpy(&cfg, bytes.data(), sizeof(cfg));
    return cfg;
  }
  // Writes the bytes exactly as given and computes no checksum, so a test can plant a broken
  // image.
  void write_image(int file, const shm_id_cfg_s &cfg) {
    TempRoot::write_file(root_.ins_id_file(file), std::string(reinterpret_cast<const char *>(&cfg), sizeof(cfg)));
  }

  TempRoot root_;
};

TEST_F(ShmInsId, SaveUpdateGetDelete) {
  save(1);
  save(2);
  EXPECT_EQ(read_back(1), ins_id_of(1));
  shm_key_t k = ins_mmap_key("/dev/seg1");
  std::string other = ins_id_of(99);
  // Saving a known key again must update it in place: the count below is still 2.
  ASSERT_EQ(shm_save_key_ins_id(&k, other.data(), 1), 0);
  EXPECT_EQ(read_back(1), other);
  shm_key_t keys[4];
  EXPECT_EQ(shm_get_all_ins_key(keys, 4), 2);
  EXPECT_EQ(shm_get_all_ins_key(keys, 1), -1);
  EXPECT_EQ(shm_get_all_ins_key(nullptr, 4), -1);
  // One character more than the 36 of a normal id, so it lands just past the limit.
  std::string too_long(37, 'a');
  EXPECT_EQ(shm_save_key_ins_id(&k, too_long.data(), 1), -1);
  EXPECT_EQ(shm_get_key_ins_id(&k, nullptr), nullptr);

  // Entry 1 is in the first slot, so its removal moves entry 2 there. Reading entry 2 back
  // afterwards checks that the move reached the files.
  EXPECT_EQ(shm_del_key_ins_id(&k), 0);
  EXPECT_EQ(shm_del_key_ins_id(&k), -1);
  EXPECT_EQ(read_back(1), "");
  EXPECT_EQ(read_back(2), ins_id_of(2));
  // Deleting the last entry leaves no files.
  shm_key_t k2 = ins_mmap_key("/dev/seg2");
  // The count drops to 0, and write_copy then unlinks both files and creates none. The reload has
  // nothing to read and reports 0 entries.
  EXPECT_EQ(shm_del_key_ins_id(&k2), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.ins_id_file(0)));
  EXPECT_FALSE(std::filesystem::exists(root_.ins_id_file(1)));
  EXPECT_EQ(shm_get_all_ins_key_reload_config(keys, 4), 0);
}

TEST_F(ShmInsId, FullTableRefusesEverySave) {
  for (int i = 0; i < SHM_CONFIG_MAX_KEYS; ++i) save(i);
  // Key 5 is already in the table, so this is an update, and it is refused all the same.
  shm_key_t k = ins_mmap_key("/dev/seg5");
  std::string id = ins_id_of(5);
  EXPECT_EQ(shm_save_key_ins_id(&k, id.data(), 5), -1);
  shm_key_t bad{};
  bad.type = 7;
  EXPECT_EQ(shm_get_key_ins_id(&bad, nullptr), nullptr);
  EXPECT_EQ(read_back(127), ins_id_of(127));
}

// Which copy a reader takes: the accepted one with the highest version.
TEST_F(ShmInsId, CopyChoice) {
  save(1);
  save(2);  // both files now hold version 2 with entries 1 and 2
  shm_id_cfg_s v2 = read_image(0);
  ASSERT_EQ(v2.version, 2u);
  shm_id_cfg_s older = v2;
  older.version = 1;
  older.cfg_num = 1;
  memset(&older.cfg_table[1], 0, sizeof(shm_cfg_entry_s));
  // Clearing a slot changed the checksummed bytes, so the checksum is computed anew; otherwise
  // this copy would be refused for the wrong reason.
  older.crc = shm_crc32c(0, older.cfg_table, sizeof(older.cfg_table));
  shm_id_cfg_s bad_crc = v2;
  // Version 9 would beat every other image here, so these cases show that the checks come before
  // the choice by version.
  bad_crc.version = 9;
  bad_crc.crc ^= 1;
  shm_id_cfg_s bad_num = v2;
  bad_num.version = 9;
  // No new checksum is needed, as the count lies outside it. This image passes the checksum and is
  // refused for its count alone.
  bad_num.cfg_num = 129;

  struct Case {
    const char *name;
    const shm_id_cfg_s *file0;  // nullptr: absent
    const shm_id_cfg_s *file1;
    int entries;
  };
  const Case cases[] = {
      {"highest version wins", &older, &v2, 2},
      {"highest version wins either way", &v2, &older, 2},
      {"bad checksum is ignored", &bad_crc, &older, 1},
      {"count past the table is ignored", &bad_num, &older, 1},
      {"both bad start empty", &bad_crc, &bad_num, 0},
      {"one copy alone", nullptr, &older, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Both files go first, so that a null pointer in a case really means an absent file and
    // nothing is left from the case before.
    std::filesystem::remove(root_.ins_id_file(0));
    std::filesystem::remove(root_.ins_id_file(1));
    if (c.file0 != nullptr) write_image(0, *c.file0);
    if (c.file1 != nullptr) write_image(1, *c.file1);
    shm_key_t keys[SHM_CONFIG_MAX_KEYS];
    EXPECT_EQ(shm_get_all_ins_key_reload_config(keys, SHM_CONFIG_MAX_KEYS), c.entries);
  }
  // A short file is refused too.
  TempRoot::write_file(root_.ins_id_file(0), "short");
  std::filesystem::remove(root_.ins_id_file(1));
  shm_key_t keys[4];
  EXPECT_EQ(shm_get_all_ins_key_reload_config(keys, 4), 0);
}

TEST_F(ShmInsId, PlantedLinkIsReplacedNotFollowed) {
  std::string victim = root_.path() + "/victim";
  TempRoot::write_file(victim, "precious\n");
  std::filesystem::create_symlink(victim, root_.ins_id_file(0));
  std::filesystem::create_symlink(victim, root_.ins_id_file(1));
  // The save unlinks the link itself, not its target, and then creates a regular file under the
  // name, so the victim keeps its content.
  save(3);
  EXPECT_EQ(TempRoot::read_file(victim), "precious\n");
  EXPECT_FALSE(std::filesystem::is_symlink(root_.ins_id_file(0)));
  EXPECT_EQ(read_back(3), ins_id_of(3));
}

// A writer killed at any moment loses nothing it had saved: the keys of the segment table and the
// instance ids that returned before the kill all read back. Each round kills a child that adds both in
// a loop after a random delay. Every save syncs four files to disk, so the rounds take several seconds.
TEST_F(ShmInsId, KilledWriterLosesNoSavedEntry) {
  // Shared with the forked child and still readable after the child is killed, which a plain
  // variable would not be.
  auto *done = static_cast<int *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(done, MAP_FAILED);
  constexpr int kKeys = 20;
  // A fixed seed repeats the same targets and delays on every run; the exact point of the kill
  // still depends on scheduling.
  std::mt19937 rng(12345);
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(root_.shm_dir());
    std::filesystem::create_directories(root_.shm_dir());
    for (int i = 0; i < kKeys; ++i) TempRoot::write_file(root_.path() + "/seg" + std::to_string(i), "x");
    __atomic_store_n(done, 0, __ATOMIC_RELEASE);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child inherits the parent's memory, tables of the last round included, while the
      // folder was just emptied. It has to start from the files.
      shm_config_test_reset();
      for (int i = 0; i < kKeys; ++i) {
        shm_key_t k = ins_mmap_key(root_.path() + "/seg" + std::to_string(i));
        void *addr = nullptr;
        if (shm_get_seg_config(&k, 1, 0, &addr, nullptr) != 0) _exit(2);
        std::string id = ins_id_of(i);
        if (shm_save_key_ins_id(&k, id.data(), static_cast<uint32_t>(i)) != 0) _exit(3);
        // Published after both saves have returned, so a value of i + 1 promises that keys 0 to i
        // are stored in both tables.
        __atomic_store_n(done, i + 1, __ATOMIC_RELEASE);
      }
      // _exit keeps the child from returning into the test runner and running the parent's fixture
      // teardown.
      _exit(0);
    }
    // Spread the kill over the whole loop: wait for a random number of saves, then a random delay.
    int target = static_cast<int>(rng() % kKeys);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The time limit ends the wait if the child stopped early and the counter never reaches the
    // target.
    while (__atomic_load_n(done, __ATOMIC_ACQUIRE) < target && std::chrono::steady_clock::now() < end) {
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child may finish all its saves before the signal arrives, so exit code 0 is accepted
    // too. Codes 2 and 3 mean a save failed and end the test.
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    // Read after waitpid, when the child can no longer move the counter.
    int saved = __atomic_load_n(done, __ATOMIC_ACQUIRE);

    shm_config_test_reset();
    int pos = 0;
    std::vector<shm_key_t> keys(SHM_CONFIG_MAX_KEYS);
    int n = shm_get_all_keys(&pos, keys.data(), SHM_CONFIG_MAX_KEYS);
    // More keys than counted is fine: the kill can fall after a segment was stored but before the
    // counter moved.
    ASSERT_GE(n, saved);
    std::set<std::string> names;
    for (int i = 0; i < n; ++i) names.insert(keys[i].mmap_name);
    for (int i = 0; i < saved; ++i) {
      shm_key_t k = ins_mmap_key(root_.path() + "/seg" + std::to_string(i));
      EXPECT_EQ(names.count(k.mmap_name), 1u) << i;
      uint32_t index = 0;
      char *id = shm_get_key_ins_id(&k, &index);
      ASSERT_NE(id, nullptr) << i;
      EXPECT_EQ(std::string(id), ins_id_of(i));
      EXPECT_EQ(index, static_cast<uint32_t>(i));
    }
  }
  munmap(done, 4096);
}

}  // namespace
