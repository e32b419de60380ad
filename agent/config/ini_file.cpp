// Ini profile files: loader, locator, reader, writers and in-buffer editors.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "conf_internal.h"
#include "config/oru_conf_file.h"
#include "config/oru_conf_mutex.h"
#include "config/oru_conf_var.h"
#include "config/oru_ini.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// Upper bounds for the strnlen calls on section names and keys. kNewValueMax applies to the
// in-buffer editors; the file writers bound the new value by MAX_FILE_SIZE.
constexpr int kSectionMax = 64;
constexpr int kKeyMax = 512;
constexpr int kNewValueMax = 4096;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// Unlike is_white this leaves out line ends, so trimming a key name cannot leave its line.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// A CR counts as a line end too, so texts with CR, LF or both are split alike.
bool at_line_start(const char *buf, int i) { return i == 0 || buf[i - 1] == '\n' || buf[i - 1] == '\r'; }

// One key line at offset i: 0 and the offsets when its key is `key`, 1 when not. *line_end gets the
// line end either way.
int match_key_line(const char *buf, int i, const char *key, int key_len, int *line_end, int *key_s, int *key_e,
                   int *value_s, int *value_e) {
  int le = i;
  while (buf[le] != '\0' && buf[le] != '\r' && buf[le] != '\n') ++le;
  *line_end = le;
  // Tests the very first byte of the line, before blanks are skipped: " ;k=v" is therefore a pair
  // with the key ";k".
  if (buf[i] == ';' || buf[i] == '=') return 1;
  int eq = -1;
  // Byte i is known not to be '='. On an empty line le equals i, the loop does not run and no key
  // is found.
  for (int k = i + 1; k < le; ++k) {
    if (buf[k] == '=') {
      eq = k;
      break;
    }
  }
  if (eq < 0) return 1;
  // Just the name is trimmed. For " k = old " at offset 0, eq is 3, ns 1 and ne 2, while the value
  // runs from 4 to 9 with its blanks. The offsets are stored on a match and otherwise left as they
  // were.
  int ns = i;
  while (ns < eq && is_blank(buf[ns])) ++ns;
  int ne = eq;
  while (ne > ns && is_blank(buf[ne - 1])) --ne;
  int name_len = ne - ns;
  // Comparing over the longer length keeps prefixes apart: for key "k" and name "kk" two bytes are
  // compared, and the key's terminator differs from the second 'k'.
  int cmp_len = name_len > key_len ? name_len : key_len;
  if (strncmp(key, buf + ns, static_cast<size_t>(cmp_len)) != 0) return 1;
  *key_s = i;
  *key_e = eq - 1;
  *value_s = eq + 1;
  *value_e = le;
  return 0;
}

// Stays on the terminator so that the callers' loops end. After CRLF it steps over the CR alone;
// the LF then forms an empty line, which matches no key.
int next_line(const char *buf, int le) { return buf[le] == '\0' ? le : le + 1; }

// Section names, keys and values may add nothing but themselves to a file: no line ends, no
// injection characters, and a key can neither carry a second '=' nor open a section.
bool check_section(const char *section) {
  // parse_file ends a section name at the first ']', so "s]x" would be read back as section s
  // followed by the text "x]".
  if (oru_conf::has_line_end(section) || strchr(section, ']') != nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "section %s invalid, may leads to file instrusion.", section);
    return false;
  }
  return true;
}

bool check_key_value(const char *key, const char *value) {
  // Key "k=evil" with value "1" would be read back as key k with value "evil=1", and a line
  // starting with '[' would be taken for a header.
  if (oru_conf::forbidden_char(key) != 0 || strchr(key, '=') != nullptr || key[0] == '[') {
    ORU_LOG(ORU_LOG_ERROR, "key %s invalid, may leads to file instrusion.", key);
    return false;
  }
  if (oru_conf::forbidden_char(value) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "value %s invalid, may leads to file instrusion.", oru_conf::masked_value(key, value));
    return false;
  }
  return true;
}

// For a read, value is the caller's output buffer, and for a write the new text. An empty one
// therefore passes here, and the writers refuse it themselves.
bool check_file_args(const char *value, const char *section, const char *key, const char *file) {
  const char *what = nullptr;
  if (value == nullptr) {
    what = "input buf is null.";
  } else if (section == nullptr || *section == '\0') {
    what = "input section is null.";
  } else if (key == nullptr || *key == '\0') {
    what = "input key is null.";
  } else if (file == nullptr || *file == '\0') {
    what = "input file is null.";
  }
  if (what != nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s", what);
    ORU_LOG(ORU_LOG_ERROR, "input parameter is Invalid.");
    return false;
  }
  return true;
}

// The new text of an ini edit (Setting, step 5). found/sec_s come from parse_file.
std::string build_ini_text(const char *old, int old_len, int found, int sec_s, int sec_e, int value_s, int value_e,
                           const char *section, const char *key, const std::string &value) {
  std::string out;
  // For "[s]\nk=1\n" value_s is 6 and value_e is 7: both sides of the old value are copied byte
  // for byte.
  if (found == 0) {
    out.assign(old, static_cast<size_t>(value_s));
    out.append(value);
    out.append(old + value_e, static_cast<size_t>(old_len - value_e));
  } else if (sec_s < 0) {
    // The added line feed leaves a blank line before the new header, or ends a last line that had
    // no line feed.
    out.assign(old, static_cast<size_t>(old_len));
    if (old_len > 0) out.push_back('\n');
    out.append("[").append(section).append("]\n").append(key).append("=").append(value).append("\n");
  } else {
    // sec_e is the first non-white byte after the header, so the new key goes ahead of the
    // existing ones. If the text ends at the ']', the pair follows it directly as "[s]k=v", which
    // parse_file can read.
    out.assign(old, static_cast<size_t>(sec_e));
    out.append(key).append("=").append(value).append("\n");
    out.append(old + sec_e, static_cast<size_t>(old_len - sec_e));
  }
  return out;
}

// Shared body of both file writers: load, locate, build the whole new text, then write it. with_mv
// selects nothing but the final write call. Returns 0 or -1, and every refusal comes before that
// write.
int write_profile_common(const char *section, const char *key, const char *value, const char *file, bool with_mv) {
  if (!check_file_args(value, section, key, file)) return -1;
  if (*value == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "input parameter is Invalid.");
    return -1;
  }
  if (!check_key_value(key, value) || !check_section(section)) return -1;
  oru_conf::CBuf old_buf(static_cast<char *>(ORU_MALLOC_SIZE_LIMITED(MAX_FILE_SIZE)));
  if (!old_buf) {
    ORU_LOG_ERRNO(errno);
    ORU_LOG(ORU_LOG_ERROR, "malloc(MAX_FILE_SIZE) failed.");
    return -1;
  }
  // Held from the load to the end of the write, so that no other holder's change falls in between
  // and gets overwritten. load_ini_file takes no lock itself.
  ConfFileLock lock;
  int size = 0;
  int ret = load_ini_file(file, old_buf.get(), &size);
  ORU_LOG(ORU_LOG_DEBUG, "load_ini_file  %d, %d, %s, %s", ret, size, file,
          oru_conf::masked_text(old_buf.get()).c_str());
  int file_not_exist = 0;
  // With these defaults a missing file goes through build_ini_text as an empty text without the
  // section, which gives "[s]\nk=v\n".
  int found = 1;
  int sec_s = -1, sec_e = -1, key_s = -1, key_e = -1, value_s = -1, value_e = -1;
  if (ret == 1) {
    ORU_LOG(ORU_LOG_INFO, "%s is not exit", file);
    file_not_exist = 1;
    old_buf[0] = '\0';
  } else if (ret != 0) {
    // Never replace a file that exists but could not be read by a text of one key.
    ORU_LOG(ORU_LOG_ERROR, "load %s failed, not written", file);
    return -1;
  } else if (memchr(old_buf.get(), '\0', static_cast<size_t>(size)) != nullptr) {
    // The new text is built from the text before the first NUL: the rest of the file would be lost.
    ORU_LOG(ORU_LOG_ERROR, "%s holds a NUL byte, not written", file);
    return -1;
  } else {
    found = parse_file(section, key, old_buf.get(), &sec_s, &sec_e, &key_s, &key_e, &value_s, &value_e);
    if (found < 0) return -1;
  }
  const char *old = old_buf.get();
  std::string text = build_ini_text(old, static_cast<int>(strlen(old)), found, sec_s, sec_e, value_s, value_e,
                                    section, key, std::string(value, strnlen(value, MAX_FILE_SIZE)));
  // Exactly MAX_INI_FILE_LEN bytes still pass; one more would make a file that load_ini_file
  // refuses from then on.
  if (text.size() > MAX_INI_FILE_LEN) {
    ORU_LOG(ORU_LOG_ERROR, "prepare write buf failed, ret:%d", -1);
    return -1;
  }
  // text has its own copy by now. old points into this buffer and must not be used below.
  old_buf.reset();
  int w = with_mv ? write_string_file_operation(file_not_exist, file, text.c_str())
                  : write_string_file_operation_without_mv(file_not_exist, file, text.c_str());
  if (w != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_string_file_operation failed");
    return -1;
  }
  return 0;
}

}  // namespace

// Returns 0 when loaded, 1 when the file does not exist and -1 on other failures. buf must have
// room for MAX_INI_FILE_LEN + 1 bytes, and after a failed open or read it holds an empty string.
int load_ini_file(const char *file, char *buf, int *file_size) {
  if (file == nullptr || buf == nullptr || file_size == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "input param is null.");
    return -1;
  }
  *file_size = 0;
  buf[0] = '\0';
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved before the log calls, which may change errno, because the result below depends on it.
    int err = errno;
    ORU_LOG_ERRNO_FILE(err, file);
    ORU_LOG(ORU_LOG_ERROR, "open file failed.file:[%s]", file);
    // Absence gets its own result: the writers then create the file and the reader falls back to
    // its default.
    return err == ENOENT ? 1 : -1;
  }
  size_t count = 0;
  while (true) {
    // Read at most one byte past the limit, so an over-long file is told from one of the limit.
    size_t room = MAX_INI_FILE_LEN + 1 - count;
    ssize_t n = read(fd, buf + count, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ORU_LOG_ERRNO_FILE(errno, file);
      ORU_LOG(ORU_LOG_ERROR, "open file failed.file:[%s]", file);
      close(fd);
      // Clears the part already read, so that no caller can take it for the whole file.
      memset(buf, 0, count);
      return -1;
    }
    // room is at least 1 here, since count never exceeds the limit at this point, so 0 can only
    // mean the end of the file.
    if (n == 0) break;
    count += static_cast<size_t>(n);
    if (count > MAX_INI_FILE_LEN) {
      ORU_LOG(ORU_LOG_ERROR, "file is too long. size= %d", static_cast<int>(count));
      close(fd);
      memset(buf, 0, count);
      return -1;
    }
  }
  buf[count] = '\0';
  *file_size = static_cast<int>(count);
  close(fd);
  return 0;
}

// Returns 0 at the first match, 1 when the key is absent and -1 on bad arguments. If a section
// occurs more than once, the occurrences are searched in turn; when none has the key, sec_s and
// sec_e describe the last one, where a writer then inserts.
int parse_file(const char *section, const char *key, const char *buf, int *sec_s, int *sec_e, int *key_s,
               int *key_e, int *value_s, int *value_e) {
  int dummy[6];
  int *outs[6] = {sec_s, sec_e, key_s, key_e, value_s, value_e};
  for (int k = 0; k < 6; ++k) {
    // A caller may pass null for offsets it does not need. All are -1 before the arguments are
    // checked, so sec_s stays negative exactly when no section matched.
    if (outs[k] == nullptr) outs[k] = &dummy[k];
    *outs[k] = -1;
  }
  if (section == nullptr || *section == '\0' || key == nullptr || *key == '\0' || buf == nullptr) return -1;
  int sec_len = static_cast<int>(strnlen(section, kSectionMax));
  int key_len = static_cast<int>(strnlen(key, kKeyMax));
  int i = 0;
  while (buf[i] != '\0') {
    // A '[' inside a line, as in "a=[s]", opens no section.
    if (buf[i] != '[' || !at_line_start(buf, i)) {
      ++i;
      continue;
    }
    int ns = i + 1;
    int j = ns;
    while (buf[j] != '\0' && buf[j] != ']') ++j;
    // The lengths must agree as well, or section "s" would match "[ss]".
    if (j - ns != sec_len || strncmp(buf + ns, section, static_cast<size_t>(sec_len)) != 0) {
      i = j;
      continue;
    }
    // Also passes blank lines and the blanks before the first body line. A " ;k=v" right after the
    // header thus starts at its ';' and is a comment, while further down it is a pair.
    if (buf[j] == ']') ++j;
    while (buf[j] != '\0' && is_white(buf[j])) ++j;
    *outs[0] = ns;
    *outs[1] = j;
    i = j;
    // The next header ends the body and is left for the outer loop, which checks whether it names
    // the same section again.
    while (buf[i] != '\0' && !(buf[i] == '[' && i > 0 && (buf[i - 1] == '\n' || buf[i - 1] == '\r'))) {
      int le = 0;
      if (match_key_line(buf, i, key, key_len, &le, outs[2], outs[3], outs[4], outs[5]) == 0) return 0;
      i = next_line(buf, le);
    }
  }
  return 1;
}

// Returns 0 for a value from the file, 1 when file, section or key is absent and -1 on errors. The
// default is copied for 1 and for a failed load, but not for bad arguments; with a null default,
// value keeps its content.
int read_profile_string(const char *section, const char *key, char *value, int size, const char *default_value,
                        const char *file) {
  if (!check_file_args(value, section, key, file)) return -1;
  if (size < 1) {
    ORU_LOG(ORU_LOG_ERROR, "size too small, size %d smaller than DEFAULT=%d", size, 0);
    return -1;
  }
  // Not zero-filled: load_ini_file terminates what it read, and clearing 2 MiB per key read or written
  // would be most of the call's cost.
  oru_conf::CBuf buf(static_cast<char *>(ORU_MALLOC_SIZE_LIMITED(MAX_FILE_SIZE)));
  if (!buf) {
    ORU_LOG(ORU_LOG_ERROR, "malloc(MAX_FILE_SIZE) failed.");
    return -1;
  }
  auto copy_default = [&] {
    if (default_value == nullptr) return;
    size_t n = strnlen(default_value, static_cast<size_t>(size - 1));
    memcpy(value, default_value, n);
    value[n] = '\0';
  };
  int file_size = 0;
  int ret;
  {
    // The lock covers the load alone; parsing works on this call's own copy.
    ConfFileLock lock;
    ret = load_ini_file(file, buf.get(), &file_size);
  }
  // Result 1 goes on with the empty text, in which parse_file finds nothing, and so ends at the
  // default below.
  if (ret != 0 && ret != 1) {
    copy_default();
    ORU_LOG(ORU_LOG_DEBUG, "load init file failed.");
    return -1;
  }
  int sec_s, sec_e, key_s, key_e, value_s, value_e;
  if (parse_file(section, key, buf.get(), &sec_s, &sec_e, &key_s, &key_e, &value_s, &value_e) == 0) {
    memset(value, 0, static_cast<size_t>(size));
    int n = value_e - value_s;
    // A value that is too long is cut and still reported as found: size 8 leaves 7 characters and
    // the terminator.
    if (n > size - 1) n = size - 1;
    memcpy(value, buf.get() + value_s, static_cast<size_t>(n));
    value[n] = '\0';
    return 0;
  }
  copy_default();
  ORU_LOG(ORU_LOG_INFO, "key [%s] of section [%s] is not in %s", key, section, file);
  return 1;
}

int write_profile_string(const char *section, const char *key, const char *value, const char *file) {
  return write_profile_common(section, key, value, file, true);
}

int write_profile_string_without_mv(const char *section, const char *key, const char *value, const char *file) {
  return write_profile_common(section, key, value, file, false);
}

namespace {

bool empty_text(const char *text) { return text == nullptr || *text == '\0'; }

// The argument checks of the replace calls, logged by the first that fails; with_section false for the
// call that takes no section.
bool replace_args_ok(const char *section, bool with_section, const char *key, const char *value, const char *buf,
                     unsigned buff_len) {
  const char *fault = empty_text(value)                   ? "input buf is null."
                      : with_section && empty_text(section) ? "input section is null."
                      : empty_text(key)                     ? "input key is null."
                      : buf == nullptr || buff_len == 0     ? "input buf is null."
                                                            : nullptr;
  if (fault == nullptr) return true;
  ORU_LOG(ORU_LOG_ERROR, "%s", fault);
  return false;
}

}  // namespace

// Edits buf in place; it must hold a terminated text, because parse_file gets no length. An absent
// key with isAdd 0 returns 0 and changes nothing, so 0 does not prove that the key is there.
int ReplaceProfileString(const char *section, const char *key, const char *value, char *buf, unsigned buff_len,
                         nrv_bool isAdd) {
  if (!replace_args_ok(section, true, key, value, buf, buff_len)) return -1;
  if (!check_key_value(key, value) || !check_section(section)) return -1;
  int sec_s, sec_e, key_s, key_e, value_s, value_e;
  int found = parse_file(section, key, buf, &sec_s, &sec_e, &key_s, &key_e, &value_s, &value_e);
  if (found != 0) {
    ORU_LOG(ORU_LOG_DEBUG, "parse section failed, %s, %s", section, key);
    if (!isAdd) return 0;
  }
  int old_len = static_cast<int>(strnlen(buf, buff_len));
  std::string text = build_ini_text(buf, old_len, found, sec_s, sec_e, value_s, value_e, section, key,
                                    std::string(value, strnlen(value, kNewValueMax)));
  // One byte more for the terminator. Tested before the copy, so a refused edit leaves buf as it
  // was.
  if (text.size() + 1 > buff_len || text.size() + 1 > MAX_FILE_SIZE) {
    ORU_LOG(ORU_LOG_ERROR, "parse section failed, %s, %s", section, key);
    return -1;
  }
  memcpy(buf, text.c_str(), text.size() + 1);
  return 0;
}

int replace_profile_string(const char *section, const char *key, const char *value, char *buf, unsigned buff_len) {
  return ReplaceProfileString(section, key, value, buf, buff_len, 1);
}

// Treats the whole text as one flat list: the first matching line is changed wherever it stands,
// and a new pair goes to the end, not to the top as in a section.
int replace_profile_string_without_section(const char *key, const char *value, char *buf, unsigned buff_len) {
  if (!replace_args_ok(nullptr, false, key, value, buf, buff_len)) return -1;
  if (!check_key_value(key, value)) return -1;
  int key_len = static_cast<int>(strnlen(key, kKeyMax));
  int old_len = static_cast<int>(strnlen(buf, buff_len));
  int key_s = -1, key_e = -1, value_s = -1, value_e = -1;
  int found = 1;
  int i = 0;
  while (i < old_len) {
    int le = 0;
    // Section headers are skipped like any line without the key.
    if (buf[i] != '[' &&
        match_key_line(buf, i, key, key_len, &le, &key_s, &key_e, &value_s, &value_e) == 0) {
      found = 0;
      break;
    }
    // match_key_line was not called for a header, so le is still 0; without this scan next_line
    // would send the loop back to the start of the text.
    if (buf[i] == '[') {
      le = i;
      while (buf[le] != '\0' && buf[le] != '\r' && buf[le] != '\n') ++le;
    }
    i = next_line(buf, le);
  }
  std::string v(value, strnlen(value, kNewValueMax));
  std::string text;
  if (found == 0) {
    text.assign(buf, static_cast<size_t>(value_s));
    text.append(v);
    text.append(buf + value_e, static_cast<size_t>(old_len - value_e));
  } else {
    ORU_LOG(ORU_LOG_DEBUG, "parse key failed(%d), %s", found, key);
    text.assign(buf, static_cast<size_t>(old_len));
    // A new pair never joins a last line that lacks its line feed.
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    text.append(key).append("=").append(v).append("\n");
  }
  if (text.size() + 1 > buff_len || text.size() + 1 > MAX_FILE_SIZE) {
    ORU_LOG(ORU_LOG_ERROR, "parse section failed, %s", key);
    return -1;
  }
  memcpy(buf, text.c_str(), text.size() + 1);
  return 0;
}
