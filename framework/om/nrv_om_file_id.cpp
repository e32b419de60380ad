// The source-file id table and its map.
#include "om/nrv_om_file_id.h"

#include <ctype.h>
#include <string.h>

#include "core/nrv_instance_mem.h"
#include "mem/nrv_mem_wrap.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

namespace {

// The framework's own sources, by the path the storage processes' builds give them; the rows after
// them are ids not yet given to a file.
constexpr const char *kFrameworkSources[] = {
    "../src/core/nrv_frm_hooks.cpp",   "../src/core/nrv_node.cpp",       "../src/core/nrv_instance_mem.cpp",
    "../src/core/nrv_str_util.cpp",    "../src/core/nrv_crc.cpp",        "../src/core/nrv_bitmap.cpp",
    "../src/core/nrv_common.cpp",      "../src/core/nrv_module.cpp",     "../src/core/nrv_trace.cpp",
    "../src/core/nrv_task.cpp",        "../src/core/nrv_task_thread.cpp", "../src/core/nrv_latch.cpp",
    "../src/core/nrv_msg_check.cpp",   "../src/core/nrv_frm_log.cpp",    "../src/core/nrv_om_file_id.cpp",
    "../src/core/nrv_om_assert.cpp",   "../src/core/nrv_om_backtrace.cpp", "../src/core/nrv_mem_wrap.cpp",
};
constexpr size_t kNamed = sizeof(kFrameworkSources) / sizeof(kFrameworkSources[0]);
// Room for a name and its closing NUL. copy_text does not check it, but kRowNames is built at
// compile time, where a write past the array stops the build.
constexpr size_t kNameLen = 48;

struct RowNames {
  char text[NRV_OM_FILE_ID_NUM][kNameLen];
};

constexpr void copy_text(char *dst, const char *src) {
  size_t i = 0;
  for (; src[i] != '\0'; ++i) dst[i] = src[i];
  dst[i] = '\0';
}

// Builds the text of every row. Row 0 has no "/src/" marker, so equal_file_name_f never matches it
// and id 0 is free to mean not found.
constexpr RowNames make_row_names() {
  RowNames n{};
  copy_text(n.text[0], "test");
  for (size_t id = 1; id < NRV_OM_FILE_ID_NUM; ++id) {
    if (id - 1 < kNamed) {
      copy_text(n.text[id], kFrameworkSources[id - 1]);
      continue;
    }
    copy_text(n.text[id], "../src/unassigned/id_000.c");
    // Index 21 is the first of the three zeros after "id_". Id 107 gives '1', '0' and '7', so the
    // row reads "../src/unassigned/id_107.c"; the last id, 514, still fits three digits.
    n.text[id][21] = static_cast<char>('0' + id / 100);
    n.text[id][22] = static_cast<char>('0' + id / 10 % 10);
    n.text[id][23] = static_cast<char>('0' + id % 10);
  }
  return n;
}

constexpr RowNames kRowNames = make_row_names();

constexpr std::array<nrv_om_file_id_t, NRV_OM_FILE_ID_NUM> make_map() {
  std::array<nrv_om_file_id_t, NRV_OM_FILE_ID_NUM> rows{};
  for (size_t id = 0; id < NRV_OM_FILE_ID_NUM; ++id) rows[id].file_name = kRowNames.text[id];
  return rows;
}

// True when the '/' at s[i] closes a "/src/" marker (s, r, c in either case).
bool closes_src_marker(const char *s, size_t i, bool any_case) {
  // The marker takes five characters, s[i - 4] to s[i], so i < 4 is rejected before the reads
  // behind i. In "../src/core/nrv_crc.cpp" it closes at i = 6.
  if (s[i] != '/' || i < 4 || s[i - 4] != '/') return false;
  if (!any_case) return s[i - 3] == 's' && s[i - 2] == 'r' && s[i - 1] == 'c';
  return tolower(static_cast<unsigned char>(s[i - 3])) == 's' && tolower(static_cast<unsigned char>(s[i - 2])) == 'r' &&
         tolower(static_cast<unsigned char>(s[i - 1])) == 'c';
}

}  // namespace

const std::array<nrv_om_file_id_t, NRV_OM_FILE_ID_NUM> g_file_id_map = make_map();

void *g_filename_to_fileid_map_buf_single = nullptr;
filename_to_fileid_map_t *g_filename_to_fileid_map_single = nullptr;

// Reads the name from its end back to the marker, so the directories before it do not affect the
// hash: "/x/src/core/nrv_crc.cpp" and "core/nrv_crc.cpp" hash alike. Unsigned overflow simply
// wraps, and an empty name gives 0.
int hash_file_name_f(const char *key) {
  nrv_u32 h = 0;
  for (size_t i = strlen(key); i-- > 0;) {
    if (closes_src_marker(key, i, false)) break;
    h = h * 131313u + static_cast<nrv_u32>(tolower(static_cast<unsigned char>(key[i])));
  }
  return static_cast<int>(h & 0x7FFFFFFFu);
}

bool equal_file_name_f(const char *left, const char *right) {
  size_t l = strlen(left);
  size_t r = strlen(right);
  while (l-- > 0) {
    // Tested before r == 0, so that a right side holding just "core/nrv_crc.cpp", used up at this
    // very point, still matches. Whatever right has left in front is not compared.
    if (closes_src_marker(left, l, true)) return true;
    if (r == 0) return false;
    --r;
    if (tolower(static_cast<unsigned char>(left[l])) != tolower(static_cast<unsigned char>(right[r]))) return false;
  }
  return false;
}

nrv_int nrv_om_init_filename_to_fileid_map(void) {
  // One block holds header, buckets and entries in that order. With 1030 buckets for 515 rows, at
  // most half of them are in use.
  const size_t bytes = sizeof(filename_to_fileid_map_t) +
                       NRV_OM_FILE_ID_MAP_CAPACITY * sizeof(filename_to_fileid_map_entry_t *) +
                       NRV_OM_FILE_ID_NUM * sizeof(filename_to_fileid_map_entry_t);
  void *block = nrv_multi_instance_malloc(bytes);
  if (block == nullptr) return -1;
  auto *map = static_cast<filename_to_fileid_map_t *>(block);
  auto **buckets = reinterpret_cast<filename_to_fileid_map_entry_t **>(map + 1);
  auto *entries = reinterpret_cast<filename_to_fileid_map_entry_t *>(buckets + NRV_OM_FILE_ID_MAP_CAPACITY);
  (void)nrv_inner_memset_s(map, sizeof(*map), 0, sizeof(*map));
  (void)nrv_inner_memset_s(buckets, NRV_OM_FILE_ID_MAP_CAPACITY * sizeof(*buckets), 0,
                           NRV_OM_FILE_ID_MAP_CAPACITY * sizeof(*buckets));
  map->table = buckets;
  map->capacity = NRV_OM_FILE_ID_MAP_CAPACITY;
  map->factor = 0.75f;
  map->threshold = NRV_OM_FILE_ID_MAP_THRESHOLD;
  map->hashf = hash_file_name_f;
  map->equalf = equal_file_name_f;
  for (nrv_u32 id = 0; id < NRV_OM_FILE_ID_NUM; ++id) {
    const char *name = g_file_id_map[id].file_name;
    if (name == nullptr) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "File name is NULL. file_id = %d", static_cast<int>(id));
      return -1;
    }
    // size equals id here, since a row that cannot be added ends the build. The entries were not
    // zeroed, so each field is set by the time the entry is linked.
    filename_to_fileid_map_entry_t *e = &entries[map->size];
    e->key = name;
    e->value = static_cast<nrv_u16>(id);
    e->hash = map->hashf(name);
    filename_to_fileid_map_entry_t **bucket = &buckets[static_cast<nrv_u32>(e->hash) % map->capacity];
    for (filename_to_fileid_map_entry_t *old = *bucket; old != nullptr; old = old->next) {
      // Rows with the same text after the marker have the same hash and so the same bucket, which
      // is why searching this one chain finds a duplicate.
      if (old->hash == e->hash && map->equalf(old->key, name)) {
        NRV_FRM_LOG(NRV_FRM_ERROR, "File name [%s] is duplicate, file id is: %d, %d", name,
                    static_cast<int>(old->value), static_cast<int>(id));
        return -1;
      }
    }
    e->next = *bucket;
    *bucket = e;
    ++map->size;
  }
  // Published last: a failed build leaves both pointers as they were, and nrv_om_get_file_id never
  // meets a half-filled map.
  g_filename_to_fileid_map_buf_single = block;
  g_filename_to_fileid_map_single = map;
  return 0;
}

nrv_u16 nrv_om_get_file_id(const char *file_name) {
  filename_to_fileid_map_t *map = g_filename_to_fileid_map_single;
  if (map == nullptr || file_name == nullptr) return 0;
  char key[NRV_OM_FILE_ID_KEY_LEN] = {0};
  const size_t len = nrv_strnlen(file_name, NRV_OM_FILE_ID_KEY_LEN - 1);
  const int ret = nrv_strncpy_s(key, sizeof(key), file_name, len);
  if (ret != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "function nrv_strncpy_s error, retval:%d", ret);
    return 0;
  }
  const int hash = map->hashf(key);
  for (filename_to_fileid_map_entry_t *e = map->table[static_cast<nrv_u32>(hash) % map->capacity]; e != nullptr;
       e = e->next) {
    // The stored hash is compared first, so the character walk runs only for entries likely to
    // match. The row name must be the left argument, as equal_file_name_f looks for the marker
    // there.
    if (e->hash == hash && map->equalf(e->key, key)) return e->value;
  }
  return 0;
}

const char *nrv_om_get_file_name(nrv_u16 file_id) {
  return file_id < NRV_OM_FILE_ID_NUM ? g_file_id_map[file_id].file_name : nullptr;
}

}  // namespace nrv_frm
