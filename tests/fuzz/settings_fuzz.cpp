// The key reader of one settings load on arbitrary file text (settings files are written by other
// programs and by hand). Beyond the sanitizers it checks that the load's reader refuses exactly the
// texts with an over-long line and otherwise agrees with the single-key reader on every key it is asked
// for, that a value holds no white space or '#', that the text kept as written begins with it, and that
// a value read as a whole number is exactly one and by the one number rule what strtoll reads when that
// is an int, and refused when it is not. A reader
// that skips over-long lines refuses no text, counts those lines, agrees with the refusing reader where
// there are none, and finds each key's text as written on the line the file-wide rereading finds.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "config/oru_conf_var.h"
#include "config/settings_files.h"
#include "utility/oru_setting_number.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

const char *const kKeys[] = {"norvane_agent_port", "om_ip", "a", "g_cluster_sn", "cpu_mon_alarm", "wqv_passwd"};

// A value taken as a number is a sign and digits that strtoll reads whole to the same number; a refusal
// is one line, whatever the text as written holds.
void Number(const std::string &value, const std::string &written) {
  for (int base : {10, 0}) {
    long long n = 0;
    OruSettingVerdict verdict = OruSettingNumber(value, {INT32_MIN, INT32_MAX}, &n, base);
    if (verdict == OruSettingVerdict::kTaken) {
      check(!value.empty() && value.find_first_not_of("+-0123456789abcdefABCDEFxX") == std::string::npos);
      char *end = nullptr;
      errno = 0;
      long long direct = strtoll(value.c_str(), &end, base);
      check(errno == 0 && *end == '\0' && direct == n && n >= INT32_MIN && n <= INT32_MAX);
    }
    if (base == 10) {
      // A value holds no blank, so strtoll reads the same sign and digits: the one number rule takes
      // that number exactly when it is an int, whole as the strict reader's verdict says, and shows
      // it held to an int's ends otherwise.
      errno = 0;
      long long direct = strtoll(value.c_str(), nullptr, 10);
      const bool beyond = errno == ERANGE || direct < INT32_MIN || direct > INT32_MAX;
      long long read = 0;
      const OruSettingVerdict rule = OruSettingRead(value, {INT32_MIN, INT32_MAX}, &read);
      check(read == (direct < INT32_MIN ? INT32_MIN : direct > INT32_MAX ? INT32_MAX : direct));
      check((rule == OruSettingVerdict::kTaken) == (verdict == OruSettingVerdict::kTaken));
      check((rule == OruSettingVerdict::kTaken || rule == OruSettingVerdict::kLeading) == !beyond);
    }
    if (verdict != OruSettingVerdict::kTaken) {
      const std::string line = OruSettingRefusal("k", written, "/f", verdict, {INT32_MIN, INT32_MAX});
      check(line.find_first_of("\n\r") == std::string::npos);
    }
  }
}

}  // namespace

// Only the masking and errno texts of log lines, which fuzz_support drops.
bool OruKeyIsSecret(const char *, size_t) { return false; }
int oru_strerror(int, char *, size_t) { return 1; }

// The writers of the flat-file source: never reached from a read.
void *oru_malloc_size_limited(const char *, const char *, int, size_t) { __builtin_trap(); }
int load_ini_file(const char *, char *, int *) { __builtin_trap(); }
int refresh_file_to_usb(const char *) { __builtin_trap(); }
int write_string_file_operation_without_mv(int, const char *, const char *) { __builtin_trap(); }
namespace oru_conf {
bool has_line_end(const char *) { __builtin_trap(); }
const char *masked_value(const char *, const char *) { __builtin_trap(); }
}  // namespace oru_conf

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fd = memfd_create("settings", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  // A line longer than the single-key reader's line reads (its line feed not counted) refuses the file.
  size_t overlong_lines = 0;
  for (size_t at = 0; at < size;) {
    const void *nl = memchr(data + at, '\n', size - at);
    size_t stop = nl == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t *>(nl) - data);
    overlong_lines += stop - at > oru_conf::kSettingsLineMax ? 1 : 0;
    at = stop + 1;
  }
  const bool overlong = overlong_lines != 0;
  oru_conf::SettingsFiles files;
  oru_conf::SettingsFiles skipping(oru_conf::SettingsFiles::LongLine::kSkipped);
  for (const char *key : kKeys) {
    std::optional<std::string> s = skipping.value(path, key);
    check(!skipping.refused(path) && skipping.skipped(path, nullptr) == overlong_lines);
    if (s) {
      check(s->find_first_of(" \t\r\n#") == std::string::npos);
      std::optional<std::string> written = skipping.written(path, key);
      check(written.has_value() && *written == OruSettingWritten(path.c_str(), key, "\n"));
    }
  }
  for (const char *key : kKeys) {
    std::optional<std::string> v = files.value(path, key);
    check(files.refused(path) == overlong);
    if (overlong) {
      check(!v.has_value());
      continue;
    }
    char *single = nullptr;
    int ret = get_conf_var(path.c_str(), key, &single);
    check(v.has_value() == (ret == 0));
    check(v == skipping.value(path, key));
    if (v) {
      check(*v == single);
      check(v->find_first_of(" \t\r\n#") == std::string::npos);
      // The line as written begins with the value and holds no line feed.
      std::optional<std::string> written = files.written(path, key);
      check(written.has_value() && written->compare(0, v->size(), *v) == 0);
      check(written->find('\n') == std::string::npos);
      Number(*v, *written);
    }
    free(single);
  }
  check(files.reads() == 1 && skipping.reads() == 1);
  close(fd);
  return 0;
}
