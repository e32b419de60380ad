// The instance-id table: "/var/run/shm/nrv_shm_ins_id_config_{0,1}.txt", each a checksummed byte image
// of shm_id_cfg_s. A save rewrites file 0 and then file 1, so a writer killed in the middle leaves one
// whole copy; the reader takes the accepted copy with the highest version. Its messages go to standard
// error. Callers serialise it (the wrapper layer's lock).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "rootpath/nrv_root.h"
#include "shm_config.h"

namespace {

// The table as this process holds it, and at the same time the exact bytes of both files:
// write_copy writes the whole struct out and read_copy reads it back whole. Changing the layout of
// shm_id_cfg_s therefore changes the file format.
shm_id_cfg_s g_cfg;
// Once set, lookups and saves work from g_cfg without reading the files, so saves by another
// process stay unseen until the flag is cleared.
bool g_cfg_loaded = false;

std::string ins_id_path(int i) {
  char name[64];
  snprintf(name, sizeof(name), "/var/run/shm/nrv_shm_ins_id_config_%d.txt", i);
  return nrv_rooted(name);
}

// Covers the entry array alone. The version can change without a new checksum, but a change to any
// slot, used or not, needs one.
uint32_t table_crc(const shm_id_cfg_s &cfg) { return shm_crc32c(0, cfg.cfg_table, sizeof(cfg.cfg_table)); }

// Reads copy i into *cfg. false when absent, short, or failing its checks.
bool read_copy(int i, shm_id_cfg_s *cfg) {
  int fd = open(ins_id_path(i).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) fprintf(stderr, "open, errno = %d\n", errno);
    return false;
  }
  size_t got = 0;
  auto *p = reinterpret_cast<char *>(cfg);
  // read may return fewer bytes than asked for, so the loop goes on until the struct is full. End
  // of file or an error ends it early, and the size check after the loop then refuses the copy.
  while (got < sizeof(*cfg)) {
    ssize_t r = read(fd, p + got, sizeof(*cfg) - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  if (got < sizeof(*cfg)) return false;
  uint32_t crc = table_crc(*cfg);
  if (crc != cfg->crc) {
    fprintf(stderr, "the file have been destory, try another, [crc] = %d, [rd_crc] = %d\n", static_cast<int>(crc),
            static_cast<int>(cfg->crc));
    return false;
  }
  // The checksum leaves the count out: one past the table would have readers walk off its end.
  if (cfg->cfg_num < 0 || cfg->cfg_num > SHM_CONFIG_MAX_KEYS) {
    fprintf(stderr, "the file have been destory, try another, [cfg_num] = %d\n", cfg->cfg_num);
    return false;
  }
  return true;
}

// Returns -1 only when the scratch memory cannot be had. Two missing or refused files count as
// success and give an empty table, so the first save on a new system works.
int load_cfg() {
  if (g_cfg_loaded) return 0;
  auto copies = std::unique_ptr<shm_id_cfg_s[]>(new (std::nothrow) shm_id_cfg_s[2]);
  if (!copies) {
    fprintf(stderr, "malloc failed!pls check the system!\n");
    return -1;
  }
  int best = -1;
  for (int i = 0; i < 2; ++i) {
    // Version 0 counts as no copy, because save_cfg raises the version before it writes and a
    // first save already carries 1. The test order matters: a refused copy may be partly filled,
    // and its version is not looked at.
    if (!read_copy(i, &copies[i]) || copies[i].version == 0) continue;
    // The comparison is strict, so with equal versions, the normal state after a complete save,
    // file 0 is taken.
    if (best < 0 || copies[i].version > copies[best].version) best = i;
  }
  if (best >= 0) {
    g_cfg = copies[best];
  } else {
    memset(&g_cfg, 0, sizeof(g_cfg));
  }
  g_cfg_loaded = true;
  return 0;
}

bool write_copy(int i) {
  std::string path = ins_id_path(i);
  // The old file is removed rather than overwritten, as the exclusive create below fails on a name
  // that exists. A missing file is the normal case on the first save and prints nothing.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) fprintf(stderr, "unlink, errno = %d\n", errno);
  // An empty table is stored as no file at all, so the removal was the whole job.
  if (g_cfg.cfg_num == 0) return true;
  // Created afresh and exclusively: a link planted at the name in the shared folder is refused, never
  // followed.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    fprintf(stderr, "open, errno = %d\n", errno);
    return false;
  }
  const auto *p = reinterpret_cast<const char *>(&g_cfg);
  size_t done = 0;
  bool ok = true;
  while (done < sizeof(g_cfg)) {
    ssize_t w = write(fd, p + done, sizeof(g_cfg) - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      fprintf(stderr, "write error, errno = %d\n", errno);
      ok = false;
      break;
    }
    done += static_cast<size_t>(w);
  }
  // Synced before returning, because save_cfg goes on to unlink file 1 once this call for file 0
  // is done.
  fsync(fd);
  close(fd);
  return ok;
}

// Checksum and version must be set before the loop so that both files get identical bytes. The
// version is what lets a reader tell a new file 0 from an old file 1 when the writer stopped in
// between.
void save_cfg() {
  g_cfg.crc = table_crc(g_cfg);
  ++g_cfg.version;
  for (int i = 0; i < 2; ++i) {
    if (!write_copy(i)) fprintf(stderr, "write_file(%d) failed\n", i);
  }
}

bool entry_matches(const shm_cfg_entry_s &e, const shm_key_t *key) {
  // The type of the key searched for decides which fields are compared.
  switch (key->type) {
    case SHM_KEY_SYSV:
      return e.key.sysv_key == key->sysv_key;
    case SHM_KEY_MMAP:
    case SHM_KEY_UNIX:
      return strncmp(e.key.mmap_name, key->mmap_name, SHM_KEY_NAME_LEN) == 0;
    case SHM_KEY_VSOCK:
      return e.key.vsock_port == key->vsock_port && e.key.vsock_cid == key->vsock_cid;
    case SHM_KEY_IVSHM:
      return strncmp(e.key.dev_name, key->dev_name, SHM_KEY_NAME_LEN) == 0 &&
             strncmp(e.key.sock_path, key->sock_path, SHM_KEY_NAME_LEN) == 0;
    default:
      fprintf(stderr, "error key type [%d]\n", key->type);
      return false;
  }
}

int find_entry(const shm_key_t *key) {
  // Checked once here so that a bad type prints one line rather than one for each entry. The
  // result is -1 as for an absent key, so a caller that would add the key has to tell the two
  // apart.
  if (key->type < SHM_KEY_SYSV || key->type > SHM_KEY_IVSHM) {
    fprintf(stderr, "error key type [%d]\n", key->type);
    return -1;
  }
  for (int i = 0; i < g_cfg.cfg_num; ++i) {
    if (entry_matches(g_cfg.cfg_table[i], key)) return i;
  }
  return -1;
}

}  // namespace

void shm_ins_id_test_reset() { g_cfg_loaded = false; }

// Adds the key or updates its entry in place, then writes both files. Ids longer than
// SHM_INS_ID_LEN are refused before the table is touched.
int shm_save_key_ins_id(shm_key_t *shm_key, char *ins_id, uint32_t index) {
  if (shm_key == nullptr || ins_id == nullptr || strlen(ins_id) > SHM_INS_ID_LEN) return -1;
  if (load_cfg() != 0) {
    fprintf(stderr, "load file error!\n");
    return -1;
  }
  // The room check comes before the lookup, so a full table refuses an update of a key it already
  // holds as well.
  if (g_cfg.cfg_num > SHM_CONFIG_MAX_KEYS - 1) {
    fprintf(stderr, "the g_cfg.cfg_num = [%d] overflowed\n", g_cfg.cfg_num);
    return -1;
  }
  int at = find_entry(shm_key);
  if (at < 0) {
    // find_entry gives -1 for a bad type too; without this test such a key would be appended as a
    // new entry.
    if (shm_key->type < SHM_KEY_SYSV || shm_key->type > SHM_KEY_IVSHM) return -1;
    at = g_cfg.cfg_num++;
    memset(&g_cfg.cfg_table[at], 0, sizeof(shm_cfg_entry_s));
    g_cfg.cfg_table[at].key = *shm_key;
  }
  shm_cfg_entry_s &e = g_cfg.cfg_table[at];
  e.index = index;
  // Zeroed first so that a shorter id leaves no tail of the longer one it replaces.
  memset(e.ins_id, 0, sizeof(e.ins_id));
  memcpy(e.ins_id, ins_id, strlen(ins_id));
  save_cfg();
  return 0;
}

// The returned pointer leads into g_cfg and is not the caller's to free. A later save, delete or
// reload can change the bytes behind it, so copy the id if it must last.
char *shm_get_key_ins_id(shm_key_t *shm_key, uint32_t *index) {
  if (index == nullptr) {
    fprintf(stderr, "index [%p] is error!\n", static_cast<void *>(index));
    return nullptr;
  }
  if (shm_key == nullptr || load_cfg() != 0) return nullptr;
  int at = find_entry(shm_key);
  if (at < 0) return nullptr;
  *index = g_cfg.cfg_table[at].index;
  return g_cfg.cfg_table[at].ins_id;
}

int shm_get_all_ins_key(shm_key_t *key_list, int count) {
  // A list that is too small gets nothing rather than a part: with 2 entries and room for 1 the
  // result is -1.
  if (key_list == nullptr || load_cfg() != 0 || count < g_cfg.cfg_num) return -1;
  for (int i = 0; i < g_cfg.cfg_num; ++i) key_list[i] = g_cfg.cfg_table[i].key;
  return g_cfg.cfg_num;
}

int shm_get_all_ins_key_reload_config(shm_key_t *key_list, int count) {
  // Forces a fresh read of the files, which brings in what other processes have saved.
  g_cfg_loaded = false;
  return shm_get_all_ins_key(key_list, count);
}

int shm_del_key_ins_id(shm_key_t *shm_key) {
  if (shm_key == nullptr || load_cfg() != 0) return -1;
  int at = find_entry(shm_key);
  if (at < 0) {
    fprintf(stderr, "the id  is not found!\n");
    return -1;
  }
  int last = g_cfg.cfg_num - 1;
  // The last entry fills the gap, so the used slots stay contiguous but their order changes:
  // deleting A from A, B, C leaves C, B. When the entry is itself the last one, the copy changes
  // nothing and the memset clears it.
  g_cfg.cfg_table[at] = g_cfg.cfg_table[last];
  memset(&g_cfg.cfg_table[last], 0, sizeof(shm_cfg_entry_s));
  --g_cfg.cfg_num;
  save_cfg();
  return 0;
}
