// The library's debug commands over the process's segment table.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "rootpath/nrv_root.h"
#include "shm_debug_cmd.h"
#include "shm_segment.h"
#include "shm_sem.h"
#include "shm_stat.h"

namespace {

// Walks the table under its lock, so a segment leaving meanwhile is never read after its release.
class TableLock {
 public:
  // Held until the end of the enclosing scope, so early returns in the commands release it too.
  TableLock() { pthread_mutex_lock(&g_init_mutex); }
  ~TableLock() { pthread_mutex_unlock(&g_init_mutex); }
  // A copy would unlock the mutex a second time.
  TableLock(const TableLock &) = delete;
  TableLock &operator=(const TableLock &) = delete;
};

// A decimal number in int range, or false.
bool parse_int(const char *s, int *out) {
  // An empty string needs its own test: strtol would return 0 with end already at the terminator,
  // and the checks below would accept it.
  if (s == nullptr || *s == '\0') return false;
  // strtol reports overflow only through errno and leaves it alone on success, so it has to be
  // cleared first.
  errno = 0;
  char *end = nullptr;
  long v = strtol(s, &end, 10);
  // Rejects numbers too long for long, trailing characters as in "3x", and values beyond plus or
  // minus 2,147,483,647.
  if (errno != 0 || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  *out = static_cast<int>(v);
  return true;
}

mem_blk_hdr *blk_at(shm_area *a, uint32_t off) {
  return reinterpret_cast<mem_blk_hdr *>(reinterpret_cast<uint8_t *>(a) + off);
}
// Follows the allocator's layout, a 16-byte header before each block: for size 40, block 2 lies at
// start + 112. A change to the stride must be made in both places.
mem_blk_hdr *nth_blk(shm_area *a, const shm_mem_list &m, int k) {
  return blk_at(a, m.start + static_cast<uint32_t>(k) * (16u + static_cast<uint32_t>(m.size)));
}
// For example, word 0x40 and slot 2 give 0x40 >> 6 = 1. The slot must be in range, or the shift
// would pass the width of the word.
int slot_refs(uint64_t ref, int slot) { return static_cast<int>((ref >> (SHM_REF_BITS * slot)) & SHM_REF_MASK); }

// A log file of the views, truncated; NULL after the line saying it cannot be opened.
FILE *open_view_file(const char *abs) {
  std::string path = nrv_rooted(abs);
  // Creates the file but not its directory, so a missing directory ends in the message below.
  // O_NOFOLLOW refuses a symbolic link as the file itself.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
  FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (f == nullptr) {
    // When fdopen fails the descriptor still belongs to this function; when it succeeds, fclose
    // closes both.
    if (fd >= 0) close(fd);
    t_printf("the file %s is not exist!\n", abs);
  }
  return f;
}

void mm_help() {
  t_printf("you should do like this:\n");
  t_printf("sa    show what seg you can look\n");
  t_printf("mm -seg <seg_id> <cmd> <cmd_para>  a perfect cmd\n");
  t_printf("                   -a show all mem info\n");
  t_printf("                   -p show all proc mem info\n");
  t_printf("                   -pl <proc_num> show one proc mem info\n");
}

// Lists each class twice: the p- rows show all blocks by position, and the q- rows show the free
// ones. The data path takes no lock that would stop it here, so on a busy segment the two parts
// can differ.
void mm_all(shm_area *a) {
  for (int i = 0; i < a->head.nr_mem_class && i < SHM_MAX_MEM_CLASS; ++i) {
    const shm_mem_list &m = a->mem_list[i];
    if (m.total <= 0) continue;
    t_printf("index %d: total=%d, size=%d, fl_version=%d\n", i, m.total, m.size, static_cast<int>(m.free_list.fl_version));
    // With four blocks of which two were ever handed out, laid is 2: blocks 0 and 1 are read from
    // memory, while 2 and 3 are reported from the class record alone.
    const int laid = shm_class_laid(m);
    for (int k = 0; k < m.total; ++k) {
      mem_blk_hdr *h = nth_blk(a, m, k);
      // A block never handed out is free and unreferenced; its page is not touched to say so.
      unsigned ref = k < laid ? static_cast<unsigned>(h->ref_proc) : 0;
      unsigned list_id = k < laid ? h->list_id : m.list_id;
      t_printf("  p-%2d: ref_proc=0x%08x, list_id=%u, ptr=%p\n", k, ref, list_id, static_cast<void *>(h));
    }
    // A list torn by a concurrent change is walked no further than the class holds.
    uint32_t off = __atomic_load_n(&m.free_list.head, __ATOMIC_ACQUIRE);
    // The counter runs on into the next loop, so the q- rows are numbered without a gap and
    // together never exceed the class total.
    int k = 0;
    for (; off != 0 && k < m.total; ++k) {
      mem_blk_hdr *h = blk_at(a, off);
      t_printf("  q-%2d: ref_proc=0x%08x, list_id=%u, ptr=%p\n", k, static_cast<unsigned>(h->ref_proc), h->list_id,
               static_cast<void *>(h));
      off = h->next;
    }
    // Then the free blocks never handed out, which no list holds.
    for (int u = laid; u < m.total && k < m.total; ++u, ++k) {
      t_printf("  q-%2d: ref_proc=0x%08x, list_id=%u, ptr=%p\n", k, 0u, static_cast<unsigned>(m.list_id),
               static_cast<void *>(nth_blk(a, m, u)));
    }
  }
}

// Prints a table with one row for each slot and one column for each class, to the connection and
// to a file alike. If the file cannot be opened, the client gets only that message.
void mm_procs(shm_area *a) {
  FILE *f = open_view_file("/var/log/norvane/shm_mem_proc_info.txt");
  if (f == nullptr) return;
  char cell[64];
  // Formats once and writes the same text to both outputs, which keeps the file and the reply
  // equal.
  auto both = [&](const char *fmt, int v) {
    snprintf(cell, sizeof cell, fmt, v);
    t_printf("%s", cell);
    fputs(cell, f);
  };
  t_printf("\nproc_id\t\t");
  fputs("\nproc_id\t\t", f);
  // The class count comes from shared memory, so it is limited to the size of the array it
  // indexes.
  int n = a->head.nr_mem_class < SHM_MAX_MEM_CLASS ? a->head.nr_mem_class : SHM_MAX_MEM_CLASS;
  for (int i = 0; i < n; ++i) {
    // Skips empty classes by the same test as the rows below, so that headings and counts stay in
    // line.
    if (a->mem_list[i].total > 0) both("(bytes):%-8d", a->mem_list[i].size);
  }
  t_printf("\n");
  fputs("\n", f);
  for (int slot = 0; slot < SHM_MAX_PROC; ++slot) {
    bool first = true;
    for (int i = 0; i < n; ++i) {
      const shm_mem_list &m = a->mem_list[i];
      if (m.total <= 0) continue;
      int count = 0;
      // Counts blocks, not references: a block that the slot holds three times adds 1. Blocks
      // never handed out are not read.
      for (int k = 0, laid = shm_class_laid(m); k < laid; ++k) count += slot_refs(nth_blk(a, m, k)->ref_proc, slot) > 0 ? 1 : 0;
      // The slot number is printed together with the first non-empty class, which need not be
      // class 0.
      if (first) {
        snprintf(cell, sizeof cell, "%-7d\t\t%-16d", slot, count);
        t_printf("%s", cell);
        fputs(cell, f);
        first = false;
      } else {
        both("%-16d", count);
      }
    }
    t_printf("\n");
    fputs("\n", f);
  }
  fclose(f);
}

// Lists the blocks on which one slot holds a reference, grouped by class. The caller must have
// checked the slot number, since it goes straight into the shift in slot_refs.
void mm_one_proc(shm_area *a, int slot) {
  FILE *f = open_view_file("/var/log/norvane/shm_mem_proc_blk.txt");
  if (f == nullptr) return;
  char text[160];
  int n = a->head.nr_mem_class < SHM_MAX_MEM_CLASS ? a->head.nr_mem_class : SHM_MAX_MEM_CLASS;
  for (int i = 0; i < n; ++i) {
    const shm_mem_list &m = a->mem_list[i];
    if (m.total <= 0) continue;
    snprintf(text, sizeof text, "=========the size = %d bytes ==========\n", m.size);
    t_printf("%s", text);
    fputs(text, f);
    for (int k = 0, laid = shm_class_laid(m); k < laid; ++k) {
      mem_blk_hdr *h = nth_blk(a, m, k);
      // Blocks held only by other slots, or kept only by the queue bit, are left out.
      if (slot_refs(h->ref_proc, slot) == 0) continue;
      snprintf(text, sizeof text, "ref_proc=0x%08lx, list_id=%u, blk_addr=%p\n", static_cast<unsigned long>(h->ref_proc),
               h->list_id, static_cast<void *>(h));
      t_printf("%s", text);
      fputs(text, f);
    }
  }
  fclose(f);
}

}  // namespace

int shm_cmd_help(int, char **) {
  t_printf("the following list is help infomation\n");
  t_printf("step 1: use cmd>sa check all seg info and the info's number\n");
  t_printf("step 2: use following cmd to get detail\n");
  t_printf("       -->mm   <seg_id> :  show memory info of shm(detial pls read mm -help)\n");
  t_printf("       -->rq   <seg_id> :  show recv queue info of shm\n");
  t_printf("       -->sp   <cmd>    :  show current poll number of proc\n");
  t_printf("       -->delay  <cmd>  :  shm delay perf count tool(detial pls read delay -help)\n");
  return 0;
}

int shm_cmd_sa(int, char **) {
  TableLock lock;
  if (g_current_seg_num == 0) {
    t_printf("the proc have no seg!\n");
    return 0;
  }
  // The position in the table is the seg_id that mm and rq expect.
  for (int i = 0; i < g_current_seg_num; ++i) {
    shm_seg_sysv_s *s = g_seg_array[i];
    char key[300];
    if (s->shm_key.type == SHM_KEY_SYSV) {
      snprintf(key, sizeof key, "0x%5x", static_cast<unsigned>(s->shm_key.sysv_key));
    } else if (s->shm_key.type == SHM_KEY_MMAP) {
      // The precision limits the read to the name field, so a name that fills it needs no
      // terminator.
      snprintf(key, sizeof key, "%.*s", SHM_KEY_NAME_LEN, s->shm_key.mmap_name);
    } else {
      snprintf(key, sizeof key, "unknow-%d", s->shm_key.type);
    }
    t_printf("[seg_id : %d] shm_key = %s,     shm_id = %5d,     proc_id = %5d,     recv_t_nr = %5d\n", i, key, s->shm_id,
             s->seg_proc, s->recv_t_nr);
  }
  return 0;
}

// Options may come in any order, and the last of -a, -p and -pl decides the view. Mistakes are
// answered with text and a result of 0, because the handler would replace that text with an error
// line on a negative result.
int shm_cmd_mm(int argc, char **argv) {
  int seg_id = -1, slot = -1;
  enum { none, all, procs, one } what = none;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-seg") == 0 || strcmp(argv[i], "-pl") == 0) {
      int v = 0;
      if (i + 1 >= argc || !parse_int(argv[i + 1], &v)) {
        t_printf("parament error!\n");
        return 0;
      }
      // The second character is enough to tell "-seg" from "-pl", the only two options that get
      // here.
      if (argv[i][1] == 's') {
        seg_id = v;
      } else {
        slot = v;
        what = one;
      }
      // Steps over the number, which would otherwise be read as an unknown option.
      ++i;
    } else if (strcmp(argv[i], "-a") == 0) {
      what = all;
    } else if (strcmp(argv[i], "-p") == 0) {
      what = procs;
    } else {
      // Any other word, "-help" included, prints the manual and ends the command.
      mm_help();
      return 0;
    }
  }
  // Taken before the id is checked and held to the end, so the segment cannot leave the table
  // between the check and its use.
  TableLock lock;
  if (seg_id < 0 || seg_id >= g_current_seg_num) {
    t_printf("the seg = %d is not exist, please input a right num\n", seg_id);
    return 0;
  }
  shm_area *a = g_seg_array[seg_id]->all_seg_shm;
  switch (what) {
    case all:
      mm_all(a);
      break;
    case procs:
      mm_procs(a);
      break;
    case one:
      // Checked before any block is read: slot 19 shifts by 57 bits, whereas 22 would shift by 66,
      // past the 64-bit word.
      if (slot < 0 || slot >= SHM_MAX_PROC) {
        t_printf("the proc_id = %d is not a right proc_id, please input a right [0, 19]\n", slot);
      } else {
        mm_one_proc(a, slot);
      }
      break;
    case none:
      t_printf("the cmd code is error!nothing to do\n");
      mm_help();
      break;
  }
  return 0;
}

int shm_cmd_rq(int argc, char **argv) {
  if (argc != 2) {
    t_printf("please input shm_id to check the recv_queue message!\n");
    return 0;
  }
  int seg_id = -1;
  TableLock lock;
  if (!parse_int(argv[1], &seg_id) || seg_id < 0 || seg_id >= g_current_seg_num) {
    t_printf("please input a right cmd\n");
    return 0;
  }
  shm_area *a = g_seg_array[seg_id]->all_seg_shm;
  for (int i = 0; i < SHM_MAX_PROC; ++i) {
    shm_proc &p = a->procs[i];
    int sem = 0;
    shm_sem_getvalue(&p.sem, &sem);
    // One is added to both totals, so a slot with no traffic shows 1.00 and the division never
    // meets zero. Totals of 7 and 3 give 8 / 4 = 2.00.
    t_printf("index %d: sem=%d, tick=%lu, msg_total=%lu, total_qlen=%lu, avg_qlen=%5.2f, q_head=0x%04x\n", i, sem,
             static_cast<unsigned long>(p.last_ticks), static_cast<unsigned long>(p.nr_total_msg),
             static_cast<unsigned long>(p.nr_total_qlen),
             static_cast<double>(p.nr_total_qlen + 1) / static_cast<double>(p.nr_total_msg + 1),
             static_cast<unsigned>(p.rcvq_normal.q_head));
  }
  return 0;
}

int shm_cmd_sp(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "start") == 0) {
    __atomic_store_n(&g_shm_stat_flag, 1, __ATOMIC_RELEASE);
    t_printf("please input :<< sp stop <seg_id> >>to show the result....\n");
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "stop") == 0) {
    // Switched off before the counters are read, so that new polls stop being added to them.
    __atomic_store_n(&g_shm_stat_flag, 0, __ATOMIC_RELEASE);
    TableLock lock;
    for (int i = 0; i < g_current_seg_num; ++i) {
      shm_seg_sysv_s *s = g_seg_array[i];
      int64_t polls = 0, times = 0;
      // The statistics array has room for SHM_STAT_THREADS threads in each segment, so a larger
      // thread count is cut to that.
      int threads = s->recv_t_nr < SHM_STAT_THREADS ? s->recv_t_nr : SHM_STAT_THREADS;
      for (int t = 0; t < threads; ++t) {
        polls += shm_stat_array[i][t].poll_nr;
        times += shm_stat_array[i][t].poll_times;
      }
      // Clears the segment's whole row, including threads not summed, so the next start begins at
      // zero.
      for (auto &e : shm_stat_array[i]) e = {};
      t_printf("the shm_key = 0x%x, the shm_id = %d, the proc_id = %d, during this time avg poll number = %ld\n",
               static_cast<unsigned>(s->shm_key.sysv_key), s->shm_id, s->seg_proc,
               static_cast<long>(times != 0 ? polls / times : 0));
    }
    return 0;
  }
  t_printf("please input the true cmd\n");
  return 0;
}

int shm_cmd_delay(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "start") == 0) {
    __atomic_store_n(&g_delay_proc_switch, 1, __ATOMIC_RELEASE);
    TableLock lock;
    for (int i = 0; i < g_current_seg_num; ++i) {
      // The flag is in the shared header, so other processes that map the segment can see it too,
      // while g_delay_proc_switch belongs to this process.
      __atomic_store_n(&g_seg_array[i]->all_seg_shm->head.delay_stat_switch, 1u, __ATOMIC_RELEASE);
    }
    t_printf("please input :<< delay stop >> to show the result....\n");
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "stop") == 0) {
    // Lives outside the segment loop because the delay array is kept for the process, not for each
    // segment. The first pass takes the averages and clears the array, and later segments print
    // the same figures from here.
    unsigned long long totals[shm_stat_max] = {};
    TableLock lock;
    for (int i = 0; i < g_current_seg_num; ++i) {
      __atomic_store_n(&g_seg_array[i]->all_seg_shm->head.delay_stat_switch, 0u, __ATOMIC_RELEASE);
      __atomic_store_n(&g_delay_proc_switch, 0, __ATOMIC_RELEASE);
      t_printf("\n=========seg_id = %d==========\n", i);
      for (int k = 0; k < shm_stat_max; ++k) {
        shm_delay_stat_s &d = shm_delay_array[k];
        // The average is a whole number: 700 over 3 samples adds 233. An entry without samples
        // adds 0, which also avoids dividing by zero.
        totals[k] += d.time_nr > 0 ? d.all_time / static_cast<uint64_t>(d.time_nr) : 0;
        d = {};
        t_printf(" delay stat %-25s delay : %-25llu\n", shm_delay_name(k), totals[k]);
      }
    }
    return 0;
  }
  t_printf("please input the true cmd\n");
  t_printf("delay stat tool manual:\n");
  t_printf("delay start: start to count the delay value \n");
  t_printf("delay stop: stop the count, and list the result\n");
  return 0;
}
