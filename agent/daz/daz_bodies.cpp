#include "daz/daz_bodies.h"

#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr size_t kParamItemMax = 255;
constexpr size_t kParamTextMax = 1023;
constexpr size_t kDeleteHeadLen = 167;  // DAZ_service_delete_process_req_t
constexpr size_t kDeleteCountAt = 165;  // its tlv_num

}  // namespace

int daz_find_delete_param(const uint8_t *body, nrv_u32 length, const char *name, std::string *out) {
  nrv_s16 num = 0;
  if (body == nullptr || out == nullptr || length < kDeleteHeadLen) return 1;
  memcpy(&num, body + kDeleteCountAt, sizeof(num));
  if (num < 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid tlv num %hd", num);
    return 1;
  }
  const size_t head = kDeleteHeadLen;
  if (length < head + static_cast<size_t>(PARAMETER_HEAD_LEN) * num) {
    ORU_LOG(ORU_LOG_ERROR, "invalid request len %u", length);
    return 1;
  }
  size_t values_left = length - head - static_cast<size_t>(PARAMETER_HEAD_LEN) * num;
  size_t at = head;
  for (int i = 0; i < num; ++i) {
    const char *key = reinterpret_cast<const char *>(body + at);
    nrv_u16 value_len = 0;
    memcpy(&value_len, body + at + PARAMETER_KEY_LEN, sizeof(value_len));
    if (value_len > values_left) {
      ORU_LOG(ORU_LOG_ERROR, "invalid request len %u", length);
      return 1;
    }
    values_left -= value_len;
    const char *value = reinterpret_cast<const char *>(body + at + PARAMETER_HEAD_LEN);
    if (strncmp(key, name, PARAMETER_KEY_LEN) == 0) {
      if (value_len == 0 || memchr(value, '\0', value_len) == nullptr) {
        ORU_LOG(ORU_LOG_ERROR, "value of %s is not terminated within its length", name);
        return 1;
      }
      *out = value;
      return 0;
    }
    at += PARAMETER_HEAD_LEN + value_len;
  }
  ORU_LOG(ORU_LOG_ERROR, "can not read %s from delete request.", name);
  return 1;
}

int daz_read_param_block(const uint8_t *rest, nrv_u32 rest_len, DazParamBlock *out) {
  nrv_u16 count = 0;
  if (rest == nullptr || out == nullptr || rest_len < sizeof(count)) return DA_ERR_PARA;
  memcpy(&count, rest, sizeof(count));
  if (rest_len < sizeof(count) + count) return DA_ERR_PARA;
  out->bytes.assign(rest + sizeof(count), rest + sizeof(count) + count);
  out->bytes.push_back(0);
  out->len = count;
  if (count < PARAMETER_HEAD_LEN ||
      norvane_agent_check_parameter(count, reinterpret_cast<parameter *>(out->bytes.data()), 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check parameter failed, len %u", count);
    return 1;
  }
  return 0;
}

int GetParamStr(const parameter *params, nrv_u32 params_len, char *out, size_t out_size) {
  if (params == nullptr || out == nullptr || out_size == 0) return 1;
  std::string text;
  const size_t limit = out_size - 1 < kParamTextMax ? out_size - 1 : kParamTextMax;
  int ret = daz_for_each_record(params, params_len, [&](const char *key, const char *value) {
    std::string item = std::string(key) + "=" + value + "@";
    if (item.size() > kParamItemMax) {
      ORU_LOG(ORU_LOG_ERROR, "parameter item of %s is too long", key);
      return 1;
    }
    if (text.size() + item.size() <= limit) text += item;
    return 0;
  });
  if (ret != 0) return 1;
  if (!text.empty()) text.pop_back();  // the final '@'
  memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

