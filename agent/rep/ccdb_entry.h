// Reading the entries of the CCDB disk lists the management service sends: "ip:type:info" and
// "ip:esn", with a bracketed address in IPv6 mode.
#pragma once

#include <string>
#include <vector>

// The pieces of value between the separators, empty ones included.
std::vector<std::string> split_ccdb_list(const char *value, char sep);
// One "ip:type:info" entry: ip 1..15 characters (1..63 in IPv6 mode, "[ip]" when the entry holds a
// '['), type 1..15, info non-empty (cut to 255). 0, or 1 when it does not give all three fields.
int parse_ccdb_entry(const char *entry, bool ipv6, std::string *ip, std::string *type, std::string *info);
// One "ip:esn" entry, the address read as above; esn non-empty (cut to 255). 0 or 1.
int parse_ccdb_esn_entry(const char *entry, bool ipv6, std::string *ip, std::string *esn);
