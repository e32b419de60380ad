// Every value of a JSON text shown by its length alone.
#include <vector>

#include "mask_text.h"
#include "secret_mask.h"

namespace {

bool is_structure(char c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':'; }

// Takes only a length, so the value's own characters cannot reach the output here.
void put_stars(size_t n, std::string &out) {
  out.push_back('"');
  out.append(n, '*');
  out.push_back('"');
}

}  // namespace

std::string nrv_mask_json_values(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  std::vector<bool> in_object;  // per open "{" or "[": whether it is an object
  char before = '\0';           // the last structural character read, '\0' after a value
  nrv_mask::QuoteScan quotes;
  size_t i = 0;
  // A byte-order mark, which the JSON reader passes over.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (t.starts_with(kBom)) {
    out.append(kBom);
    i = kBom.size();
  }
  while (i < t.size()) {
    const char c = t[i];
    if (nrv_mask::is_json_space(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (is_structure(c)) {
      if (c == '{' || c == '[') in_object.push_back(c == '{');
      // A closer with nothing open is still copied; the empty test matters because pop_back on an
      // empty vector is undefined.
      if ((c == '}' || c == ']') && !in_object.empty()) in_object.pop_back();
      out.push_back(c);
      before = c;
      ++i;
      continue;
    }
    size_t end = 0;
    size_t length = 0;
    if (nrv_mask::is_quote(c)) {
      const size_t close = quotes.close(t, i);
      // A string that is not closed runs to the end of the text, so its whole rest is starred.
      end = close == std::string_view::npos ? t.size() : close + 1;
      const size_t content_end = close == std::string_view::npos ? t.size() : close;
      length = nrv_mask::decode(t.substr(i + 1, content_end - i - 1)).text.size();
    } else {
      end = i;
      while (end < t.size() && !nrv_mask::is_json_space(t[end]) && !is_structure(t[end]) &&
             !nrv_mask::is_quote(t[end])) {
        ++end;
      }
      length = end - i;
    }
    const size_t next = nrv_mask::skip_blanks(t, end, true);
    // In {"a":"b"}, "a" follows "{" and has ":" next, so it is kept as a name; "b" follows ":" and
    // is starred. Inside an array no string is a name. next only looks ahead: the loop copies the
    // blanks itself.
    const bool name = !in_object.empty() && in_object.back() && (before == '{' || before == ',') && next < t.size() &&
                      t[next] == ':';
    if (name) {
      out.append(t.substr(i, end - i));
    } else {
      put_stars(length, out);
    }
    // A second string with no comma before it is then taken as a value, even if ":" follows.
    before = '\0';
    i = end;
  }
  return out;
}
