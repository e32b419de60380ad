// The settings files of one load, each read from disk at most once.
//
// A load asks for many keys of the same few files; reading each file once also means that every key
// of one load comes from the same version of the file, even while it is being edited.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "utility/oru_setting_number.h"

namespace oru_conf {

// The longest line of a settings file, its line feed not counted (the line reads of get_conf_var).
inline constexpr size_t kSettingsLineMax = kOruSettingLineMax;

class SettingsFiles {
 public:
  // What a line longer than kSettingsLineMax does to its file. It was once read in pieces, each taken as
  // a line of its own, so that a piece of a long value could pass for a setting: either way no piece
  // of it is read.
  enum class LongLine {
    kRefusesFile,  // the file is refused whole, with one error line naming the line
    kSkipped,      // the line alone is left out, silently: skipped() tells the caller, who says it once
  };
  explicit SettingsFiles(LongLine long_line = LongLine::kRefusesFile) : long_line_(long_line) {}

  // The value of the first line that begins with "key=", up to the first white space or '#' (the
  // rule of get_conf_var). Empty when the file can't be read, is refused, or the key is absent. The
  // debug line masks the value of a secret (secret, or a key known to hold one).
  [[nodiscard]] std::optional<std::string> value(const std::string &path, const char *key, bool secret = false);
  // What the file holds after "key=" on that line, as written (blanks, '#' and a CR kept, the line
  // feed left out), for a line that refuses the value. Empty as value() is; logs nothing.
  [[nodiscard]] std::optional<std::string> written(const std::string &path, const char *key);
  // True when path holds a line longer than kSettingsLineMax: the file was refused whole, with one
  // error line naming it, when it was read.
  [[nodiscard]] bool refused(const std::string &path) const;
  // Lines of path left out for their length (LongLine::kSkipped): how many, and the first one's number
  // (from 1) in *first.
  [[nodiscard]] size_t skipped(const std::string &path, size_t *first) const;
  // Drops the cached text of path, after the load itself has rewritten the file.
  void forget(const std::string &path) { files_.erase(path); }
  // Number of times a file was read from disk.
  int reads() const { return reads_; }

 private:
  struct File {
    bool readable = false;
    bool refused = false;
    size_t skipped = 0;
    size_t first_skipped = 0;
    // What each name's first "name=" line holds after the '=', as written (value() cuts the value from
    // it); a name is the text before a line's first '='.
    std::unordered_map<std::string, std::string> first;
  };
  const File &load(const std::string &path);

  LongLine long_line_;
  std::map<std::string, File> files_;
  int reads_ = 0;
};

}  // namespace oru_conf
