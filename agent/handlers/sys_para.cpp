// The system, storm-monitor and VSC parameter commands. Every key and value reaches the handle script
// as one quoted argument; a value holding a shell-injection character is refused before anything runs.
#include "handlers/sys_para.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/agent_ip.h"
#include "config/oru_conf_var.h"
#include "config/oru_op_log.h"
#include "config/oru_sys_val.h"
#include "handlers/handler_util.h"
#include "handlers/maint_req_decode.h"
#include "handlers/mdc_exchange.h"
#include "handlers/param_walk.h"
#include "handlers/sys_para_backup.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/nrv_req.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_util.h"

// Empty until the program fills it at start, so the code below tests each pointer for null before
// calling through it.
sys_para_hooks g_sys_para_hooks;

namespace {

// Seconds for a script run directly; runs that go through RunToUsb get the longer limit of
// refresh_sys_para_to_usb.
constexpr int kQuickTimeout = 20;

using handler_util::ScriptDir;

using handler_util::ConfFile;

// A request word as one quoted argument; "" when it cannot be passed.
std::string Q(std::string_view w) { return OruShellQuote(w); }

// "<script dir>norvane_agent_handle.sh <sub> <words...>" from quoted words; "" when the folder is
// unknown or a word could not be quoted, which the callers count as a script that did not run.
std::string HandleCmd(const char *sub, std::initializer_list<std::string> words) {
  // sub goes onto the line unquoted, so it must be a fixed word of this code; request data belongs
  // in words.
  std::string dir = ScriptDir();
  if (dir.empty()) return "";
  std::string cmd = dir + "norvane_agent_handle.sh " + sub;
  for (const std::string &w : words) {
    // An empty word means that quoting failed. An argument meant to be empty arrives as two quote
    // characters and passes.
    if (w.empty()) return "";
    cmd += " " + w;
  }
  return cmd;
}

using handler_util::Run;

// Decides both how RunPara hands a value over and whether Shown masks it, so the two agree on
// which keys are secret.
bool IsSecret(const char *key) {
  return oru_conf_key_is_secret(key, static_cast<int>(strnlen(key, PARAMETER_KEY_LEN)));
}

// Runs "norvane_agent_handle.sh <sub> <key> <value>" (20 s): the script's status, DA_ERR_RUN_SHELL when
// the line cannot be built. The value of a secret key never stands on the command line, which every
// account reads: its word is empty and the value goes to the script's standard input (docs/scripts.md).
// line (may be null): the command as run.
int RunPara(const char *sub, const char *key, const char *value, std::string *line = nullptr) {
  const bool secret = IsSecret(key);
  std::string cmd = HandleCmd(sub, {Q(key), secret ? std::string("''") : Q(value)});
  // For a secret key the caller's copy gains the standard-input marker but never the value, so it
  // can be logged. A line that could not be built stays empty.
  if (line != nullptr) *line = cmd.empty() || !secret ? cmd : cmd + " " ORU_VALUE_ON_STDIN;
  if (!secret) return Run(cmd, kQuickTimeout);
  if (cmd.empty()) return DA_ERR_RUN_SHELL;
  // Preset to a failure, so the answer is not success if the call leaves the status unset.
  nrv_s32 status = DA_ERR_RUN_SHELL;
  shell_operate_value_on_stdin(cmd.c_str(), value, &status, nullptr, 0, kQuickTimeout);
  return status;
}

int RunToUsb(const std::string &cmd, const std::string &file) {
  // An empty string is not a null pointer, so the argument checks in refresh_sys_para_to_usb would
  // let it through; a command HandleCmd could not build has to be stopped here.
  if (cmd.empty() || file.empty()) return DA_ERR_RUN_SHELL;
  return refresh_sys_para_to_usb(cmd.c_str(), file.c_str());
}

// The value as a log line may show it: a secret key's value is masked.
const char *Shown(const char *key, const char *value) { return IsSecret(key) ? "*****" : value; }

bool Is(const char *key, const char *name) { return strcmp(key, name) == 0; }

// Applies each record of the request through apply(key, value) after the injection check.
template <typename Apply>
int RecordLoop(set_sys_para_req *req, Apply apply) {
  // The walk ends at the first non-zero result. With k1=v1, k2=a;b, k3=v3 the first record is
  // applied, the second gives DA_ERR_PARA and the third is not reached.
  return walk_parameters(req->sys_para, req->sys_para_len, [&](const char *key, const char *value) {
    if (command_parameter_check(value) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "value %s parameter error,may leads to cmd intrusion", Shown(key, value));
      // The cast keeps both return statements of the lambda at int, which return type deduction
      // requires.
      return static_cast<int>(DA_ERR_PARA);
    }
    return apply(key, value);
  });
}

// The common frame of the three handlers: headers, no body in the answer, decode, loop, free.
template <typename Loop>
int HandleParaRequest(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp, Loop loop, bool is_sys) {
  // The return value tells only whether the headers were usable; once they are, the function
  // returns 0 and the outcome of the records travels in p_rsp->status.
  if (check_input_para(p_req, p_rsp) != 0) return DA_ERR_PARA;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  set_sys_para_req *req = analyze_set_sys_para_req(p_req);
  if (req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "analyze set sys para req fail");
    p_rsp->status = DA_ERR_ANALYZE_REQ_HDR;
    return 0;
  }
  int ret = loop(req);
  p_rsp->status = ret;
  // These steps run once per request, after the last record succeeded. The status is already set,
  // so a failure here is logged and the answer stays 0.
  if (is_sys && ret == 0) {
    if (get_g_cluster_sn(nullptr) != 0) ORU_LOG(ORU_LOG_ERROR, "get g_cluster_sn fail");
    if (g_sys_para_hooks.set_rp_filter == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "reverse path filter setting not reachable");
    } else if (g_sys_para_hooks.set_rp_filter() != 0) {
      ORU_LOG(ORU_LOG_ERROR, "set system rp filter para fail");
    }
  }
  // Reached on success and failure of the loop alike, since req is owned here; the failed decode
  // above returned with nothing to free.
  free_sys_para_req(req);
  return 0;
}

}  // namespace

int sys_para_handle_for_sys_network_type(const char *path_name, const char *network_file_name, const char *value,
                                         const char *network_name) {
  (void)path_name;
  // network_name is the script's third word and tells the two networks apart, as both system keys
  // are stored under sys_network_type. The file is copied only if the script returned 0.
  int ret = RunToUsb(HandleCmd("set_sys_para", {Q("sys_network_type"), Q(value), Q(network_name)}), network_file_name);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh sys network type to usb fail~~");
    return DA_ERR_SET_SYS_PARA;
  }
  // The device types are read again only for RoCE and only after the script has stored the new
  // type. The result is dropped, so the record still counts as applied.
  if (strcmp(value, "RoCE") == 0) {
    if (g_sys_para_hooks.reload_roce_dev_type == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "device network types not reachable");
    } else {
      (void)g_sys_para_hooks.reload_roce_dev_type();
    }
  }
  return 0;
}

int sys_para_handle_for_cluster_network_mark(const char *path_name, const char *network_file_name, const char *value) {
  (void)path_name;
  if (RunToUsb(HandleCmd("set_sys_para", {Q("cluster_network_mark"), Q(value)}), network_file_name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh cluster network mark to usb fail~~");
    return DA_ERR_SET_SYS_PARA;
  }
  // Must follow the script, which stores the new mark, so that the address family in memory
  // matches it. A failure here fails the record although the mark is already stored and copied.
  if (get_cluster_ip_family(nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_cluster_ip_family fail~~");
    return DA_ERR_SET_SYS_PARA;
  }
  return 0;
}

int sys_para_handle_for_storage_network_mark(const char *path_name, const char *network_file_name, const char *value) {
  (void)path_name;
  int ret = RunToUsb(HandleCmd("set_sys_para", {Q("storage_network_mark"), Q(value)}), network_file_name);
  // Status 2 can be told apart because refresh_sys_para_to_usb hands a script status back
  // unchanged. This test has to precede the general one, which would turn it into
  // DA_ERR_SET_SYS_PARA.
  if (ret == 2) {
    ORU_LOG(ORU_LOG_ERROR,
            "the node to be added has no IP or has two or more IPs in the specified network segment.");
    return DA_ERR_NETWORK_SEGMENT;
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh storage network mark to usb fail~~");
    return DA_ERR_SET_SYS_PARA;
  }
  if (get_storage_ip_family(nullptr) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_storage_ip_family fail~~");
    return DA_ERR_SET_SYS_PARA;
  }
  return 0;
}

// The plain rows: the handle script with the key and value, then the parameter callbacks (which a
// compute-only node's sub-health switch and the VSC merge keys skip).
int ReturnSetSysParaEnd(const parameter *para) {
  const char *key = para->key;
  const char *value = para->value;
  // Comes before the branches so that a bad switch value is refused on a compute-only node too,
  // where the value itself is not used.
  if (sys_param_is_switch(key) && !sys_switch_value_ok(value)) {
    ORU_LOG(ORU_LOG_ERROR, "switch %s value %s is neither 0 nor 1, nothing stored", key, value);
    return DA_ERR_PARA;
  }
  if (Is(key, "node_manager_ip")) {
    // Memory is updated before the script runs, so the new address stays in force here even if
    // storing it fails. An address longer than the field is cut and still terminated.
    snprintf(g_agent_sys_val.node_manager_ip, sizeof g_agent_sys_val.node_manager_ip, "%s", value);
    if (RunToUsb(HandleCmd("set_sys_para", {Q("node_manager_ip"), Q(value)}), nrv_rooted("/etc/node_manager_ip")) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "refresh node manager ip to usb fail~~");
      return DA_ERR_SET_SYS_PARA;
    }
    return 0;
  }
  if (Is(key, "sys_multi_fs_switch")) {
    if (RunToUsb(HandleCmd("set_sys_para", {Q("sys_multi_fs_switch"), Q(value)}), ConfFile("norvane_agent_conf")) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "refresh sys multi fs switch to usb fail~~");
      return DA_ERR_SET_SYS_PARA;
    }
    // Set only after the script and the copy succeeded, the reverse of node_manager_ip, so a
    // failed request leaves the old switch in memory.
    g_agent_sys_val.sys_multi_fs_switch = static_cast<int>(strtol(value, nullptr, 10));
    return 0;
  }
  // These keys return before the parameter callbacks; here they are only stored. Applying them to
  // the running module is the work of vsc_para_handle.
  if (Is(key, "vsc_sequence_io_merge_switch") || Is(key, "vsc_merge_block_size")) {
    if (RunPara("set_sys_para", key, value) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "sys_para_handle para error,key=%s,value=%s", key, Shown(key, value));
      return DA_ERR_SET_SYS_PARA;
    }
    return 0;
  }
  if (Is(key, "enable_sub_health_monitor") && g_node_role_is_dpc_compute_only) {
    // A compute-only node has no storage plane to watch: the switch is always written off.
    if (Run(HandleCmd("set_sys_para", {Q(key), Q("0")}), kQuickTimeout) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "enable_sub_health_monitor para error,key=%s,value=%s", key, value);
      return DA_ERR_SET_SYS_PARA;
    }
    return 0;
  }
  // The script runs first and the callbacks see only values it accepted. If a callback then
  // refuses, the record fails but the script's change is not taken back.
  if (RunPara("set_sys_para", key, value) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "sys_para_handle para error,key=%s,value=%s", key, Shown(key, value));
    return DA_ERR_SET_SYS_PARA;
  }
  if (sys_param_callback_funcs(key, value) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "para error,key=%s,value=%s", key, Shown(key, value));
    return DA_ERR_SET_SYS_PARA;
  }
  return 0;
}

// The management address and the sampling interval, applied by their owners.
int SetSysParaEnd(const parameter *para) {
  const char *key = para->key;
  const char *value = para->value;
  // No script is run here for the two keys below: the hook does the whole change, and any non-zero
  // result becomes DA_ERR_SET_SYS_PARA.
  if (Is(key, "manager_float_ip")) {
    if (g_sys_para_hooks.update_manage_ip == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "management address change not reachable");
      return DA_ERR_SET_SYS_PARA;
    }
    return g_sys_para_hooks.update_manage_ip(value) == 0 ? 0 : static_cast<int>(DA_ERR_SET_SYS_PARA);
  }
  if (Is(key, "sys_pms_interval")) {
    if (g_sys_para_hooks.set_sys_pms_interval == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "performance sampling interval setter not reachable");
      return DA_ERR_SET_SYS_PARA;
    }
    return g_sys_para_hooks.set_sys_pms_interval(key, value) == 0 ? 0 : static_cast<int>(DA_ERR_SET_SYS_PARA);
  }
  return ReturnSetSysParaEnd(para);
}

// Keys that change network.cfg are matched here, since they need the copy to the backup medium;
// the others go on to SetSysParaEnd. The two paths are worked out once and serve the whole list.
int sys_para_handle(set_sys_para_req *req) {
  const std::string dir = ScriptDir();
  const std::string network = ConfFile("network.cfg");
  return RecordLoop(req, [&](const char *key, const char *value) {
    if (Is(key, "sys_network_type"))
      return sys_para_handle_for_sys_network_type(dir.c_str(), network.c_str(), value, "network_type");
    if (Is(key, "sys_be_network_type"))
      return sys_para_handle_for_sys_network_type(dir.c_str(), network.c_str(), value, "network_type_be");
    if (Is(key, "cluster_network_mark"))
      return sys_para_handle_for_cluster_network_mark(dir.c_str(), network.c_str(), value);
    if (Is(key, "storage_network_mark"))
      return sys_para_handle_for_storage_network_mark(dir.c_str(), network.c_str(), value);
    if (Is(key, "sys_network_mark")) {
      if (RunToUsb(HandleCmd("set_sys_para", {Q("sys_network_mark"), Q(value)}), network) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "refresh sys network mark to usb fail~~");
        return static_cast<int>(DA_ERR_SET_SYS_PARA);
      }
      return 0;
    }
    // The cast holds only while key points at the start of a parameter record, with the value
    // where that struct expects it. A walk that passed a copied key would break it.
    return SetSysParaEnd(reinterpret_cast<const parameter *>(key));
  });
}

// Each record goes to the script and then to the callbacks, with none of the special rows of the
// system loop. cmd keeps the line as run for the error log.
int pfc_storm_para_handle(set_sys_para_req *req) {
  return RecordLoop(req, [](const char *key, const char *value) {
    std::string cmd;
    if (RunPara("set_sys_para", key, value, &cmd) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "sys_para_handle para error, shell cmd: %s", cmd.c_str());
      return static_cast<int>(DA_ERR_SET_SYS_PARA);
    }
    if (sys_param_callback_funcs(key, value) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "para error,key=%s,value=%s", key, Shown(key, value));
      return static_cast<int>(DA_ERR_SET_SYS_PARA);
    }
    return 0;
  });
}

// The order matters: VBS is stopped before its module is removed, and started again before vnad
// restarts. The first failure returns at once and the steps already done are not undone.
int reload_vsc_ko() {
  if (g_sys_para_hooks.stop_process == nullptr || g_sys_para_hooks.stop_process('v') != 0) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_stop_norvane_server stop process vbs failed");
    return 1;
  }
  if (Run(HandleCmd("rm_vbs_ko", {}), kQuickTimeout) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "rm vbs ko failed");
    return 1;
  }
  // Row 1 of the table is IPv6 and row 0 serves any other family value; family 0 gives 127.0.0.1.
  const char *loop = g_inet_family[g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0].loop_ip;
  if (g_sys_para_hooks.start_service == nullptr || g_sys_para_hooks.start_service(loop, "vbs") != 0) {
    ORU_LOG(ORU_LOG_ERROR, "start norvane service vbs failed");
    return 1;
  }
  if (Run(HandleCmd("restart_vnad", {}), kQuickTimeout) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "restart vnad failed");
    return 1;
  }
  return 0;
}

int vsc_para_handle(set_sys_para_req *req) {
  return RecordLoop(req, [](const char *key, const char *value) {
    // Only the two merge keys are accepted, and the test precedes the script, so an unknown key
    // runs nothing.
    const bool merge_switch = Is(key, "vsc_sequence_io_merge_switch");
    if (!merge_switch && !Is(key, "vsc_merge_block_size")) {
      ORU_LOG(ORU_LOG_ERROR, "invalid parameter, key=%s,value=%s", key, Shown(key, value));
      return static_cast<int>(DA_ERR_SET_VSC_PARAM);
    }
    const char *who = merge_switch ? "vsc_para_handle" : "sys_para_handle";
    // The status has three meanings: 0, the value is in force; 1, the script refused it; any other
    // value, the module has to be reloaded first. A reload that succeeds counts as success, and
    // the walk goes on to the next record.
    int status = RunPara("set_vsc_para", key, value);
    if (status == 0) {
      ORU_LOG(ORU_LOG_INFO, "%s para success,key=%s,value=%s", who, key, value);
      return 0;
    }
    if (status == 1) {
      ORU_LOG(ORU_LOG_ERROR, "%s para error,key=%s,value=%s", who, key, value);
      return static_cast<int>(DA_ERR_SET_VSC_PARAM);
    }
    ORU_LOG(ORU_LOG_INFO, "need to reload vsc.ko");
    if (reload_vsc_ko() != 0) {
      ORU_LOG(ORU_LOG_ERROR, "reload vsc.ko fail");
      return static_cast<int>(DA_ERR_SET_VSC_PARAM);
    }
    return 0;
  });
}

int norvane_agent_set_sys_para(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  // The true flag below adds the cluster serial and reverse path filter steps, which the other two
  // handlers leave out.
  ORU_LOG(ORU_LOG_INFO, "norvane agent set sys para start");
  return HandleParaRequest(p_req, p_rsp, sys_para_handle, true);
}

int norvane_agent_storm_monitor_para(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  return HandleParaRequest(p_req, p_rsp, pfc_storm_para_handle, false);
}

int norvane_agent_set_vsc_para(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane agent set vsc para start");
  return HandleParaRequest(p_req, p_rsp, vsc_para_handle, false);
}
