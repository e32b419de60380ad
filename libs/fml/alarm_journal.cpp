#include "fml.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "nrv_journal.h"
#include "nrv_root.h"

namespace {

// One line per call; the lock keeps a line whole even when the kernel writes it in pieces.
std::mutex g_journal_lock;

const char *type_name(int32_t type) {
  switch (type) {
    case 0: return "raise";
    case 1: return "clear";
    case 2: return "notice";
    case 3: return "oplog";
    default: return "other";
  }
}

// The field's text, or false when it has no terminating zero inside the field.
bool field_text(const char *field, size_t size, std::string_view *out) {
  size_t n = strnlen(field, size);
  if (n == size) return false;
  *out = std::string_view(field, n);
  return true;
}

std::string local_time_text(time_t t) {
  struct tm tm_buf;
  char text[32];
  if (localtime_r(&t, &tm_buf) == nullptr || strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &tm_buf) == 0) {
    return "?";
  }
  return text;
}

int append_line(const std::string &line) {
  std::lock_guard<std::mutex> guard(g_journal_lock);
  return nrv_journal_append(FML_ALARM_JOURNAL, line) == 0 ? FML_OK : FML_ERR_IO;
}

void (*g_refuse_hook)(void) = nullptr;

// True when FML_ALARM_REFUSE asks to refuse this call (its count is then lowered by one). The count is
// read and written back through one descriptor of the file as it was opened: a file removed in between
// (a test done with refusals unlinks it while the agent sends) takes the lowered count with it, and its
// name stays free, where a second open by the name would make it again with the old count.
bool refuse_one() {
  std::string path = nrv_rooted(FML_ALARM_REFUSE);
  std::lock_guard<std::mutex> g(g_journal_lock);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char text[32] = {};
  const ssize_t got = pread(fd, text, sizeof text - 1, 0);
  char *end = nullptr;
  const long n = got > 0 ? std::strtol(text, &end, 10) : 0;
  if (got <= 0 || end == text || n <= 0) {
    close(fd);
    return false;
  }
  if (g_refuse_hook != nullptr) g_refuse_hook();
  const std::string lowered = std::to_string(n - 1) + "\n";
  const bool written = ftruncate(fd, 0) == 0 &&
                       pwrite(fd, lowered.data(), lowered.size(), 0) == static_cast<ssize_t>(lowered.size());
  close(fd);
  return written;
}

}  // namespace

int fml_alarm_journal_path(char *buf, size_t len) { return nrv_root_path(FML_ALARM_JOURNAL, buf, len); }

void fml_TEST_set_refuse_hook(void (*hook)(void)) { g_refuse_hook = hook; }

int OM_SendAlarm(FML_ALARM_STRU *record) {
  if (record == nullptr) return FML_ERR_PARA;
  std::string_view moc, resource, location, additional;
  if (!field_text(record->sv_moc, sizeof(record->sv_moc), &moc) ||
      !field_text(record->sv_resourceID, sizeof(record->sv_resourceID), &resource) ||
      !field_text(record->sv_location_info, sizeof(record->sv_location_info), &location) ||
      !field_text(record->sv_additional_info, sizeof(record->sv_additional_info), &additional)) {
    return FML_ERR_PARA;
  }
  if (refuse_one()) return FML_ERR_REFUSED;
  // Copies of the packed numbers: no reference to a possibly unaligned member is taken.
  const int64_t id = record->i_internal_id;
  const int32_t type = record->i_alarm_type;
  const int32_t level = record->i_alarm_level;
  const int32_t cause = record->i_alarm_cause;
  const int32_t when = record->i_dt_time;

  char head[256];
  std::snprintf(head, sizeof(head),
                "%s type=%s(%" PRId32 ") id=0x%" PRIX64 "(%" PRId64 ") level=%" PRId32 " cause=%" PRId32
                " time=%" PRId32 "(%s) moc=",
                local_time_text(time(nullptr)).c_str(), type_name(type), type, static_cast<uint64_t>(id), id,
                level, cause, when, local_time_text(static_cast<time_t>(when)).c_str());
  std::string line = head;
  line.reserve(line.size() + moc.size() + resource.size() + location.size() + additional.size() + 64);
  nrv_journal_quote(line, moc);
  line += " resource=";
  nrv_journal_quote(line, resource);
  line += " location=";
  nrv_journal_quote(line, location);
  line += " additional=";
  nrv_journal_quote(line, additional);
  line += '\n';
  return append_line(line);
}
