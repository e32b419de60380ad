// The secret name rule and the masking of secret-named values in texts bound for a log line.
#include "secret_mask.h"

#include <array>

namespace {

constexpr std::string_view kSecretParts[] = {"passw", "pwd", "passphrase", "secret", "token", "credential"};
constexpr std::string_view kSecretPrefixes[] = {"kms_", "iam_", "wqv_", "tesk_"};
// Words that make a "...key" name the key itself rather than the name of a record or a setting.
constexpr std::string_view kKeyMaterial[] = {"private", "access", "api",  "master", "root",   "work",
                                             "session", "shared", "auth", "sign",   "enc",    "encrypt",
                                             "crypt",   "crypto", "cipher", "hmac", "ssh"};

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_alpha(char c) { return is_lower(c) || is_upper(c); }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return is_blank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_quote(char c) { return c == '"' || c == '\''; }
// The JSON reader the agent links passes over every control character as white space.
bool is_json_space(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool is_word_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// True when word ends at `end` in the lowered name and begins a word of the name there: at its start,
// after a character that is not a letter, or as a capital after a small letter ("accessKey").
bool word_before(std::string_view name, std::string_view lowered, size_t end, std::string_view word) {
  if (end < word.size()) return false;
  const size_t start = end - word.size();
  if (lowered.substr(start, word.size()) != word) return false;
  if (start == 0) return true;
  const char before = name[start - 1];
  return !is_alpha(before) || (is_upper(name[start]) && is_lower(before));
}

size_t skip_blanks(std::string_view t, size_t i, bool json = false) {
  while (i < t.size() && (json ? is_json_space(t[i]) : is_blank(t[i]))) ++i;
  return i;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char l = to_lower(c);
  return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

// A quoted name as a JSON reader takes it: its escapes decoded ("pass\u0077ord" is "password"), a
// character beyond ASCII or a broken escape as "?", and ended at a NUL (written or escaped) as a C string
// ends.
std::string json_name(std::string_view quoted) {
  std::string name;
  for (size_t i = 0; i < quoted.size() && quoted[i] != '\0'; ++i) {
    if (quoted[i] != '\\' || i + 1 >= quoted.size()) {
      name.push_back(quoted[i]);
      continue;
    }
    const char e = quoted[++i];
    constexpr std::string_view kEscapes = "b\bf\fn\nr\rt\t";
    if (e != 'u') {
      const size_t k = kEscapes.find(e);
      name.push_back(k != std::string_view::npos && k % 2 == 0 ? kEscapes[k + 1] : e);
      continue;
    }
    int code = 0;
    for (size_t k = 1; k <= 4; ++k) {
      const int d = i + k < quoted.size() ? hex_digit(quoted[i + k]) : -1;
      code = d < 0 || code < 0 ? -1 : code * 16 + d;
    }
    if (code == 0) break;
    if (code > 0) i += 4;
    name.push_back(code > 0 && code < 0x80 ? static_cast<char>(code) : '?');
  }
  return name;
}

// The closing quote of the string opened at i (a backslash escapes the next character), or npos.
size_t closing_quote(std::string_view t, size_t i) {
  const char q = t[i];
  for (size_t j = i + 1; j < t.size(); ++j) {
    if (t[j] == '\\') {
      ++j;
    } else if (t[j] == q) {
      return j;
    }
  }
  return std::string_view::npos;
}

// Quote characters known to have no closing quote after some point: each is then a plain character,
// so a text full of unmatched quotes is read once, not once per quote.
class QuoteScan {
 public:
  size_t close(std::string_view t, size_t i) {
    bool &none = none_[t[i] == '"' ? 0 : 1];
    if (none) return std::string_view::npos;
    const size_t c = closing_quote(t, i);
    if (c == std::string_view::npos) none = true;
    return c;
  }

 private:
  std::array<bool, 2> none_{};
};

// The end (one past the closer) of the object or array opened at i; the text's end when it is not closed.
size_t composite_end(std::string_view t, size_t i) {
  QuoteScan quotes;
  size_t depth = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (is_quote(c)) {
      const size_t close = quotes.close(t, i);
      i = close == std::string_view::npos ? i + 1 : close + 1;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return t.size();
}

// Writes the masked form of the value that starts at i (after blanks) and returns where the value ends.
// A JSON member's value of any kind becomes the string "*****", so that the text stays JSON; its bare
// value ends at white space, ",", "}" or "]". Any other value ends at a blank.
size_t mask_value(std::string_view t, size_t i, bool json_member, std::string &out) {
  const size_t p = skip_blanks(t, i, json_member);
  out.append(t.substr(i, p - i));
  if (p >= t.size()) return p;
  const char c = t[p];
  if (is_quote(c)) {
    const size_t close = closing_quote(t, p);
    if (close != std::string_view::npos) {
      out.append(1, c).append(NRV_SECRET_SHOWN).append(1, c);
      return close + 1;
    }
  } else if (json_member && (c == '{' || c == '[')) {
    out.append("\"" NRV_SECRET_SHOWN "\"");
    return composite_end(t, p);
  }
  size_t end = p;
  while (end < t.size() && !(json_member ? is_json_space(t[end]) || t[end] == ',' || t[end] == '}' || t[end] == ']'
                                          : is_space(t[end]))) {
    ++end;
  }
  out.append(json_member ? "\"" NRV_SECRET_SHOWN "\"" : NRV_SECRET_SHOWN);
  return end;
}

bool is_sign(char c) { return c == '=' || c == ':'; }

// Masks t into out. Inside a quoted string (inside) quotes are plain characters: a string is read for
// name=value words once, never split again.
void mask_into(std::string_view t, bool inside, std::string &out) {
  QuoteScan quotes;
  size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (!inside && is_quote(c)) {
      const size_t close = quotes.close(t, i);
      if (close == std::string_view::npos) {
        out.push_back(c);
        ++i;
        continue;
      }
      const std::string_view content = t.substr(i + 1, close - i - 1);
      const size_t sign = skip_blanks(t, close + 1, true);
      if (sign < t.size() && is_sign(t[sign]) && nrv_secret_name(json_name(content))) {
        out.append(t.substr(i, sign + 1 - i));
        i = mask_value(t, sign + 1, true, out);
        continue;
      }
      out.push_back(c);
      mask_into(content, true, out);
      out.push_back(c);
      i = close + 1;
      continue;
    }
    if (!is_word_char(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t end = i;
    while (end < t.size() && is_word_char(t[end])) ++end;
    const std::string_view word = t.substr(i, end - i);
    out.append(word);
    i = end;
    if (!nrv_secret_name(word)) continue;
    const size_t next = skip_blanks(t, end);
    if (next < t.size() && is_sign(t[next])) {
      out.append(t.substr(end, next + 1 - end));
      i = mask_value(t, next + 1, false, out);
    } else if (next > end && next < t.size() && !is_space(t[next]) && t[next] != ',' && t[next] != ';' &&
               t[next] != ')' && t[next] != ']' && t[next] != '}') {
      // "name value": the word after the name.
      out.append(t.substr(end, next - end));
      i = mask_value(t, next, false, out);
    }
  }
}

}  // namespace

bool nrv_secret_name(std::string_view name) {
  while (!name.empty() && name.front() == '-') name.remove_prefix(1);
  if (name.empty()) return false;
  std::string lowered(name);
  for (char &c : lowered) c = to_lower(c);
  for (std::string_view part : kSecretParts) {
    if (lowered.find(part) != std::string::npos) return true;
  }
  for (std::string_view prefix : kSecretPrefixes) {
    if (lowered.starts_with(prefix)) return true;
  }
  constexpr std::string_view kKey = "key";
  if (lowered.size() <= kKey.size() || !lowered.ends_with(kKey)) return false;
  size_t end = lowered.size() - kKey.size();
  while (end > 0 && (lowered[end - 1] == '_' || lowered[end - 1] == '-' || lowered[end - 1] == '.')) --end;
  for (std::string_view word : kKeyMaterial) {
    if (word_before(name, lowered, end, word)) return true;
  }
  return false;
}

const char *nrv_secret_shown(const char *name, const char *value) {
  return name != nullptr && nrv_secret_name(name) ? NRV_SECRET_SHOWN : value;
}

std::string nrv_mask_secret_fields(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  mask_into(text, false, out);
  return out;
}
