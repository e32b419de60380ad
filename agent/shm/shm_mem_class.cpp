#include "shm_mem_class.h"

#include <string.h>

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "shm_wrap_log.h"

namespace {

constexpr shm_mem_class_t kBuiltinFixed[SHM_FIXED_CLASS_NUM] = {
    {36, 10240}, {192, 10240}, {1024, 10240}, {36864, 10240}, {23101440, 150}, {0, 0}, {0, 0}, {0, 0}};

constexpr shm_mem_step_array kBuiltinSteps[SHM_STEP_NUM] = {
    {419430400, {10240, 10240, 10240, 10240, 150, 0, 0, 0}},
    {178257920, {2048, 2048, 2048, 160, 160, 160, 160, 2}},
    {367001600, {2048, 2048, 2048, 320, 320, 320, 320, 8}},
    {1394606080, {5120, 5120, 5120, 1300, 1024, 1024, 1300, 64}},
    {2705326080u, {5120, 5120, 5120, 2500, 2048, 2048, 2500, 128}},
};

constexpr int kConfBuf = 1024;
constexpr int kMaxSteps = 5;

}  // namespace

shm_mem_class_t g_plog_client_fixed_mem_class[SHM_FIXED_CLASS_NUM];
shm_mem_step_array g_shm_fixed_mem_step_class[SHM_STEP_NUM];
shm_mem_class_t g_plog_client_variable_mem_class[SHM_FIXED_CLASS_NUM];

namespace {

struct BuiltinTables {
  BuiltinTables() { p_shm_mem_class_test_reset(); }
} g_builtin_tables;

// A decimal number from the whole of `text`, within [0, INT32_MAX]; false when empty, not all digits
// or too big.
bool parse_int(std::string_view text, int *out) {
  if (text.empty()) return false;
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return false;
  *out = v;
  return true;
}

// The decimal value of the leading digits; numbers past 32 bits saturate, so they fail as a step.
uint32_t leading_number(std::string_view text) {
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(v);
}

bool only_chars(const char *text, std::string_view allowed) {
  if (text == nullptr || *text == '\0') return false;
  for (const char *p = text; *p != '\0'; ++p) {
    if ((*p < '0' || *p > '9') && allowed.find(*p) == std::string_view::npos) return false;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view text, char sep, bool skip_empty) {
  std::vector<std::string_view> parts;
  size_t b = 0;
  for (;;) {
    size_t e = text.find(sep, b);
    std::string_view piece = text.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
    if (!skip_empty || !piece.empty()) parts.push_back(piece);
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  return parts;
}

uint64_t fixed_total() {
  uint64_t sum = 0;
  for (const auto &c : g_plog_client_fixed_mem_class) {
    sum += static_cast<uint64_t>(static_cast<int64_t>(c.size) * static_cast<int64_t>(c.num));
  }
  return sum;
}

}  // namespace

void p_shm_mem_class_test_reset(void) {
  memcpy(g_plog_client_fixed_mem_class, kBuiltinFixed, sizeof(kBuiltinFixed));
  memcpy(g_shm_fixed_mem_step_class, kBuiltinSteps, sizeof(kBuiltinSteps));
  for (auto &c : g_plog_client_variable_mem_class) c = {67108864, -1};
}

shm_mem_class_t *p_shm_get_fixed_mem_class(void) { return g_plog_client_fixed_mem_class; }

int p_shm_get_fixed_mem_class_count(void) {
  int n = 0;
  for (const auto &c : g_plog_client_fixed_mem_class) n += c.num > 0 ? 1 : 0;
  return n;
}

shm_mem_class_t *p_shm_get_variable_mem_class(void) { return g_plog_client_variable_mem_class; }

int p_shm_get_real_size(uint32_t step, uint64_t *real_size) {
  if (real_size == nullptr || step >= SHM_STEP_NUM) return -1;
  uint64_t sum = 0;
  for (int i = 0; i < SHM_FIXED_CLASS_NUM; ++i) {
    sum += static_cast<uint64_t>(static_cast<int64_t>(g_plog_client_fixed_mem_class[i].size)) *
           g_shm_fixed_mem_step_class[step].shm_unit_num[i];
  }
  *real_size = sum;
  return 0;
}

int p_shm_set_mem_class(uint32_t mem_size, uint32_t *step) {
  if (step == nullptr) return -1;
  uint32_t chosen = SHM_STEP_NUM;
  if (mem_size == SHM_DEFAULT_INS_SIZE) {
    chosen = 0;
  } else {
    for (uint32_t s = 1; s < SHM_STEP_NUM; ++s) {
      if (g_shm_fixed_mem_step_class[s].shm_step_size >= mem_size) {
        chosen = s;
        break;
      }
    }
    if (chosen == SHM_STEP_NUM) {
      P_SHM_LOG("canot find fix mem class!shm mem[%u]", mem_size);
      return -1;
    }
  }
  uint64_t real = 0;
  p_shm_get_real_size(chosen, &real);
  if (real > SHM_MAX_REAL_SIZE) {
    if (chosen == 0) {
      P_SHM_LOG("shm get real size illegal! real size(%u), max size(%u), default_size(%u).",
                static_cast<unsigned>(real), static_cast<unsigned>(SHM_MAX_REAL_SIZE), mem_size);
    } else {
      P_SHM_LOG("shm get real size illegal! real size(%u), max size(%u), mem_size(%u).", static_cast<unsigned>(real),
                static_cast<unsigned>(SHM_MAX_REAL_SIZE), mem_size);
    }
    return -1;
  }
  for (int i = 0; i < SHM_FIXED_CLASS_NUM; ++i) {
    g_plog_client_fixed_mem_class[i].num = static_cast<int>(g_shm_fixed_mem_step_class[chosen].shm_unit_num[i]);
  }
  *step = chosen;
  return 0;
}

int p_set_fix_class_mem_step(uint32_t) { return 0; }

int p_shm_check_conf_str(const char *text) { return only_chars(text, ",:@/") ? 0 : -1; }

int p_shm_check_conf(const char *part) { return only_chars(part, ",:@") ? 0 : -1; }

int p_shm_set_mem_array(uint32_t step, int size, int num, uint32_t index) {
  if (index >= SHM_FIXED_CLASS_NUM || step >= SHM_STEP_NUM) {
    P_SHM_LOG("array index error!, index:%d, array size:%d, mem_idx:%d.", static_cast<int>(index), SHM_FIXED_CLASS_NUM,
              static_cast<int>(step));
    return -1;
  }
  g_shm_fixed_mem_step_class[step].shm_unit_num[index] = static_cast<uint32_t>(num);
  P_SHM_LOG("mem_idx[%d] add shm mem[%d] num[%d]!, index:%d", static_cast<int>(step), size, num,
            static_cast<int>(index));
  g_plog_client_fixed_mem_class[index] = {size, num};
  return 0;
}

int p_shm_check_mem_size(void) {
  uint64_t sum = fixed_total();
  if (sum >= SHM_MAX_REAL_SIZE) {
    P_SHM_LOG("mem array too big!, cur:%llu. max:%llu", static_cast<unsigned long long>(sum),
              static_cast<unsigned long long>(SHM_MAX_REAL_SIZE));
    return -1;
  }
  return 0;
}

int p_shm_analysis_step_conf(const char *part) {
  if (p_shm_check_conf(part) != 0) {
    P_SHM_LOG("check conf failed, ignore it, value(%s).", part != nullptr ? part : "");
    return -1;
  }
  std::string_view text(part);
  uint32_t step = 0;
  std::string_view items = text;
  if (text.find('@') != std::string_view::npos) {
    // Leading '@' are skipped; the text up to the next '@' is the step, the rest the items.
    std::string_view rest = text.substr(text.find_first_not_of('@') == std::string_view::npos
                                            ? text.size()
                                            : text.find_first_not_of('@'));
    if (rest.empty()) {
      P_SHM_LOG("check shm config content format error!");
      return -1;
    }
    step = leading_number(rest);
    size_t at = rest.find('@');
    items = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    size_t first = items.find_first_not_of('@');
    items = first == std::string_view::npos ? std::string_view() : items.substr(first);
  }
  if (step < SHM_STEP_NUM) {
    for (int i = 0; i < 3; ++i) {
      P_SHM_LOG("mem_idx[%d] default shm mem[%d], num[%d], fixed_num[%d]!, index:%d", static_cast<int>(step),
                g_plog_client_fixed_mem_class[i].size, g_plog_client_fixed_mem_class[i].num,
                static_cast<int>(g_shm_fixed_mem_step_class[step].shm_unit_num[i]), i);
    }
  }
  if (!items.empty()) {
    auto list = split(items, ',', false);
    for (size_t n = 0; n < list.size(); ++n) {
      std::string item(list[n]);
      auto fields = split(list[n], ':', false);
      int size = 0, num = 0;
      if (fields.empty() || !parse_int(fields[0], &size)) {
        P_SHM_LOG("check shm mem size failed, conf(%s).", item.c_str());
        return -1;
      }
      if (fields.size() < 2 || !parse_int(fields[1], &num)) {
        P_SHM_LOG("check shm mem num failed, conf(%s).", item.c_str());
        return -1;
      }
      if (p_shm_set_mem_array(step, size, num, static_cast<uint32_t>(3 + n)) != 0) {
        P_SHM_LOG("set shm mem array failed, conf(%s).", item.c_str());
        return -1;
      }
    }
  }
  return p_shm_check_mem_size();
}

int p_shm_analysis_conf(const char *text) {
  if (p_shm_check_conf_str(text) != 0) {
    P_SHM_LOG("check conf string failed, ignore it, value(%s).", text != nullptr ? text : "");
    return -1;
  }
  if (strlen(text) >= kConfBuf) {
    P_SHM_LOG("memcpy error!");
    return -1;
  }
  auto parts = split(text, '/', true);
  if (parts.size() > kMaxSteps) parts.resize(kMaxSteps);
  P_SHM_LOG("shm analysis step num:(%u)", static_cast<unsigned>(parts.size()));
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string part(parts[i]);
    if (p_shm_analysis_step_conf(part.c_str()) != 0) {
      P_SHM_LOG("analysis step(%d) conf failed!", static_cast<int>(i));
      return -1;
    }
  }
  return 0;
}
