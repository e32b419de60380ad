// The named time-out table: a fixed-size chained hash table with one bucket per line of its file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conf_internal.h"
#include "config/oru_conf_var.h"
#include "config/oru_time_out.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

agt_time_out_map_t *g_agt_time_out = nullptr;

namespace {

constexpr int kLineLen = 1024;

void release_table(agt_time_out_map_t *map) {
  if (map == nullptr) return;
  for (int b = 0; b < map->capacity; ++b) {
    time_out_entry_t *e = map->table[b];
    while (e != nullptr) {
      time_out_entry_t *next = e->next;
      free(e);
      e = next;
    }
  }
  free(map);
}

int bucket_of(const agt_time_out_map_t *map, int hash) { return abs(hash) % map->capacity; }

}  // namespace

int hash_array_f(time_out_entry_key_t key) {
  size_t n = strnlen(key.key_name, TIME_OUT_KEY_LEN);
  uint32_t h = 0;
  for (size_t i = 0; i < n; ++i) h = h * 64u + static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(key.key_name[i])));
  return static_cast<int>(h & 0x7FFFFFFFu);
}

int equal_array_f(time_out_entry_key_t left, time_out_entry_key_t right) {
  return strncmp(left.key_name, right.key_name, TIME_OUT_KEY_LEN) == 0;
}

int GetTimeOutFileLineNum(const char *file_name) {
  FILE *fp = file_name != nullptr ? fopen(file_name, "re") : nullptr;
  if (fp == nullptr) {
    ORU_LOG_ERRNO_FILE(errno, file_name);
    return 1;
  }
  oru_conf::CBuf line(static_cast<char *>(malloc(kLineLen)));
  if (!line) {
    fclose(fp);
    return 1;
  }
  int count = 0;
  while (fgets(line.get(), kLineLen, fp) != nullptr) {
    nrv_strltrim_uvo(line.get(), kLineLen);
    if (line[0] != '\0') ++count;
  }
  fclose(fp);
  return count > 0 ? count : -1;
}

int init_time_out_conf() {
  if (g_agt_time_out != nullptr) {
    release_table(g_agt_time_out);
    g_agt_time_out = nullptr;
  }
  std::string path = oru_conf::rooted(oru_conf::kTimeOutFile);
  int line_num = GetTimeOutFileLineNum(path.c_str());
  ORU_LOG(ORU_LOG_INFO, "time out config num is %d", line_num);
  if (line_num <= 0 || line_num >= (1 << 30)) {
    ORU_LOG(ORU_LOG_ERROR, "get time out conf line num fail, line_num = %d", line_num);
    return 1;
  }
  auto *map = static_cast<agt_time_out_map_t *>(
      calloc(1, sizeof(agt_time_out_map_t) + sizeof(time_out_entry_t *) * static_cast<size_t>(line_num)));
  if (map == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "calloc time_out buf fail");
    return 1;
  }
  map->table = reinterpret_cast<time_out_entry_t **>(map + 1);
  map->capacity = line_num;
  map->factor = 0.75f;
  map->threshold = static_cast<int>(static_cast<float>(line_num) * 0.75f);
  map->hashf = hash_array_f;
  map->equalf = equal_array_f;
  g_agt_time_out = map;
  auto fail = [&] {
    release_table(map);
    g_agt_time_out = nullptr;
    return 1;
  };
  FILE *fp = fopen(path.c_str(), "re");
  if (fp == nullptr) {
    ORU_LOG_ERRNO_FILE(errno, path.c_str());
    ORU_LOG(ORU_LOG_ERROR, "Open uvo time out conf file fail, file name = %s", path.c_str());
    return fail();
  }
  oru_conf::CBuf line(static_cast<char *>(malloc(kLineLen)));
  if (!line) {
    ORU_LOG(ORU_LOG_ERROR, "malloc buf fail");
    fclose(fp);
    return fail();
  }
  while (fgets(line.get(), kLineLen, fp) != nullptr) {
    nrv_strltrim_uvo(line.get(), kLineLen);
    if (line[0] == '\0') {
      ORU_LOG(ORU_LOG_INFO, "blank row, skipped");
      continue;
    }
    char *eq = strchr(line.get(), '=');
    if (eq == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "time out conf file format is wrong.");
      fclose(fp);
      return fail();
    }
    size_t key_len = static_cast<size_t>(eq - line.get());
    // A key no lookup could ever find is a format error, not an entry.
    if (key_len >= TIME_OUT_KEY_LEN) {
      ORU_LOG(ORU_LOG_ERROR, "safe function ret error");
      fclose(fp);
      return fail();
    }
    const char *p = eq + 1;
    while (*p == ' ' || *p == '\t') ++p;
    long long v = 0;
    while (*p >= '0' && *p <= '9' && v <= 0x7FFFFFFF) v = v * 10 + (*p++ - '0');
    auto *entry = static_cast<time_out_entry_t *>(calloc(1, sizeof(time_out_entry_t)));
    if (entry == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "calloc p_time_out_entry fail");
      fclose(fp);
      return fail();
    }
    memcpy(entry->key.key_name, line.get(), key_len);
    entry->value = v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(v);
    ORU_LOG(ORU_LOG_DEBUG, "time out key = %s, value = %d", entry->key.key_name, entry->value);
    entry->hash = map->hashf(entry->key);
    int b = bucket_of(map, entry->hash);
    time_out_entry_t *old = nullptr;
    for (time_out_entry_t **pp = &map->table[b]; *pp != nullptr; pp = &(*pp)->next) {
      if ((*pp)->hash == entry->hash && map->equalf((*pp)->key, entry->key)) {
        old = *pp;
        *pp = old->next;
        old->next = nullptr;
        --map->size;
        break;
      }
    }
    if (old != nullptr) {
      // The key was in the file twice: the table is discarded and the load fails.
      ORU_LOG(ORU_LOG_ERROR, "time out key %s repeated", entry->key.key_name);
      old->next = map->table[b];
      map->table[b] = old;
      free(entry);
      fclose(fp);
      return fail();
    }
    entry->next = map->table[b];
    map->table[b] = entry;
    ++map->size;
  }
  fclose(fp);
  return 0;
}

int agent_time_out_get(const char *key, int *value) {
  if (key == nullptr || value == nullptr || g_agt_time_out == nullptr) return 1;
  time_out_entry_key_t k{};
  snprintf(k.key_name, sizeof(k.key_name), "%.63s", key);
  int hash = g_agt_time_out->hashf(k);
  for (time_out_entry_t *e = g_agt_time_out->table[bucket_of(g_agt_time_out, hash)]; e != nullptr; e = e->next) {
    if (e->hash == hash && g_agt_time_out->equalf(e->key, k)) {
      *value = e->value;
      return 0;
    }
  }
  return 1;
}
