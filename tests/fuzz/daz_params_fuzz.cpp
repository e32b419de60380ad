// A data-service relay's parameter block on any bytes: a block that is taken lies within the data, its
// record area starts inside it, and the keys it names were read from NUL-terminated fields.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "net_adapter/comm_relay.h"

// The configuration reader's rule, without the rest of its file.
bool is_parameter_name_sensitive(const char *name) {
  return strcmp(name, "password") == 0 || strcmp(name, "passwd") == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so that a read past the block is a read past the allocation.
  std::vector<uint8_t> copy(data, data + size);
  daz_params out;
  if (daz_parse_params(copy.data(), copy.size(), &out, true)) {
    if (out.records_offset > size || out.config_file.size() >= size || out.section.size() >= size) {
      __builtin_trap();
    }
  }
  return 0;
}
