// The umask a case assumes, for the case's life: a case that checks the mode a file or folder is made
// with would otherwise see it narrowed by the umask of whoever runs the tests (027 and 077 on
// hardened hosts).
#pragma once

#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

class NrvScopedUmask {
 public:
  explicit NrvScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~NrvScopedUmask() { umask(old_); }
  NrvScopedUmask(const NrvScopedUmask &) = delete;
  NrvScopedUmask &operator=(const NrvScopedUmask &) = delete;

 private:
  mode_t old_;
};

// The entries under dir (dir itself among them) that its group or other accounts may write by their
// mode, one a line as "mode path" (octal): a case started under umask 000 shows that what a program made
// there is its user's alone. Links are passed over (their mode is always 0777 and never used).
inline std::string NrvGroupOrOthersWritable(const std::string &dir) {
  namespace fs = std::filesystem;
  std::string found;
  std::error_code ec;
  auto note = [&found](const fs::path &p, fs::file_status st) {
    const auto bits = static_cast<unsigned>(st.permissions());
    if (!fs::exists(st) || fs::is_symlink(st) || (bits & 022u) == 0) return;  // gone meanwhile, or a link
    char mode[8];
    snprintf(mode, sizeof mode, "%o", bits & 07777u);
    found += std::string(mode) + " " + p.string() + "\n";
  };
  note(dir, fs::symlink_status(dir, ec));
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    note(it->path(), it->symlink_status(ec));
  }
  return found;
}
