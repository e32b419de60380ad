// A file handle of the host's file callbacks, closed at scope exit unless closed before.
#pragma once

#include "ulsec.h"

class UlsecHostFile {
 public:
  UlsecHostFile(const char *path, int mode) : h_(UlsecFopen(path, mode)) {}
  ~UlsecHostFile() {
    if (h_ != nullptr) (void)UlsecFclose(h_);
  }
  UlsecHostFile(const UlsecHostFile &) = delete;
  UlsecHostFile &operator=(const UlsecHostFile &) = delete;
  void *get() const { return h_; }
  int Close() {
    void *h = h_;
    h_ = nullptr;
    return UlsecFclose(h);
  }

 private:
  void *h_;
};

// Zeroes a buffer at scope exit.
class UlsecWipeGuard {
 public:
  UlsecWipeGuard(void *p, size_t n) : p_(p), n_(n) {}
  ~UlsecWipeGuard() { UlsecCleanse(p_, n_); }
  UlsecWipeGuard(const UlsecWipeGuard &) = delete;
  UlsecWipeGuard &operator=(const UlsecWipeGuard &) = delete;

 private:
  void *p_;
  size_t n_;
};
