/*
 * Writes a gzip-compressed ELF64 core of the running process. BBOX_DoDumpElfCore gathers the
 * mappings, vDSO headers, registers and notes first, runs the caller's callback, then opens the
 * output and streams the file. The output is a pipe into gzip, so nothing can be patched
 * afterwards: sizes and offsets are computed up front in CoreLayout, and the write functions must
 * emit exactly those bytes in exactly that order. The file is ELF header, program headers, section
 * headers, notes with padding, memory, then three section bodies. The section buffers and the
 * compression level are file-wide state.
 */
#include "bbox_elf_dump.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>

#include "bbox_elf_dump_base.h"
#include "bbox_lib.h"
#include "bbox_print.h"
#include "bbox_syscall_support.h"
#include "bbox_task_stack.h"

namespace {

// Request numbers of the raw ptrace system call on x86-64.
constexpr long kPtracePeekUser = 3, kPtraceGetRegs = 12, kPtraceGetFpRegs = 14;
constexpr int kArchGetFs = 0x1003, kArchGetGs = 0x1004;
// Linux transfers a little under 2 GiB per write call at most, so larger regions go out in pieces
// of 1 GiB.
constexpr size_t kMaxWrite = size_t{1} << 30;
constexpr int kBlackListWaitSeconds = 10;
// The add-on section has this size in the file however much text was collected, because its header
// goes out before its body. The unused tail is zeros.
constexpr size_t kAddonSize = 131072;
constexpr size_t kStrTabSize = 1024;

// Stays within 1 to 9, since _BBOX_SetCompressRatio refuses anything else. It is pasted into the
// gzip command as its level option.
uint32_t g_uiBBoxCompRatio = 1;

// One section of the core. The name size counts the terminating NUL, because the sizes are added
// up to find the next name in the string table. The body pointer is not owned: it refers to a
// static buffer that is read when the section is written.
struct BBOX_SECTION {
  uint32_t uiSectionType;
  uint32_t uiSectionNameSize;
  uint32_t uiSectionDescSize;
  char acSectionName[32];
  const char *pacSectionDesc;
};
struct BBOX_ELF_SECTION {
  uint32_t uiSectionNum;
  BBOX_SECTION *pstSection;
};

char g_acBboxAddonInfo[kAddonSize];
char g_acBboxStrTabInfo[kStrTabSize];
// The order is fixed: add-on text, log, string table. The ELF header names index 2 as the string
// table, so moving an entry means changing e_shstrndx too.
BBOX_SECTION g_astSections[3];
BBOX_ELF_SECTION g_stElfSection{3, g_astSections};
// Source for padding and for unreadable memory. A block size handed to write_zeros must not exceed
// this array.
const char kZeros[4096] = {};

// Contents of the note segment. The thread array lives on the stack of BBOX_DoDumpElfCore, with
// the asking thread at index 0. uiNoteAlign is set by BBOX_WriteElfHdr and used by
// BBOX_WriteNoteInfo, so the headers must be written before the notes.
struct BBOX_ELF_NOTE_INFO {
  pid_t tMainPid;
  int iThreadNoteInfoNum;
  int iAuxvNoteInfoNum;
  uint32_t uiNoteAlign;
  BBOX_ELF_PRPSINFO stPrpsinfo;
  BBOX_CORE_USER stCoreUser;
  BBOX_THREAD_NOTE_INFO *pstThreadNoteInfo;
};

// What the writer lays out, gathered before the first byte goes out.
struct CoreLayout {
  BBOX_VM_MAPS *segments;
  // Counts all entries in segments, including those flagged as removed.
  int segmentNum;
  // Must equal the number of entries whose remove flag is clear. It sizes the program header
  // table, while the loop in BBOX_WriteElfHdr decides by the flag, and a difference would shift
  // every later offset.
  int validNum;
  // Number of vDSO program headers that are not PT_LOAD. These are appended after the memory
  // segments.
  int extraPhdrNum;
  BBOX_VM_VDSO vdso;
  size_t page;
  // Size of the notes without the padding that follows them.
  size_t noteSize;
};

// O_CLOEXEC keeps the descriptor from leaking into a program started while it is open, such as ps
// or gzip.
int open_retry(const char *path) {
  int fd;
  do {
    fd = sys_open(path, O_RDONLY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Retries only an interrupted call. A short read is returned as it is, so a caller that needs the
// whole file has to loop.
ssize_t read_retry(int fd, void *buf, size_t n) {
  ssize_t r;
  do {
    r = sys_read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

int BBOX_FillPrPsInfo(BBOX_ELF_NOTE_INFO *info) {
  BBOX_ELF_PRPSINFO *p = &info->stPrpsinfo;
  p->cSname = 'R';
  p->cNice = static_cast<int8_t>(sys_getpriority(0 /* PRIO_PROCESS */, 0));
  p->tUid = sys_geteuid();
  p->tGid = sys_getegid();
  p->tpid = info->tMainPid;
  p->tPpid = sys_getppid();
  p->tPgrp = sys_getpgrp();
  p->tSid = sys_getsid(0);
  char exe[512];
  ssize_t n = sys_readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n > 0) {
    exe[n] = '\0';
    const char *base = exe;
    // Keeps what follows the last slash: "/usr/bin/app" becomes "app". If the link cannot be read,
    // the name stays as the caller zeroed it and the dump goes on.
    for (const char *q = exe; *q != '\0'; ++q) {
      if (*q == '/') base = q + 1;
    }
    bbox_strncpy(p->cFname, base, sizeof(p->cFname));
  }
  int fd = open_retry("/proc/self/cmdline");
  if (fd < 0) {
    BBOX_PRINT_ERR("sys_open is failed: iCommandLineFileFd = %d.\n", fd);
    return -1;
  }
  ssize_t len = read_retry(fd, p->cPsargs, sizeof(p->cPsargs));
  sys_close(fd);
  // The kernel separates arguments with NULs. The bytes of "ps", NUL, "-e", NUL become "ps -e "
  // here, and the trim below leaves "ps -e". If the read failed, len is negative and both loops
  // are skipped.
  for (ssize_t i = 0; i < len; ++i) {
    if (p->cPsargs[i] == '\0') p->cPsargs[i] = ' ';
  }
  // The last argument's NUL becomes a blank too; trim it so the text reads as the command line.
  while (len > 0 && p->cPsargs[len - 1] == ' ') p->cPsargs[--len] = '\0';
  BBOX_PRINT_LOG("Fill Prpsinfo Info success.\n");
  return 0;
}

// Fills registers for each entry of the thread array. A failed ptrace call is not an error: the
// thread keeps zeroed values, because a core with gaps is still written.
int BBOX_FillPrPsStatusRegs(BBOX_ELF_NOTE_INFO *info, const Frame *frame) {
  for (int i = 0; i < info->iThreadNoteInfoNum; ++i) {
    BBOX_THREAD_NOTE_INFO *t = &info->pstThreadNoteInfo[i];
    amd64_regs regs;
    bbox_memset(&regs, 0, sizeof(regs));
    bool got = sys_ptrace(kPtraceGetRegs, t->tPid, nullptr, &regs) == 0;
    if (got) bbox_memcpy(&t->stPrpsstatus.stRegisters, &regs, sizeof(regs));
    if (t->tPid == info->tMainPid) {
      // The asking thread is shown where it entered the black box, not in the wait where it sits now.
      amd64_regs mine = frame->uregs;
      // The saved frame supplies the general registers, while the segment bases come from the live
      // thread. A debugger needs fs_base to find thread-local storage.
      if (got) {
        mine.fs_base = regs.fs_base;
        mine.gs_base = regs.gs_base;
      } else {
        // Not traced: this task was cloned from that very thread and still carries its segment bases.
        unsigned long fs = 0, gs = 0;
        sys_arch_prctl(kArchGetFs, &fs);
        sys_arch_prctl(kArchGetGs, &gs);
        mine.fs_base = fs;
        mine.gs_base = gs;
      }
      bbox_memcpy(&t->stPrpsstatus.stRegisters, &mine, sizeof(mine));
    }
    uint8_t fp[512];
    if (sys_ptrace(kPtraceGetFpRegs, t->tPid, nullptr, fp) == 0) bbox_memcpy(t->stFpRegisters, fp, sizeof(fp));
    t->stPrpsstatus.tpid = t->tPid;
  }
  return 0;
}

// Builds the user-area note from the first thread. It must run after BBOX_FillPrPsStatusRegs,
// whose register set for that thread is copied in at the end.
int BBOX_GetParentRegs(BBOX_ELF_NOTE_INFO *info, bool firstAttached) {
  if (info->iThreadNoteInfoNum < 1) return -1;
  BBOX_THREAD_NOTE_INFO *first = &info->pstThreadNoteInfo[0];
  if (firstAttached) {
    auto *words = reinterpret_cast<uint64_t *>(&info->stCoreUser);
    for (size_t off = 0; off < sizeof(BBOX_CORE_USER); off += sizeof(uint64_t)) {
      uint64_t w = 0;
      // The raw system call stores the word through the last argument and returns only a status,
      // unlike the C library wrapper, which returns the word itself. A word that cannot be read
      // stays zero.
      if (sys_ptrace(kPtracePeekUser, first->tPid, reinterpret_cast<void *>(off), &w) == 0) {
        words[off / sizeof(uint64_t)] = w;
      }
    }
  }
  // Replaces the peeked registers, which show the thread where it waits now, with the ones from
  // its entry into the black box. Both notes then agree.
  bbox_memcpy(&info->stCoreUser.regs, &first->stPrpsstatus.stRegisters, sizeof(amd64_regs));
  return 0;
}

int BBOX_FillPsStatusTimeInfo(BBOX_TIMEVAL times[4]) {
  int fd = open_retry("/proc/self/stat");
  if (fd < 0) {
    BBOX_PRINT_ERR("sys_open is failed iStatFileFd = %d.\n", fd);
    return -1;
  }
  char buf[1024];
  int field = 0;
  // The field number and the partly read value live outside the read loop, so a number split
  // between two reads is still put together correctly.
  uint64_t value = 0;
  for (;;) {
    ssize_t n = read_retry(fd, buf, sizeof(buf));
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && field < 64; ++i) {
      char c = buf[i];
      if (c == ' ') {
        if (field >= 13 && field <= 16) {
          times[field - 13].tv_sec = static_cast<int64_t>(value / 1000);
          times[field - 13].tv_usec = static_cast<int64_t>(value % 1000) * 1000;
        }
        ++field;
        value = 0;
        continue;
      }
      if (c >= '0' && c <= '9') value = value * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  sys_close(fd);
  return 0;
}

// The order matters: the process facts are copied into each thread below, and the user area takes
// its registers from the thread status filled just before it.
int BBOX_FillNoteInfo(BBOX_ELF_NOTE_INFO *info, const Frame *frame, bool firstAttached) {
  if (BBOX_FillPrPsInfo(info) != 0) {
    BBOX_PRINT_ERR("BBOX_FillPrPsInfo is failed, iResult = %d.\n", -1);
    return -1;
  }
  BBOX_FillPrPsStatusRegs(info, frame);
  if (BBOX_GetParentRegs(info, firstAttached) != 0) {
    BBOX_PRINT_ERR("BBOX_GetParentRegs is failed, iResult = %d.\n", -1);
    return -1;
  }
  BBOX_TIMEVAL times[4];
  bbox_memset(times, 0, sizeof(times));
  if (BBOX_FillPsStatusTimeInfo(times) != 0) {
    BBOX_PRINT_ERR("BBOX_FillPsStatusTimeInfo is failed, iResult = %d.\n", -1);
    return -1;
  }
  // These values are process-wide, so each thread's status carries the same ids and times.
  for (int i = 0; i < info->iThreadNoteInfoNum; ++i) {
    BBOX_ELF_PRPSSTATUS *s = &info->pstThreadNoteInfo[i].stPrpsstatus;
    s->tPpid = info->stPrpsinfo.tPpid;
    s->tPgrp = info->stPrpsinfo.tPgrp;
    s->tSid = info->stPrpsinfo.tSid;
    s->tFpvalid = 1;
    s->stUserTime = times[0];
    s->stSystemTime = times[1];
    s->stCumulativeUserTime = times[2];
    s->stCumulativeSystemTime = times[3];
  }
  BBOX_PRINT_LOG("Fill Note Info success.\n");
  return 0;
}

// Appends one block (heading, rule, then one read of the source) to the add-on buffer.
size_t addon_heading(size_t pos, const char *title) {
  // The returned length counts the NUL. Zero can therefore stand for failure, and a successful
  // heading always moves the position past zero.
  size_t n = bbox_snprintf(g_acBboxAddonInfo + pos, kAddonSize - pos, "\n%s\n%s\n", title,
                           "--------------------------------------------");
  if (n == 0) {
    BBOX_PRINT_ERR("bbox_snprintf is failed, errno = %d.\n", errno);
    return 0;
  }
  return pos + n - 1;  // the next text overwrites this NUL
}

int addon_file(size_t *pos, const char *title, const char *path, const char *failMsg) {
  size_t p = addon_heading(*pos, title);
  if (p == 0) return -1;
  *pos = p;
  int fd = open_retry(path);
  if (fd < 0) {
    BBOX_PRINT_ERR("sys_open is failed, errno = %d.\n", errno);
    BBOX_PRINT_ERR(failMsg, -1);
    return -1;
  }
  // One byte is held back, so the text stays NUL-terminated even when the source fills the buffer.
  ssize_t n = read_retry(fd, g_acBboxAddonInfo + *pos, kAddonSize - *pos - 1);
  sys_close(fd);
  if (n < 0) {
    BBOX_PRINT_ERR("sys_read is failed, errno = %d.\n", errno);
    BBOX_PRINT_ERR(failMsg, -1);
    return -1;
  }
  *pos += static_cast<size_t>(n);
  return 0;
}

// Collects system text for the add-on section. The chain stops at the first source that fails, but
// the text gathered so far stays in the buffer, and the failure is only logged, so it never costs
// the core.
void _BBOX_GetAddonInfo() {
  bbox_memset(g_acBboxAddonInfo, 0, sizeof(g_acBboxAddonInfo));
  size_t pos = 0;
  bool ok = addon_file(&pos, "STATUS INFO", "/proc/self/status", "BBOX_GetStatusInfo is failed, iResult = %d.\n") == 0 &&
            addon_file(&pos, "CPU INFO", "/proc/interrupts", "BBOX_GetCpuInfo is failed, iResult = %d.\n") == 0 &&
            addon_file(&pos, "MEM INFO", "/proc/meminfo", "BBOX_GetMemInfo is failed, iResult = %d.\n") == 0;
  if (ok) {
    size_t p = addon_heading(pos, "PROCESS INFO");
    ok = p != 0;
    if (ok) {
      pos = p;
      int fd = sys_popen("ps --ppid 2 -p 2 --deselect fww --sort -rss -o pid,ppid,uid,tty,stat,wchan,psr,time,rss,"
                         "%mem,nlwp,cmd",
                         "r");
      if (fd < 0) {
        BBOX_PRINT_ERR("sys_popen is failed, iStatFD = %d.\n", fd);
        BBOX_PRINT_ERR("BBOX_GetPSInfo is failed, iResult = %d.\n", -1);
        ok = false;
      } else {
        ssize_t n = read_retry(fd, g_acBboxAddonInfo + pos, kAddonSize - pos - 1);
        // Let ps finish on a closed pipe rather than block on a full one.
        sys_pclose(fd);
        if (n > 0) {
          // Overwrites the last byte read with the end of the text.
          g_acBboxAddonInfo[pos + static_cast<size_t>(n) - 1] = '\0';
        } else if (n < 0) {
          BBOX_PRINT_ERR("sys_read is failed, iReadSize = %d.\n", static_cast<int>(n));
          BBOX_PRINT_ERR("BBOX_GetPSInfo is failed, iResult = %d.\n", -1);
          ok = false;
        }
      }
    }
  }
  if (!ok) BBOX_PRINT_ERR("_BBOX_GetAddonInfo is failed.\n");
  BBOX_PRINT_LOG("Generate addition system info successful.\n");
}

// Describes the three sections and fills the string table and add-on buffer. The log section
// points at the live log buffer, so messages logged between here and the writing of that section
// still reach the core.
void BBOX_FillSectionInfo() {
  bbox_memset(g_acBboxStrTabInfo, 0, sizeof(g_acBboxStrTabInfo));
  static const char *const names[3] = {"BBOX_ADDON_INFO", "BBOX_LOG", ".shstrtab"};
  static const uint32_t types[3] = {SHT_NOTE, SHT_NOTE, SHT_STRTAB};
  static const uint32_t sizes[3] = {kAddonSize, BBOX_LOG_SIZE, kStrTabSize};
  const char *bodies[3] = {g_acBboxAddonInfo, g_acBBoxLog, g_acBboxStrTabInfo};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    // Names are packed one after another with their NULs: "BBOX_ADDON_INFO" takes 16 bytes and
    // "BBOX_LOG" 9, so the three names start at 0, 16 and 25. BBOX_WriteElfHdr rebuilds these
    // offsets from the stored name sizes.
    size_t n = bbox_snprintf(g_acBboxStrTabInfo + pos, kStrTabSize - pos, "%s", names[i]);
    if (n == 0) {
      BBOX_PRINT_ERR("bbox_snprintf is failed, errno = %d.\n", errno);
      BBOX_PRINT_ERR("_BBOX_GenerateStrTab is failed.\n");
    }
    BBOX_SECTION *s = &g_astSections[i];
    s->uiSectionType = types[i];
    s->uiSectionNameSize = static_cast<uint32_t>(n);
    s->uiSectionDescSize = sizes[i];
    bbox_strncpy(s->acSectionName, names[i], sizeof(s->acSectionName));
    s->pacSectionDesc = bodies[i];
    pos += n;
  }
  BBOX_PRINT_LOG("Generate section string table successful.\n");
  _BBOX_GetAddonInfo();
  BBOX_PRINT_LOG("Fill all section successful.\n");
}

// Turns the byte count of BBOX_DoWrite into 0 for a complete write and -1 for anything less.
ssize_t write_all(BBOX_WRITE_FDS *fds, const void *data, size_t size) {
  return BBOX_DoWrite(fds, data, size) == static_cast<ssize_t>(size) ? 0 : -1;
}

int write_zeros(BBOX_WRITE_FDS *fds, size_t n, size_t block) {
  while (n > 0) {
    size_t k = n < block ? n : block;
    if (write_all(fds, kZeros, k) != 0) return -1;
    n -= k;
  }
  return 0;
}

// Process memory straight into the pipe. A page that cannot be read (unmapped meanwhile, or a kernel
// page that faults) becomes zeros, so one bad page does not cost the whole core.
int write_memory(BBOX_WRITE_FDS *fds, size_t addr, size_t size, size_t page) {
  size_t done = 0;
  bool reported = false;
  while (done < size) {
    size_t chunk = size - done < kMaxWrite ? size - done : kMaxWrite;
    // The kernel reads the memory itself, so a bad address gives EFAULT instead of a signal in
    // this task. When part of the range was readable, the call may return a short count, and the
    // next round meets the fault at the bad spot.
    ssize_t n = sys_write(fds->iWriteFd, reinterpret_cast<const void *>(addr + done), chunk);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EFAULT) {
      if (!reported) {
        BBOX_PRINT_ERR("memory at %p unreadable, written as zeros.\n", reinterpret_cast<void *>(addr + done));
        reported = true;
      }
      size_t cur = addr + done;
      // Skips to the next page boundary. With 4096-byte pages, 0x1800 leads to 0x2000 and 0x800
      // zeros, while an address already on a boundary gets a full page. The fill is cut at the
      // region's end, so exactly size bytes go out and later offsets hold.
      size_t next = (cur + page) & ~(page - 1);
      size_t fill = next - cur < size - done ? next - cur : size - done;
      if (write_zeros(fds, fill, sizeof(kZeros)) != 0) return -1;
      done += fill;
      continue;
    }
    BBOX_PRINT_ERR("sys_write failed, iRet = %zd, uiSize = %zu, errno = %d.\n", n, chunk, errno);
    return -1;
  }
  return 0;
}

// The name size of 5 covers "CORE" and its NUL, and the name is padded to 8 bytes. The descriptor
// gets no padding, so its size must be a multiple of 4 for the next note to start aligned.
int write_note(BBOX_WRITE_FDS *fds, uint32_t type, const void *desc, uint32_t size) {
  uint32_t hdr[3] = {5, size, type};
  static const char name[8] = {'C', 'O', 'R', 'E', 0, 0, 0, 0};
  if (write_all(fds, hdr, sizeof(hdr)) != 0 || write_all(fds, name, sizeof(name)) != 0) return -1;
  return write_all(fds, desc, size);
}

// The notes start after the ELF header, the program headers (one extra for PT_NOTE) and three
// section headers. With 10 program headers that is 64 + 560 + 192 = 816.
size_t notes_offset(const CoreLayout &l) {
  return static_cast<size_t>(l.validNum + l.extraPhdrNum + 1) * sizeof(Elf64_Phdr) + sizeof(Elf64_Ehdr) +
         3 * sizeof(Elf64_Shdr);
}

int BBOX_WriteElfEhdr(BBOX_WRITE_FDS *fds, const CoreLayout &l) {
  Elf64_Ehdr eh;
  bbox_memset(&eh, 0, sizeof(eh));
  eh.e_ident[EI_MAG0] = ELFMAG0;
  eh.e_ident[EI_MAG1] = ELFMAG1;
  eh.e_ident[EI_MAG2] = ELFMAG2;
  eh.e_ident[EI_MAG3] = ELFMAG3;
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_CORE;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_phoff = sizeof(Elf64_Ehdr);
  int phnum = l.validNum + l.extraPhdrNum + 1;
  // The section headers sit directly behind the program headers, not at the end of the file as is
  // common. With 10 program headers they start at 624.
  eh.e_shoff = sizeof(Elf64_Ehdr) + static_cast<size_t>(phnum) * sizeof(Elf64_Phdr);
  eh.e_ehsize = sizeof(Elf64_Ehdr);
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_phnum = static_cast<Elf64_Half>(phnum);
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = 3;
  eh.e_shstrndx = 2;
  if (write_all(fds, &eh, sizeof(eh)) != 0) return -1;
  BBOX_PRINT_LOG("Write Ehdr info to the core file success.\n");
  return 0;
}

// Writes the program headers and the section headers. The running offset follows the order in
// which the bodies are written later: memory segments, vDSO parts, sections. A change of order
// here needs the same change in BBOX_WriteElfVmToFile and BBOX_WriteElfSection.
int BBOX_WriteElfHdr(BBOX_WRITE_FDS *fds, CoreLayout &l, BBOX_ELF_NOTE_INFO *info) {
  size_t noteOff = notes_offset(l);
  size_t noteEnd = noteOff + l.noteSize;
  // Padding that makes the first memory segment start on a page boundary. If the notes end at 5000
  // with 4096-byte pages, 3192 bytes bring the offset to 8192.
  info->uiNoteAlign = static_cast<uint32_t>(noteEnd % l.page == 0 ? 0 : l.page - noteEnd % l.page);
  Elf64_Phdr ph;
  bbox_memset(&ph, 0, sizeof(ph));
  ph.p_type = PT_NOTE;
  ph.p_offset = noteOff;
  ph.p_filesz = l.noteSize;
  if (write_all(fds, &ph, sizeof(ph)) != 0) return -1;
  size_t off = noteEnd + info->uiNoteAlign;
  for (int i = 0; i < l.segmentNum; ++i) {
    const BBOX_VM_MAPS *seg = &l.segments[i];
    if (seg->iIsRemoveFlags) continue;
    bbox_memset(&ph, 0, sizeof(ph));
    ph.p_type = PT_LOAD;
    ph.p_flags = seg->iFlags & 7u;
    ph.p_offset = off;
    ph.p_vaddr = seg->uiStartAddress;
    // The file size may be smaller than the memory size, even 0. The header then still shows the
    // address range, while the file holds only the bytes that are written.
    ph.p_filesz = seg->uiWriteSize;
    ph.p_memsz = seg->uiEndAddress - seg->uiStartAddress;
    ph.p_align = l.page;
    off += seg->uiWriteSize;
    if (write_all(fds, &ph, sizeof(ph)) != 0) return -1;
  }
  if (l.vdso.pVDSOEhdr != nullptr) {
    const auto *eh = static_cast<const Elf64_Ehdr *>(l.vdso.pVDSOEhdr);
    const auto *vph = reinterpret_cast<const Elf64_Phdr *>(static_cast<const char *>(l.vdso.pVDSOEhdr) + eh->e_phoff);
    for (int i = 0; i < eh->e_phnum; ++i) {
      // Must skip the same entries as the loop in BBOX_WriteElfVmToFile, or the offsets no longer
      // match the data.
      if (vph[i].p_type == PT_LOAD) continue;
      ph = vph[i];
      ph.p_offset = off;
      ph.p_paddr = 0;
      off += vph[i].p_filesz;
      if (write_all(fds, &ph, sizeof(ph)) != 0) return -1;
    }
  }
  const uint32_t nameOff[3] = {0, g_astSections[0].uiSectionNameSize,
                               g_astSections[0].uiSectionNameSize + g_astSections[1].uiSectionNameSize};
  for (uint32_t i = 0; i < g_stElfSection.uiSectionNum; ++i) {
    Elf64_Shdr sh;
    bbox_memset(&sh, 0, sizeof(sh));
    sh.sh_name = nameOff[i];
    sh.sh_type = g_astSections[i].uiSectionType;
    sh.sh_offset = off;
    sh.sh_size = g_astSections[i].uiSectionDescSize;
    off += sh.sh_size;
    if (write_all(fds, &sh, sizeof(sh)) != 0) return -1;
  }
  return 0;
}

int BBOX_WriteNoteInfo(BBOX_WRITE_FDS *fds, BBOX_ELF_NOTE_INFO *info) {
  if (write_note(fds, NT_PRPSINFO, &info->stPrpsinfo, sizeof(info->stPrpsinfo)) != 0) return -1;
  if (write_note(fds, 4 /* user area */, &info->stCoreUser, sizeof(info->stCoreUser)) != 0) return -1;
  uint32_t auxvSize = static_cast<uint32_t>(info->iAuxvNoteInfoNum) * 16;
  // The auxv header is written by hand because its records are streamed from /proc one at a time.
  // It already promises the full size, so a short read below has to abort the core.
  uint32_t hdr[3] = {5, auxvSize, NT_AUXV};
  static const char name[8] = {'C', 'O', 'R', 'E', 0, 0, 0, 0};
  if (write_all(fds, hdr, sizeof(hdr)) != 0 || write_all(fds, name, sizeof(name)) != 0) return -1;
  int fd = open_retry("/proc/self/auxv");
  if (fd < 0) {
    BBOX_PRINT_ERR("sys_open is failed, iAuxvFd = %d.\n", fd);
    return -1;
  }
  for (int i = 0; i < info->iAuxvNoteInfoNum; ++i) {
    uint64_t rec[2];
    ssize_t n = read_retry(fd, rec, sizeof(rec));
    if (n != static_cast<ssize_t>(sizeof(rec))) {
      BBOX_PRINT_ERR("sys_read  is failed, iReadSize = %zd.\n", n);
      sys_close(fd);
      return -1;
    }
    if (write_all(fds, rec, sizeof(rec)) != 0) {
      sys_close(fd);
      return -1;
    }
  }
  sys_close(fd);
  for (int i = 0; i < info->iThreadNoteInfoNum; ++i) {
    BBOX_THREAD_NOTE_INFO *t = &info->pstThreadNoteInfo[i];
    // The status note comes before the floating-point note of the same thread, because debuggers
    // assign register notes to the thread of the preceding status.
    if (write_note(fds, NT_PRSTATUS, &t->stPrpsstatus, sizeof(t->stPrpsstatus)) != 0) return -1;
    if (write_note(fds, NT_FPREGSET, t->stFpRegisters, sizeof(t->stFpRegisters)) != 0) return -1;
  }
  // Emits the padding that the segment offsets already include.
  return write_zeros(fds, info->uiNoteAlign, 1024);
}

int BBOX_WriteElfVmToFile(BBOX_WRITE_FDS *fds, const CoreLayout &l) {
  for (int i = 0; i < l.segmentNum; ++i) {
    const BBOX_VM_MAPS *seg = &l.segments[i];
    if (seg->iIsRemoveFlags || seg->uiWriteSize == 0) continue;
    if (write_memory(fds, seg->uiStartAddress, seg->uiWriteSize, l.page) != 0) return -1;
  }
  if (l.vdso.pVDSOEhdr != nullptr) {
    const auto *eh = static_cast<const Elf64_Ehdr *>(l.vdso.pVDSOEhdr);
    const auto *vph = reinterpret_cast<const Elf64_Phdr *>(static_cast<const char *>(l.vdso.pVDSOEhdr) + eh->e_phoff);
    for (int i = 0; i < eh->e_phnum; ++i) {
      if (vph[i].p_type == PT_LOAD) continue;
      if (write_memory(fds, vph[i].p_vaddr, vph[i].p_filesz, l.page) != 0) return -1;
    }
  }
  return 0;
}

// Writes the section bodies last. The closing messages are logged before the loop so that the log
// section contains them; the one after the loop comes too late for the file.
int BBOX_WriteElfSection(BBOX_WRITE_FDS *fds) {
  kernel_timeval now{};
  sys_gettimeofday(&now, nullptr);
  BBOX_PRINT_LOG("Coredump probably end at %ld\n", static_cast<long>(now.tv_sec));
  BBOX_PRINT_LOG("Coredump used time: %ld sec\n", static_cast<long>(now.tv_sec - g_iCoreDumpBeginTime));
  BBOX_PRINT_LOG("Get information success.\n");
  BBOX_PRINT_LOG("Create core file success.\n");
  for (uint32_t i = 0; i < g_stElfSection.uiSectionNum; ++i) {
    if (write_all(fds, g_astSections[i].pacSectionDesc, g_astSections[i].uiSectionDescSize) != 0) return -1;
  }
  BBOX_PRINT_LOG("Create core file success.\n");
  return 0;
}

// The calls follow the file layout and cannot be reordered, since the output is a pipe. The first
// failure ends the writing.
int BBOX_WriteCore(BBOX_WRITE_FDS *fds, CoreLayout &l, BBOX_ELF_NOTE_INFO *info) {
  if (BBOX_WriteElfEhdr(fds, l) != 0) {
    BBOX_PRINT_ERR("BBOX_WriteElfEhdr is failed, iResult = %d.\n", -1);
    return -1;
  }
  if (BBOX_WriteElfHdr(fds, l, info) != 0 || BBOX_WriteNoteInfo(fds, info) != 0) {
    BBOX_PRINT_ERR("BBOX_WriteElfPhdr is failed, iResult = %d.\n", -1);
    return -1;
  }
  if (BBOX_WriteElfVmToFile(fds, l) != 0) {
    BBOX_PRINT_ERR("BBOX_WriteElfSegment is failed, iResult = %d.\n", -1);
    return -1;
  }
  if (BBOX_WriteElfSection(fds) != 0) {
    BBOX_PRINT_ERR("BBOX_WriteElfSection is failed, iResult = %d.\n", -1);
    return -1;
  }
  return 0;
}

// The dump file is created here, mode 0600, and handed to gzip as its output: no shell ever parses the
// path, and the file is never readable by others, not even while it grows.
int BBOX_OpenCoreFile(BBOX_WRITE_FDS *fds, const char *tmpName, pid_t tid) {
  char name[64];
  if (tmpName == nullptr) {
    // Without a given name the dump goes to the current directory, named after the asking thread.
    bbox_snprintf(name, sizeof(name), "core.%d.gz", tid);
    tmpName = name;
  }
  int out;
  do {
    out = sys_open(tmpName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } while (out < 0 && errno == EINTR);
  if (out < 0) {
    BBOX_PRINT_ERR("open file %s failed, errno = %d\n", tmpName, errno);
    return -1;
  }
  char cmd[256];
  // With exec, gzip takes the place of the shell, so closing the pipe later waits for gzip itself
  // and yields its exit status.
  bbox_snprintf(cmd, sizeof(cmd), "exec gzip -%u", g_uiBBoxCompRatio);
  fds->iWriteFd = sys_popen_to(cmd, out);
  // Our copy of the output descriptor is no longer needed, whether or not the start succeeded.
  // From here on data goes only through the pipe.
  sys_close(out);
  if (fds->iWriteFd < 0) {
    BBOX_PRINT_ERR("sys_popen is failed, pstFileWriteFd->iWriteFd = %d.\n", fds->iWriteFd);
    return -1;
  }
  BBOX_PRINT_LOG("Open core file success.\n");
  return 0;
}

}  // namespace

// Writes the whole buffer, continuing after short writes and interruptions. The result is size on
// success, otherwise the failing call's own result of 0 or less, even if some bytes had already
// gone out.
ssize_t BBOX_DoWrite(BBOX_WRITE_FDS *fds, const void *data, size_t size) {
  const auto *p = static_cast<const char *>(data);
  size_t done = 0;
  while (done < size) {
    size_t chunk = size - done < kMaxWrite ? size - done : kMaxWrite;
    ssize_t n = sys_write(fds->iWriteFd, p + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      BBOX_PRINT_ERR("sys_write failed, iRet = %zd, uiSize = %zu, errno = %d.\n", n, size, errno);
      return n;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// A refused value leaves the previous level in place.
int32_t _BBOX_SetCompressRatio(uint32_t uiRatio) {
  if (uiRatio < 1 || uiRatio > 9) {
    BBOX_PRINT_ERR("_BBOX_SetCompressRatio parameter invaild, uiRatio = %u.\n", uiRatio);
    return -1;
  }
  g_uiBBoxCompRatio = uiRatio;
  return 0;
}

uint32_t _BBOX_GetCompressRatio() { return g_uiBBoxCompRatio; }

// The variable arguments are read in a fixed order: the saved frame of the asking thread, then the
// temporary file name, which may be null. Returns 0 only if the core was written completely and
// the compressor ended with status 0.
int32_t BBOX_DoDumpElfCore(BBOX_GetAllThreadDone pDone, void *pDoneHandle, int32_t iNumThreads, pid_t *ptPids,
                           va_list *ap) {
  // A count of 0 is accepted: with ptrace refused the core still carries the asking thread and memory.
  if (pDone == nullptr || pDoneHandle == nullptr || iNumThreads < 0 || (iNumThreads > 0 && ptPids == nullptr)) {
    BBOX_PRINT_ERR("BBOX_CloseCoreFile parameters is invalid: pDone = %p, ptPids = %p, pDoneHandle= %p,                     iNumThreads = %d.\n",
                   reinterpret_cast<void *>(pDone), static_cast<void *>(ptPids), pDoneHandle, iNumThreads);
    return -1;
  }
  // If the lock cannot be had within the wait, the dump goes on without it. The lambda below
  // releases it only when it was taken and clears the flag, so it is harmless to call again.
  int locked = BBOX_LockBlackListForDump(kBlackListWaitSeconds);
  auto unlock = [&] {
    if (locked) BBOX_UnlockBlackList();
    locked = 0;
  };
  const Frame *frame = va_arg(*ap, const Frame *);
  const char *tmpName = va_arg(*ap, const char *);
  if (frame == nullptr) {
    BBOX_PRINT_ERR("Get stack frame failed.\n");
    unlock();
    return -1;
  }
  bool mainAttached = false;
  // The asking thread may be missing from the list of attached threads, in which case it gets an
  // entry of its own. With ids 11 and 12 attached and 10 asking, there are three entries, in the
  // order 10, 11, 12.
  for (int i = 0; i < iNumThreads; ++i) mainAttached = mainAttached || ptPids[i] == frame->tid;
  int threads = iNumThreads + (mainAttached ? 0 : 1);

  _BBOX_ShowBlackList();
  int lines = BBOX_GetVmMapsNum();
  if (lines < 1) {
    BBOX_PRINT_ERR("BBOX_GetVmMapsNum is invald iSegmentNum = %d\n", lines);
    unlock();
    return -1;
  }
  BBOX_PRINT_LOG("Get Vm mapping number success, iSegmentNum = %d\n", lines);
  // Both arrays below are sized at run time on this task's stack, so the room is checked before
  // they exist. The extra 128 KiB is for the remaining locals and the calls further down.
  size_t need = static_cast<size_t>(threads) * sizeof(BBOX_THREAD_NOTE_INFO) +
                static_cast<size_t>(lines + BBOX_VM_SPARE) * sizeof(BBOX_VM_MAPS) + 128 * 1024;
  if (need > bbox_task_stack_room()) {
    BBOX_PRINT_ERR("dump task stack too small for %d threads and %d mappings.\n", threads, lines);
    unlock();
    return -1;
  }
  BBOX_THREAD_NOTE_INFO notes[threads];
  BBOX_VM_MAPS segments[lines + BBOX_VM_SPARE];
  bbox_memset(notes, 0, sizeof(notes));
  bbox_memset(segments, 0, sizeof(segments));

  BBOX_ELF_NOTE_INFO info;
  bbox_memset(&info, 0, sizeof(info));
  info.tMainPid = frame->tid;
  info.iThreadNoteInfoNum = threads;
  info.pstThreadNoteInfo = notes;
  // The asking thread's notes come first: that is the thread a debugger shows as the crashing one.
  int k = 0;
  notes[k++].tPid = frame->tid;
  for (int i = 0; i < iNumThreads; ++i) {
    if (ptPids[i] != frame->tid) notes[k++].tPid = ptPids[i];
  }

  CoreLayout l;
  bbox_memset(&l, 0, sizeof(l));
  l.segments = segments;
  l.segmentNum = lines;
  // Must be a power of two, because write_memory finds page boundaries by masking.
  l.page = static_cast<size_t>(sys_sysconf(30));
  int rc = BBOX_FillVmMappingInfo(segments, &l.segmentNum, &l.validNum);
  if (rc == 0) rc = BBOX_FillVDSOInfo(&info.iAuxvNoteInfoNum, &l.extraPhdrNum, l.segmentNum, &l.vdso, segments);
  if (rc == 0) rc = BBOX_FillNoteInfo(&info, frame, mainAttached);
  if (rc != 0) {
    BBOX_PRINT_ERR("BBOX_FillAllInfoOfCoreFile is failed, iResult = %d.\n", rc);
    unlock();
    return -1;
  }
  // Must match what BBOX_WriteNoteInfo emits, byte for byte. Each note has 20 bytes of header and
  // name: 1124 covers three of these plus the process and user-area descriptors, each auxv record
  // adds 16, and each thread's two notes add 888, of which 40 are headers.
  l.noteSize = 1124 + 16 * static_cast<size_t>(info.iAuxvNoteInfoNum) + 888 * static_cast<size_t>(threads);
  BBOX_FillSectionInfo();

  // All ptrace calls lie before this point, so anything new that must be read from a traced thread
  // belongs above it. A failure further up returns without running the callback.
  pDone(pDoneHandle);

  BBOX_WRITE_FDS fds{-1};
  if (BBOX_OpenCoreFile(&fds, tmpName, frame->tid) != 0) {
    BBOX_PRINT_ERR("BBOX_OpenCoreFile is failed, iResult = %d.\n", -1);
    unlock();
    return -1;
  }
  rc = BBOX_WriteCore(&fds, l, &info);
  // The black list stays locked from before the mappings are read until the last byte of memory
  // has been written.
  unlock();
  // Closing the pipe tells gzip that the input has ended, and its exit status shows whether the
  // compressed file was finished. A bad status fails the dump even when all writes into the pipe
  // succeeded.
  int status = sys_pclose(fds.iWriteFd);
  if (status != 0) {
    BBOX_PRINT_ERR("BBOX_CloseCoreFile is failed, iCloseFile = %d.\n", status);
    return -1;
  }
  return rc;
}
