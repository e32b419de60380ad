/*
 * Cuts list text into entries and entries into fields, working on a private copy that shrinks from
 * the front as each field is taken. The address goes first, and whatever remains after the last
 * cut is the final field, so it may itself contain colons. Output strings may already be partly
 * filled when a parse returns 1.
 */
#include "rep/ccdb_entry.h"

namespace {

// "a:rest" cut at the first ':' into a (1..max characters) and the rest.
bool take_field(std::string &rest, size_t max, std::string *field) {
  size_t colon = rest.find(':');
  if (colon == std::string::npos || colon == 0 || colon > max) return false;
  *field = rest.substr(0, colon);
  rest.erase(0, colon + 1);
  return true;
}

bool take_address(std::string &rest, bool ipv6, std::string *ip) {
  if (ipv6 && rest.find('[') != std::string::npos) {
    if (rest[0] != '[') return false;
    size_t close = rest.find(']');
    // The brackets must hold 1 to 63 characters and be followed by ':'. "[fd00::2]:dir:/y" gives
    // "fd00::2" and leaves "dir:/y".
    if (close == std::string::npos || close == 1 || close - 1 > 63 || close + 1 >= rest.size() ||
        rest[close + 1] != ':') {
      return false;
    }
    *ip = rest.substr(1, close - 1);
    rest.erase(0, close + 2);
    return true;
  }
  return take_field(rest, ipv6 ? 63 : 15, ip);
}

}  // namespace

std::vector<std::string> split_ccdb_list(const char *value, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (const char *p = value; *p != '\0'; ++p) {
    if (*p == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  // The last piece has no separator after it; an empty value therefore gives one empty piece.
  out.push_back(cur);
  return out;
}

int parse_ccdb_entry(const char *entry, bool ipv6, std::string *ip, std::string *type, std::string *info) {
  if (entry == nullptr || ip == nullptr || type == nullptr || info == nullptr) return 1;
  std::string rest = entry;
  if (!take_address(rest, ipv6, ip) || !take_field(rest, 15, type) || rest.empty()) return 1;
  *info = rest.substr(0, 255);
  return 0;
}

int parse_ccdb_esn_entry(const char *entry, bool ipv6, std::string *ip, std::string *esn) {
  if (entry == nullptr || ip == nullptr || esn == nullptr) return 1;
  std::string rest = entry;
  if (!take_address(rest, ipv6, ip) || rest.empty()) return 1;
  *esn = rest.substr(0, 255);
  return 0;
}
