// The settings files of one load, each read from disk at most once.
//
// A load asks for many keys of the same few files; reading each file once also means that every key
// of one load comes from the same version of the file, even while it is being edited.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace oru_conf {

class SettingsFiles {
 public:
  // The value of the first line that begins with "key=", up to the first white space or '#' (the
  // rule of get_conf_var, long lines cut the same way). Empty when the file can't be read or the key
  // is absent. The debug line masks the value of a secret (secret, or a key known to hold one).
  [[nodiscard]] std::optional<std::string> value(const std::string &path, const char *key, bool secret = false);
  // Drops the cached text of path, after the load itself has rewritten the file.
  void forget(const std::string &path) { files_.erase(path); }
  // Number of times a file was read from disk.
  int reads() const { return reads_; }

 private:
  std::map<std::string, std::optional<std::string>> files_;
  int reads_ = 0;
};

}  // namespace oru_conf
