#include "bbox_elf_dump_base.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>

#include "bbox_lib.h"
#include "bbox_print.h"
#include "bbox_syscall_support.h"

namespace {

BBOX_BLACKLIST g_stBlackList[BBOX_BLACKLIST_MAX];
int g_iNumBlackList = 0;
int g_iPosBlackList = 0;
int g_stLockBlackList = 0;

void sleep_one_second() {
  kernel_timespec ts{1, 0};
  while (sys_nanosleep(&ts, &ts) < 0 && errno == EINTR) {
  }
}

void lock_black_list() {
  while (__atomic_fetch_add(&g_stLockBlackList, 1, __ATOMIC_SEQ_CST) > 0) {
    __atomic_fetch_sub(&g_stLockBlackList, 1, __ATOMIC_SEQ_CST);
    sleep_one_second();
  }
}

int open_base_retry(const char *path) {
  int fd;
  do {
    fd = sys_open(path, O_RDONLY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int io_getc(BBOX_READ_FILE_IO *io) {
  if (io->pData >= io->pEnd) {
    ssize_t n;
    do {
      n = sys_read(io->iFd, io->szBuff, sizeof(io->szBuff));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    io->pData = io->szBuff;
    io->pEnd = io->szBuff + n;
  }
  return static_cast<unsigned char>(*io->pData++);
}

// Lower-case hexadecimal up to the terminator; any other character fails.
int read_hex(BBOX_READ_FILE_IO *io, char terminator, size_t *out) {
  size_t v = 0;
  for (;;) {
    int c = io_getc(io);
    if (c >= '0' && c <= '9') {
      v = (v << 4) | static_cast<size_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = (v << 4) | static_cast<size_t>(c - 'a' + 10);
    } else if (c == terminator) {
      *out = v;
      return 0;
    } else {
      BBOX_PRINT_ERR("BBOX_StringSwitchInt is failed, iGetChar= %d.\n", c);
      return -1;
    }
  }
}

// Reads the characters of word while they match; returns the first character that does not (or the
// character after the word).
int match_word(BBOX_READ_FILE_IO *io, const char *word, bool *matched) {
  *matched = false;
  for (; *word != '\0'; ++word) {
    int c = io_getc(io);
    if (c != static_cast<unsigned char>(*word)) return c;
  }
  *matched = true;
  return io_getc(io);
}

// One line; returns 0, or -1 with the message logged. *eof set when the file ended before the line began.
int parse_line(BBOX_READ_FILE_IO *io, BBOX_VM_MAPS *seg) {
  size_t start = 0, end = 0, offset = 0;
  if (read_hex(io, '-', &start) != 0 || read_hex(io, ' ', &end) != 0) return -1;
  uint32_t flags = 0;
  int c;
  while ((c = io_getc(io)) != ' ') {
    if (c < 0 || c == '\n') {
      BBOX_PRINT_ERR("BBOX_FillMappingAddress is failed, iGetChar = %d.\n", c);
      return -1;
    }
    flags = (flags << 1) + (c != '-' ? 1u : 0u);
  }
  flags = (flags >> 1) & 7u;
  if (read_hex(io, ' ', &offset) != 0) return -1;
  // Device, inode, then the blanks before the path.
  for (int field = 0; field < 2; ++field) {
    do {
      c = io_getc(io);
    } while (c >= 0 && c != ' ' && c != '\n');
  }
  while (c == ' ') c = io_getc(io);

  if (c == '\n' || c == '[') {
    flags |= BBOX_VMF_ANON;
    if (c == '[') {
      char name[32];
      size_t n = 0;
      while (c >= 0 && c != '\n' && c != ' ' && c != 0) {
        if (n < sizeof(name) - 1) name[n++] = static_cast<char>(c);
        c = io_getc(io);
      }
      name[n] = '\0';
      if (bbox_strcmp(name, "[vdso]") == 0) flags |= BBOX_VMF_VDSO;
      // The kernel's vvar pages hold no process state and some of them fault on any access; like the
      // kernel's own core dumps, leave them out.
      if (bbox_strncmp(name, "[vvar", 5) == 0) flags |= BBOX_VMF_DEVICE;
    }
  } else if (c == '/') {
    bool m = false;
    c = match_word(io, "dev/", &m);
    if (m) {
      // c is the character after "/dev/"; only "/dev/zero" followed by a blank or the line end is memory.
      bool z = false;
      if (c == 'z') c = match_word(io, "ero", &z);
      if (!(z && (c == ' ' || c == '\n'))) flags |= BBOX_VMF_DEVICE;
    }
  }
  while (c != '\n') {
    if (c < 0) {
      BBOX_PRINT_ERR("BBOX_SkipToLineEnd is failed, iResult = %d.\n", c);
      return -1;
    }
    c = io_getc(io);
  }
  seg->uiStartAddress = start;
  seg->uiEndAddress = end;
  seg->uiOffset = offset;
  seg->iFlags = flags;
  seg->iIsRemoveFlags = 0;
  return 0;
}

// Reads the rest of the line; returns '\n', or -1 at the end of the file.
int skip_line(BBOX_READ_FILE_IO *io, int c) {
  while (c >= 0 && c != '\n') c = io_getc(io);
  return c;
}

int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The two-letter flags after "VmFlags:" up to the line end. The kernel's core dumper leaves out a mapping
// marked "dd" (MADV_DONTDUMP: sanitizer shadow, guard and secret areas) or "io" (device memory, where a
// read may have side effects); *drop tells whether one of them is there. Returns as skip_line.
int read_vm_flags(BBOX_READ_FILE_IO *io, int c, bool *drop) {
  char tok[2] = {0, 0};
  int n = 0;
  *drop = false;
  for (;; c = io_getc(io)) {
    if (c == ' ' || c == '\n' || c < 0) {
      if (n == 2 && ((tok[0] == 'd' && tok[1] == 'd') || (tok[0] == 'i' && tok[1] == 'o'))) *drop = true;
      n = 0;
      if (c != ' ') return c;
      continue;
    }
    if (n < 2) tok[n] = static_cast<char>(c);
    ++n;
  }
}

// Removes every entry inside [start, end); the vDSO stays, as the kernel always dumps it.
int remove_range(BBOX_VM_MAPS *segments, int num, size_t start, size_t end) {
  int removed = 0;
  for (int i = 0; i < num; ++i) {
    BBOX_VM_MAPS *seg = &segments[i];
    if (seg->iIsRemoveFlags || (seg->iFlags & BBOX_VMF_VDSO) != 0) continue;
    if (seg->uiStartAddress < start || seg->uiEndAddress > end) continue;
    seg->iIsRemoveFlags = 1;
    ++removed;
  }
  return removed;
}

size_t page_down(size_t a, size_t p) { return a & ~(p - 1); }
size_t page_up(size_t a, size_t p) { return (a + p - 1) & ~(p - 1); }

// Cuts every black-listed page out of segments[idx], adding the tail pieces at the end of the array.
int BBOX_VmExecludeBlackList(BBOX_VM_MAPS *segments, int idx, int *total, int capacity, size_t page) {
  for (;;) {
    BBOX_VM_MAPS *seg = &segments[idx];
    if (seg->iIsRemoveFlags) return 0;
    const BBOX_BLACKLIST *bl = _BBOX_FindAddrInBlackList(seg->uiStartAddress, seg->uiEndAddress);
    if (bl == nullptr) return 0;
    if (*total >= capacity) {
      BBOX_PRINT_ERR("no room for black list pieces, iNewVmTotal = %d.\n", *total);
      return -1;
    }
    size_t s = seg->uiStartAddress;
    size_t e = seg->uiEndAddress;
    auto bs = reinterpret_cast<size_t>(bl->pBlackStartAddr);
    auto be = reinterpret_cast<size_t>(bl->pBlackEndAddr);
    // Whole pages: a page that holds any black-listed byte stays out.
    size_t cs = page_down(bs, page) > s ? page_down(bs, page) : s;
    size_t ce = page_up(be, page) < e ? page_up(be, page) : e;
    BBOX_PRINT_TIP("BL in segment S-addr = %p, E-addr = %p, iNewVmTotal = %d.\n", reinterpret_cast<void *>(s),
                   reinterpret_cast<void *>(e), *total);
    BBOX_VM_MAPS *next = &segments[*total];
    bbox_memset(next, 0, sizeof(*next));
    next->iFlags = seg->iFlags;
    if (cs > s) {
      seg->uiEndAddress = cs;
    } else {
      seg->iIsRemoveFlags = 1;
    }
    if (ce < e) {
      next->uiStartAddress = ce;
      next->uiEndAddress = e;
      next->uiOffset = seg->uiOffset + (ce - s);
      idx = (*total)++;
      BBOX_PRINT_TIP("the segment extern by BL S-addr = %p, E-addr = %p.\n", reinterpret_cast<void *>(ce),
                     reinterpret_cast<void *>(e));
    } else {
      return 0;
    }
  }
}

}  // namespace

int32_t BBOX_GetVmMapsNum() {
  int fd = open_base_retry("/proc/self/maps");
  if (fd < 0) {
    BBOX_PRINT_ERR("sys_open is failed, iFd= %d.\n", fd);
    return -1;
  }
  char buf[1024];
  int lines = 0;
  for (;;) {
    ssize_t n = sys_read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      lines = -1;
      break;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n' ? 1 : 0;
  }
  sys_close(fd);
  return lines > 0 ? lines : -1;
}

int32_t BBOX_ParseVmMaps(int fd, BBOX_VM_MAPS *segments, int lines, int capacity, int *piSegmentNum) {
  BBOX_READ_FILE_IO io;
  io.iFd = fd;
  io.pData = io.szBuff;
  io.pEnd = io.szBuff;
  size_t page = static_cast<size_t>(sys_sysconf(30));
  int total = 0;
  for (int line = 0; line < lines; ++line) {
    if (total >= capacity) return -1;
    int idx = total++;
    bbox_memset(&segments[idx], 0, sizeof(segments[idx]));
    if (parse_line(&io, &segments[idx]) != 0) return -1;
    if (BBOX_VmExecludeBlackList(segments, idx, &total, capacity, page) != 0) return -1;
  }
  BBOX_PRINT_TIP("after BL, all segment num is %d.\n", total);
  *piSegmentNum = total;
  return 0;
}

int32_t BBOX_LeaveOutUndumpable(int fd, BBOX_VM_MAPS *segments, int iSegmentNum) {
  BBOX_READ_FILE_IO io;
  io.iFd = fd;
  io.pData = io.szBuff;
  io.pEnd = io.szBuff;
  // smaps is far longer than maps (twenty-odd lines a mapping), so it is streamed, never held: a mapping
  // line gives the range, its "VmFlags:" line a few lines further down the verdict.
  size_t start = 0, end = 0;
  bool inMapping = false;
  int removed = 0;
  for (;;) {
    int c = io_getc(&io);
    if (c < 0) break;
    if (hex_digit(c) >= 0) {  // field lines begin with a capital, mapping lines with the start address
      size_t v[2] = {0, 0};
      const char terminators[2] = {'-', ' '};
      for (int k = 0; k < 2; ++k) {
        int d;
        while ((d = hex_digit(c)) >= 0) {
          v[k] = (v[k] << 4) | static_cast<size_t>(d);
          c = io_getc(&io);
        }
        if (c != terminators[k]) {
          BBOX_PRINT_ERR("smaps line not understood, iGetChar = %d.\n", c);
          return -1;
        }
        c = io_getc(&io);
      }
      start = v[0];
      end = v[1];
      inMapping = true;
    } else if (c == 'V' && inMapping) {
      bool m = false;
      c = match_word(&io, "mFlags:", &m);
      if (m) {
        bool drop = false;
        c = read_vm_flags(&io, c, &drop);
        if (drop) {
          int n = remove_range(segments, iSegmentNum, start, end);
          if (n > 0) {
            BBOX_PRINT_TIP("not dumpable S-addr = %p, E-addr = %p.\n", reinterpret_cast<void *>(start),
                           reinterpret_cast<void *>(end));
          }
          removed += n;
        }
        inMapping = false;
      }
    }
    if (skip_line(&io, c) < 0) break;
  }
  return removed;
}

long BBOX_LeadingZeros(const void *pMemArea, size_t uiSize, size_t uiPageSize) {
  if (pMemArea == nullptr || uiPageSize < 1 || uiPageSize > 4096) {
    BBOX_PRINT_ERR("BBOX_LeadingZeros parameters is invalid: pMemArea = %p,                     uiPageSize = %zu.\n",
                   pMemArea, uiPageSize);
    return -1;
  }
  int fds[2];
  if (sys_pipe2(fds, O_CLOEXEC) < 0) return -1;
  // A page that cannot be read must not fault us: the pipe copy reports EFAULT instead.
  char page[4096];
  const auto *base = static_cast<const char *>(pMemArea);
  size_t zeros = 0;
  for (size_t off = 0; off < uiSize; off += uiPageSize) {
    size_t len = uiSize - off < uiPageSize ? uiSize - off : uiPageSize;
    ssize_t w;
    do {
      w = sys_write(fds[1], base + off, len);
    } while (w < 0 && errno == EINTR);
    if (w != static_cast<ssize_t>(len)) {
      if (w > 0) {  // drain a partial copy so the next page starts clean
        ssize_t r;
        do {
          r = sys_read(fds[0], page, static_cast<size_t>(w));
        } while (r < 0 && errno == EINTR);
      }
      zeros = off + len;
      continue;
    }
    ssize_t r;
    do {
      r = sys_read(fds[0], page, len);
    } while (r < 0 && errno == EINTR);
    if (r != static_cast<ssize_t>(len)) {
      zeros = off + len;
      continue;
    }
    size_t i = 0;
    while (i < len && page[i] == 0) ++i;
    if (i < len) {
      zeros = off + i;
      break;
    }
    zeros = off + len;
  }
  // Never again on EINTR: the number is free once close returns, and may already be another thread's.
  sys_close(fds[0]);
  sys_close(fds[1]);
  if (zeros < uiSize) zeros = page_down(zeros, uiPageSize);
  return static_cast<long>(zeros);
}

int32_t BBOX_VmMappingSizeDump(BBOX_VM_MAPS *segments, int iSegmentNum, size_t uiPageSize) {
  int valid = 0;
  for (int i = 0; i < iSegmentNum; ++i) {
    BBOX_VM_MAPS *seg = &segments[i];
    if (seg->iIsRemoveFlags) {
      seg->uiWriteSize = 0;
      continue;
    }
    bool readable = (seg->iFlags & BBOX_VMF_READ) != 0;
    bool device = (seg->iFlags & BBOX_VMF_DEVICE) != 0;
    if (readable && !device) {
      long z = BBOX_LeadingZeros(reinterpret_cast<const void *>(seg->uiStartAddress),
                                 seg->uiEndAddress - seg->uiStartAddress, uiPageSize);
      if (z < 0) return -1;
      seg->uiStartAddress += static_cast<size_t>(z);
    }
    seg->uiWriteSize = seg->uiEndAddress - seg->uiStartAddress;
    if ((seg->iFlags & (BBOX_VMF_EXEC | BBOX_VMF_NOT_ELF)) != 0 && (seg->iFlags & BBOX_VMF_VDSO) == 0) {
      seg->uiWriteSize = 0;
    }
    if (!readable || seg->uiStartAddress == seg->uiEndAddress || device) {
      seg->uiWriteSize = 0;
      seg->iIsRemoveFlags = 1;
      continue;
    }
    ++valid;
  }
  return valid;
}

int32_t BBOX_FillVmMappingInfo(BBOX_VM_MAPS *segments, int *piSegmentNum, int *piValidSegmentNum) {
  int fd = open_base_retry("/proc/self/maps");
  if (fd < 0) {
    BBOX_PRINT_ERR("sys_open is failed, stReadIO.iFd = %d.\n", fd);
    return -1;
  }
  int lines = *piSegmentNum;
  int rc = BBOX_ParseVmMaps(fd, segments, lines, lines + BBOX_VM_SPARE, piSegmentNum);
  sys_close(fd);
  if (rc != 0) return -1;
  // Before the zero-page scan: a sanitizer's shadow is terabytes of "dd" mappings, and scanning or writing
  // it would hold the process for minutes and fill no file.
  fd = open_base_retry("/proc/self/smaps");
  if (fd < 0) {
    BBOX_PRINT_ERR("sys_open is failed, smaps iFd = %d; no mapping left out by its flags.\n", fd);
  } else {
    int removed = BBOX_LeaveOutUndumpable(fd, segments, *piSegmentNum);
    sys_close(fd);
    if (removed < 0) BBOX_PRINT_ERR("smaps read in part; the rest of the mappings dumped by their permissions.\n");
  }
  int valid = BBOX_VmMappingSizeDump(segments, *piSegmentNum, static_cast<size_t>(sys_sysconf(30)));
  if (valid < 0) return -1;
  *piValidSegmentNum = valid;
  BBOX_PRINT_LOG("Fill Vm mapping segment info success.\n");
  return 0;
}

int32_t BBOX_CheakVDSOEhdr(const void *pEhdr, size_t s, size_t e) {
  auto addr = reinterpret_cast<size_t>(pEhdr);
  if ((addr & 7) != 0) {
    BBOX_PRINT_ERR("VDSO is invalid: pstVDSOEhdr = %p.\n", pEhdr);
    return -1;
  }
  if (!(addr + sizeof(Elf64_Ehdr) < e)) {
    BBOX_PRINT_ERR("VDSO head is invalid: pstVDSOEhdr = %p.\n", pEhdr);
    return -1;
  }
  const auto *eh = static_cast<const Elf64_Ehdr *>(pEhdr);
  if ((eh->e_phoff & 7) != 0) {
    BBOX_PRINT_ERR("VDSO Ehdr is invalid: pstVDSOEhdr = %p.\n", pEhdr);
    return -1;
  }
  size_t table = addr + eh->e_phoff;
  const auto *ph = reinterpret_cast<const Elf64_Phdr *>(table);
  bool ok = table > s && table + eh->e_phnum * sizeof(Elf64_Phdr) < e && eh->e_phnum >= 1;
  if (ok) ok = ph[0].p_type == PT_LOAD && ph[0].p_vaddr == s && s + ph[0].p_memsz < e;
  if (ok && eh->e_phnum > 1) {
    ok = (s & 7) == 0;
    for (int i = 1; ok && i < eh->e_phnum; ++i) {
      ok = ph[i].p_type != PT_LOAD && ph[i].p_vaddr == s && s + ph[i].p_memsz < e;
    }
  }
  if (!ok) {
    BBOX_PRINT_ERR("VDSO Phdr is invalid: pstVDSOPhdr = %p.\n", reinterpret_cast<const void *>(table));
    return -1;
  }
  return 0;
}

int32_t BBOX_GetExtraPhdrNum(const void *pEhdr) {
  const auto *eh = static_cast<const Elf64_Ehdr *>(pEhdr);
  const auto *ph = reinterpret_cast<const Elf64_Phdr *>(static_cast<const char *>(pEhdr) + eh->e_phoff);
  int n = 0;
  for (int i = 0; i < eh->e_phnum; ++i) n += ph[i].p_type != PT_LOAD ? 1 : 0;
  return n;
}

int32_t BBOX_FillVDSOInfo(int *piAuxvNum, int *piExtraPhdrNum, int iSegmentNum, BBOX_VM_VDSO *pstVmVDSO,
                          BBOX_VM_MAPS *segments) {
  pstVmVDSO->pVDSOEhdr = nullptr;
  int fd = open_base_retry("/proc/self/auxv");
  if (fd < 0) {
    BBOX_PRINT_ERR("sys_open is failed, iAuxvFd = %d.\n", fd);
    return -1;
  }
  int count = 0;
  size_t vdso = 0;
  for (;;) {
    uint64_t rec[2];
    ssize_t n;
    do {
      n = sys_read(fd, rec, sizeof(rec));
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof(rec))) {
      BBOX_PRINT_ERR("sys_read is failed, iReadSize = %zd.\n", n);
      sys_close(fd);
      return -1;
    }
    ++count;
    if (rec[0] == AT_SYSINFO_EHDR) vdso = rec[1];
    if (rec[0] == AT_NULL) break;
  }
  sys_close(fd);
  *piAuxvNum = count;
  for (int i = 0; vdso != 0 && i < iSegmentNum; ++i) {
    const BBOX_VM_MAPS *seg = &segments[i];
    if (seg->iIsRemoveFlags || (seg->iFlags & BBOX_VMF_READ) == 0) continue;
    if (vdso < seg->uiStartAddress || vdso >= seg->uiEndAddress) continue;
    if (BBOX_CheakVDSOEhdr(reinterpret_cast<const void *>(vdso), seg->uiStartAddress, seg->uiEndAddress) == 0) {
      pstVmVDSO->pVDSOEhdr = reinterpret_cast<void *>(vdso);
      *piExtraPhdrNum += BBOX_GetExtraPhdrNum(pstVmVDSO->pVDSOEhdr);
    }
    break;
  }
  BBOX_PRINT_LOG("Fill VDSO info success.\n");
  return 0;
}

const BBOX_BLACKLIST *_BBOX_FindAddrInBlackList(size_t start, size_t end) {
  // The list is sorted by start but ranges may overlap, so a range that starts early can reach far:
  // every entry is looked at, and the lowest one that overlaps [start, end) wins.
  if (g_iPosBlackList >= g_iNumBlackList) g_iPosBlackList = 0;
  for (int i = 0; i < g_iNumBlackList; ++i) {
    const BBOX_BLACKLIST *bl = &g_stBlackList[i];
    auto bs = reinterpret_cast<size_t>(bl->pBlackStartAddr);
    auto be = reinterpret_cast<size_t>(bl->pBlackEndAddr);
    if (bs >= end) break;
    if (be <= start) continue;
    g_iPosBlackList = i;
    return bl;
  }
  return nullptr;
}

void _BBOX_ShowBlackList() {
  BBOX_PRINT_LOG("SHOW BLACK LIST:\n");
  for (int i = 0; i < g_iNumBlackList; ++i) {
    BBOX_PRINT_LOG("BL[%d] S-addr = %p, E-addr=%p, Len = %u.\n", i, g_stBlackList[i].pBlackStartAddr,
                   g_stBlackList[i].pBlackEndAddr, g_stBlackList[i].uiLength);
  }
  BBOX_PRINT_LOG("SHOW BLACK LIST END.\n");
}

int32_t BBOX_BlackListCount() { return g_iNumBlackList; }

int32_t _BBOX_AddBlackListAddress(void *pAddress, uint32_t uiLen) {
  if (pAddress == nullptr || uiLen < 8192) {
    BBOX_PRINT_ERR("parameter pAddress(%p) uiLen(%u) is invaild.\n", pAddress, uiLen);
    return -1;
  }
  lock_black_list();
  int32_t rc = -1;
  do {
    if (g_iNumBlackList >= BBOX_BLACKLIST_MAX) {
      BBOX_PRINT_ERR("blacklist addr total reach max, failed.\n");
      break;
    }
    int pos = 0;
    while (pos < g_iNumBlackList && g_stBlackList[pos].pBlackStartAddr < pAddress) ++pos;
    if (pos < g_iNumBlackList && g_stBlackList[pos].pBlackStartAddr == pAddress) {
      BBOX_PRINT_ERR("add addr has in blacklist\n");
      break;
    }
    // Shift from the top: a dump that reads the list meanwhile still finds every old entry.
    for (int j = g_iNumBlackList; j > pos; --j) g_stBlackList[j] = g_stBlackList[j - 1];
    g_stBlackList[pos].pBlackStartAddr = pAddress;
    g_stBlackList[pos].pBlackEndAddr = static_cast<char *>(pAddress) + uiLen;
    g_stBlackList[pos].uiLength = uiLen;
    ++g_iNumBlackList;
    rc = 0;
  } while (false);
  BBOX_UnlockBlackList();
  return rc;
}

int32_t _BBOX_RmvBlackListAddress(void *pAddress) {
  lock_black_list();
  int32_t rc = -1;
  do {
    if (g_iNumBlackList == 0) {
      BBOX_PRINT_ERR("blacklist addr total is zero, failed.\n");
      break;
    }
    int pos = 0;
    while (pos < g_iNumBlackList && g_stBlackList[pos].pBlackStartAddr != pAddress) ++pos;
    if (pos == g_iNumBlackList) {
      BBOX_PRINT_ERR("remove addr(%p) not in blacklist, failed.\n", pAddress);
      break;
    }
    for (int j = pos; j + 1 < g_iNumBlackList; ++j) g_stBlackList[j] = g_stBlackList[j + 1];
    --g_iNumBlackList;
    bbox_memset(&g_stBlackList[g_iNumBlackList], 0, sizeof(BBOX_BLACKLIST));
    rc = 0;
  } while (false);
  BBOX_UnlockBlackList();
  return rc;
}

int BBOX_LockBlackListForDump(int maxWaitSeconds) {
  for (int i = 0;; ++i) {
    if (__atomic_fetch_add(&g_stLockBlackList, 1, __ATOMIC_SEQ_CST) == 0) return 1;
    __atomic_fetch_sub(&g_stLockBlackList, 1, __ATOMIC_SEQ_CST);
    if (i >= maxWaitSeconds) {
      // The holder is stopped mid-change. Changes only ever shift entries so that every existing range
      // stays listed at each step, so dumping against the list as it stands leaves nothing uncovered.
      BBOX_PRINT_ERR("black list stays busy, dumping against it as it stands.\n");
      return 0;
    }
    sleep_one_second();
  }
}

void BBOX_UnlockBlackList() { __atomic_fetch_sub(&g_stLockBlackList, 1, __ATOMIC_SEQ_CST); }
