// Memory-map reading, the write-size decisions and the address black list, on real memory described by
// crafted maps text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "bbox_elf_dump_base.h"
#include "bbox_test_util.h"

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kRegion = 16 * kPage;

class MapsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(static_cast<size_t>(sysconf(_SC_PAGESIZE)), kPage);
    region_ = static_cast<char *>(mmap(nullptr, kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region_, MAP_FAILED);
  }
  void TearDown() override { munmap(region_, kRegion); }

  std::string Line(size_t fromPage, size_t toPage, const char *perms, const char *path) const {
    char buf[256];
    snprintf(buf, sizeof(buf), "%zx-%zx %s 00000000 00:00 0 %s\n", reinterpret_cast<size_t>(region_ + fromPage * kPage),
             reinterpret_cast<size_t>(region_ + toPage * kPage), perms, path);
    return buf;
  }

  // Parses the text and decides sizes; returns the entries.
  std::vector<BBOX_VM_MAPS> Parse(const std::string &text, int *valid = nullptr) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    std::string file = root_.path() + "/maps";
    FILE *f = fopen(file.c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    int fd = open(file.c_str(), O_RDONLY);
    std::vector<BBOX_VM_MAPS> segs(static_cast<size_t>(lines + BBOX_VM_SPARE));
    int n = 0;
    int rc = BBOX_ParseVmMaps(fd, segs.data(), lines, static_cast<int>(segs.size()), &n);
    close(fd);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return {};
    int v = BBOX_VmMappingSizeDump(segs.data(), n, kPage);
    if (valid != nullptr) *valid = v;
    segs.resize(static_cast<size_t>(n));
    return segs;
  }

  size_t Addr(size_t page) const { return reinterpret_cast<size_t>(region_ + page * kPage); }

  bbox_test::TempRoot root_;
  char *region_ = nullptr;
};

struct ClassCase {
  const char *perms;
  const char *path;
  bool kept;
  size_t writeSize;
};

TEST_F(MapsFixture, ClassifiesMappings) {
  region_[0] = 1;  // one non-zero byte, so nothing is dropped as all-zero
  const ClassCase cases[] = {
      {"rw-p", "", true, kPage},
      {"r-xp", "/usr/lib/x86_64-linux-gnu/libc.so.6", true, 0},
      {"r-xp", "[vdso]", true, kPage},
      {"rw-s", "/dev/shm/segment", false, 0},
      {"rw-p", "/dev/zero (deleted)", true, kPage},
      {"rw-p", "/dev/zeroX", false, 0},
      {"---p", "", false, 0},
      {"r--p", "[vvar]", false, 0},
      {"r--p", "/usr/lib/locale/C.utf8/LC_CTYPE", true, kPage},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.perms) + " " + c.path);
    auto segs = Parse(Line(0, 1, c.perms, c.path));
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].iIsRemoveFlags == 0, c.kept);
    EXPECT_EQ(segs[0].uiWriteSize, c.writeSize);
  }
}

TEST_F(MapsFixture, PermissionBitsAndAllZeroMappings) {
  auto segs = Parse(Line(0, 1, "rwxp", "") + Line(1, 2, "r--s", "/x"));
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].iFlags & 7u, 7u);
  EXPECT_EQ(segs[1].iFlags & 7u, 4u);
  EXPECT_EQ(segs[0].iIsRemoveFlags, 1);  // nothing but zeros
}

TEST_F(MapsFixture, LeadingZeroPagesAreSkipped) {
  region_[3 * kPage + 100] = 7;
  int valid = 0;
  auto segs = Parse(Line(0, 16, "rw-p", ""), &valid);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(segs[0].uiStartAddress, Addr(3));
  EXPECT_EQ(segs[0].uiWriteSize, 13 * kPage);
  EXPECT_EQ(BBOX_LeadingZeros(region_, kRegion, 0), -1);
  EXPECT_EQ(BBOX_LeadingZeros(nullptr, kRegion, kPage), -1);
}

TEST_F(MapsFixture, MalformedLinesFail) {
  for (const char *text : {"7f00-7f10 rw-p 0 00:00 0\n7f0G", "7F00-7f10 rw-p 0 00:00 0\n", "7f00-7f10 rw-p 0 00:00 0"}) {
    SCOPED_TRACE(text);
    std::string file = root_.path() + "/bad";
    FILE *f = fopen(file.c_str(), "w");
    fputs(text, f);
    fclose(f);
    int fd = open(file.c_str(), O_RDONLY);
    BBOX_VM_MAPS segs[4 + BBOX_VM_SPARE];
    int n = 0;
    EXPECT_EQ(BBOX_ParseVmMaps(fd, segs, 2, 4 + BBOX_VM_SPARE, &n), -1);
    close(fd);
  }
}

struct CutCase {
  const char *name;
  size_t blStartOff;  // bytes from the region start
  uint32_t blLen;
  // expected kept pieces, as [from, to) page numbers; at most two
  int pieces;
  size_t from0, to0, from1, to1;
};

TEST_F(MapsFixture, BlackListCutsWholePagesOutOfMappings) {
  std::memset(region_, 0x5a, kRegion);
  const CutCase cases[] = {
      {"inside", 4 * kPage, 2 * kPage, 2, 0, 4, 6, 16},
      {"unaligned rounds outward", 4 * kPage + 100, 2 * kPage, 2, 0, 4, 7, 16},
      {"at the start", 0, 2 * kPage, 1, 2, 16, 0, 0},
      {"at the end", 14 * kPage, 2 * kPage, 1, 0, 14, 0, 0},
      {"whole mapping", 0, 16 * kPage, 0, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(_BBOX_AddBlackListAddress(region_ + c.blStartOff, c.blLen), 0);
    auto segs = Parse(Line(0, 16, "rw-p", ""));
    std::vector<std::pair<size_t, size_t>> kept;
    for (const auto &s : segs) {
      if (s.iIsRemoveFlags == 0) kept.emplace_back(s.uiStartAddress, s.uiEndAddress);
    }
    ASSERT_EQ(static_cast<int>(kept.size()), c.pieces);
    if (c.pieces > 0) {
      EXPECT_EQ(kept[0], std::make_pair(Addr(c.from0), Addr(c.to0)));
    }
    if (c.pieces > 1) {
      EXPECT_EQ(kept[1], std::make_pair(Addr(c.from1), Addr(c.to1)));
    }
    ASSERT_EQ(_BBOX_RmvBlackListAddress(region_ + c.blStartOff), 0);
  }
}

TEST_F(MapsFixture, BlackListEntryThatStartsBeforeTheMappingStillCutsIt) {
  // Mapping is pages 4..8 of the region; the listed range starts at page 0 and ends inside it.
  std::memset(region_, 0x5a, kRegion);
  ASSERT_EQ(_BBOX_AddBlackListAddress(region_, static_cast<uint32_t>(6 * kPage)), 0);
  auto segs = Parse(Line(4, 8, "rw-p", ""));
  size_t keptFrom = 0;
  int kept = 0;
  for (const auto &s : segs) {
    if (s.iIsRemoveFlags == 0) {
      ++kept;
      keptFrom = s.uiStartAddress;
    }
  }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(keptFrom, Addr(6));
}

TEST(BboxBlackList, AddAndRemoveRules) {
  alignas(4096) static char area[130 * 8192];
  EXPECT_EQ(_BBOX_RmvBlackListAddress(area), -1);  // empty
  EXPECT_EQ(_BBOX_AddBlackListAddress(area, 8191), -1);
  EXPECT_EQ(_BBOX_AddBlackListAddress(nullptr, 8192), -1);
  EXPECT_EQ(_BBOX_AddBlackListAddress(area + 8192, 8192), 0);
  EXPECT_EQ(_BBOX_AddBlackListAddress(area + 8192, 8192), -1);  // same start
  EXPECT_EQ(_BBOX_AddBlackListAddress(area, 8192), 0);          // sorted in before it
  EXPECT_EQ(_BBOX_FindAddrInBlackList(reinterpret_cast<size_t>(area), reinterpret_cast<size_t>(area) + 1)->pBlackStartAddr,
            area);
  for (int i = 2; i < BBOX_BLACKLIST_MAX; ++i) EXPECT_EQ(_BBOX_AddBlackListAddress(area + i * 8192, 8192), 0) << i;
  EXPECT_EQ(_BBOX_AddBlackListAddress(area + 128 * 8192, 8192), -1);  // 129th
  EXPECT_EQ(_BBOX_RmvBlackListAddress(area + 1), -1);
  EXPECT_EQ(_BBOX_RmvBlackListAddress(area), 0);
  EXPECT_EQ(BBOX_BlackListCount(), BBOX_BLACKLIST_MAX - 1);
  EXPECT_EQ(_BBOX_FindAddrInBlackList(reinterpret_cast<size_t>(area), reinterpret_cast<size_t>(area) + 8192), nullptr);
}

}  // namespace
