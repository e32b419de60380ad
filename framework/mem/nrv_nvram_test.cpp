// The NVDIMM access layer over the file standing in for the device (open, windows, barrier and copy),
// and the simulated NVRAM's id file and segment size over real System V segments.
#include "mem/nrv_nvram.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "mem/nrv_media_test_support.h"

using namespace nrv_frm;

namespace {

constexpr uint64_t kDevGiB = 1ull << 30, kDevMiB = 1ull << 20;

using NvdimmDevice = nrv_media_test::MediaRoot;

TEST_F(NvdimmDevice, OpenAnswersTheSizeOrClosesAgain) {
  struct Case {
    const char *name;
    int64_t bytes;  // -1: no device
    bool ok;
    const char *line;
  } cases[] = {
      {"missing", -1, false, "open nvram device failed"},
      {"empty", 0, false, "get nvram size failed"},
      {"4 GiB", static_cast<int64_t>(4 * kDevGiB), true, "whole nvram size = 4096MB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    log.fresh();
    std::filesystem::remove(dev());
    if (c.bytes >= 0) lay_device(static_cast<uint64_t>(c.bytes));
    nrv_u64 size = 0;
    EXPECT_EQ(c.ok, nvram_open(&size));
    EXPECT_EQ(1u, log.count(c.line));
    EXPECT_EQ(c.ok, agigaram_fd_single >= 0);
    EXPECT_EQ(c.ok ? static_cast<nrv_u64>(c.bytes) : 0u, size);
  }
  // A second open keeps the open device and its size.
  const int fd = agigaram_fd_single;
  lay_device(2 * kDevGiB);
  nrv_u64 size = 7;
  EXPECT_FALSE(nvram_open(&size));
  EXPECT_EQ(1u, log.count("nvram device already opened."));
  EXPECT_EQ(fd, agigaram_fd_single);
  EXPECT_EQ(4 * kDevGiB, ram_size_single);
  EXPECT_EQ(7u, size);
  EXPECT_FALSE(nvram_open(nullptr));
  EXPECT_EQ(1u, log.count("invalid parameter: psize=NULL."));
}

TEST_F(NvdimmDevice, WindowsStayInsideTheDevice) {
  nrv_u64 p = 0;
  EXPECT_FALSE(nvram_map(&p, kDevMiB, 0, 0));
  EXPECT_EQ(1u, log.count("nvram device not opened."));
  nrv_u64 id = 0;
  EXPECT_FALSE(nvram_ioctl(NRV_NVDIMM_IOC_SIZE, &id));  // nothing issued while closed
  char buf[8] = {};
  EXPECT_EQ(-1, nrv_nvdimm_memcpy(buf, const_cast<char *>("x"), 1));  // no device took the barrier
  EXPECT_EQ('x', buf[0]);
  lay_device(64 * kDevMiB);
  nrv_u64 size = 0;
  ASSERT_TRUE(nvram_open(&size));
  struct Case {
    nrv_u64 size, idx, offset;
    bool ok;
    const char *line;
  } cases[] = {
      {kDevMiB, 3, 63 * kDevMiB, true, "bingo,mmap_addr = 0x"},
      {2 * kDevMiB, 3, 63 * kDevMiB, false, "index err: 3"},
      {kDevMiB, 4, ~0ull - 4095, false, "overflow!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    log.fresh();
    p = 0;
    EXPECT_EQ(c.ok, nvram_map(&p, c.size, c.idx, c.offset));
    EXPECT_EQ(1u, log.count(c.line));
    EXPECT_EQ(c.ok, p != 0);
    EXPECT_EQ(static_cast<int>(c.idx), osd_idx_single);
  }
  EXPECT_TRUE(nvram_ioctl(NRV_NVDIMM_IOC_SIZE, &size));
  EXPECT_EQ(64 * kDevMiB, size);
}

// The copy into a mapped window with its barrier, per medium and barrier outcome.
TEST_F(NvdimmDevice, CopyFailsWhenItsBarrierIsRefused) {
  lay_device(16 * kDevMiB);
  nrv_u64 size = 0, p = 0;
  ASSERT_TRUE(nvram_open(&size));
  ASSERT_TRUE(nvram_map(&p, 16 * kDevMiB, 0, 0));
  nrv_nvdimm_set_size_per_osd(16 * kDevMiB);  // the window nvram_close unmaps
  g_ram_virtual_base_addr_single = p;
  char *window = reinterpret_cast<char *>(p);
  struct Case {
    const char *medium;
    bool refuse;
    int want;
    bool switch_left;  // the refusal was not consumed: no barrier was asked for
  } cases[] = {
      {"nvdimm", false, 0, false},
      {"nvdimm", true, -1, false},
      {"mem_sim", true, 0, true},
      {"nvram", true, 0, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.medium) + (c.refuse ? " refused" : ""));
    log.fresh();
    log.clear();
    std::filesystem::remove(dev() + ".fail_barrier");
    media(c.medium, 4);
    if (c.refuse) fail_next_barrier();
    char text[32];
    snprintf(text, sizeof text, "record-%d", n);
    const uint64_t at = 4 * kDevMiB + static_cast<uint64_t>(n++) * 4096;
    EXPECT_EQ(c.want, nrv_nvdimm_memcpy(window + at, text, strlen(text)));
    EXPECT_EQ(std::string(text), read_dev(at, strlen(text)));  // the medium holds the bytes either way
    EXPECT_EQ(c.switch_left, barrier_switch_left());
    EXPECT_EQ(c.want != 0 ? 1u : 0u, log.count("ERROR: ioctl() ret=-1"));
  }
  EXPECT_EQ(-1, nrv_nvdimm_memcpy(nullptr, window, 1));
  EXPECT_EQ(1u, log.count("Input para dest_ptr="));
}

// The barrier reads back the whole of a short range and only the last 64 bytes of a long one: the
// pages beside them are made unreadable, so a read outside those bytes ends the case with a fault.
TEST_F(NvdimmDevice, BarrierReadsBackOnlyTheRangeEnd) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  lay_device(16 * kDevMiB);
  nrv_u64 size = 0, p = 0;
  ASSERT_TRUE(nvram_open(&size));
  ASSERT_TRUE(nvram_map(&p, 16 * kDevMiB, 0, 0));
  nrv_nvdimm_set_size_per_osd(16 * kDevMiB);
  g_ram_virtual_base_addr_single = p;
  char *w = reinterpret_cast<char *>(p);
  ASSERT_EQ(0, mprotect(w, page, PROT_NONE));
  ASSERT_EQ(0, mprotect(w + 3 * page, page, PROT_NONE));
  EXPECT_EQ(0, nvram_mb(w, 2 * page));               // long: only its last 64 bytes, in page 1
  EXPECT_EQ(0, nvram_mb(w + 3 * page - 10, 10));     // short: its 10 bytes, the page after unreadable
  ASSERT_EQ(0, mprotect(w, 4 * page, PROT_READ | PROT_WRITE));
}

using SimNvram = nrv_media_test::MediaRoot;

TEST_F(SimNvram, IdFileFirstLine) {
  struct Case {
    const char *text;  // null: no file
    int rc;
    int id;
    const char *line;
  } cases[] = {
      {"12345\nignored\n", 0, 12345, nullptr},
      {"  42abc", 0, 42, nullptr},
      {"no digits\n", 0, 0, nullptr},
      {"-7\n", 0, -7, nullptr},
      {"0000000000000000000000000000000099\n", 0, 0, nullptr},  // only 31 characters are read
      {"", -1, 99, "we need 1 nvram record, but there are only 0"},
      {nullptr, -1, 99, "load file "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    log.fresh();
    std::filesystem::remove(root + "/var/log/shmem.id");
    if (c.text != nullptr) id_file(c.text);
    int id = 99;
    EXPECT_EQ(c.rc, read_data_from_file(&id));
    EXPECT_EQ(c.id, id);
    if (c.line != nullptr) {
      EXPECT_EQ(1u, log.count(c.line));
    }
  }
}

TEST_F(SimNvram, SegmentSizeFromTheIdFile) {
  const int live = segment(3 * kDevMiB);
  nrv_u64 size = 0;
  ASSERT_EQ(0, nrv_virt_nvram_get_size(&size));
  EXPECT_EQ(3 * kDevMiB, size);
  EXPECT_EQ(live, shared_mem_id_single);

  const int gone = segment(kDevMiB, false);
  ASSERT_EQ(0, shmctl(gone, IPC_RMID, nullptr));
  struct Case {
    std::string text;
    const char *line;
  } cases[] = {
      {"-3\n", "cfg file error,the shmem id:(-3) is invalid"},
      {std::to_string(gone) + "\n", "you may not start the nvram or the cfg file is old"},
      {"", "get nvram info failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    log.fresh();
    id_file(c.text);
    size = 5;
    EXPECT_EQ(-1, nrv_virt_nvram_get_size(&size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(1u, log.count(c.line));
  }
}

}  // namespace
