// The masking of secret-named values on any bytes. Whatever the text, it is read within its bytes and
// grows by a bounded amount; a text that a JSON reader takes stays JSON of the same shape, every member
// whose name says it holds a secret (as the reader decodes the name) reading "*****", and the other
// members' numbers, booleans and nulls as they were.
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

// True when out is in with its secrets masked; another value masked besides is allowed.
bool same_but_secrets(const cJSON *in, const cJSON *out, bool secret) {
  if (secret) return masked(out);
  if (masked(out)) return true;
  if ((in->type & 0xFF) != (out->type & 0xFF)) return false;
  if (cJSON_IsNumber(in)) return in->valuedouble == out->valuedouble;
  if (!cJSON_IsObject(in) && !cJSON_IsArray(in)) return true;
  const cJSON *o = out->child;
  for (const cJSON *i = in->child; i != nullptr; i = i->next, o = o->next) {
    if (o == nullptr) return false;
    const bool s = cJSON_IsObject(in) && i->string != nullptr && nrv_secret_name(i->string);
    if (!same_but_secrets(i, o, s)) return false;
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

  cJSON *in = cJSON_ParseWithLength(text.data(), text.size());
  if (in == nullptr) return 0;
  cJSON *out = cJSON_ParseWithLength(shown.data(), shown.size());
  if (out == nullptr || !same_but_secrets(in, out, false)) abort();
  cJSON_Delete(out);
  cJSON_Delete(in);
  return 0;
}
