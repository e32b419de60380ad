/*
 * Writes the VBS configuration file from an add-VBS request, either whole or as an expansion of a
 * file already there, and lets a script take an expansion back. The entry points pick a writer by
 * message version; requests without the wide address form are first folded into an OldForm, so
 * that both record layouts share one set of writers. The steps run one after another, and a
 * failure ends the run without undoing the keys written before it. Along the way vbs_cluster_info
 * and dr_driver.cfg under g_vbs_dir are changed too. Manager addresses, port groups and some
 * expansion lists are merged with the stored text, so a repeated call adds to them again.
 */
#include "deploy/vbs_cfg_file.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client_pool/agent_client_pool.h"
#include "config/agent_ip.h"
#include "config/oru_conf_file.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "core/agent_node.h"
#include "disk/node_ip.h"
#include "handlers/param_walk.h"
#include "secretmask/secret_mask.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kVbsCfgScriptTimeout = 600;
constexpr size_t kUrlLen = 1024;     // pellory_url, plogclient_url, vbs_manager_ips
constexpr size_t kSplitLen = 256;    // block-split keys
// Size of a port-group value with its terminator: at most 4,095 characters are kept.
constexpr size_t kPgValueLen = 4096;
// Versioned records carry 84-byte iSCSI entries whatever their class; the list writers pick that
// size by a wide version.
constexpr uint8_t kWideIscsiVersion = 52;

// A text field of a record, never read past its width.
template <size_t N>
std::string field(const char (&text)[N]) {
  // A field filled to its last byte has no terminator; strnlen then stops at N and the string gets
  // all N characters.
  return std::string(text, strnlen(text, N));
}
// The pointer form of field(). A pointer no longer carries the width, so the caller has to pass
// that of the record member behind it. Null gives an empty string, not an error.
std::string text_or_empty(const char *p, size_t width) {
  return p == nullptr ? std::string() : std::string(p, strnlen(p, width));
}

std::string vbs_file_under_dir(const char *tail) { return std::string(g_vbs_dir) + tail; }

// Row 1 of g_inet_family is taken for IPv6 only; any other family value falls back to row 0.
const char *loop_ip_format() {
  return g_inet_family[g_agent_sys_val.cluster_ip_family == IP_FAMILY_IPV6 ? 1 : 0].loop_ip_format;
}

// Turns the 0-for-success code into true, so that writes can be chained with && and stop at the
// first failure.
bool put(const char *section, const char *key, const std::string &value, const char *file) {
  return write_profile_string(section, key, value.c_str(), file) == 0;
}

// The fields the writers without the wide address form use, from either record.
struct OldForm {
  // Only the two addresses are copies. The pointers still lead into the request and its lists, so
  // the request has to outlive the OldForm. The _num members count entries, while the _len members
  // are handed on as the request gave them.
  std::string manager_ip, vbs_ip;
  const vbs_id_port_info *vbs_info = nullptr;
  int vbs_num = 0;
  void *mdc_info = nullptr;
  uint16_t mdc_info_len = 0;
  parameter *vbs_parameter = nullptr, *global_parameter = nullptr, *iscsi_parameter = nullptr;
  uint16_t vbs_parameter_len = 0, global_parameter_len = 0, iscsi_parameter_len = 0;
  // Untyped because the two records carry iSCSI entries of different sizes. Pointer, count and
  // iscsi_version belong together: the list writers choose their step by the version.
  const void *iscsi = nullptr;
  int iscsi_num = 0;
  uint8_t iscsi_version = 0;  // entry size of the list writers
  block_split_port_info *split = nullptr;
  int split_num = 0;
  portgroup_info *pg = nullptr;
};

OldForm old_form(add_vbs_req *r) {
  OldForm f;
  f.manager_ip = text_or_empty(r->manager_ip, 64);
  f.vbs_ip = text_or_empty(r->vbs_ip, 64);
  f.vbs_info = r->vbs_info;
  // List lengths arrive in bytes. The integer division counts whole entries and drops a trailing
  // part of one.
  f.vbs_num = r->vbs_info_len / static_cast<int>(sizeof(vbs_id_port_info));
  f.mdc_info = r->mdc_info;
  f.mdc_info_len = r->mdc_info_len;
  f.vbs_parameter = r->vbs_parameter;
  f.vbs_parameter_len = r->vbs_parameter_len;
  f.global_parameter = r->global_parameter;
  f.global_parameter_len = r->global_parameter_len;
  f.iscsi_parameter = r->iscsi_parameter;
  f.iscsi_parameter_len = r->iscsi_parameter_len;
  f.iscsi = r->iscsi_url_info;
  f.iscsi_num = r->iscsi_url_len / static_cast<int>(sizeof(vbs_iscsi_url_info));
  // Version 0 makes the list writers step by the small entry, in line with the division by
  // vbs_iscsi_url_info just above.
  f.iscsi_version = 0;
  f.split = r->block_split_port;
  f.split_num = r->split_info_len / static_cast<int>(sizeof(block_split_port_info));
  // Leads to the request's own port groups, not to a copy: write_port_group_info_vbs_file stores
  // merged values there, so the caller's request is changed by the write.
  f.pg = &r->pg_info;
  return f;
}

// The same fold for the wide record, in which vbs_ip has 128 characters and the iSCSI entries are
// larger. Its further addresses are not taken over, since the old-form writers have no key for
// them.
OldForm old_form(add_vbs_req_v52 *r) {
  OldForm f;
  f.manager_ip = text_or_empty(r->manager_ip, 64);
  f.vbs_ip = text_or_empty(r->vbs_ip, 128);
  f.vbs_info = r->vbs_info;
  f.vbs_num = r->vbs_info_len / static_cast<int>(sizeof(vbs_id_port_info));
  f.mdc_info = r->mdc_info;
  f.mdc_info_len = r->mdc_info_len;
  f.vbs_parameter = r->vbs_parameter;
  f.vbs_parameter_len = r->vbs_parameter_len;
  f.global_parameter = r->global_parameter;
  f.global_parameter_len = r->global_parameter_len;
  f.iscsi_parameter = r->iscsi_parameter;
  f.iscsi_parameter_len = r->iscsi_parameter_len;
  f.iscsi = r->iscsi_url_info;
  f.iscsi_num = r->iscsi_url_len / static_cast<int>(sizeof(vbs_iscsi_url_info_v51));
  f.iscsi_version = kWideIscsiVersion;
  f.split = r->block_split_port;
  f.split_num = r->split_info_len / static_cast<int>(sizeof(block_split_port_info));
  f.pg = &r->pg_info;
  return f;
}

// vbs_url and the two block-split keys from the request's lists.
int write_vbs_lists(const vbs_id_port_info *vbs_info, int vbs_num, const block_split_port_info *split, int split_num,
                    const char *file) {
  if (write_vbs_id_port_cfg_file(vbs_info, vbs_num, "vbs_url", "NRV_MID_VBS", file) != 0) return 1;
  if (write_block_split_port_cfg_file(split, split_num, "NRV_MID_VBS", file) != 0) return 1;
  return 0;
}

// Port groups fail the write on any code: no VBS starts from a file that lacks them.
int port_groups(portgroup_info *pg, const char *file) {
  int ret = write_port_group_info_vbs_file(pg, file);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "write port group info to vbs file %s failed %d", file, ret);
  return ret;
}

int write_old_form(OldForm &f, const char *file, uint8_t version) {
  // The chain stops at the first step that fails. Its fourth step, write_vbs_cluster_info, adds
  // the manager address to a different file, so a failure further down leaves that address in
  // place.
  const bool ok = put("NRV_MID_VBS", "vbs_ip_2", f.vbs_ip, file) && write_vbs_slow_io_cfg_info(file) == 0 &&
                  put("NRV_MID_VBS", "az_id", "0", file) && write_vbs_cluster_info(f.manager_ip.c_str()) == 0 &&
                  write_vbs_lists(f.vbs_info, f.vbs_num, f.split, f.split_num, file) == 0 &&
                  put("NRV_MID_VBS", "vbs_mirror_dup_ip", loop_ip_format(), file) &&
                  put("NRV_MID_VBS", "vbs_mirror_dup_port", "10902", file) &&
                  write_vbs_iscsi_cfg_file(f.iscsi, f.iscsi_num, f.iscsi_version, "iscsi_portal_url", "NRV_MID_ISCSI",
                                           file) == 0 &&
                  write_vbs_param_list(f.vbs_parameter, f.vbs_parameter_len, f.iscsi_parameter, f.iscsi_parameter_len,
                                       file) == 0;
  if (!ok) {
    ORU_LOG(ORU_LOG_ERROR, "write vbs para to file %s failed.", file);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (write_global_conf_to_vbs_cfg_file(f.global_parameter, f.global_parameter_len, file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write global para failed.");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (port_groups(f.pg, file) != 0) return DA_ERR_WRITE_NORVANE_FILE;
  // The code of this last step is returned as it is, while the failures above are all turned into
  // DA_ERR_WRITE_NORVANE_FILE. The version decides which MDC keys are written.
  return wirte_mdc_info_to_vbs_cfg_file(f.mdc_info, f.mdc_info_len, const_cast<char *>(file), version);
}

// Unlike write_old_form, this adds to what is there: vbs_url is rebuilt from the VBSs known in
// memory plus the new ones, and the block-split keys are extended from the file. Port groups, MDC
// addresses and the fixed keys are not part of it.
int write_expansion_old_form(OldForm &f, const char *file) {
  if (write_add_vbs_id_port_cfg_file(f.manager_ip.c_str(), const_cast<vbs_id_port_info *>(f.vbs_info),
                                     static_cast<uint16_t>(f.vbs_num), file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_add_vbs_id_port_cfg_file write para failed.");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (write_add_vbs_id_block_split_cfg_file(f.split, static_cast<uint16_t>(f.split_num), file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write_add_vbs_id_block_split_cfg_file write para failed.");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (write_expansion_vbs_iscsi_cfg_file(f.iscsi, f.iscsi_version, f.iscsi_num, "iscsi_portal_url", "NRV_MID_ISCSI",
                                         file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write expansion iscsi portal url to %s failed.", file);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (write_vbs_param_list(f.vbs_parameter, f.vbs_parameter_len, f.iscsi_parameter, f.iscsi_parameter_len, file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write vbs para list to %s failed.", file);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (write_global_conf_to_vbs_cfg_file(f.global_parameter, f.global_parameter_len, file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write global para failed.");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

// Any failure of stat counts as absent, a directory that may not be searched included.
bool file_exists(const char *file) {
  struct stat st;
  return stat(file, &st) == 0;
}

// Gives an empty string when the directory cannot be had; callers then run the script by its bare
// name. They put nothing between directory and name, so the path has to end in a slash.
std::string script_dir() {
  char dir[256] = {0};
  if (DumpOruScriptDirPath(dir, sizeof(dir)) != 0) return std::string();
  return dir;
}

}  // namespace

// ---- The whole file ----

int write_vbs_cfg_file(void *p_vbs_info, char *vbs_conf_file, uint8_t version) {
  if (p_vbs_info == nullptr || vbs_conf_file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    return DA_ERR_PARA;
  }
  ORU_LOG(ORU_LOG_INFO, "write vbs cfg file start");
  int ret;
  // The version also says what p_vbs_info points to: add_vbs_req for version 0, add_vbs_req_v52
  // for any other. Nothing in the pointer itself can reveal a mismatch, so the caller has to pass
  // the two together.
  if (is_new_ip_struct_version(version)) {
    ret = write_vbs_cfg_file_v52(p_vbs_info, vbs_conf_file, version);
  } else if (version == 0) {
    ret = write_vbs_param_to_cfg_file(static_cast<add_vbs_req *>(p_vbs_info), vbs_conf_file, version);
  } else {
    // Versions above 0 without the wide address form: the record has the wide layout, but only the
    // old keys are written from it.
    OldForm f = old_form(static_cast<add_vbs_req_v52 *>(p_vbs_info));
    ret = write_old_form(f, vbs_conf_file, version);
  }
  ORU_LOG(ORU_LOG_INFO, "write vbs cfg file end");
  return ret;
}

int write_vbs_param_to_cfg_file(add_vbs_req *p_vbs, const char *vbs_conf_file, uint8_t version) {
  if (p_vbs == nullptr || vbs_conf_file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    return DA_ERR_PARA;
  }
  OldForm f = old_form(p_vbs);
  return write_old_form(f, vbs_conf_file, version);
}

int wirte_mdc_info_to_vbs_cfg_file(void *mdc_inf, uint16_t mdc_inf_len, char *vbs_conf_file, uint8_t version) {
  // A null list fails even when its length is 0, so a request without MDC addresses cannot
  // complete the whole-file write.
  if (mdc_inf == nullptr || vbs_conf_file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "write mdc info input para failed");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  struct Key {
    const char *name, *section;
  };
  // Version 0 gets the two names without _2 from this table and their _2 forms from the second
  // step below. Other versions write the _2 names straight away. The two plogclient keys carry _2
  // in both tables.
  static const Key kPlain[] = {{"vbs_mdc_url", "NRV_MID_VBS"},
                               {"client_mdc_url", "NRV_MID_CLIENT"},
                               {"plog_client_mdc_url_2", "NRV_MID_PLOGCLIENT_CLIENT"},
                               {"plogclient_mdc_url_2", "NRV_MID_PLOGCLIENT"}};
  static const Key kVersioned[] = {{"vbs_mdc_url_2", "NRV_MID_VBS"},
                                   {"client_mdc_url_2", "NRV_MID_CLIENT"},
                                   {"plog_client_mdc_url_2", "NRV_MID_PLOGCLIENT_CLIENT"},
                                   {"plogclient_mdc_url_2", "NRV_MID_PLOGCLIENT"}};
  for (const Key &k : version == 0 ? kPlain : kVersioned) {
    if (write_mdc_info_cfg_file_factory(mdc_inf, mdc_inf_len, k.name, k.section, vbs_conf_file, version, ADDR_FE) !=
        0) {
      ORU_LOG(ORU_LOG_ERROR, "write file(%s) fail", vbs_conf_file);
      return DA_ERR_WRITE_NORVANE_FILE;
    }
  }
  if (version != 0) return 0;
  const auto *v0 = static_cast<const mdc_info *>(mdc_inf);
  // Only version 0 gets this far, so the untyped list can be read as mdc_info and its byte length
  // divided by that size.
  const int num = mdc_inf_len / static_cast<int>(sizeof(mdc_info));
  if (write_mdc_info_cfg_file_for_ips(v0, num, "vbs_mdc_url_2", "NRV_MID_VBS", vbs_conf_file, ADDR_FE) != 0 ||
      write_mdc_info_cfg_file_for_ips(v0, num, "client_mdc_url_2", "NRV_MID_CLIENT", vbs_conf_file, ADDR_FE) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write file(%s) fail", vbs_conf_file);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

// ---- The wide address form ----

int write_vbs_slow_io_cfg_info(const char *vbs_config_file) {
  if (write_profile_string("NRV_MID_VBS", "slow_io_opt_max_que_depth", "5", vbs_config_file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write vbs slow io config to profile %s failed %d", vbs_config_file, -1);
    return -1;
  }
  return 0;
}

// Sets the same fixed keys as write_old_form does within its chain, so a changed value has to be
// changed in both places.
int write_const_info_to_vbs_cfg_v52(const char *vbs_config_file) {
  if (write_vbs_slow_io_cfg_info(vbs_config_file) != 0) return -1;
  struct Row {
    const char *key, *value;
  } rows[] = {{"az_id", "0"}, {"vbs_mirror_dup_ip", loop_ip_format()}, {"vbs_mirror_dup_port", "10902"}};
  for (const Row &r : rows) {
    if (write_profile_string("NRV_MID_VBS", r.key, r.value, vbs_config_file) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write %s to profile %s failed %d", r.key, vbs_config_file, -1);
      return -1;
    }
  }
  return 0;
}

int write_ip_to_vbs_cfg_v52(const char *ctrl_ip, const char *vbs_ip, const char *mgr_ip, const char *vbs_config_file) {
  if (ctrl_ip == nullptr || vbs_ip == nullptr || mgr_ip == nullptr || vbs_config_file == nullptr) return DA_ERR_PARA;
  // Here vbs_ip_2 takes the control address, whereas the old form fills that key with vbs_ip. The
  // VBS address goes into the three other keys.
  struct Row {
    const char *section, *key, *value;
  } rows[] = {{"NRV_MID_VBS", "vbs_ip_2", ctrl_ip},
              {"NRV_MID_PLOGCLIENT", "plogclient_ip_2", vbs_ip},
              {"NRV_MID_INTERFACE", "conn_vbs_ip", vbs_ip},
              {"NRV_MID_INTERFACE", "libclient_local_ip", vbs_ip}};
  for (const Row &r : rows) {
    if (write_profile_string(r.section, r.key, r.value, vbs_config_file) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write %s to profile %s failed %d", r.key, vbs_config_file, -1);
      return -1;
    }
  }
  // This goes to vbs_cluster_info and appends there, while the keys above are simply overwritten
  // when the call is repeated.
  int ret = write_vbs_cluster_info(mgr_ip);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "write vbs cluster info to profile %s failed %d", vbs_config_file, ret);
  return ret;
}

int write_vbs_param_to_cfg_file_v52(add_vbs_req_v52 *p_vbs, const char *vbs_conf_file, uint8_t version) {
  (void)version;
  if (p_vbs == nullptr || vbs_conf_file == nullptr) return DA_ERR_PARA;
  // The copies are bounded by the widths of the record's members and always terminated, which
  // matters because write_ip_to_vbs_cfg_v52 takes plain C strings.
  const std::string ctrl2 = text_or_empty(p_vbs->ctrl_ip_and_ctrl_ip, 128);
  const std::string vbs_ip = text_or_empty(p_vbs->vbs_ip, 128);
  const std::string mgr = text_or_empty(p_vbs->manager_ip, 64);
  const int vbs_num = p_vbs->vbs_info_len / static_cast<int>(sizeof(vbs_id_port_info));
  const int split_num = p_vbs->split_info_len / static_cast<int>(sizeof(block_split_port_info));
  // Counted with the wide entry size. The writer below is given kWideIscsiVersion instead of the
  // request's version, so that it steps by that same size.
  const int iscsi_num = p_vbs->iscsi_url_len / static_cast<int>(sizeof(vbs_iscsi_url_info_v51));
  const bool ok =
      write_const_info_to_vbs_cfg_v52(vbs_conf_file) == 0 &&
      write_ip_to_vbs_cfg_v52(ctrl2.c_str(), vbs_ip.c_str(), mgr.c_str(), vbs_conf_file) == 0 &&
      write_vbs_lists(p_vbs->vbs_info, vbs_num, p_vbs->block_split_port, split_num, vbs_conf_file) == 0 &&
      write_vbs_iscsi_cfg_file(p_vbs->iscsi_url_info, iscsi_num, kWideIscsiVersion, "iscsi_portal_url", "NRV_MID_ISCSI",
                               vbs_conf_file) == 0 &&
      write_vbs_param_list(p_vbs->vbs_parameter, p_vbs->vbs_parameter_len, p_vbs->iscsi_parameter,
                           p_vbs->iscsi_parameter_len, vbs_conf_file) == 0;
  if (!ok) return DA_ERR_WRITE_NORVANE_FILE;
  int ret = write_global_conf_to_vbs_cfg_file(p_vbs->global_parameter, p_vbs->global_parameter_len, vbs_conf_file);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write global para failed %d", ret);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (port_groups(&p_vbs->pg_info, vbs_conf_file) != 0) return DA_ERR_WRITE_NORVANE_FILE;
  // The backup-service code goes on as it stands: it tells the manager which part was missing.
  ret = write_cloudbackup_info_vbs_file(p_vbs, vbs_conf_file);
  if (ret != 0) return ret;
  ret = write_plogclient_info_to_profile(&p_vbs->plogclient_param, vbs_conf_file);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write plog client info to profile %s failed %d", vbs_conf_file, ret);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

int write_vbs_cfg_file_v52(void *p_vbs_info, char *vbs_conf_file, uint8_t version) {
  auto *p_vbs = static_cast<add_vbs_req_v52 *>(p_vbs_info);
  if (p_vbs == nullptr || vbs_conf_file == nullptr) return DA_ERR_PARA;
  int ret = write_vbs_param_to_cfg_file_v52(p_vbs, vbs_conf_file, version);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write vbs param to vbs conf file failure %d", ret);
    return ret;
  }
  ret = wirte_mdc_info_to_vbs_cfg_file(p_vbs->mdc_info, p_vbs->mdc_info_len, vbs_conf_file, version);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write mdc info to vbs conf file failure %d", ret);
    return ret;
  }
  // Earlier wide-form versions are complete at this point; the control and data address keys below
  // belong to the multi-address versions alone.
  if (!is_multi_ip_struct_version(version)) return 0;
  // One zeroed byte more than the member, so an address that fills ctrl_ip to its last byte is
  // still terminated.
  char ctrl_ip[sizeof(p_vbs->ctrl_ip) + 1] = {0};
  memcpy(ctrl_ip, p_vbs->ctrl_ip, sizeof(p_vbs->ctrl_ip));
  ret = write_profile_string("NRV_MID_VBS", "ctrl_ip", ctrl_ip, vbs_conf_file);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write ctrl_ip to vbs conf file failure %d", ret);
    return ret;
  }
  ret = write_profile_string("NRV_MID_PLOGCLIENT", "client_ctrl_ip", ctrl_ip, vbs_conf_file);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write client_ctrl_ip to vbs conf file failure %d", ret);
    return ret;
  }
  char data_ip[kUrlLen] = {0};
  // A cluster with several addresses per node supplies the data addresses as one string; otherwise
  // the control address serves as data address too.
  if (is_cluster_multi_ip()) {
    ret = get_multi_cluster_ip_string(data_ip, sizeof(data_ip), 1);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get storage ip fail %d", ret);
      return ret;
    }
  } else {
    // Copies the terminator along. The size of ctrl_ip has to stay within kUrlLen for this.
    memcpy(data_ip, ctrl_ip, sizeof(ctrl_ip));
  }
  ret = write_profile_string("NRV_MID_VBS", "vbs_data_ip", data_ip, vbs_conf_file);
  if (ret != 0) ORU_LOG(ORU_LOG_ERROR, "write vbs_data_ip to vbs conf file failure %d", ret);
  return ret;
}

// ---- Pieces shared by the add and the expansion ----

int write_vbs_cluster_info(const char *manager_ip) {
  if (manager_ip == nullptr) return DA_ERR_WRITE_NORVANE_FILE;
  const std::string file = vbs_file_under_dir("/conf/vbs_cluster_info");
  char value[kUrlLen] = {0};
  // Only a negative code counts as a failed read. Any other code goes on with what is in value,
  // and an empty value starts a new list.
  if (read_profile_string("DA_MID_VBS_MANAGER_IPS", "vbs_manager_ips", value, sizeof(value), "", file.c_str()) < 0) {
    ORU_LOG(ORU_LOG_ERROR, "read vbs_manager_ips from %s failed", file.c_str());
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  const size_t len = strlen(value);
  // Each stored address is followed by a comma, the last one too. A list "A," with the new address
  // B becomes "A,B,". A list "A" is refused, because B would run into it.
  if (len != 0 && value[len - 1] != ',') {
    ORU_LOG(ORU_LOG_ERROR, "read vbs_manager_ips from vbs_cluster_info conf fail, please check the conf format.");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  const std::string merged = std::string(value) + manager_ip + ",";
  // The reader takes at most 1,023 characters: a longer list would lose its tail.
  if (merged.size() >= kUrlLen || !put("DA_MID_VBS_MANAGER_IPS", "vbs_manager_ips", merged, file.c_str())) {
    ORU_LOG(ORU_LOG_ERROR, "write vbs_manager_ips to %s failed", file.c_str());
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  // Only code 1 from the refresh is taken as a failure, here and at the other calls in this code.
  if (refresh_file_to_usb(file.c_str()) == 1) return DA_ERR_WRITE_NORVANE_FILE;
  return 0;
}

int write_global_conf_to_vbs_cfg_file(parameter *global_parameter, uint16_t global_parameter_len,
                                      const char *vbs_conf_file) {
  // The script is asked before anything is written, so when it fails the file keeps its content.
  const std::string dir = script_dir();
  shell_rsp rsp{};
  shell_operate((dir + "norvane_agent_handle.sh get_vbs_ibv_service_level").c_str(), &rsp, kVbsCfgScriptTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get_first_manager_ip failed- rsp_status=%d, rsp_value=%s", rsp.status, rsp.value);
    return 1;
  }
  char level[48] = {0};
  // Takes the first word of the answer, at most 47 characters, which fills level together with its
  // terminator. A blank answer converts nothing and fails.
  if (sscanf(rsp.value, "%47s", level) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp value failed,rsp.value=%s", rsp.value);
    return 1;
  }
  if (write_global_and_pool_conf_to_norvane_cfg_file_once(global_parameter_len, global_parameter, vbs_conf_file, "VBS",
                                                          0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write global para failed.");
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  // With -1 there was no VBS before, so no level has to be carried over. The values just written
  // stand and the walk is skipped.
  if (strcmp(level, "-1") == 0) {
    ORU_LOG(ORU_LOG_INFO, "there is no vbs before");
    return 0;
  }
  // Offers the parameters one by one to write_network_physic_profile until the service level turns
  // up. The callback returns 0 to go on; -1 is reserved for "found", so a write error needs a
  // different code to be told apart. A walk that ends with 0 has not met the key, which is treated
  // as an error.
  int ret = walk_parameters(global_parameter, global_parameter_len, [&](const char *key, const char *value) {
    if (write_network_physic_profile(vbs_conf_file, key, value) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write para g_net_type to file %s failed", vbs_conf_file);
      return static_cast<int>(DA_ERR_WRITE_NORVANE_FILE);
    }
    if (strcmp(key, "g_vbs_ibv_service_level") != 0) return 0;
    ORU_LOG(ORU_LOG_INFO, "before: p_vbs->global_parameter.value = %s", value);
    // Replaces whatever the global write above put under this key with the level the script
    // reported.
    if (write_profile_string("NRV_GLOBAL", "g_vbs_ibv_service_level", level, vbs_conf_file) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write para %s to file %s failed", key, vbs_conf_file);
      return static_cast<int>(DA_ERR_WRITE_NORVANE_FILE);
    }
    ORU_LOG(ORU_LOG_INFO, "after: p_vbs->global_parameter.value = %s", level);
    return -1;  // found: stop the walk
  });
  if (ret == -1) return 0;
  if (ret != 0) return ret;
  ORU_LOG(ORU_LOG_ERROR, "there is no g_vbs_ibv_service_level from manager.");
  return DA_ERR_WRITE_NORVANE_FILE;
}

int write_port_group_info_vbs_file(portgroup_info *pg_info, const char *conf_file) {
  if (pg_info == nullptr || conf_file == nullptr) return 1;
  // A count without a list is refused, here and for the groups of each instance. A count of 0
  // needs no list: nothing is written and the result is 0.
  if (pg_info->instance_count != 0 && pg_info->instance_pg_info == nullptr) return 1;
  const std::string dr_driver = vbs_file_under_dir("/conf/dr_driver.cfg");
  auto *instances = static_cast<instance_portgroup_info *>(pg_info->instance_pg_info);
  for (uint32_t i = 0; i < pg_info->instance_count; ++i) {
    if (instances[i].pg_count != 0 && instances[i].pg_info == nullptr) return 1;
    for (uint32_t g = 0; g < instances[i].pg_count; ++g) {
      port_group_info &pg = instances[i].pg_info[g];
      const std::string key = field(pg.port_info_key);
      std::string value = field(pg.port_info_value);
      ORU_LOG(ORU_LOG_INFO, "conf_file=%s", conf_file);
      char old[kPgValueLen] = {0};
      // A file that does not exist yet is no error; the old value just stays empty.
      if (file_exists(conf_file)) {
        int ret = read_profile_string("NRV_MID_VBS", key.c_str(), old, sizeof(old), "", conf_file);
        // Codes 0 and 1 both go on with what is in old; any other code ends the write.
        if (ret != 0 && ret != 1) {
          ORU_LOG(ORU_LOG_ERROR, "read value key(%s) failed", key.c_str());
          return 1;
        }
      }
      // The new value goes in front and the old one follows after a dot: "b" over a stored "a"
      // gives "b.a". As the result is written before the next round, a second instance with the
      // same key and value "c" then gives "c.b.a".
      if (old[0] != '\0') value += std::string(".") + old;
      // The oldest text stands last, so it is what gets lost once a value grows past 4,095
      // characters.
      if (value.size() > kPgValueLen - 1) value.resize(kPgValueLen - 1);
      // The merged value also goes back into the request, and clearing the field first leaves it
      // terminated. The field has to be at least kPgValueLen bytes wide to take the longest value.
      memset(pg.port_info_value, 0, sizeof(pg.port_info_value));
      memcpy(pg.port_info_value, value.data(), value.size());
      // Port-group values can be secret. Log lines therefore take the text from nrv_secret_shown,
      // which decides with the help of the key; do not log value or old directly.
      const char *shown = nrv_secret_shown(key.c_str(), value.c_str());
      ORU_LOG(ORU_LOG_INFO, "old value(%s)", nrv_secret_shown(key.c_str(), old));
      ORU_LOG(ORU_LOG_INFO, "key(%s), new value(%s)", key.c_str(), shown);
      // The old value was read from NRV_MID_VBS alone, but the merged one is written to all three
      // sections, so a differing value in the other two is replaced.
      const char *sections[] = {"NRV_GLOBAL", "NRV_MID_VBS", "NRV_MID_CLIENT"};
      for (const char *section : sections) {
        if (!put(section, key.c_str(), value, conf_file)) {
          ORU_LOG(ORU_LOG_ERROR, "write profile(%s, %s) failed", key.c_str(), shown);
          return DA_ERR_WRITE_NORVANE_FILE;
        }
      }
      if (!put("GLOBAL", key.c_str(), value, dr_driver.c_str())) {
        ORU_LOG(ORU_LOG_ERROR, "write profile(%s, %s) failed", key.c_str(), shown);
        return DA_ERR_WRITE_NORVANE_FILE;
      }
    }
  }
  return 0;
}

int write_cloudbackup_info_vbs_file(add_vbs_req_v52 *req, const char *conf_file) {
  if (req == nullptr || conf_file == nullptr) return DA_ERR_WRITE_VBS_CFG_FILE;
  // An empty list is an error, not a step to skip. Note that pellory_parameter_len counts entries,
  // as the loop below shows, while list lengths elsewhere in this code are divided by an entry
  // size.
  if (req->pellory_parameter_len == 0 || req->pellory_parameter == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "can not set any cloudbackup port,the length is:%d", req->pellory_parameter_len);
    return DA_ERR_WRITE_VBS_CFG_FILE;
  }
  std::string url;
  for (uint16_t i = 0; i < req->pellory_parameter_len; ++i) {
    // An entry needs at most 24 characters: a comma, a colon and two numbers of up to 11
    // characters each.
    char entry[32];
    snprintf(entry, sizeof(entry), "%s%d:%d", i == 0 ? "" : ",", static_cast<int>(req->pellory_parameter[i].vbs_nid),
             req->pellory_parameter[i].vbs_port);
    // Tested before the entry is added, so a list that is too long fails as a whole and is not cut
    // in the middle of an entry. The first entry has no comma: ports 9000 and 9001 of VBS 1 and 2
    // give "1:9000,2:9001".
    if (url.size() + strlen(entry) > kUrlLen - 1) {
      ORU_LOG(ORU_LOG_ERROR, "snprintf_s() failed.len is:%d", static_cast<int>(url.size()));
      return DA_ERR_WRITE_VBS_CFG_FILE;
    }
    url += entry;
  }
  if (!put("NRV_MID_VBS", "pellory_url", url, conf_file)) {
    ORU_LOG(ORU_LOG_ERROR, "write profile(pellory_url, %s) to vbs conf failed", url.c_str());
    return DA_ERR_WRITE_VBS_CFG_FILE;
  }
  return 0;
}

int write_conjoined_xml_list_to_profile(const xml_item *xml_list, size_t xml_list_len, const char *profile) {
  if (xml_list == nullptr || xml_list_len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "null xml %d", static_cast<int>(xml_list_len));
    return DA_ERR_PARA;
  }
  if (profile == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null profile");
    return DA_ERR_PARA;
  }
  // The list is one run of bytes: each head is followed at once by value_len bytes of value, and
  // the next head starts right behind them. Items are written as they are checked, so those ahead
  // of a bad item stay in the profile.
  const auto *base = reinterpret_cast<const uint8_t *>(xml_list);
  for (size_t off = 0; off < xml_list_len;) {
    // The head itself must lie within the list before any field of it is read.
    if (xml_list_len - off < sizeof(xml_item)) {
      ORU_LOG(ORU_LOG_ERROR, "invalid length of xml item %u/%hu", static_cast<unsigned>(off),
              static_cast<unsigned short>(xml_list_len));
      return DA_ERR_PARA;
    }
    const auto *item = reinterpret_cast<const xml_item *>(base + off);
    // Copied out byte by byte, because a value of odd length puts the next head at an odd offset,
    // where a two-byte member may not be read in place.
    uint16_t value_len;
    memcpy(&value_len, base + off + offsetof(xml_item, value_len), sizeof(value_len));
    // The head check above guarantees that this subtraction does not drop below zero, and
    // comparing the remainder avoids a sum that could overflow.
    if (xml_list_len - off - sizeof(xml_item) < value_len) {
      ORU_LOG(ORU_LOG_ERROR, "invalid length of xml item %u/%hu", static_cast<unsigned>(off), value_len);
      return DA_ERR_PARA;
    }
    const char *value = reinterpret_cast<const char *>(base + off + sizeof(xml_item));
    // A length equal to the full width means that no terminator was found. This also refuses
    // value_len 0, since 0 equals 0: an empty value has to be sent as one zero byte.
    if (strnlen(item->section, sizeof(item->section)) == sizeof(item->section) ||
        strnlen(item->key, sizeof(item->key)) == sizeof(item->key) || strnlen(value, value_len) == value_len) {
      ORU_LOG(ORU_LOG_ERROR, "invalid string without terminator");
      return DA_ERR_PARA;
    }
    int ret = write_profile_string(item->section, item->key, value, profile);
    if (ret != 0) {
      ORU_LOG(ORU_LOG_ERROR, "write xml item [%s] to [%s:%s:%s] failed %d", nrv_secret_shown(item->key, value), profile,
              item->section, item->key, ret);
      return DA_ERR_WRITE_NORVANE_FILE;
    }
    off += sizeof(xml_item) + value_len;
  }
  return 0;
}

int format_plogclient_port_info_to_buf(const plogclient_port_info *p_info, int info_len, char *buf, size_t buf_len) {
  // Length 0 with a non-null list is accepted and gives an empty string. A length that is not a
  // multiple of the entry size is refused and not rounded down.
  if (p_info == nullptr || info_len < 0 || info_len % static_cast<int>(sizeof(plogclient_port_info)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid length of port info %d %d", info_len,
            static_cast<int>(sizeof(plogclient_port_info)));
    return DA_ERR_PARA;
  }
  if (buf == nullptr || buf_len == 0) {
    ORU_LOG(ORU_LOG_ERROR, "null buf %u", static_cast<unsigned>(buf_len));
    return DA_ERR_PARA;
  }
  const int num = info_len / static_cast<int>(sizeof(plogclient_port_info));
  size_t used = 0;
  buf[0] = '\0';
  for (int i = 0; i < num; ++i) {
    // Asks for more room than the at most 24 characters of an entry, so the call fails a little
    // before the buffer is really full: with 1,024 bytes, no entry is begun once more than 976 are
    // used.
    if (buf_len - used < 48) {
      ORU_LOG(ORU_LOG_ERROR, "buf is too short to save plogclient port info [%u/%u]", static_cast<unsigned>(used),
              static_cast<unsigned>(buf_len));
      return 1;
    }
    plogclient_port_info e;
    // Callers get p_info by reinterpreting a pointer from the request, so an entry may be
    // misaligned; it is copied into a local before its members are read.
    memcpy(&e, reinterpret_cast<const uint8_t *>(p_info) + i * sizeof(e), sizeof(e));
    // The comma follows every entry but the last, so the caller can use the text as it is:
    // "1:7000,2:7001".
    int n = snprintf(buf + used, buf_len - used, "%d:%d%s", static_cast<int>(e.vbs_nid), e.plogclient_port,
                     i == num - 1 ? "" : ",");
    if (n < 0 || static_cast<size_t>(n) >= buf_len - used) {
      ORU_LOG(ORU_LOG_ERROR, "print plog client port info failed %d", n);
      return 1;
    }
    used += static_cast<size_t>(n);
  }
  return 0;
}

int write_plogclient_info_to_profile(const plogclient_param *p_param, const char *profile) {
  if (p_param == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null info to be written");
    return DA_ERR_PARA;
  }
  if (profile == nullptr || profile[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "null profile");
    return DA_ERR_PARA;
  }
  // The default parameters go first. Should the list itself hold a plogclient_url, the port list
  // written afterwards replaces it.
  int ret = write_conjoined_xml_list_to_profile(reinterpret_cast<const xml_item *>(p_param->p_xml_list),
                                                p_param->xml_list_len, profile);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write plog client default param failed %d", ret);
    return 1;
  }
  char buf[kUrlLen] = {0};
  ret = format_plogclient_port_info_to_buf(reinterpret_cast<const plogclient_port_info *>(p_param->p_port_info),
                                           p_param->port_len, buf, sizeof(buf));
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "format plog client port info to failed %d", ret);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  // Replaces the whole URL; append_plogclient_port_info_to_profile is the one that keeps the old
  // entries.
  if (write_profile_string("NRV_MID_PLOGCLIENT", "plogclient_url", buf, profile) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write plog client port info failed %d", -1);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  ORU_LOG(ORU_LOG_INFO, "write plog client info [%s] to success", profile);
  return 0;
}

int append_plogclient_port_info_to_profile(const plogclient_port_info *p_info, int info_len, const char *profile) {
  // Stricter than the formatter, which accepts length 0: an append has to bring at least one
  // entry.
  if (p_info == nullptr || info_len <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "null port info %d", info_len);
    return DA_ERR_PARA;
  }
  if (profile == nullptr || profile[0] == '\0') {
    ORU_LOG(ORU_LOG_ERROR, "null profile");
    return DA_ERR_PARA;
  }
  char buf[kUrlLen] = {0};
  (void)read_profile_string("NRV_MID_PLOGCLIENT", "plogclient_url", buf, sizeof(buf), "", profile);
  // The result of the read is dropped on purpose of this test: whatever text is in buf decides,
  // and an empty one means that the new list starts without a comma.
  size_t used = strlen(buf);
  if (used != 0) {
    ORU_LOG(ORU_LOG_INFO, "read old plogclient url from vbs profile success [%s]", buf);
    // The comma and a terminator need two free bytes, so an old URL of 1,023 characters is
    // refused.
    if (used + 1 >= sizeof(buf)) return 1;
    buf[used++] = ',';
    buf[used] = '\0';
  }
  // The formatter writes directly behind the old text. With "1:7000" stored, the comma brings used
  // to 7, and 1,017 of the 1,024 bytes are left for the new entries.
  int ret = format_plogclient_port_info_to_buf(p_info, info_len, buf + used, sizeof(buf) - used);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "format plogclient port info failed %d", ret);
    return 1;
  }
  if (write_profile_string("NRV_MID_PLOGCLIENT", "plogclient_url", buf, profile) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write merged plogclient port info to profile failed %d", -1);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  ORU_LOG(ORU_LOG_INFO, "write merged plogclient url[%s] to profile[%s] success", buf, profile);
  return 0;
}

// ---- Expansion and rollback ----

int write_add_vbs_id_port_cfg_file(const char *manager_ip, vbs_id_port_info *vbs_info, uint16_t vbs_num,
                                   const char *vbs_conf_file) {
  if (manager_ip == nullptr || vbs_info == nullptr || vbs_conf_file == nullptr) return DA_ERR_WRITE_NORVANE_FILE;
  std::vector<vbs_id_port_info> all;
  // The record found by manager address belongs to shared state, so its ids and ports are copied
  // while the lock is held. The file is written after unlocking, from the copy alone.
  pthread_mutex_lock(&g_vbs_mutex);
  const vbs_op_info_s_m *known = get_vbs_op_info_by_manager_ip(manager_ip);
  const int already = known == nullptr ? 0 : known->vbs_num;
  // The limit applies to old and new VBSs together, and it also bounds the copy loop below. This
  // early return has to release the mutex itself.
  if (already < 0 || already + vbs_num > CLIENT_POOL_MAX_INSTANCES) {
    pthread_mutex_unlock(&g_vbs_mutex);
    ORU_LOG(ORU_LOG_ERROR, "too many vbs number %u + %hu", static_cast<unsigned>(already), vbs_num);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  for (int i = 0; i < already; ++i) {
    const vbs_id_port_info_t &slot = known->vbs_sock_info[i].vbs_id_port_info;
    all.push_back({slot.vbs_nid, slot.vbs_port});
  }
  pthread_mutex_unlock(&g_vbs_mutex);
  // Known VBSs first, then the new ones. The complete vbs_url is written from this list, so its
  // result does not depend on the URL the file held before.
  all.insert(all.end(), vbs_info, vbs_info + vbs_num);
  ORU_LOG(ORU_LOG_INFO, "vbs_number_already   %d,vbs_number_new %d ", already, vbs_num);
  if (write_vbs_id_port_cfg_file(all.data(), static_cast<int>(all.size()), "vbs_url", "NRV_MID_VBS", vbs_conf_file) !=
      0) {
    return 1;
  }
  return 0;
}

int write_add_vbs_id_block_split_cfg_file(block_split_port_info *block_split_port, uint16_t num,
                                          const char *vbs_conf_file) {
  if (block_split_port == nullptr || vbs_conf_file == nullptr) return DA_ERR_WRITE_NORVANE_FILE;
  char split[kSplitLen] = {0}, data[kSplitLen] = {0};
  // Both keys are read before either is written, so a failed read leaves the two of them
  // unchanged.
  int ret = read_profile_string("NRV_MID_VBS", "block_split_vbs_url", split, sizeof(split), "0", vbs_conf_file);
  if (ret == 0) {
    ret = read_profile_string("NRV_MID_VBS", "block_split_data_vbs_url", data, sizeof(data), "0", vbs_conf_file);
  }
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read_profile_string error, the retcode is %u", static_cast<unsigned>(ret));
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  std::string new_split = split, new_data = data;
  for (uint16_t i = 0; i < num; ++i) {
    char entry[32];
    // The comma leads here because the entry follows stored text: "1:7100" and a new VBS 2 with
    // port 7101 give "1:7100,2:7101".
    snprintf(entry, sizeof(entry), ",%u:%hu", block_split_port[i].vbs_nid, block_split_port[i].block_split_port);
    new_split += entry;
    snprintf(entry, sizeof(entry), ",%u:%hu", block_split_port[i].vbs_nid, block_split_port[i].block_split_data_port);
    new_data += entry;
  }
  if (new_split.size() > kSplitLen - 1) new_split.resize(kSplitLen - 1);
  if (new_data.size() > kSplitLen - 1) new_data.resize(kSplitLen - 1);
  // When the write fails, the old text is written back under the same key. The result of that
  // second write is not looked at, and the call fails either way.
  if (!put("NRV_MID_VBS", "block_split_vbs_url", new_split, vbs_conf_file)) {
    ORU_LOG(ORU_LOG_ERROR, "write_profile_string error, the retcode is %u,%s ", 1u, new_split.c_str());
    (void)write_profile_string("NRV_MID_VBS", "block_split_vbs_url", split, vbs_conf_file);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  if (!put("NRV_MID_VBS", "block_split_data_vbs_url", new_data, vbs_conf_file)) {
    ORU_LOG(ORU_LOG_ERROR, "write_profile_string error, the retcode is %u,%s", 1u, new_data.c_str());
    (void)write_profile_string("NRV_MID_VBS", "block_split_data_vbs_url", data, vbs_conf_file);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

int write_expansion_vbs_param_to_cfg_file(add_vbs_req *p_vbs, const char *vbs_conf_file, uint8_t version) {
  (void)version;
  if (p_vbs == nullptr || vbs_conf_file == nullptr) return DA_ERR_PARA;
  OldForm f = old_form(p_vbs);
  return write_expansion_old_form(f, vbs_conf_file);
}

int write_expansion_vbs_param_to_cfg_file_v52(add_vbs_req_v52 *p_vbs, const char *vbs_conf_file, uint8_t version) {
  if (p_vbs == nullptr || vbs_conf_file == nullptr) return DA_ERR_PARA;
  OldForm f = old_form(p_vbs);
  int ret = write_expansion_old_form(f, vbs_conf_file);
  // All versions that come here extend the old-form lists; the two URLs below are for the wide
  // address form only.
  if (ret != 0 || !is_new_ip_struct_version(version)) return ret;
  // This replaces pellory_url with the request's list, whereas the plogclient ports below are
  // added to the stored ones. The specific backup code is turned into the general write error
  // here; the whole-file write passes it on.
  if (write_cloudbackup_info_vbs_file(p_vbs, vbs_conf_file) != 0) return DA_ERR_WRITE_NORVANE_FILE;
  ret = append_plogclient_port_info_to_profile(
      reinterpret_cast<const plogclient_port_info *>(p_vbs->plogclient_param.p_port_info),
      p_vbs->plogclient_param.port_len, vbs_conf_file);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "append plogclient url to vbs profile failed %d", ret);
    return DA_ERR_WRITE_NORVANE_FILE;
  }
  return 0;
}

int write_expansion_vbs_cfg_file(void *p_vbs, const char *vbs_conf_file, uint8_t version) {
  if (p_vbs == nullptr || vbs_conf_file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "write_expansion_vbs_cfg_file write_vbs_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  // As in the whole-file write, version 0 means an add_vbs_req and any other version an
  // add_vbs_req_v52 behind the untyped pointer.
  int ret = version == 0
                ? write_expansion_vbs_param_to_cfg_file(static_cast<add_vbs_req *>(p_vbs), vbs_conf_file, version)
                : write_expansion_vbs_param_to_cfg_file_v52(static_cast<add_vbs_req_v52 *>(p_vbs), vbs_conf_file,
                                                            version);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write vbs cfg file param to vbs conf file failure");
    return ret;
  }
  // Reached only after every write has succeeded, so a file with a failed expansion is not
  // refreshed from here.
  if (refresh_file_to_usb(vbs_conf_file) == 1) return DA_ERR_WRITE_NORVANE_FILE;
  return 0;
}

int rolback_expansion_vbs_cfg_file(const char *p_ip, int32_t vbs_id, const char *vbs_conf_file) {
  if (p_ip == nullptr || vbs_conf_file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "write_vbs_cfg_file input para failed");
    return DA_ERR_PARA;
  }
  char quoted[256] = {0};
  shell_rsp rsp{};
  // Starts as a failure, so an address that cannot be quoted is logged like a failed script,
  // although no command is run.
  rsp.status = 1;
  // The address becomes part of a shell command line and has to be quoted first; vbs_id is printed
  // from an integer and needs no quoting.
  if (OruShellQuoteArg(p_ip, quoted, sizeof(quoted)) == 0) {
    const std::string cmd =
        script_dir() + "norvane_agent_handle.sh clear_add_vbs_change_conf " + quoted + " " + std::to_string(vbs_id);
    shell_operate(cmd.c_str(), &rsp, kVbsCfgScriptTimeout);
  }
  // A script failure is logged but does not change the result, and the refresh runs all the same.
  // A return of 0 therefore says only that the refresh did not report 1.
  if (rsp.status != 0) ORU_LOG(ORU_LOG_ERROR, "stop process failed, process name is %s", "VBS");
  if (refresh_file_to_usb(vbs_conf_file) == 1) return DA_ERR_WRITE_NORVANE_FILE;
  return 0;
}
