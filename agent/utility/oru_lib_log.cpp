#include "utility/oru_lib_log.h"

#include <string>
#include <string_view>

#include "utility/oru_log.h"

namespace {

// "SetUpEndpoint<comm_endpoint_t<std::mutex> >" and "nrv::Link::Open" as "SetUpEndpoint" and "Open": the
// run log's call site ends at the first ':' after it, so the name holds none.
std::string BareName(const char *func) {
  std::string_view name = func != nullptr ? func : "";
  name = name.substr(0, name.find('<'));
  if (size_t scope = name.rfind("::"); scope != std::string_view::npos) name.remove_prefix(scope + 2);
  return name.empty() ? "?" : std::string(name);
}

}  // namespace

void oru_tvuc_log_sink(const char *func, int line, bool debug, const char *text) {
  oru_log(debug ? ORU_LOG_DEBUG : ORU_LOG_ERROR, "[%s,%d] %s:%s", "tvuc", line, BareName(func).c_str(),
          text != nullptr ? text : "");
}

void oru_dest_rule_log_sink(const char *file, int line, const char *func, bool repeat, const char *text) {
  oru_log(repeat ? ORU_LOG_DEBUG : ORU_LOG_WARN, "[%s,%d] %s:%s", oru_log_basename(file != nullptr ? file : "?"),
          line, BareName(func).c_str(), text != nullptr ? text : "");
}
