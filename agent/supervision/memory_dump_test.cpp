/*
 * Runs the dump command against a temporary root and checks both the answer and what lies on disk.
 * The Dump helper plays the caller: it sends the request, copies the path out of the body, frees
 * it and returns the status.
 */
#include "supervision/memory_dump.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config/config_test_support.h"
#include "scoped_umask.h"
#include "utility/norvane_agent_err.h"
#include "supervision_test_support.h"

namespace {

constexpr const char *kDumpFile = "/var/log/oam/uvo/data/memInfo-uvo.log";

// Leaves *path untouched when the answer has no body, which lets a test see from an empty string
// that none was sent.
int Dump(std::string *path) {
  norvane_agent_req_hdr req{0x510, 0, 0, nullptr};
  norvane_agent_rsp_hdr rsp{};
  norvane_agent_dump_memory_info(&req, &rsp);
  if (rsp.value != nullptr) {
    EXPECT_EQ(256u, rsp.length);
    *path = reinterpret_cast<const char *>(rsp.value);
    free(rsp.value);
  }
  return rsp.status;
}

using supervision_test::Count;

TEST(MemoryDump, AppendsEachDumpAndNamesTheFile) {
  const NrvScopedUmask mask(022);  // the folder's mode as made, not as the caller's umask narrows it
  conf_test::Root root(conf_test::Lay::kNone);
  // The data folder is left out on purpose, so that its mode below is the one the command gave it.
  std::filesystem::create_directories(root.Path("/var/log/oam/uvo"));
  std::string first, second;
  ASSERT_EQ(0, Dump(&first));
  ASSERT_EQ(0, Dump(&second));
  EXPECT_EQ(kDumpFile, first);
  EXPECT_EQ(first, second);
  // Each dump writes this start line once, so two of them show that the second run appended.
  EXPECT_EQ(2u, Count(root.Read(kDumpFile), "Dump g_process_monitor_lists start"));
  struct stat st;
  ASSERT_EQ(0, stat(root.Path(kDumpFile).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  ASSERT_EQ(0, stat(root.Path("/var/log/oam/uvo/data").c_str(), &st));
  EXPECT_EQ(0750u, st.st_mode & 07777);
}

// With a plain file as the parent, mkdir fails with ENOTDIR instead of EEXIST, so the command
// stops before it opens anything.
TEST(MemoryDump, AFolderThatCannotBeMadeAnswersWriteFailure) {
  conf_test::Root root(conf_test::Lay::kNone);
  // A file where the log folder belongs.
  std::filesystem::create_directories(root.Path("/var/log/oam"));
  root.Write("/var/log/oam/uvo", "");
  std::string path;
  EXPECT_EQ(DA_ERR_WRITE_NORVANE_FILE, Dump(&path));
  EXPECT_TRUE(path.empty());
}

}  // namespace
