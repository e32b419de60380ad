#include "nrv_journal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nrv_root.h"

namespace {

// mkdir -p of the file's folder: the real /var/log exists, a sandbox root may lack it.
void MakeParents(const std::string &path) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string dir = path.substr(0, pos);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

void nrv_journal_quote(std::string &line, std::string_view text) {
  line += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': line += "\\\""; break;
      case '\\': line += "\\\\"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\t': line += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[5];
          snprintf(hex, sizeof hex, "\\x%02X", c);
          line += hex;
        } else {
          line += static_cast<char>(c);
        }
    }
  }
  line += '"';
}

int nrv_journal_append(std::string_view abs_path, const std::string &line) {
  std::string path = nrv_rooted(abs_path);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0 && errno == ENOENT) {
    MakeParents(path);
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  }
  if (fd < 0) return -1;
  const char *p = line.data();
  size_t left = line.size();
  int rc = 0;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      rc = -1;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (close(fd) != 0) rc = -1;
  return rc;
}
