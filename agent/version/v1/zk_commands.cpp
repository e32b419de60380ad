/*
 * Carries out the ZooKeeper commands: a handler parses the body in place, writes the configuration
 * files from it and then, depending on the command, prepares the disk and starts the server,
 * restarts it, or stops the MDC. Steps run in a fixed order and a failing one normally ends the
 * command with its code, while files written before it stay as they are. Head, list and block
 * pointers refer to the request's own buffer, so that buffer must live until the handler returns.
 * The message version chooses between the wide and narrow layouts, except for add, which is always
 * wide.
 */
#include "zk_commands.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "config/agent_ip.h"
#include "disk/disk_records.h"
#include "disk/zk_slot_file.h"
#include "rep/lvm_flow.h"
#include "supervision/presence.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"
#include "zk_body.h"
#include "zk_disk.h"
#include "zoo_file.h"

namespace {

constexpr int kZkScriptTimeout = 600;
// initial_dev_text takes an array of exactly this size, so its sizeof is the real buffer length
// and a caller with another size does not compile.
constexpr size_t kDevTextLen = 128;

// Sets the answer and gives the handler's return value.
int answer(norvane_agent_rsp_hdr *rsp, int status) {
  // The code itself travels only in the status: DA_ERR_PARA is stored there and the return value
  // is just 1. rsp must not be null, which the handlers check first.
  rsp->status = status;
  return status == 0 ? 0 : 1;
}

// Must come before wide_form, which reads the version without a null check of its own.
bool no_body(const norvane_agent_req_hdr *req) { return req == nullptr || req->value == nullptr; }

// Not a plain threshold: the narrow layout goes with versions below 42 and also with 50, while 52
// is wide.
bool wide_form(const norvane_agent_req_hdr *req) { return is_new_ip_struct_version(req->version); }

// Restore's device text before the disk preparation fills it.
template <typename Head>
void initial_dev_text(const Head *head, char (&dev)[kDevTextLen]) {
  // Only a partition slot has a device known from the request. The directory slots have no disk of
  // their own and get the null device.
  if (head->zk_slot == ZK_SLOT_PARTITION) {
    snprintf(dev, sizeof(dev), "%s", head->zk_partition_name);
  } else if (head->zk_slot == ZK_SLOT_DIR_A || head->zk_slot == ZK_SLOT_DIR_B) {
    snprintf(dev, sizeof(dev), "/dev/null");
  } else {
    // For a whole disk the name is not known until the disk preparation finds it by serial. The
    // buffer arrives uninitialised, so it has to be ended here.
    dev[0] = '\0';
  }
}

// Gives the script's status, or 1 when the script directory cannot be found, so callers can only
// tell zero from nonzero. sub is pasted into the command line unquoted and must be a fixed word,
// as restart_zk and stop_mdc are.
int run_handle(const char *sub, bool by_component) {
  char dir[ORU_DIR_LEN] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return 1;
  const std::string cmd = std::string(dir) + "norvane_agent_handle.sh " + sub;
  shell_rsp rsp{};
  if (by_component) {
    shell_operate_by_component(cmd.c_str(), &rsp, kZkScriptTimeout);
  } else {
    shell_operate(cmd.c_str(), &rsp, kZkScriptTimeout);
  }
  return rsp.status;
}

// The add's steps between its files and the start. head is not const because its partition-name
// field is overwritten, and add_zk_v1 passes that field on to the start afterwards.
int start_zk_pre_process(add_zk_req_v51 *head, int operate) {
  char zk_esn[64] = {0};
  // The partition-name field receives the device text.
  int ret = zk_v1_zk_disk_opareter(head->zk_slot, head->disk_sn, head->zk_partition_name, sizeof(head->zk_partition_name),
                                   zk_esn, sizeof(zk_esn), operate);
  if (ret != 0) return ret;
  // Needs the serial that the disk preparation has just put into zk_esn. For a partition slot this
  // is the serial of the disk underneath, which may differ from the one in the request.
  ret = write_zk_disk_slot_cfg(head->zk_slot, zk_esn);
  if (ret != 0) return ret;
  // Only this directory slot needs flow control. When setting it fails, the slot file has already
  // been written and the server is not started.
  if (head->zk_slot == ZK_SLOT_DIR_B && set_lvm_flow_control("zk", nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "set zk flow control failed");
    return NRV_ERR_SYSTEM_PARTITION_CHECK_FAIL;
  }
  return 0;
}

template <typename Head>
int restore_start(const Head *head) {
  // Shared by both layouts: the fields used have the same names in both heads but lie at different
  // offsets, hence the template.
  char dev[kDevTextLen];
  initial_dev_text(head, dev);
  // dev goes in and comes out: for a whole disk it enters empty and returns as the device found,
  // such as sdc, which the start below needs.
  int ret = close_cache_and_write_slot_cfg(head->zk_slot, head->disk_sn, dev, sizeof(dev), 1);
  if (ret != 0) return ret;
  ret = start_zk_server(head->zk_slot, head->zk_id, head->disk_sn, dev, 1);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start_zk_server failed");
    return ret;
  }
  // Switched on only after a successful start, so a failed restore does not put a server that is
  // not running under supervision.
  SetZkSubhealthCheckSwitch(true);
  return 0;
}

}  // namespace

int add_zk_v1(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  // Without an answer there is nowhere to put a status, so the return value alone reports the
  // failure.
  if (rsp == nullptr) return 1;
  rsp->length = 0;
  if (no_body(req)) {
    ORU_LOG(ORU_LOG_ERROR, "request value is null");
    return answer(rsp, DA_FAIL);
  }
  add_zk_req_v51 *head = nullptr;
  zk_infomation_v51 *list = nullptr;
  comm_parameter *blocks[ZK_BLOCK_NUM] = {};
  int ret = parse_add_zk_info_param(req, &head, &list, blocks);
  if (ret != 0) return answer(rsp, ret);
  // The body is always in the 64-byte form, so its files are written from the 88-byte entries read.
  ret = generate_zk_cfg_file(head, list, blocks);
  if (ret != 0) return answer(rsp, ret);
  ret = write_zk_paramter_to_mdc_cfg(blocks[ZK_PARAM_BLOCK], blocks[ZK_GLOBAL_BLOCK]);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "zk global parameter error!");
    return answer(rsp, ret);
  }
  // The files are already on disk at this point. A slot refused here, for instance one that
  // belongs to a storage pool, therefore leaves a new zoo.cfg behind without a server.
  ret = start_zk_pre_process(head, 0);
  if (ret != 0) return answer(rsp, ret);
  // The partition-name field now holds the device text from the preparation, not the name that was
  // sent, so this call cannot move ahead of it.
  ret = start_zk_server(head->zk_slot, head->zk_id, head->disk_sn, head->zk_partition_name, 0);
  if (ret != 0) return answer(rsp, ret);
  ORU_LOG(ORU_LOG_INFO, "add zk successful, start disk health check.");
  SetZkSubhealthCheckSwitch(true);
  return answer(rsp, 0);
}

int restore_zk(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 1;
  rsp->length = 0;
  if (no_body(req)) {
    ORU_LOG(ORU_LOG_ERROR, "request value is null");
    return answer(rsp, DA_FAIL);
  }
  // The length is cleared above, before the choice; the two handlers called here do not touch it,
  // so a direct caller keeps whatever length was there.
  return wide_form(req) ? restore_zk_v51(req, rsp) : restore_zk_v1(req, rsp);
}

int restore_zk_v51(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 1;
  if (no_body(req)) return answer(rsp, DA_FAIL);
  restore_zk_req_v51 *head = nullptr;
  zk_infomation_v51 *list = nullptr;
  comm_parameter *blocks[ZK_BLOCK_NUM] = {};
  int ret = parse_restore_zk_info_param(req, &head, &list, blocks);
  if (ret != 0) return answer(rsp, ret);
  ret = generate_restore_zk_cfg_file(head, list, blocks);
  // Runs only when the first write succeeded; either failure ends in the shared log line and its
  // own code.
  if (ret == 0) ret = write_zk_paramter_to_mdc_cfg(blocks[ZK_PARAM_BLOCK], blocks[ZK_GLOBAL_BLOCK]);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_zk_info_for_restore_v51 fail");
    return answer(rsp, ret);
  }
  return answer(rsp, restore_start(head));
}

int restore_zk_v1(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 1;
  if (no_body(req)) return answer(rsp, DA_FAIL);
  restore_zk_req_v1 *head = nullptr;
  zk_infomation_v1 *list = nullptr;
  comm_parameter *blocks[ZK_BLOCK_NUM] = {};
  int ret = parse_restore_zk_v1_info_param(req, &head, &list, blocks);
  if (ret != 0) return answer(rsp, ret);
  // Writes zoo.cfg alone, whereas the wide restore also produces zoo.single.cfg.
  ret = write_restore_zk_v1_info_to_file(head, list, blocks, zk_zoo_cfg_path().c_str());
  if (ret == 0) ret = write_zk_paramter_to_mdc_cfg(blocks[ZK_PARAM_BLOCK], blocks[ZK_GLOBAL_BLOCK]);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_zk_info_for_restore_v1 fail");
    return answer(rsp, ret);
  }
  return answer(rsp, restore_start(head));
}

namespace {

// Tool restore after the head is read: disk, secure keys of the existing files, slot file, start.
template <typename Head>
int restore_by_tool(const Head *head, const char *manage_ip, bool wide) {
  // Comes before any disk step, so a refused name changes nothing on the node. The narrow head
  // reader lets such a name pass, which makes this the check for that layout.
  if (command_parameter_check(head->zk_partition_name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid zk_partition_name=%s, may leads to cmd instrusion", head->zk_partition_name);
    return DA_ERR_PARA;
  }
  char dev[kDevTextLen];
  initial_dev_text(head, dev);
  char zk_esn[64] = {0};
  int ret = zk_v1_zk_disk_opareter(head->zk_slot, head->disk_sn, dev, sizeof(dev), zk_esn, sizeof(zk_esn), 1);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "close zk disk cache fail");
    return ret;
  }
  // The secure keys are refreshed where they can be; the answer does not depend on them.
  (void)write_zk_info_to_file(head->local_zk_ip, manage_ip, head->zk_trelm_port, zk_zoo_cfg_path().c_str());
  if (wide) (void)write_zk_info_to_file(head->local_zk_ip, manage_ip, head->zk_trelm_port, zk_zoo_single_cfg_path().c_str());
  // Other steps answer with their own code; a failure here is always reported as
  // DA_ERR_WRITE_ZK_FILE.
  if (write_zk_disk_slot_new(head->zk_slot, zk_esn) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write zk slot(%hu) to slot file failed.", head->zk_slot);
    return DA_ERR_WRITE_ZK_FILE;
  }
  ret = get_zk_disk_slot(zk_esn);
  if (ret != 0) return ret;
  ret = start_zk_server(head->zk_slot, head->zk_id, head->disk_sn, dev, 1);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start_zk_server failed");
    return ret;
  }
  SetZkSubhealthCheckSwitch(true);
  return 0;
}

}  // namespace

int restore_zk_by_tool(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 1;
  rsp->length = 0;
  if (no_body(req)) return answer(rsp, DA_ERR_PARA);
  // Precedes the parsing, so a node that already has ZooKeeper answers NRV_ERROR_ZK_EXIST even to
  // a malformed body. Any nonzero result is treated alike.
  if (check_process_status("ZK", "check_zk", nullptr, 0xFFFF) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "check node failed.");
    return answer(rsp, NRV_ERROR_ZK_EXIST);
  }
  uint32_t len = 0;
  if (wide_form(req)) {
    restore_zk_req_v51 *head = nullptr;
    int ret = parse_restore_zk_head_info(req, &len, &head);
    if (ret != 0) return answer(rsp, ret);
    // The management address is passed separately because its field is named differently in the
    // two heads, so the template cannot reach it by one name.
    return answer(rsp, restore_by_tool(head, head->local_manage_ip, true));
  }
  restore_zk_req_v1 *head = nullptr;
  int ret = parse_restore_zk_v1_head_info(req, &len, &head);
  if (ret != 0) return answer(rsp, ret);
  return answer(rsp, restore_by_tool(head, head->local_zk_manage_ip, false));
}

// Rewrites the configuration and restarts the server, leaving the disk, the slot file and the
// supervision switch alone. Any failed parse or write returns before the restart, so the server is
// never restarted on files that were only partly written.
int norvane_agent_modify_zk_config(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 1;
  rsp->length = 0;
  if (no_body(req)) return answer(rsp, DA_ERR_PARA);
  comm_parameter *blocks[ZK_BLOCK_NUM] = {};
  int ret;
  if (wide_form(req)) {
    restore_zk_req_v51 *head = nullptr;
    zk_infomation_v51 *list = nullptr;
    ret = parse_restore_zk_info_param(req, &head, &list, blocks);
    if (ret == 0) ret = generate_restore_zk_cfg_file(head, list, blocks);
    if (ret == 0) ret = write_zk_paramter_to_mdc_cfg(blocks[ZK_PARAM_BLOCK], blocks[ZK_GLOBAL_BLOCK]);
    if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "modify_zk_config_v51 fail");
  } else {
    restore_zk_req_v1 *head = nullptr;
    zk_infomation_v1 *list = nullptr;
    ret = parse_restore_zk_v1_info_param(req, &head, &list, blocks);
    if (ret == 0) ret = write_restore_zk_v1_info_to_file(head, list, blocks, zk_zoo_cfg_path().c_str());
    if (ret == 0) ret = write_zk_paramter_to_mdc_cfg(blocks[ZK_PARAM_BLOCK], blocks[ZK_GLOBAL_BLOCK]);
    if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "modify_zk_config fail");
  }
  if (ret != 0) return answer(rsp, ret);
  if (run_handle("restart_zk", false) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "restart zk fail");
    return answer(rsp, DA_ERR_INNER_ERROR);
  }
  return answer(rsp, 0);
}

namespace {

// The flush after its head and list: the server list, then both blocks, into the MDC configuration.
int zk_2_mdc_blocks(norvane_agent_req_hdr *req, uint32_t *len, const std::string &address) {
  // Written before either block is parsed, so a bad block leaves the new address in the file. *len
  // must already stand behind the server list; each parse below moves it on to the next block,
  // which fixes their order.
  if (write_mdc_zk_address(address) != 0) return DA_ERR_WRITE_NORVANE_FILE;
  comm_parameter *zk = nullptr;
  comm_parameter *global = nullptr;
  int ret = parse_and_check_comm_param(req, len, &zk);
  if (ret != 0) return ret;
  ret = zk_v1_write_paramter_to_mdc_cfg(zk);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write mdc cfg fail");
    return ret;
  }
  ret = parse_and_check_comm_param(req, len, &global);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "zk global parameter error!");
    return ret;
  }
  ret = zk_v1_write_global_paramter_to_mdc_cfg(global);
  if (ret != 0) return ret;
  // Comes last, so any earlier failure leaves the MDC running.
  return run_handle("stop_mdc", true) == 0 ? 0 : DA_ERR_INNER_ERROR;
}

}  // namespace

int norvane_agent_zk_2_mdc(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp) {
  if (rsp == nullptr) return 1;
  rsp->length = 0;
  if (no_body(req)) return answer(rsp, DA_ERR_PARA);
  uint32_t len = 0;
  int ret;
  std::string address;
  if (wide_form(req)) {
    add_zk_req_v51 *head = nullptr;  // the same 278 bytes; only its length matters here
    zk_infomation_v51 *list = nullptr;
    ret = parse_add_zk_head_info(req, &len, &head);
    if (ret == 0) ret = parse_zk_info(req, &len, &list);
    // The text no longer depends on the layout: both overloads turn the entries into the same
    // form, such as "a:11,b:12", and the rest of the flush is shared.
    if (ret == 0) address = build_mdc_zk_address(list);
  } else {
    restore_zk_req_v1 *head = nullptr;
    zk_infomation_v1 *list = nullptr;
    ret = parse_restore_zk_v1_head_info(req, &len, &head);
    if (ret == 0) ret = parse_zk_info_v1(req, &len, &list);
    if (ret == 0) address = build_mdc_zk_address(list);
  }
  if (ret != 0) return answer(rsp, ret);
  return answer(rsp, zk_2_mdc_blocks(req, &len, address));
}
