// Memory-map reading, the write-size decisions and the address black list, on real memory described by
// crafted maps text.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbox_elf_dump_base.h"
#include "bbox_test_util.h"

namespace {

// Page numbers in the cases below turn into addresses and sizes through this value, so a system
// with another page size would make the expected numbers wrong; SetUp checks it first.
constexpr size_t kPage = 4096;
constexpr size_t kRegion = 16 * kPage;

// Builds maps text around a block of memory that is really mapped. The addresses have to be real
// because the size decision reads the memory behind them to find leading zero pages.
class MapsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(static_cast<size_t>(sysconf(_SC_PAGESIZE)), kPage);
    // Fresh anonymous memory reads as zeros, and an all-zero mapping is dropped. A test that
    // expects a mapping to be kept must therefore write something non-zero into it first.
    region_ = static_cast<char *>(mmap(nullptr, kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region_, MAP_FAILED);
  }
  void TearDown() override { munmap(region_, kRegion); }

  // Writes one maps line for pages [fromPage, toPage) of the region, with the path possibly empty.
  // Line(4, 8, ...) runs from region_ + 16384 to region_ + 32768. The path must leave room in the
  // 256 bytes for the newline, which Parse counts.
  std::string Line(size_t fromPage, size_t toPage, const char *perms, const char *path) const {
    char buf[256];
    snprintf(buf, sizeof(buf), "%zx-%zx %s 00000000 00:00 0 %s\n", reinterpret_cast<size_t>(region_ + fromPage * kPage),
             reinterpret_cast<size_t>(region_ + toPage * kPage), perms, path);
    return buf;
  }

  // Gives a read-only descriptor at the start of the text, which the caller closes. Mode "w"
  // truncates, so cases in a loop can reuse the same name.
  int OpenText(const std::string &name, const std::string &text) const {
    std::string file = root_.path() + "/" + name;
    FILE *f = fopen(file.c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return open(file.c_str(), O_RDONLY);
  }

  // Parses the text, applies the smaps text when given, and decides sizes; returns the entries.
  std::vector<BBOX_VM_MAPS> Parse(const std::string &text, int *valid = nullptr, const std::string &smaps = "",
                                  int *leftOut = nullptr) {
    int lines = 0;
    // The parser is told the number of lines rather than finding it out, so it is counted here
    // from the newlines.
    for (char c : text) lines += c == '\n';
    int fd = OpenText("maps", text);
    // The black list can cut one line into several entries, so the array needs the spare room
    // beyond the line count.
    std::vector<BBOX_VM_MAPS> segs(static_cast<size_t>(lines + BBOX_VM_SPARE));
    int n = 0;
    int rc = BBOX_ParseVmMaps(fd, segs.data(), lines, static_cast<int>(segs.size()), &n);
    close(fd);
    // An ASSERT cannot be used in a function that returns a value, hence the EXPECT followed by an
    // explicit empty return.
    EXPECT_EQ(rc, 0);
    if (rc != 0) return {};
    // Removal by flags comes before the size decision, so that the count of kept entries already
    // excludes those mappings. Without smaps text *leftOut keeps the value the caller gave it.
    if (!smaps.empty()) {
      fd = OpenText("smaps", smaps);
      int out = BBOX_LeaveOutUndumpable(fd, segs.data(), n);
      close(fd);
      if (leftOut != nullptr) *leftOut = out;
    }
    int v = BBOX_VmMappingSizeDump(segs.data(), n, kPage);
    if (valid != nullptr) *valid = v;
    // Trims the array to the entries the parser reported. Removed ones stay in it with
    // iIsRemoveFlags set, so callers have to filter on that field.
    segs.resize(static_cast<size_t>(n));
    return segs;
  }

  // One mapping of smaps as the kernel writes it: the maps line, the counters, the flags.
  std::string Smaps(size_t fromPage, size_t toPage, const char *perms, const char *path, const char *flags) const {
    // The counters are the same whatever the range is; what varies is the first line and the
    // flags. The space after the flags follows the kernel, which ends each flag with one, the last
    // included.
    return Line(fromPage, toPage, perms, path) + "Size:                 64 kB\nKernelPageSize:        4 kB\n" +
           "Rss:                   8 kB\nAnonymous:             8 kB\nTHPeligible:           0\n" +
           "VmFlags: " + flags + " \n";
  }

  size_t Addr(size_t page) const { return reinterpret_cast<size_t>(region_ + page * kPage); }

  bbox_test::TempRoot root_;
  char *region_ = nullptr;
};

// kept and writeSize are separate because a mapping can keep its program header and still have no
// data written, as the libc.so.6 row shows with true and 0.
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
    // A dropped mapping is flagged in place, so one line still gives one entry.
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].iIsRemoveFlags == 0, c.kept);
    EXPECT_EQ(segs[0].uiWriteSize, c.writeSize);
  }
}

struct FlagCase {
  const char *name;
  const char *perms;
  const char *path;
  const char *flags;
  bool kept;
};

TEST_F(MapsFixture, MappingsTheKernelWouldNotDumpAreLeftOut) {
  // With no zero page anywhere, the zero check cannot remove a mapping, and the result depends on
  // the path, the permissions and the flags.
  std::memset(region_, 0x5a, kRegion);
  const FlagCase cases[] = {
      {"plain", "rw-p", "", "rd wr mr mw me ac sd", true},
      {"do not dump", "rw-p", "", "rd wr mr mw me dd ac sd", false},
      {"do not dump last", "rw-p", "", "rd wr mr mw me ac dd", false},
      {"device memory", "rw-s", "/usr/lib/fw", "rd wr sh mr mw me ms io pf", false},
      {"vdso is always dumped", "r-xp", "[vdso]", "rd ex mr mw me de dd", true},
      {"flags that only look alike", "rw-p", "", "rd wr mr mw me de di od", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Starting at -1 makes a value that Parse did not set differ from the 0 or 1 expected below.
    int valid = -1, leftOut = -1;
    auto segs = Parse(Line(0, 4, c.perms, c.path), &valid, Smaps(0, 4, c.perms, c.path, c.flags), &leftOut);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].iIsRemoveFlags == 0, c.kept);
    EXPECT_EQ(valid, c.kept ? 1 : 0);
    EXPECT_EQ(leftOut, c.kept ? 0 : 1);
    if (!c.kept) {
      EXPECT_EQ(segs[0].uiWriteSize, 0u);
    }
  }
}

TEST_F(MapsFixture, DoNotDumpFlagsBelongToTheirOwnMappingOnly) {
  // Pages 4..8 were madvised apart from the rest; a black-list cut splits the first mapping meanwhile.
  std::memset(region_, 0x5a, kRegion);
  // Lists pages 1 and 2, which splits the first mapping into pages 0..1 and 3..4 while smaps still
  // describes it as 0..4. The two texts then no longer match entry for entry, so flags have to be
  // matched by address.
  ASSERT_EQ(_BBOX_AddBlackListAddress(region_ + kPage, 2 * kPage), 0);
  std::string maps = Line(0, 4, "rw-p", "") + Line(4, 8, "rw-p", "") + Line(8, 16, "rw-p", "");
  std::string smaps = Smaps(0, 4, "rw-p", "", "rd wr mr mw me ac") + Smaps(4, 8, "rw-p", "", "rd wr mr mw me dd ac") +
                      Smaps(8, 16, "rw-p", "", "rd wr mr mw me ac");
  int valid = 0, leftOut = 0;
  auto segs = Parse(maps, &valid, smaps, &leftOut);
  // The black list belongs to the process and not to the fixture, so the entry is taken out before
  // the checks.
  ASSERT_EQ(_BBOX_RmvBlackListAddress(region_ + kPage), 0);
  std::vector<std::pair<size_t, size_t>> kept;
  for (const auto &s : segs) {
    if (s.iIsRemoveFlags == 0) kept.emplace_back(s.uiStartAddress, s.uiEndAddress);
  }
  std::sort(kept.begin(), kept.end());
  std::vector<std::pair<size_t, size_t>> want = {{Addr(0), Addr(1)}, {Addr(3), Addr(4)}, {Addr(8), Addr(16)}};
  EXPECT_EQ(kept, want);
  // Three pieces stay: two from the first mapping and the whole third one. The one entry left out
  // is pages 4..8.
  EXPECT_EQ(valid, 3);
  EXPECT_EQ(leftOut, 1);
}

TEST_F(MapsFixture, UnreadableSmapsLineFailsAfterTheRemovalsBeforeIt) {
  std::memset(region_, 0x5a, kRegion);
  std::string maps = Line(0, 4, "rw-p", "") + Line(4, 8, "rw-p", "");
  // "G" is no hexadecimal digit, so the second header cannot be read. The first mapping's "dd" has
  // been applied by then and must stay applied.
  std::string smaps = Smaps(0, 4, "rw-p", "", "rd wr dd") + "7f0G-7f10 rw-p 0 00:00 0\n";
  int leftOut = 0;
  auto segs = Parse(maps, nullptr, smaps, &leftOut);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(leftOut, -1);
  EXPECT_EQ(segs[0].iIsRemoveFlags, 1);
  EXPECT_EQ(segs[1].iIsRemoveFlags, 0);
}

// The process's own map, as a dump reads it: a mapping madvised MADV_DONTDUMP, and every mapping the
// kernel flags "dd" (under a sanitizer, terabytes of shadow), gets no header; a plain one keeps it.
TEST(BboxLiveMaps, DoNotDumpMappingsAreLeftOutOfTheRealMap) {
  constexpr size_t kLen = 8 * kPage;
  auto *plain = static_cast<char *>(mmap(nullptr, kLen, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  auto *hidden = static_cast<char *>(mmap(nullptr, kLen, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(plain, MAP_FAILED);
  ASSERT_NE(hidden, MAP_FAILED);
  std::memset(plain, 0x5a, kLen);
  std::memset(hidden, 0x5a, kLen);
  // Has to come before smaps is read. The kernel may have joined the two neighbouring mappings
  // into one; the differing flag separates them again.
  ASSERT_EQ(madvise(hidden, kLen, MADV_DONTDUMP), 0);

  std::vector<std::pair<size_t, size_t>> dd;
  {
    std::ifstream in("/proc/self/smaps");
    size_t s = 0, e = 0;
    bool vdso = false;
    for (std::string line; std::getline(in, line);) {
      size_t ls = 0, le = 0;  // field lines such as "FilePmdMapped:" half-match the pattern
      if (sscanf(line.c_str(), "%zx-%zx ", &ls, &le) == 2) {
        // Copied only after both numbers matched. "FilePmdMapped:" yields 0xF for the first number
        // before the match fails, and reading straight into s would overwrite the current
        // mapping's start.
        s = ls;
        e = le;
        vdso = line.find("[vdso]") != std::string::npos;
      } else if (line.rfind("VmFlags:", 0) == 0 && (line + " ").find(" dd ") != std::string::npos && !vdso) {
        dd.emplace_back(s, e);
      }
    }
  }
  auto p = [](const void *a) { return reinterpret_cast<size_t>(a); };
  // Makes sure the kernel did flag the hidden mapping; with an empty list the overlap check below
  // would pass without testing anything. Containment is enough, since the kernel may have merged
  // it with a neighbour.
  ASSERT_TRUE(std::any_of(dd.begin(), dd.end(), [&](const std::pair<size_t, size_t> &r) {
    return r.first <= p(hidden) && p(hidden) + kLen <= r.second;
  }));

  int lines = BBOX_GetVmMapsNum();
  ASSERT_GT(lines, 0);
  std::vector<BBOX_VM_MAPS> segs(static_cast<size_t>(lines + BBOX_VM_SPARE));
  // n goes in as the number of lines and comes back as the number of entries, black-list pieces
  // included.
  int n = lines, valid = 0;
  ASSERT_EQ(BBOX_FillVmMappingInfo(segs.data(), &n, &valid), 0);
  bool plainKept = false;
  for (int i = 0; i < n; ++i) {
    const BBOX_VM_MAPS &seg = segs[static_cast<size_t>(i)];
    if (seg.iIsRemoveFlags) continue;
    plainKept = plainKept || (seg.uiStartAddress <= p(plain) && p(plain) + kLen <= seg.uiEndAddress);
    for (const auto &r : dd) {
      // Both ranges exclude their end, so mappings that merely touch do not count: 0x4000-0x5000
      // against 0x5000-0x6000 fails the second comparison.
      EXPECT_FALSE(seg.uiStartAddress < r.second && r.first < seg.uiEndAddress)
          << std::hex << seg.uiStartAddress << "-" << seg.uiEndAddress << " lies in a dd mapping " << r.first << "-"
          << r.second;
    }
  }
  EXPECT_TRUE(plainKept);
  munmap(plain, kLen);
  munmap(hidden, kLen);
}

TEST_F(MapsFixture, PermissionBitsAndAllZeroMappings) {
  auto segs = Parse(Line(0, 1, "rwxp", "") + Line(1, 2, "r--s", "/x"));
  ASSERT_EQ(segs.size(), 2u);
  // The mask drops the class bits, such as BBOX_VMF_ANON. "rwx" gives 4 + 2 + 1 = 7, and "r--s"
  // gives 4, as the sharing letter adds nothing here.
  EXPECT_EQ(segs[0].iFlags & 7u, 7u);
  EXPECT_EQ(segs[1].iFlags & 7u, 4u);
  EXPECT_EQ(segs[0].iIsRemoveFlags, 1);  // nothing but zeros
}

TEST_F(MapsFixture, LeadingZeroPagesAreSkipped) {
  // The byte lies at offset 12388, inside page 3. Pages 0 to 2 are skipped and the start moves to
  // the page boundary, not to the byte, leaving 16 - 3 = 13 pages. The zero pages after it are
  // still written.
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
  // The texts have, in turn, a second line broken off at a bad digit, an upper-case hexadecimal
  // address, and a last line without its newline.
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

// A piece beyond the count in pieces is filled with zeros and not compared.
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
  // The unaligned case starts 100 bytes into page 4 and ends 100 bytes into page 6, so a range two
  // pages long takes out three: 4, 5 and 6. What remains is 0..4 and 7..16.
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
      // The pieces are not sorted here, so the front one must also come first in the array.
      EXPECT_EQ(kept[0], std::make_pair(Addr(c.from0), Addr(c.to0)));
    }
    if (c.pieces > 1) {
      EXPECT_EQ(kept[1], std::make_pair(Addr(c.from1), Addr(c.to1)));
    }
    // Removal takes the address as it was added, not the rounded one. An entry left behind would
    // also cut the mapping of the next case.
    ASSERT_EQ(_BBOX_RmvBlackListAddress(region_ + c.blStartOff), 0);
  }
}

TEST_F(MapsFixture, BlackListEntryThatStartsBeforeTheMappingStillCutsIt) {
  // Mapping is pages 4..8 of the region; the listed range starts at page 0 and ends inside it.
  std::memset(region_, 0x5a, kRegion);
  // The listed range covers pages 0..6, so of the mapping only 6..8 may remain. A lookup that
  // asked for entries starting inside the mapping would miss this one.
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
  // The entries of the boxes that cases before it created (a box leaves its own buffers out) go first.
  while (const BBOX_BLACKLIST *bl = _BBOX_FindAddrInBlackList(0, SIZE_MAX)) {
    // Must stop the test on failure: an entry that could not be removed would be found again by
    // the next lookup, without end.
    ASSERT_EQ(_BBOX_RmvBlackListAddress(bl->pBlackStartAddr), 0);
  }
  EXPECT_EQ(_BBOX_RmvBlackListAddress(area), -1);  // empty
  // One byte under the smallest length accepted; the next valid call uses 8192.
  EXPECT_EQ(_BBOX_AddBlackListAddress(area, 8191), -1);
  EXPECT_EQ(_BBOX_AddBlackListAddress(nullptr, 8192), -1);
  EXPECT_EQ(_BBOX_AddBlackListAddress(area + 8192, 8192), 0);
  EXPECT_EQ(_BBOX_AddBlackListAddress(area + 8192, 8192), -1);  // same start
  EXPECT_EQ(_BBOX_AddBlackListAddress(area, 8192), 0);          // sorted in before it
  EXPECT_EQ(_BBOX_FindAddrInBlackList(reinterpret_cast<size_t>(area), reinterpret_cast<size_t>(area) + 1)->pBlackStartAddr,
            area);
  // Slots 0 and 1 are already listed, so these 126 fill the list to its 128. The address tried
  // next is new, which leaves the full list as the reason for its refusal.
  for (int i = 2; i < BBOX_BLACKLIST_MAX; ++i) EXPECT_EQ(_BBOX_AddBlackListAddress(area + i * 8192, 8192), 0) << i;
  EXPECT_EQ(_BBOX_AddBlackListAddress(area + 128 * 8192, 8192), -1);  // 129th
  EXPECT_EQ(_BBOX_RmvBlackListAddress(area + 1), -1);
  EXPECT_EQ(_BBOX_RmvBlackListAddress(area), 0);
  EXPECT_EQ(BBOX_BlackListCount(), BBOX_BLACKLIST_MAX - 1);
  // The range ends exactly where the second entry starts, so the excluded end must not count as a
  // hit.
  EXPECT_EQ(_BBOX_FindAddrInBlackList(reinterpret_cast<size_t>(area), reinterpret_cast<size_t>(area) + 8192), nullptr);
  for (int i = 1; i < BBOX_BLACKLIST_MAX; ++i) EXPECT_EQ(_BBOX_RmvBlackListAddress(area + i * 8192), 0) << i;
}

}  // namespace
