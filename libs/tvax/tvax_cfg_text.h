// Inside libs/tvax (and its fuzz target): the reading of a sectioned configuration text.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace tvax {

// (section, key) -> value, blanks around each trimmed; the rules are tvax_cfg.h's. A key given twice
// keeps its last value.
using CfgItems = std::map<std::pair<std::string, std::string>, std::string>;
CfgItems cfg_parse(std::string_view text);

}  // namespace tvax
