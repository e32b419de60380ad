// The secret name rule and the masking of secret-named values in texts bound for a log line.
#include "secret_mask.h"

#include "mask_text.h"

namespace {

using namespace nrv_mask;

constexpr std::string_view kSecretParts[] = {"passw", "pwd", "passphrase", "secret", "token", "credential"};
constexpr std::string_view kSecretPrefixes[] = {"kms_", "iam_", "wqv_", "tesk_"};
// Words that make a "...key" name the key itself rather than the name of a record or a setting.
constexpr std::string_view kKeyMaterial[] = {"private", "access", "api",  "master", "root",   "work",
                                             "session", "shared", "auth", "sign",   "enc",    "encrypt",
                                             "crypt",   "crypto", "cipher", "hmac", "ssh"};
// Strings inside strings deeper than this are shown as stars whole: no body nests its texts so deep,
// and each level is read again.
constexpr int kMaxStringDepth = 8;

bool is_word_char(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}
bool is_sign(char c) { return c == '=' || c == ':'; }
// Between the fields of a record: "user:a,password:b,ip:c", "user=a&password=b".
bool is_separator(char c) { return c == ',' || c == ';' || c == '&'; }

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

// A word of running text ("token", "Password"): letters only, none but the first a capital. It names
// no field when a word follows it ("get token failed"), unlike an option ("--password abc") or a name
// made of words ("get_info_collect_key_passwd 0123abcd", "adminPwd x").
bool is_plain_word(std::string_view word) {
  for (size_t i = 0; i < word.size(); ++i) {
    if (!is_alpha(word[i]) || (i > 0 && is_upper(word[i]))) return false;
  }
  return true;
}

// A quoted name as a JSON reader takes it, ended at a NUL (written or escaped) as a C string ends.
std::string json_name(std::string_view quoted) {
  std::string name = decode(quoted).text;
  const size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  return name;
}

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

// True when another field begins after the separator at i: blanks, a name (quoted or not), blanks and
// "=" or ":".
bool field_follows(std::string_view t, size_t i) {
  size_t k = skip_blanks(t, i + 1);
  if (k < t.size() && is_quote(t[k])) {
    k = closing_quote(t, k);
    if (k == std::string_view::npos) return false;
    ++k;
  } else {
    const size_t start = k;
    while (k < t.size() && is_word_char(t[k])) ++k;
    if (k == start) return false;
  }
  k = skip_blanks(t, k);
  return k < t.size() && is_sign(t[k]);
}

// Where the masked text goes: bytes of the text being read are copied by position, new text (stars,
// quotes) is put. Adjacent copies are joined.
class Sink {
 public:
  virtual ~Sink() = default;
  void copy(size_t from, size_t to) {
    if (from == to) return;
    if (pending_ && to_ == from) {
      to_ = to;
      return;
    }
    flush();
    pending_ = true;
    from_ = from;
    to_ = to;
  }
  void put(std::string_view text) {
    flush();
    emit(text);
  }
  void flush() {
    if (!pending_) return;
    pending_ = false;
    emit_copy(from_, to_);
  }

 protected:
  virtual void emit_copy(size_t from, size_t to) = 0;
  virtual void emit(std::string_view text) = 0;

 private:
  bool pending_ = false;
  size_t from_ = 0;
  size_t to_ = 0;
};

class TextSink final : public Sink {
 public:
  TextSink(std::string_view text, std::string &out) : text_(text), out_(out) {}

 private:
  void emit_copy(size_t from, size_t to) override { out_.append(text_.substr(from, to - from)); }
  void emit(std::string_view text) override { out_.append(text); }

  std::string_view text_;
  std::string &out_;
};

// The decoded content of a quoted string read as a text of its own: a copy takes the string's bytes as
// they were written (its escapes kept), new text is escaped for the string.
class StringSink final : public Sink {
 public:
  StringSink(Sink &parent, size_t base, const std::vector<size_t> &at, char quote)
      : parent_(parent), base_(base), at_(at), quote_(quote) {}

 private:
  void emit_copy(size_t from, size_t to) override { parent_.copy(base_ + at_[from], base_ + at_[to]); }
  void emit(std::string_view text) override {
    std::string escaped;
    for (char c : text) {
      if (c == quote_ || c == '\\') escaped.push_back('\\');
      escaped.push_back(c);
    }
    parent_.put(escaped);
  }

  Sink &parent_;
  size_t base_;
  const std::vector<size_t> &at_;
  char quote_;
};

// Writes the masked form of the value that starts at i (after blanks) and returns where the value ends.
// A JSON member's value of any kind becomes the string "*****", so that the text stays JSON; its bare
// value ends at white space, ",", "}" or "]". Any other value ends at a blank, or where another field
// begins after a separator.
size_t mask_value(std::string_view t, size_t i, bool json_member, Sink &out) {
  const size_t p = skip_blanks(t, i, json_member);
  out.copy(i, p);
  if (p >= t.size()) return p;
  const char c = t[p];
  if (is_quote(c)) {
    const size_t close = closing_quote(t, p);
    if (close != std::string_view::npos) {
      out.copy(p, p + 1);
      out.put(NRV_SECRET_SHOWN);
      out.copy(close, close + 1);
      return close + 1;
    }
  } else if (json_member && (c == '{' || c == '[')) {
    out.put("\"" NRV_SECRET_SHOWN "\"");
    return composite_end(t, p);
  }
  size_t end = p;
  if (json_member) {
    while (end < t.size() && !is_json_space(t[end]) && t[end] != ',' && t[end] != '}' && t[end] != ']') ++end;
  } else {
    while (end < t.size() && !is_space(t[end]) && !(is_separator(t[end]) && field_follows(t, end))) ++end;
  }
  out.put(json_member ? "\"" NRV_SECRET_SHOWN "\"" : NRV_SECRET_SHOWN);
  return end;
}

void mask_into(std::string_view t, char active_quote, int depth, Sink &out);

// The content of the string quoted by `quote` from `base` on: decoded and read as a text of its own, so
// that a JSON text or a name=value record written inside a string is masked as well.
void mask_string(std::string_view content, size_t base, char quote, int depth, Sink &out) {
  if (depth >= kMaxStringDepth) {
    if (!content.empty()) out.put(NRV_SECRET_SHOWN);
    return;
  }
  const Decoded d = decode(content);
  StringSink inner(out, base, d.at, quote);
  // Inside a string in double quotes a single quote may be an apostrophe ("it's"): only the escaped double
  // quote is known to quote there.
  mask_into(d.text, quote == '"' ? '"' : '\0', depth + 1, inner);
  inner.flush();
}

// Masks t into out. active_quote: the quote character that opens strings ('\0': both).
void mask_into(std::string_view t, char active_quote, int depth, Sink &out) {
  QuoteScan quotes;
  size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (active_quote == '\0' ? is_quote(c) : c == active_quote) {
      const size_t close = quotes.close(t, i);
      if (close == std::string_view::npos) {
        out.copy(i, i + 1);
        ++i;
        continue;
      }
      const std::string_view content = t.substr(i + 1, close - i - 1);
      const size_t sign = skip_blanks(t, close + 1, true);
      if (sign < t.size() && is_sign(t[sign]) && nrv_secret_name(json_name(content))) {
        out.copy(i, sign + 1);
        i = mask_value(t, sign + 1, true, out);
        continue;
      }
      out.copy(i, i + 1);
      mask_string(content, i + 1, c, depth, out);
      out.copy(close, close + 1);
      i = close + 1;
      continue;
    }
    if (!is_word_char(c)) {
      out.copy(i, i + 1);
      ++i;
      continue;
    }
    size_t end = i;
    while (end < t.size() && is_word_char(t[end])) ++end;
    const std::string_view word = t.substr(i, end - i);
    // A name in quotes that quote nothing here ("{'password':'x'}" inside a string) is still a name.
    if (i > 0 && is_quote(t[i - 1]) && end < t.size() && t[end] == t[i - 1]) ++end;
    out.copy(i, end);
    i = end;
    if (!nrv_secret_name(word)) continue;
    const size_t next = skip_blanks(t, end);
    if (next < t.size() && is_sign(t[next])) {
      out.copy(end, next + 1);
      i = mask_value(t, next + 1, false, out);
    } else if (next > end && next < t.size() && !is_plain_word(word) && !is_space(t[next]) && t[next] != ',' &&
               t[next] != ';' && t[next] != ')' && t[next] != ']' && t[next] != '}') {
      // "--name value": the word after the name.
      out.copy(end, next);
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
  TextSink sink(text, out);
  mask_into(text, '\0', 0, sink);
  sink.flush();
  return out;
}
