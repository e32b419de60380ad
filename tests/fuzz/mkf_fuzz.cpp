// The master-key export-file import on arbitrary files. The first byte picks the form:
//   0  the input is the whole export file (flag, header, lengths);
//   1  a file exported from the store, the rest of the input XORed over it from its start (records past
//      the header check, the final HMAC, duplicates).
// Beyond the sanitizers: a refused file leaves the store's keys and both key-store files as they were,
// and an untouched export always imports.
#include "tesk_mem_host.h"

using tesk_fuzz::check;
using tesk_fuzz::Files;

namespace {

const uint8_t kPassword[] = {'f', 'u', 'z', 'z'};

std::vector<std::pair<uint64_t, uint8_t>> Keys() {
  std::vector<std::pair<uint64_t, uint8_t>> keys;
  for (int32_t i = 0; i < TeskGetMkCount(); ++i) {
    TeskMkInfo info;
    check(TeskGetMk(i, &info) == 0);
    keys.emplace_back(uint64_t{info.domainId} << 32 | info.keyId, info.status);
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = tesk_fuzz::Start();
  static std::vector<uint8_t> exported;
  if (exported.empty()) {
    check(ready && TeskExportMkFileEx("export", kPassword, sizeof(kPassword), 1) == 0);
    exported = Files()["export"];
  }
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 2;
  data++, size--;
  bool untouched = false;
  if (mode == 0) {
    Files()["import"].assign(data, data + size);
  } else {
    std::vector<uint8_t> file = exported;
    untouched = true;
    for (size_t i = 0; i < size && i < file.size(); ++i) {
      file[i] ^= data[i];
      untouched = untouched && data[i] == 0;
    }
    Files()["import"] = file;
  }
  const auto keys = Keys();
  const auto primary = Files()["primary"], standby = Files()["standby"];
  uint32_t rc = TeskImportMkFileEx("import", kPassword, sizeof(kPassword));
  if (rc != 0) {
    check(Keys() == keys);
    check(Files()["primary"] == primary && Files()["standby"] == standby);
  }
  if (untouched) check(rc == 0 && Keys() == keys);
  return 0;
}
