// The umask a case assumes, for the case's life: a case that checks the mode a file or folder is made
// with would otherwise see it narrowed by the umask of whoever runs the tests (027 and 077 on
// hardened hosts).
#pragma once

#include <sys/stat.h>

class NrvScopedUmask {
 public:
  explicit NrvScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~NrvScopedUmask() { umask(old_); }
  NrvScopedUmask(const NrvScopedUmask &) = delete;
  NrvScopedUmask &operator=(const NrvScopedUmask &) = delete;

 private:
  mode_t old_;
};
