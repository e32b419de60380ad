// The masking of secret-named values on any bytes. Whatever the text, it is read within its bytes and
// grows by a bounded amount; a text that a JSON reader takes stays JSON of the same shape, every member
// whose name says it holds a secret (as the reader decodes the name) reading "*****", and the other
// members' numbers, booleans and nulls as they were; a string holding a JSON object or array holds one
// still, masked the same way. With every value masked, a JSON text keeps its shape and its names and each
// value is a string of stars; a text without a ":" (and so without a name) keeps nothing but stars, quotes,
// white space and its structure.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include <cjson/cJSON.h>

#include "secretmask/secret_mask.h"

namespace {

bool masked(const cJSON *v) { return cJSON_IsString(v) && strcmp(v->valuestring, NRV_SECRET_SHOWN) == 0; }

cJSON *nested_json(const cJSON *v) {
  if (!cJSON_IsString(v) || v->valuestring == nullptr) return nullptr;
  cJSON *j = cJSON_Parse(v->valuestring);
  if (j != nullptr && !cJSON_IsObject(j) && !cJSON_IsArray(j)) {
    cJSON_Delete(j);
    return nullptr;
  }
  return j;
}

// True when out is in with its secrets masked; another value masked besides is allowed.
bool same_but_secrets(const cJSON *in, const cJSON *out, bool secret) {
  if (secret) return masked(out);
  if (masked(out)) return true;
  if ((in->type & 0xFF) != (out->type & 0xFF)) return false;
  if (cJSON_IsNumber(in)) return in->valuedouble == out->valuedouble;
  if (cJSON *inner_in = nested_json(in)) {
    cJSON *inner_out = nested_json(out);
    const bool same = inner_out != nullptr && same_but_secrets(inner_in, inner_out, false);
    cJSON_Delete(inner_out);
    cJSON_Delete(inner_in);
    return same;
  }
  if (!cJSON_IsObject(in) && !cJSON_IsArray(in)) return true;
  const cJSON *o = out->child;
  for (const cJSON *i = in->child; i != nullptr; i = i->next, o = o->next) {
    if (o == nullptr) return false;
    const bool s = cJSON_IsObject(in) && i->string != nullptr && nrv_secret_name(i->string);
    if (!same_but_secrets(i, o, s)) return false;
  }
  return o == nullptr;
}

// True when out has in's shape and names, every value a string of stars.
bool names_alone(const cJSON *in, const cJSON *out) {
  if (!cJSON_IsObject(in) && !cJSON_IsArray(in)) {
    return cJSON_IsString(out) && strspn(out->valuestring, "*") == strlen(out->valuestring);
  }
  if ((in->type & 0xFF) != (out->type & 0xFF)) return false;
  const cJSON *o = out->child;
  for (const cJSON *i = in->child; i != nullptr; i = i->next, o = o->next) {
    if (o == nullptr) return false;
    if (cJSON_IsObject(in) && (o->string == nullptr || strcmp(i->string, o->string) != 0)) return false;
    if (!names_alone(i, o)) return false;
  }
  return o == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const std::string shown = nrv_mask_secret_fields(text);
  // A value of one byte or none becomes at most "*****" in quotes.
  if (shown.size() > 2 * size + 7) abort();
  (void)nrv_secret_name(text);
  const std::string values = nrv_mask_json_values(text);
  // A bare word of one character becomes three.
  if (values.size() > 3 * size) abort();
  if (text.find(':') == std::string_view::npos) {
    const std::string_view rest = std::string_view(values).substr(values.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    for (const char c : rest) {
      if (c != '*' && c != '"' && strchr("{}[],", c) == nullptr && static_cast<unsigned char>(c) > ' ') abort();
    }
  }

  cJSON *in = cJSON_ParseWithLength(text.data(), text.size());
  if (in == nullptr) return 0;
  cJSON *out = cJSON_ParseWithLength(shown.data(), shown.size());
  if (out == nullptr || !same_but_secrets(in, out, false)) abort();
  cJSON_Delete(out);
  cJSON *all = cJSON_ParseWithLength(values.data(), values.size());
  if (all == nullptr || !names_alone(in, all)) abort();
  cJSON_Delete(all);
  cJSON_Delete(in);
  return 0;
}
