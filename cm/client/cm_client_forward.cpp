// The forward check the client hands the message layer.
#include "cm_client_forward.h"

#include "cm_local_service_group.h"
#include "cm_server_info.h"
#include "adapter/cm_adapter.h"

using torvo::cm::client::cm_server_info;
using torvo::cm::client::cm_server_info_manager;
using torvo::cm::client::local_service_group;

bool cmc_is_cm_master(u32 ls_id) {
  for (const std::shared_ptr<cm_server_info> &server : cm_server_info_manager::get_instance()->get_cm_server_info_array()) {
    torvo::vector<std::shared_ptr<local_service_group>> groups;
    server->get_all_local_service_group(&groups);
    for (const std::shared_ptr<local_service_group> &group : groups) {
      if (group->get_master_lsid() == ls_id) return true;
    }
  }
  return false;
}

bool cmc_check_can_forward(u32 ls_id, u8 sub_mid) { return sub_mid == CM_MSG_SUB_MID_SERVER && cmc_is_cm_master(ls_id); }
