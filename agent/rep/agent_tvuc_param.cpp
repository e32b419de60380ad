#include "rep/agent_tvuc_param.h"

#include <string>

#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "utility/oru_log.h"

agent_tvuc_param g_agent_net_param[3] = {{"uvo_pid", 1}, {"uvo_sub_pid", 1}, {"uvo_service_id", 99999}};

int set_agent_tvuc_param(const char *file, const char *section) {
  if (file == nullptr || section == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param fail");
    return 1;
  }
  const std::string port = std::to_string(g_agent_sys_val.service_port);
  if (write_profile_string_without_mv(section, "uvo_service_port", port.c_str(), file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write file(%s)fail,", file);
    return 1;
  }
  for (const agent_tvuc_param &row : g_agent_net_param) {
    const std::string value = std::to_string(row.value);
    ORU_LOG(ORU_LOG_INFO, "write the %s, key is %s, value is %s", file, row.key, value.c_str());
    if (write_profile_string_without_mv(section, row.key, value.c_str(), file) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write file(%s)fail, key is %s, value is %s", file, row.key, value.c_str());
      return 1;
    }
  }
  return 0;
}
