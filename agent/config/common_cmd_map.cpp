// The common-command map read from conf/command_map.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "config/common_cmd_map.h"
#include "nrv_root.h"
#include "utility/oru_dir.h"
#include "utility/oru_list.h"
#include "utility/oru_log.h"

namespace {

// The map's header and its bucket pointers, one zeroed block; g_common_map is its header.
void *g_common_map_buff = nullptr;
common_code_map *g_common_map = nullptr;

nrv_s32 hash_cmd_code_f(nrv_s32 key) { return key; }
nrv_bool equal_cmd_cmd_f(nrv_s32 left, nrv_s32 right) { return left == right; }
int bucket_of(nrv_s32 hash) { return abs(hash % COMMON_CMD_MAP_CAPACITY); }

void free_entry(common_code_entry_t *e) {
  while (!list_is_empty(&e->value.offset_list)) free(list_del_first_node(&e->value.offset_list));
  free(e);
}

// Frees the map's entries and its block.
void free_map() {
  if (g_common_map == nullptr) return;
  for (int b = 0; b < g_common_map->capacity; ++b) {
    for (common_code_entry_t *e = g_common_map->table[b]; e != nullptr;) {
      common_code_entry_t *next = e->next;
      free_entry(e);
      e = next;
    }
  }
  g_common_map = nullptr;
  free(g_common_map_buff);
  g_common_map_buff = nullptr;
}

// Steps the map's iteration to the chain of the next bucket that holds one: its first entry, or null
// when the buckets are walked (the cursor then starts over).
common_code_entry_t *next_collision_list(common_code_map *map) {
  while (map->index < map->capacity) {
    common_code_entry_t *head = map->table[map->index++];
    if (head != nullptr) {
      map->current = head;
      map->next = head->next;
      return head;
    }
  }
  map->index = 0;
  map->current = nullptr;
  map->next = nullptr;
  return nullptr;
}

void log_map(common_code_map *map) {
  for (common_code_entry_t *chain = next_collision_list(map); chain != nullptr; chain = next_collision_list(map)) {
    for (const common_code_entry_t *e = chain; e != nullptr; e = e->next) {
      ORU_LOG(ORU_LOG_DEBUG,
              "common cmd map(agentcode=0x%x,processcode=0x%x,processack=0x%x,processtype=%s,codemeaning=%s",
              static_cast<unsigned>(e->key), e->value.dist_cmd_code, e->value.dist_cmd_code_ack,
              e->value.dist_process_type, e->value.code_meaning);
      const list_head_t *pos = nullptr;
      list_for_each(pos, &e->value.offset_list) {
        const auto *item = list_entry(pos, common_offset_t, brother);
        ORU_LOG(ORU_LOG_DEBUG, "offset=%d,datatype=%d", item->offset, static_cast<int>(item->type));
      }
    }
  }
}

const common_code_entry_t *find(int code) {
  if (g_common_map == nullptr) return nullptr;
  for (const common_code_entry_t *e = g_common_map->table[bucket_of(code)]; e != nullptr; e = e->next) {
    if (e->hash == code && g_common_map->equalf(e->key, code)) return e;
  }
  return nullptr;
}

void common_cmd_parers_offset(const char *line, common_code_entry_t *entry) {
  const char *at = line;
  for (int i = 0; i < 5 && at != nullptr; ++i) at = strchr(at + (i == 0 ? 0 : 1), '@');
  if (at == nullptr) {
    ORU_LOG(ORU_LOG_DEBUG, "have no offset string(%s)", line);
    return;
  }
  while (at != nullptr) {
    unsigned short offset = 0;
    unsigned int bits = 0;
    if (sscanf(at + 1, "offset=%hu,type_bit=%u", &offset, &bits) != 2) {
      ORU_LOG(ORU_LOG_DEBUG, "parser offset fail(%s)(%s)", line, at + 1);
      return;
    }
    if (bits != 16 && bits != 32) {
      ORU_LOG(ORU_LOG_ERROR, "parser offset fail(%s)(%s)", line, at + 1);
      return;
    }
    auto *item = static_cast<common_offset_t *>(calloc(1, sizeof(common_offset_t)));
    if (item == nullptr) {
      int err = errno;
      ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", err, strerror(err));
      ORU_LOG(ORU_LOG_ERROR, "malloc memory fail.");
      return;
    }
    item->offset = offset;
    item->type = bits == 16 ? INT_16_BIT : INT_32_BIT;
    list_add_tail(&item->brother, &entry->value.offset_list);
    at = strchr(at + 1, '@');
  }
}

void common_cmd_add_single_cmd_line(const char *line) {
  unsigned int code = 0, pcode = 0, ack = 0;
  char meaning[64] = {};
  char type[32] = {};
  if (sscanf(line, "%x@%x@%x@%63[^@]@%31[^@]", &code, &pcode, &ack, meaning, type) < 5) {
    ORU_LOG(ORU_LOG_ERROR, "parser command line fail(%s)", line);
    return;
  }
  auto *e = static_cast<common_code_entry_t *>(calloc(1, sizeof(common_code_entry_t)));
  if (e == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc memory fail(%s)", line);
    return;
  }
  e->key = static_cast<nrv_s32>(code);
  e->hash = g_common_map->hashf(e->key);
  e->value.dist_cmd_code = pcode;
  e->value.dist_cmd_code_ack = ack;
  memcpy(e->value.dist_process_type, type, sizeof(type));
  memcpy(e->value.code_meaning, meaning, sizeof(meaning));
  list_init_head(&e->value.offset_list);
  int b = bucket_of(e->hash);
  common_code_entry_t *old = nullptr;
  for (common_code_entry_t **pp = &g_common_map->table[b]; *pp != nullptr; pp = &(*pp)->next) {
    if ((*pp)->hash == e->hash && g_common_map->equalf((*pp)->key, e->key)) {
      old = *pp;
      *pp = old->next;
      --g_common_map->size;
      break;
    }
  }
  e->next = g_common_map->table[b];
  g_common_map->table[b] = e;
  ++g_common_map->size;
  if (old != nullptr) free_entry(old);
  common_cmd_parers_offset(line, e);
}

// A fresh, empty map in one zeroed block. 0, or -1 without memory (the agent then runs without
// common commands).
int common_cmd_map_init() {
  free_map();
  g_common_map_buff = calloc(1, sizeof(common_code_map) + sizeof(common_code_entry_t *) * COMMON_CMD_MAP_CAPACITY);
  if (g_common_map_buff == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc memory fail.");
    return -1;
  }
  g_common_map = static_cast<common_code_map *>(g_common_map_buff);
  g_common_map->table = reinterpret_cast<common_code_entry_t **>(g_common_map + 1);
  g_common_map->capacity = COMMON_CMD_MAP_CAPACITY;
  g_common_map->threshold = 96;
  g_common_map->factor = 0.75f;
  g_common_map->hashf = hash_cmd_code_f;
  g_common_map->equalf = equal_cmd_cmd_f;
  return 0;
}

}  // namespace

int InitCommonCmd() {
  if (common_cmd_map_init() != 0) return 0;
  std::string path = nrv_rooted(ORU_AGENT_DIR "/conf/command_map");
  FILE *fp = fopen(path.c_str(), "re");
  if (fp == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "config file is not exist(%s)", path.c_str());
    return 0;
  }
  char line[256];
  while (fgets(line, sizeof(line), fp) != nullptr) {
    if (line[0] == '#') continue;
    ORU_LOG(ORU_LOG_DEBUG, "%s", line);
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\t')) line[--n] = '\0';
    common_cmd_add_single_cmd_line(line);
  }
  fclose(fp);
  log_map(g_common_map);
  return 0;
}

int common_cmd_target(const char *process_type) {
  if (process_type == nullptr) return COMMON_CMD_TARGET_NONE;
  if (strncasecmp(process_type, "vbs", 3) == 0) return COMMON_CMD_TARGET_VBS;
  if (strncasecmp(process_type, "mdc", 3) == 0) return COMMON_CMD_TARGET_MDC;
  if (strncasecmp(process_type, "vfs", 3) == 0) return COMMON_CMD_TARGET_VFS;
  if (strncasecmp(process_type, "kvs", 3) == 0) return COMMON_CMD_TARGET_KVS;
  return COMMON_CMD_TARGET_NONE;
}

const common_code_entry_t *common_cmd_get_entry(int code) { return find(code); }

int norvane_agent_common_cmd_is_have_code(int code) {
  const common_code_entry_t *e = find(code);
  if (e == nullptr) return COMMON_CMD_TARGET_NONE;
  return common_cmd_target(e->value.dist_process_type);
}

int norvane_agent_common_cmd_get_name_by_code(int code, char *code_meaning, long code_len, char *) {
  if (code_meaning == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "Parameter is NULL.");
    return 1;
  }
  const common_code_entry_t *e = find(code);
  if (e == nullptr || code_len <= 0) {
    ORU_LOG(ORU_LOG_DEBUG, "Failed to get map entry by code [%d]", code);
    return 1;
  }
  snprintf(code_meaning, static_cast<size_t>(code_len), "%s", e->value.code_meaning);
  return 0;
}

common_code_map *GetCommonMap() { return g_common_map; }
