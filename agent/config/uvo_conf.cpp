// The module step "UvoConf".
#include "config/oru_cluster_info.h"
#include "config/oru_conf.h"
#include "config/oru_conf_file.h"
#include "config/oru_sys_val.h"
#include "config/oru_time_out.h"
#include "utility/oru_log.h"

int InitUvoConf() {
  (void)sweep_conf_move_leftovers();
  if (get_agent_sys_val() != 0) return 1;
  if (init_time_out_conf() != 0) return 1;
  if (get_agent_norvane_cluster_info() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_agent_norvane_cluster_info  failed.");
    return 1;
  }
  if (init_disk_white_list_conf() != 0) {
    ORU_LOG(ORU_LOG_ERROR, "init_disk_white_list_conf  failed.");
    return 1;
  }
  return 0;
}
