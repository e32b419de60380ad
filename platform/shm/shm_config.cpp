// The segment configuration table: "/var/run/shm/nrv_shm_config_{0,1}.txt", both locked by the master
// while it looks up or adds a key, so the two never differ when unlocked.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

#include "rootpath/nrv_root.h"
#include "shm_config.h"
#include "shm_ivshm.h"
#include "shm_log.h"

namespace {

// Gives each segment key an address and keeps the pairs in a memory table backed by two text
// copies. A master looks a key up in the table loaded from the first copy that parses, puts a new
// key in the lowest free slot, then rewrites both copies it could open. A client leaves the table
// alone and reads address and size from the header of the existing segment. This mutex orders
// threads during lookup, listing and reload, and is taken before the file locks that order
// processes. Once the table is cached, lookups and listings no longer read the files.
pthread_mutex_t g_ctrl_lock = PTHREAD_MUTEX_INITIALIZER;
// The cached table: valid while g_key_cached.
key_map_s g_key_map[SHM_CONFIG_MAX_KEYS];
// Entries 0 to g_key_num - 1 are in use without gaps; deletion keeps it so by moving the last
// entry into the hole.
int g_key_num = 0;
bool g_key_cached = false;

// Bounds one line including its terminator, so read_line hands over at most 255 characters.
constexpr int kLineMax = 256;
constexpr int kWordMax = 127;

std::string config_path(int i) {
  char name[64];
  snprintf(name, sizeof(name), "/var/run/shm/nrv_shm_config_%d.txt", i);
  return nrv_rooted(name);
}

// Opens and locks file i. The name is opened without following a link: the folder is shared, and a
// link planted at the name must not turn the master's writes onto another file.
int shm_get_config_file(int *ret_fd, int i) {
  // O_CREAT makes a missing copy appear as an empty file, which the parser reports apart from a
  // damaged one. That is how a first start is recognised.
  int fd = open(config_path(i).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    SHM_LOG_E("open, errno = %d", errno);
    return -1;
  }
  while (flock(fd, LOCK_EX) != 0) {
    // A signal can interrupt the wait for the lock; that is no failure, so the wait starts again.
    if (errno == EINTR) continue;
    SHM_LOG_E("flock, errno = %d", errno);
    close(fd);
    return -1;
  }
  *ret_fd = fd;
  return 0;
}

void shm_put_config_file(int fd) {
  if (flock(fd, LOCK_UN) != 0) {
    SHM_LOG_E("flock, errno = %d, fd = %d", errno, fd);
    return;
  }
  close(fd);
}

bool segment_exists(const key_map_s &e) {
  // Size 0 without IPC_CREAT makes this a pure lookup, so testing a key does not create its
  // segment. A negative result for whatever reason counts as absent.
  if (e.key.type == SHM_KEY_SYSV) return shmget(e.key.sysv_key, 0, 0) >= 0;
  struct stat st{};
  return stat(e.key.mmap_name, &st) == 0;
}

// Reads the next line (at most 255 characters; a longer physical line goes on as the next line).
// false at the end of the file with nothing read.
bool read_line(int fd, std::string &line, bool &at_end) {
  line.clear();
  if (at_end) return false;
  for (;;) {
    char c = 0;
    ssize_t r = read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) {
        SHM_LOG_I("read config file end.");
      } else {
        SHM_LOG_E("read config file error, errno = %d", errno);
      }
      // A read error ends the input just as the end of the file does; the count check in
      // shm_parse_config then catches the entries lost. A last line without a newline is still
      // returned once: "a\nb" gives "a", then "b", then false.
      at_end = true;
      return !line.empty();
    }
    if (c == '\n') return true;
    line.push_back(c);
    if (line.size() >= kLineMax - 1) {
      SHM_LOG_E("config file line size greater than %d", kLineMax);
      return true;
    }
  }
}

std::vector<std::string> split_words(const std::string &line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size() && static_cast<int>(words.size()) < kWordMax) {
    while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t b = i;
    while (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) ++i;
    // Leading and trailing blanks leave an empty range here, so no empty word is stored and
    // callers may read the first character of each word.
    if (i > b) words.emplace_back(line.substr(b, i - b));
  }
  return words;
}

// Parses file fd into key_map: the number of live entries, or -1. A file without its count line fails
// too (a copy cut short by a crash), except one that holds nothing at all, which *empty reports.
int shm_parse_config(int fd, key_map_s *key_map, bool *empty) {
  *empty = false;
  // Entry lines are counted twice: parsed counts those read and must match the count line, while
  // kept counts those whose segment still exists and is returned. With a count of 3, three entries
  // and one segment gone, parsed is 3, the check passes and the result is 2.
  lseek(fd, 0, SEEK_SET);
  std::string line;
  bool at_end = false;
  int line_no = 0, parsed = 0, kept = 0;
  long pre_count = -1;
  bool has_count = false;
  while (read_line(fd, line, at_end)) {
    ++line_no;
    auto words = split_words(line);
    if (words.empty()) continue;
    if (words[0][0] == '#') continue;
    if (words.size() < 3) {
      SHM_LOG_E("shm_parse_and_update_config, parameter too few at line %d, r = %d", line_no,
                static_cast<int>(words.size()));
      return -1;
    }
    if (words[0] == "key") {
      const std::string &w = words[2];
      int v = 0;
      auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
      // A count that is negative, too large or followed by other characters becomes -1. No number
      // of parsed entries equals that, so the file is rejected at the end instead of being half
      // believed.
      pre_count = ec == std::errc() && end == w.data() + w.size() && v >= 0 ? v : -1;
      has_count = true;
      continue;
    }
    if (parsed >= SHM_CONFIG_MAX_KEYS) {
      SHM_LOG_E("shm_get_addr, address is too many");
      return -1;
    }
    // The slot is reused until an entry is kept, so the next line overwrites an entry whose
    // segment is gone and the table stays dense. Clearing it first removes what that entry left
    // behind.
    key_map_s &e = key_map[kept];
    memset(&e, 0, sizeof(e));
    if (words[0] == "sysv") {
      uint64_t k = 0;
      // System V keys are 32 bits wide, so a larger value is refused rather than cut down to some
      // other key.
      if (hex2n(words[1].c_str(), &k) != 0 || k > 0xFFFFFFFFull) {
        SHM_LOG_E("shm_parse_and_update_config, first parameter error at line %d", line_no);
        SHM_LOG_E("shm_parse_and_update_config: shm_get_shm_type_and_addr error.");
        return -1;
      }
      e.key.type = SHM_KEY_SYSV;
      // The bits are kept through the unsigned type: 0xffffffff becomes -1 here, and
      // shm_update_config prints it as 0xffffffff again.
      e.key.sysv_key = static_cast<int32_t>(static_cast<uint32_t>(k));
    } else if (words[0] == "mmap") {
      e.key.type = SHM_KEY_MMAP;
      snprintf(e.key.mmap_name, sizeof(e.key.mmap_name), "%s", words[1].c_str());
    } else {
      SHM_LOG_E("unknow type '%s'\n at line %d", words[0].c_str(), line_no);
      SHM_LOG_E("shm_parse_and_update_config: shm_get_shm_type_and_addr error.");
      return -1;
    }
    if (hex2n(words[2].c_str(), &e.addr) != 0) {
      SHM_LOG_E("shm_parse_and_update_config, second parameter error at line %d", line_no);
      SHM_LOG_E("shm_parse_and_update_config: shm_get_shm_type_and_addr error.");
      return -1;
    }
    // Segment addresses start on 4 GiB boundaries, so the low 32 bits must be zero: 0x100000000
    // passes, 0x100001000 does not.
    if ((e.addr & 0xFFFFFFFFull) != 0) {
      SHM_LOG_E("shm_parse_and_update_config, address is not aligned to 4GB boundary at line %d, addr=%lx", line_no,
                static_cast<unsigned long>(e.addr));
      SHM_LOG_E("shm_parse_and_update_config: shm_get_shm_type_and_addr error.");
      return -1;
    }
    ++parsed;
    if (segment_exists(e)) ++kept;
  }
  if (!has_count) {
    // No entry and no count: a new file, or one cut short before its count line.
    *empty = parsed == 0;
    if (!*empty) SHM_LOG_E("pre_count = %d, n = %d the count is not equal.", -1, parsed);
    return -1;
  }
  // Also catches a rewrite that stopped partway, because the count is written ahead of the
  // entries: a count of 3 followed by two lines fails here.
  if (pre_count != parsed) {
    SHM_LOG_E("pre_count = %d, n = %d the count is not equal.", static_cast<int>(pre_count), parsed);
    return -1;
  }
  SHM_LOG_I("pre_count = %d, n = %d", static_cast<int>(pre_count), parsed);
  return kept;
}

// Fills the cache from fd once. 0, or -1 (nothing cached). *empty: the file holds nothing at all.
int shm_load_config(int fd, bool *empty) {
  *empty = false;
  // With the table already cached, the second copy is not read at all; the master later overwrites
  // it from memory, which also repairs a damaged copy.
  if (g_key_cached) return 0;
  // A failed parse of the other copy may have left entries here, so the table is cleared before
  // each attempt.
  memset(g_key_map, 0, sizeof(g_key_map));
  int n = shm_parse_config(fd, g_key_map, empty);
  if (n < 0) {
    if (!*empty) SHM_LOG_E("shm_parse_config failed");
    return -1;
  }
  g_key_num = n;
  g_key_cached = true;
  return 0;
}

bool full_write(int fd, const std::string &s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = write(fd, s.data() + off, s.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    // write may accept only part of the buffer; the loop goes on from the first byte not yet
    // taken.
    off += static_cast<size_t>(w);
  }
  return true;
}

// Rewrites fd from key_map. The count line counts the entry lines written, so the file reads back.
int shm_update_config(int fd, const key_map_s *key_map, int n) {
  if (ftruncate(fd, 0) != 0) {
    SHM_LOG_E("truncate file size to zero error, errno = %d", errno);
    return -1;
  }
  // ftruncate does not move the file position. After a parse it stands at the old end, and writing
  // from there would leave a run of zero bytes before the header.
  lseek(fd, 0, SEEK_SET);
  std::string entries;
  int written = 0;
  char line[kLineMax + 64];
  for (int i = 0; i < n; ++i) {
    const key_map_s &e = key_map[i];
    if (e.key.type == SHM_KEY_SYSV) {
      // Two digits at least: hex2n wants "0x" and two more characters.
      snprintf(line, sizeof(line), "sysv 0x%02x 0x%lx\n", static_cast<unsigned>(e.key.sysv_key),
               static_cast<unsigned long>(e.addr));
      ++written;
    } else if (e.key.type == SHM_KEY_MMAP) {
      snprintf(line, sizeof(line), "mmap %s 0x%lx\n", e.key.mmap_name, static_cast<unsigned long>(e.addr));
      ++written;
    } else {
      snprintf(line, sizeof(line), "#error, unknow type %d\n", e.key.type);
    }
    entries += line;
  }
  std::string head = "# this file is generated by program automatically, don't modify it.\n"
                     "# format is: type key addr.\n"
                     "key count " + std::to_string(written) + "\n";
  if (!full_write(fd, head)) {
    SHM_LOG_E("write info to file error, errno = %d", errno);
    return -1;
  }
  if (!full_write(fd, entries)) {
    SHM_LOG_E("write key info to file error, errno = %d", errno);
    return -1;
  }
  // Flushes this copy before the caller goes on to the next one.
  fsync(fd);
  return 0;
}

// Looks the key up in the cache, adding it at the lowest free slot when new. 0 or -1.
int shm_get_addr(const shm_key_t *key, uint64_t *addr) {
  // Key 0 is IPC_PRIVATE, which names no segment that another process could look up.
  if (key->type == SHM_KEY_SYSV && key->sysv_key == 0) {
    SHM_LOG_E("the shm_key == 0, error!");
    return -1;
  }
  bool used[SHM_SLOT_NUM] = {};
  for (int i = 0; i < g_key_num; ++i) {
    if (cmp_key(&g_key_map[i].key, key) == 0) {
      *addr = g_key_map[i].addr;
      return 0;
    }
    // An entry ahead of the match whose address lies in no slot fails the whole lookup, because
    // handing out slots from such a table could give one address to two segments.
    int slot = shm_addr_slot(g_key_map[i].addr);
    if (slot < 0) {
      SHM_LOG_E("shm_get_addr, slot error, shm_type=%d, addr=%lx, slot=%d", g_key_map[i].key.type,
                static_cast<unsigned long>(g_key_map[i].addr),
                static_cast<int>(static_cast<int64_t>(g_key_map[i].addr - SHM_ADDR_START) >> 32));
      return -1;
    }
    used[slot] = true;
  }
  if (g_key_num >= SHM_CONFIG_MAX_KEYS) {
    SHM_LOG_E("shm_get_addr, address is too many");
    return -1;
  }
  // Finds the first gap: with slots 0 and 2 taken, k stops at 1. A slot freed by a deletion is
  // therefore used again before higher ones.
  int k = 0;
  while (k < SHM_SLOT_NUM && used[k]) ++k;
  if (k == SHM_SLOT_NUM) {
    SHM_LOG_E("shm_get_addr, all of slots are used");
    return -1;
  }
  key_map_s &e = g_key_map[g_key_num++];
  memset(&e, 0, sizeof(e));
  e.key = *key;
  e.addr = shm_slot_addr(k);
  *addr = e.addr;
  return 0;
}

int shm_get_seg_config_master(shm_key_t *key, void **addr) {
  int fds[2] = {-1, -1};
  bool found = false, all_empty = true;
  uint64_t a = 0;
  for (int i = 0; i < 2; ++i) {
    // Both locks are kept until the end of the function, always taken in the order 0 then 1, so
    // two masters cannot block each other. A copy that cannot be opened is passed over, and the
    // other one alone is enough.
    if (shm_get_config_file(&fds[i], i) != 0) {
      SHM_LOG_E("shm_get_config_file, errno = %d", errno);
      continue;
    }
    bool empty = false;
    if (shm_load_config(fds[i], &empty) != 0) {
      // One copy that has content but does not parse clears this flag. A fresh table would then
      // hand out slots that its entries may still hold, so the lookup fails instead.
      all_empty = all_empty && empty;
      if (!empty) {
        SHM_LOG_E("shm_load_config return error");
        SHM_LOG_E("shm_parse_and_update_config, errno = %d", errno);
      }
      continue;
    }
    if (!found && shm_get_addr(key, &a) == 0) {
      found = true;
    } else if (!found) {
      SHM_LOG_E("shm_parse_and_update_config, shm_get_addr return error");
      SHM_LOG_E("shm_parse_and_update_config, errno = %d", errno);
    }
  }
  // A node's first segment: every copy that opens holds nothing yet, so the table starts empty.
  if (!found && !g_key_cached && all_empty && (fds[0] >= 0 || fds[1] >= 0)) {
    memset(g_key_map, 0, sizeof(g_key_map));
    g_key_num = 0;
    g_key_cached = true;
    found = shm_get_addr(key, &a) == 0;
  }
  if (!found) {
    SHM_LOG_E("shm_parse_and_update_config,have no config can use!");
    // Neither copy has been written at this point; they are unlocked with their content unchanged.
    for (int fd : fds) {
      if (fd >= 0) shm_put_config_file(fd);
    }
    return -1;
  }
  // The copies are rewritten one after the other, so a crash in the middle of one leaves the other
  // complete for the next load to fall back on.
  for (int fd : fds) {
    if (fd < 0) continue;
    shm_update_config(fd, g_key_map, g_key_num);
    shm_put_config_file(fd);
  }
  *addr = reinterpret_cast<void *>(a);
  return 0;
}

// Reads addr and total_size from the header of an existing segment.
int shm_get_seg_config_client(shm_key_t *key, int is_server, void **addr, uint64_t *total_size) {
  int rc = -1;
  if (key->type == SHM_KEY_SYSV) {
    if (key->sysv_key == 0) {
      SHM_LOG_E("the shm_sysv_key ==  0, error!");
    } else if (int id = shmget(key->sysv_key, 0, 0); id < 0) {
      SHM_LOG_E("shmget return error, errno = %d", errno);
    } else if (void *p = shmat(id, nullptr, SHM_RDONLY); p == reinterpret_cast<void *>(-1)) {
      SHM_LOG_E("shmat return error, errno = %d", errno);
    } else {
      const auto *h = static_cast<const shm_head *>(p);
      *addr = reinterpret_cast<void *>(h->addr);
      *total_size = h->total_size;
      // Address and size are copied out first, since h points into the mapping that ends here. A
      // failed detach is logged but does not undo the result.
      if (shmdt(p) != 0) SHM_LOG_E("shmdt return error, errno = %d", errno);
      rc = 0;
    }
  } else if (key->type == SHM_KEY_MMAP) {
    int fd = open(key->mmap_name, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      SHM_LOG_E("shm_mmap_attach open mmap file failed! file=%s, line=%d, errno = %d", key->mmap_name, __LINE__, errno);
    } else {
      struct stat st{};
      void *p = MAP_FAILED;
      // A file shorter than the header would fault on reading it.
      if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(shm_area))) {
        p = mmap(nullptr, sizeof(shm_area), PROT_READ, MAP_SHARED, fd, 0);
      } else {
        // mmap was not called, so errno is set by hand to give the message below a meaningful
        // value.
        errno = EINVAL;
      }
      close(fd);
      if (p == MAP_FAILED) {
        SHM_LOG_E("shm_mmap_attach mmap return error, errno = %d", errno);
      } else {
        const auto *h = static_cast<const shm_head *>(p);
        *addr = reinterpret_cast<void *>(h->addr);
        *total_size = h->total_size;
        if (munmap(p, sizeof(shm_area)) != 0) SHM_LOG_E("shm_mmap_detach  munmap return error, errno = %d", errno);
        rc = 0;
      }
    }
  } else if (key->type == SHM_KEY_IVSHM) {
    SHM_LOG_I("shm_iv_attach start, devname=%s is_server=%d.", key->dev_name, is_server);
    int fd = is_server ? shm_open(key->dev_name, O_RDWR | O_CLOEXEC, 0700) : open(key->dev_name, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      SHM_LOG_E("shm_iv_attach open failed, devname=%s is_server=%d err=%d:%s.", key->dev_name, is_server, errno,
                strerror(errno));
    } else {
      // The header sits at the start of the server's shared memory object but one IVADP_DEV_PAGE
      // into the client's device, so the size check below includes that offset.
      const off_t offset = is_server ? 0 : IVADP_DEV_PAGE;
      struct stat st{};
      void *p = MAP_FAILED;
      if (fstat(fd, &st) == 0 && st.st_size >= offset + static_cast<off_t>(sizeof(shm_area))) {
        p = mmap(nullptr, sizeof(shm_area), PROT_READ, MAP_SHARED, fd, offset);
      } else {
        errno = EINVAL;
      }
      // close may change errno, so the value that explains the failure is saved for the log.
      int err = errno;
      close(fd);
      if (p == MAP_FAILED) {
        SHM_LOG_E("shm_mmap_attach mmap failed, devname=%s is_server=%d err=%d:%s.", key->dev_name, is_server, err,
                  strerror(err));
      } else {
        const auto *h = static_cast<const shm_head *>(p);
        *addr = reinterpret_cast<void *>(h->addr);
        *total_size = h->total_size;
        munmap(p, sizeof(shm_area));
        rc = 0;
      }
    }
  } else {
    SHM_LOG_E("type=%d invalid.", key->type);
  }
  if (rc != 0) SHM_LOG_E("shm attach failed, type=%d is_server=%d.", key->type, is_server);
  return rc;
}

}  // namespace

int hex2n(const char *s, uint64_t *n) {
  // At least two digits are required after the prefix: "0x05" is accepted, "0x5" is not. *n is
  // written only on success.
  if (s == nullptr || strlen(s) < 4 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return -1;
  const char *digits = s + 2;
  if (strlen(digits) > 16) return -1;  // past 64 bits
  uint64_t v = 0;
  for (const char *p = digits; *p != '\0'; ++p) {
    if (!isxdigit(static_cast<unsigned char>(*p))) return -1;
    int d = isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (tolower(static_cast<unsigned char>(*p)) - 'a' + 10);
    // Each digit shifts the value by four bits: "0x1f" gives 1, then 1 * 16 + 15 = 31. The limit
    // of 16 digits keeps this from losing high bits.
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *n = v;
  return 0;
}

int cmp_key(const shm_key_t *k1, const shm_key_t *k2) {
  if (k1->type != k2->type) return 1;
  if (k1->type == SHM_KEY_SYSV) return k1->sysv_key == k2->sysv_key ? 0 : 1;
  // Types other than SHM_KEY_SYSV are compared through mmap_name, up to the size of that field.
  // The result is only 0 or 1 and gives no order.
  return strncmp(k1->mmap_name, k2->mmap_name, sizeof(k1->mmap_name)) == 0 ? 0 : 1;
}

int shm_get_seg_config(shm_key_t *key, int is_master, int is_server, void **addr, uint64_t *total_size) {
  if (key == nullptr || addr == nullptr) return -1;
  if (!is_master) {
    // The client path stores the size without testing the pointer, so a caller that passes NULL
    // gets this local in its place. On the master path *total_size is not written.
    uint64_t ignored = 0;
    return shm_get_seg_config_client(key, is_server, addr, total_size != nullptr ? total_size : &ignored);
  }
  pthread_mutex_lock(&g_ctrl_lock);
  int rc = shm_get_seg_config_master(key, addr);
  pthread_mutex_unlock(&g_ctrl_lock);
  return rc;
}

int shm_get_all_keys(int *pos, shm_key_s *key_list, int nr_key_list) {
  if (pos == nullptr || *pos < 0) {
    SHM_LOG_E("*pos = %d is error", pos != nullptr ? *pos : -1);
    return -1;
  }
  pthread_mutex_lock(&g_ctrl_lock);
  bool all_empty = true, any_open = false;
  // Stops at the first copy that loads and unlocks each one before trying the next, since nothing
  // is written here.
  for (int i = 0; i < 2 && !g_key_cached; ++i) {
    int fd = -1;
    if (shm_get_config_file(&fd, i) != 0) {
      SHM_LOG_E("shm_get_config_file, errno = %d", errno);
      continue;
    }
    any_open = true;
    bool empty = false;
    if (shm_load_config(fd, &empty) != 0) all_empty = all_empty && empty;
    shm_put_config_file(fd);
  }
  // Copies that hold nothing yet list no segment rather than fail.
  if (!g_key_cached && any_open && all_empty) {
    g_key_num = 0;
    g_key_cached = true;
  }
  if (!g_key_cached) {
    pthread_mutex_unlock(&g_ctrl_lock);
    SHM_LOG_E("the shm config file not exist or destoryed!");
    return -1;
  }
  // *pos is a cursor that moves on with each key copied. With five keys and room for two,
  // successive calls return 2, 2, 1 and 0, and *pos goes 2, 4, 5, 5.
  int n = 0;
  while (*pos < g_key_num && n < nr_key_list) key_list[n++] = g_key_map[(*pos)++].key;
  pthread_mutex_unlock(&g_ctrl_lock);
  return n;
}

// Ignores its arguments and rereads copy 0 even when a table is cached, returning the number of
// live entries. Without O_CREAT a missing file is an error, and so is an empty one, unlike in
// shm_get_all_keys.
int shm_get_all_keys_reload_config(int *, shm_key_s *, int) {
  pthread_mutex_lock(&g_ctrl_lock);
  int fd = open(config_path(0).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    pthread_mutex_unlock(&g_ctrl_lock);
    SHM_LOG_E("open shm_config fail, errno = %d", errno);
    return -1;
  }
  if (flock(fd, LOCK_EX) != 0) {
    SHM_LOG_E("flock, errno = %d", errno);
    close(fd);
    pthread_mutex_unlock(&g_ctrl_lock);
    return -1;
  }
  bool empty = false;
  int n = shm_parse_config(fd, g_key_map, &empty);
  if (n < 0) {
    SHM_LOG_E("shm_parse_config failed");
    // The parse writes straight into the live table, so after a failure its content is a mixture.
    // Dropping the cache makes the next lookup load from the files again.
    g_key_cached = false;
    g_key_num = 0;
  } else {
    g_key_num = n;
    g_key_cached = true;
  }
  shm_put_config_file(fd);
  pthread_mutex_unlock(&g_ctrl_lock);
  return n;
}

int shm_delete_seg_key_item(shm_key_t key) {
  int at = -1;
  // Searches only the cached table; without one, nothing is found and the files stay untouched.
  for (int i = 0; g_key_cached && i < g_key_num; ++i) {
    if (cmp_key(&g_key_map[i].key, &key) == 0) {
      at = i;
      break;
    }
  }
  if (at < 0) return -1;
  --g_key_num;
  // The last entry fills the hole, so order is not kept: deleting A from A, B, C leaves C, B. When
  // the last entry itself is deleted, it is copied onto itself and then cleared.
  g_key_map[at] = g_key_map[g_key_num];
  memset(&g_key_map[g_key_num], 0, sizeof(key_map_s));
  for (int i = 0; i < 2; ++i) {
    int fd = -1;
    if (shm_get_config_file(&fd, i) != 0) {
      SHM_LOG_E("shm_get_config_file, errno = %d", errno);
      return -1;
    }
    shm_update_config(fd, g_key_map, g_key_num);
    shm_put_config_file(fd);
  }
  return 0;
}

void shm_ins_id_test_reset();

// Forgets the cached table but leaves the files alone, so the next lookup reads them as a newly
// started process would.
void shm_config_test_reset(void) {
  pthread_mutex_lock(&g_ctrl_lock);
  g_key_cached = false;
  g_key_num = 0;
  pthread_mutex_unlock(&g_ctrl_lock);
  shm_ins_id_test_reset();
}
