// Status codes shared by the agent's modules and its replies. The agent core owns the full list; each
// module adds the codes its replies carry, once, here: one X(name, value) row of NORVANE_AGENT_ERR_LIST,
// which gives both the enum and the name a status is printed by (tools print a reply's status by name).
#pragma once

#define NORVANE_AGENT_ERR_LIST(X)                        \
  X(DA_OK, 0)                                            \
  X(DA_FAIL, 1)                                          \
  X(DA_ERR_INNER_ERROR, 500000)                          \
  X(DA_ERR_RUN_SHELL, 500005)                            \
  X(DA_ERR_NET_PARAM, 500008)                            \
  X(DA_ERR_MALLOC_FAIL, 500013)                          \
  X(DA_ERR_IOCTL_FAIL, 50501052)                         \
  X(DA_ERR_GET_NODE_IP, 50501015)                        \
  X(DA_ERR_PARA, 0x3000003)                              \
  X(DA_ERR_TYPE, 500001)                                 \
  X(DA_ERR_ANALYZE_REQ_HDR, 500004)                      \
  X(DA_ERR_NO_SUPPORT_VERSION, 543020)                   \
  X(DA_ERR_NOT_SUPPORT_FUNCTION, 33759869)               \
  X(DA_ERR_WRITE_NORVANE_FILE, 501009)                   \
  X(DA_ERR_PROCESS_MONITOR, 501013)                      \
  X(DA_ERR_KO_LOAD, 500012)                              \
  X(DA_ERR_VOLUME_HAVE_ATTACHED, 50151401)               \
  X(DA_ERR_VOLUME_NOT_ATTACHED, 50151601)                \
  X(NRV_ERR_FORBID_OPERATE_WITHIN_UPGRADEMODE, 50400004) \
  X(DA_ERR_NOTIFY_PROCESS_FAIL, 543014)                  \
  X(DA_ERR_CERT_UPDATE_FAIL, 50501067)                   \
  X(DA_ERR_UNZIP_CERT_PACKAGE, 501073)                   \
  X(DA_ERR_UPDATE_SERVICE_CERT, 501074)                 \
  X(DA_ERR_OPEN_FILE, 500003)                           \
  X(DA_ERR_NET_CONNECT, 500009)                         \
  X(DA_ERR_NET_SEND, 500010)                            \
  X(DA_ERR_NET_RECV, 500011)                            \
  X(DA_ERR_SET_MSG_HEAD, 500015)                        \
  X(DA_ERR_READ_NORVANE_FILE, 501010)                   \
  X(DA_ERR_MDC_CON, 501012)                             \
  X(DA_ERR_REC_TIMEOUT, 543015)                         \
  X(DA_ERR_NO_AVALIABLE_VBS, 50560010)                  \
  X(DA_ERR_NO_AVALIABLE_VFS, 504001)                    \
  X(DA_ERR_NO_AVALIABLE_PROCESS, 504004)                \
  X(NRV_MDC_CONNECT_FAILED, 33605891)                   \
  X(NRV_VBS_CONNECT_FAILED, 33760394)                   \
  X(NRV_ERROR_VBS_EXIST, 33760392)                      \
  X(DA_ERR_PROCESS_START, 501025)                       \
  X(DA_ERR_CLEAR_NODE, 501002)                          \
  X(DA_ERR_CHECK_NODE, 501001)                          \
  X(DA_ERR_START_PROCESS_TIMEOUT, 32500018)             \
  X(DA_ERR_ILLEGAL_DISK_TYPE, 501031)                   \
  X(DA_ERR_ADD_OPENSM, 501027)                          \
  X(DA_ERR_OPENSM_SERVICE_NOT_SUPPORT, 540157790)       \
  X(DA_ERR_IB_NIC_NOT_EXISTED, 501100)                  \
  X(DA_ERR_ADD_MDC, 33605893)                           \
  X(DA_ERR_ADD_OSD, 33609750)                           \
  X(DA_ERR_ADD_VBS, 33760395)                           \
  X(DA_ERR_ADD_VBS_ID_IS_USED, 543018)                  \
  X(DA_ERR_ADD_VBS_PORT_IS_USED, 543019)                \
  X(DA_ERR_QRY_PRIMARY_MDC, 501011)                     \
  X(DA_ERR_INQUIRY_DISK_INFO, 501016)                   \
  X(DA_ERR_CLOSE_CACHE, 501024)                         \
  X(DA_ERR_WRITE_ZK_FILE, 501008)                       \
  X(DA_ERR_ADD_ZK_NEED_MOUNT_DISK, 543017)              \
  X(DA_ERR_ZK_DISK_MOUNT_FAIL, 560013)                  \
  X(DA_ERR_ZK_PARTITION_CHECK_SIZE_FAIL, 560014)        \
  X(DA_ERR_ZK_PARTITION_PATH_FAIL, 560015)              \
  X(DA_ERR_ZK_DISK_ABNORMAL, 50560016)                  \
  X(DA_ERR_UVO_DISK_HAS_BEEN_PARTITIONED, 83888642)     \
  X(DA_ERR_WRITE_NRV_CLUSTER_FILE_FAIL, 500014)         \
  X(DA_ERR_PROCESS_STOP, 501014)                        \
  X(DA_ERR_WRITE_SPLITTER_CFG_FILE, 501077)             \
  X(DA_ERR_ROLLBACK, 543046)                            \
  X(DA_ERR_REMOVE_FILE, 543047)                         \
  X(DA_ERR_ALARM_EXCEED, 543050)                        \
  X(DA_ERR_NODE_ESN_NOT_SAME, 580001)                   \
  X(DA_ERR_ADD_ZK, 33605892)                            \
  X(NRV_ERR_SYSTEM_PARTITION_CHECK_FAIL, 33759832)      \
  X(DA_ERR_PERFORMANCE_MONITOR_INI_EXCEED_MAX, 33759789) \
  X(DA_ERR_PERFORMANCE_MONITOR_LUN_EXCEED_MAX, 33759790) \
  X(DA_ERR_GET_LUMAC_ACCOUNT_PASSWORD_FAILED, 33701001) \
  X(DA_ERR_LUMAC_INNER_ERROR, 540158046)                \
  X(DA_ERR_GET_IP_FAIL, 500017)                         \
  X(DA_ERR_SERVICE_BUSY, 543053)                        \
  X(DA_ERR_SERVICE_SHELL_RUNNING, 543054)               \
  X(DA_ERR_CREATE_FIFO_FAIL, 600001)                    \
  X(DA_ERR_INVALID_IP_FORMAT, 50000202)                 \
  X(DA_ERR_IP_NOT_AVAILABLE, 50000240)                  \
  X(DA_ERR_NETWORK_NO_HAVE_BOND, 33614594)              \
  X(DA_ERR_NETWORK_PORT_PROTOCOL_NOT_MATCH, 33614595)   \
  X(DA_ERR_NETWORK_PORT_NOT_EXIST, 33614596)            \
  X(DA_ERR_NETWORK_PORT_EXIST_IP, 33614597)             \
  X(DA_ERR_NETWORK_PORT_OVERLAP, 33614598)              \
  X(DA_ERR_NETWORK_BOND_EXIST, 33614599)                \
  X(DA_ERR_NETWORK_NOT_INSTALL_DRIVER, 33614600)        \
  X(DA_ERR_NETWORK_REDUNDANT_BOND_FILE_ERR, 33614593)   \
  X(DA_ERR_NETWORK_PORT_NUM_ERROR_FOR_CREATE_BOND, 33614602) \
  X(DA_ERR_NETWORK_CREATE_BOND_FILE_ERROR, 33614603)    \
  X(DA_ERR_NETWORK_CREATE_BOND_FAIL, 33614604)          \
  X(DA_ERR_NETWORK_IP_CONFLICT, 33614605)               \
  X(DA_ERR_NETWORK_BOND_MODE_NOT_SUPPORT, 33614606)     \
  X(DA_ERR_NETWORK_PORT_PROTOCOL_NOT_SUPPORT, 33614601) \
  X(DA_ERR_NETWORK_PLAN_NOT_CONFIG, 33759745)           \
  X(DA_ERR_NETWORK_PLAN_NOT_SUPPORT_CHECK, 33759746)    \
  X(DA_ERR_NETWORK_PLAN_IP_IS_MORE_THAN_2, 33759747)    \
  X(DA_ERR_NETWORK_PLAN_IP_NOT_FIND, 33759748)          \
  X(DA_ERR_NETWORK_PLAN_TYPE_NOT_MATCH, 33759750)       \
  X(DA_ERR_NETWORK_PLAN_PORT_BOND_TYPE_ERROR, 33759751) \
  X(DA_ERR_NETWORK_PLAN_STORAGE_PORTS_NUM_ERR, 33759752) \
  X(DA_ERR_NETWORK_DELETE_IP_FAIL, 33759753)            \
  X(DA_ERR_NETWORK_PORT_NOT_EXIT_IP, 33759754)          \
  X(DA_ERR_NETWORK_MODIFY_IP_FAIL, 33759755)            \
  X(DA_ERR_NETWORK_IP_IS_IN_USE, 33759831)              \
  X(DA_ERR_NETWORK_HARDWRE_AABOND_IS_OPEN, 33614607)    \
  X(DA_ERR_NETWORK_EXIST_IP_IN_SAME_SUBNET, 590001)     \
  X(DA_ERR_NETWORK_BOND_EXIST_VLAN, 540157719)          \
  X(DA_ERR_NETWORK_PORT_FAULTY, 33555974)               \
  X(DA_ERR_ENV_NOT_APPROPRIATED, 540157789)             \
  X(DA_ERR_UNREACHABLE_FROM_IP_TO_GATEWAY, 33626113)    \
  X(DA_ERR_NET_OP, 501028)                              \
  X(DA_ERR_SET_SYS_PARA, 501035)                        \
  X(DA_ERR_NETWORK_SEGMENT, 50501018)                   \
  X(DA_ERR_NET_DEVICE_NOT_EXIST, 501036)                \
  X(DA_ERR_NOT_SUPPORTED_OS_TYPE, 501037)               \
  X(DA_ERR_NOT_FIND_PORT_BY_PCI_BUS, 501038)            \
  X(DA_ERR_NOT_FIND_PORT_BY_MAC, 501039)                \
  X(DA_ERR_NET_IP_CONFLICT, 501040)                     \
  X(DA_ERR_NET_DEVICE_HAVED_EXISTED, 501055)            \
  X(DA_ERR_BOND_STRATEGY_CAN_NOT_MODIFIED, 501056)      \
  X(DA_ERR_ROCE_MISMATCH_TYPE_NETWORK_INTERFACE, 501059) \
  X(DA_ERR_ROCE_DIFF_SPD, 501060)                       \
  X(DA_ERR_ROCE_VLAN_NOT_EXIST, 501061)                 \
  X(DA_ERR_BOND_CONFIGURED_IP, 501062)                  \
  X(DA_ERR_ADD_VLAN_FAIL, 501063)                       \
  X(DA_ERR_INVALID_ADDR, 501064)                        \
  X(DA_ERR_UNSUPPORT_ROCE_CHIP, 501065)                 \
  X(DA_ERR_VLAN_EXIST_ON_INTERFACE, 501066)             \
  X(DA_ERR_CONFIG_ROCE_CONGESTION_FAIL, 501068)         \
  X(DA_ERR_NIC_DEVICE_NOT_SUPPORTED, 540157774)         \
  X(DA_ERR_SET_POLICY_ROUTE_FAIL, 543030)               \
  X(DA_ERR_INVALID_PORT_NAME, 50543032)                 \
  X(DA_ERR_WRONG_IP_NUM, 540157773)                     \
  X(DA_ERR_NOT_IN_SAME_SUBNET, 50543034)                \
  X(DA_ERR_SAME_IP_ADDR, 50543035)                      \
  X(DA_ERR_LOST_CONFIG_INFO, 543036)                    \
  X(DA_ERR_EXIST_SAME_DESTINATION_ROUTE, 33626114)      \
  X(DA_ERR_NOT_EXIST_CONFIG_WHEN_DELETE, 33626115)      \
  X(DA_ERR_GATEWAY_DES_SAME, 50543100)                  \
  X(DA_ERR_CANNOT_DELETE_PORT, 540157965)               \
  X(DA_ERR_UPDATE_ROOT_KEY_FAIL, 543038)                \
  X(DA_ERR_UPDATE_MK_FAIL, 543039)                      \
  X(DA_ERR_ACTIVE_MK_FAIL, 543040)                      \
  X(DA_ERR_CACHE_DISK_FAULT, 0x200D82D)                 \
  X(DA_ERR_QUERY_SSD_STATUS, 505001)                    \
  X(DA_ERR_SSD_BATTERY, 505002)                         \
  X(DA_ERR_NVDIMM_ALARM, 502000)                        \
  X(DA_ERR_NVDIMM_NOT_READY, 502001)                    \
  X(DA_ERR_NVDIMM_CHK_FAIL, 502002)                     \
  X(DA_ERR_VBS_STATUS_ABNORMAL, 500022)                 \
  X(DA_ERR_CLUSTER_ESN_IS_DIFFERENT, 33605910)          \
  X(DA_ERR_SET_THRESHOLD_PARAM, 501078)                 \
  X(DA_ERR_SET_VSC_PARAM, 501079)                       \
  X(DA_ERR_QUERY_ATTACH_VOLUME_FAIL, 543025)            \
  X(DA_ERR_BACKUP_MDC_METADATA_FAIL, 543023)           \
  X(DA_ERR_BACKUP_VBS_METADATA_FAIL, 543024)           \
  X(NRV_ZMT_INTERNAL_ERROR, -93001)                    \
  X(NRV_ZMT_ARGUMENTS_ERROR, -93002)                   \
  X(NRV_ZMT_DIR_NOT_EXIST_ERROR, -93003)               \
  X(NRV_ZMT_LABEL_ALREADY_EXIST_ERROR, -93004)         \
  X(NRV_ZMT_CONNECT_ZK_ERROR, -93005)                  \
  X(NRV_ZMT_GET_METADATA_FROM_ZK_ERROR, -93006)        \
  X(NRV_ZMT_PUT_METADATA_TO_ZK_ERROR, -93007)          \
  X(NRV_ZMT_LABEL_NOT_EXIST_ERROR, -93008)             \
  X(NRV_ZMT_POOL_ID_NOT_MATCH_ERROR, -93009)           \
  X(NRV_ZMT_VIEW_FILE_NOT_EXIST_ERROR, -93010)         \
  X(NRV_ZMT_BAKFILE_CRC_CHECK_ERROR, -93011)           \
  X(NRV_ZMT_VIEW_FILE_NOT_CORRECT_ERROR, -93012)       \
  X(NRV_VBS_POOL_SOME_NOT_READY, -151012)              \
  X(NRV_VBS_INPUT_LABLE_EXIST, -151016)                \
  X(NRV_VBS_BACKUP_LABLE_INVALID, 50151016)            \
  X(NRV_VBS_BACKUP_GET_RESPONSE_FAILED, -151019)       \
  X(NRV_VBS_BACKUP_WRITE_FILE_FAILED, -151020)         \
  X(NRV_VBS_BACKUP_EXEC_SHELL_FAILED, -151021)         \
  X(NRV_VBS_BACKUP_INTERNAL_ERROR, -151022)            \
  X(DA_ERR_ISCSI_SWITCH_CLOSE, 50155018)                \
  X(DA_ERR_VBS_ISCSI_IP_PORT_EXIST, 33760258)           \
  X(NRV_VBS_NO_EXIST_ISCSI_IP, 33760257)                \
  X(DA_ERR_NO_VBS_WHICH_NOT_CONFIG_ISCSI, 32542013)     \
  X(DA_ERR_NO_VBS_EXIST_FOR_UVI, 542012)                \
  X(DA_ERR_VBS_PROCESS_ABNORMAL, 50153021)              \
  X(DA_ERR_INAVALIABLE_PORTAL, 542001)                  \
  X(DA_ERR_DEL_ISCSI_PORTAL_TO_CONF, 542005)            \
  X(DA_ERR_QRY_ISCSI_PORTAL_FROM_CONF, 542006)          \
  X(DA_ERR_GET_ISCSI_FROM_VBS, 542008)                  \
  X(DA_ERR_QUERY_POOL_STATUS_FAIL, 543062)              \
  X(DA_ERR_IP_NOT_EXIST_IN_SERVER, 501042)              \
  X(DA_ERR_RESTART_VBS_FAILED, 501043)                  \
  X(DA_ERR_TRANSFER_FILE_LOCAL_FAIL, 543041)            \
  X(DA_ERR_OSD_CONF_IS_MISSING, 33609801)              \
  X(DA_ERR_ADD_COMPONENT_ZK, 543049)                    \
  X(DA_ERR_QUERY_COMPONENT_ZK, 543051)                  \
  X(DA_ERR_CHECK_COMPONENT_METADATA, 543052)            \
  X(DA_ERR_CHECK_SERVICE_NODE, 543057)                  \
  X(DA_ERR_QUERY_PROCESS_INFO, 501017)                  \
  X(DA_ERR_MEDIA_DISK_ABNORMAL, 50560017)

enum norvane_agent_err : int {
#define NORVANE_AGENT_ERR_ENUM_ROW(name, value) name = (value),
  NORVANE_AGENT_ERR_LIST(NORVANE_AGENT_ERR_ENUM_ROW)
#undef NORVANE_AGENT_ERR_ENUM_ROW
};

namespace norvane_agent_err_detail {
constexpr int kValues[] = {
#define NORVANE_AGENT_ERR_VALUE_ROW(name, value) (value),
    NORVANE_AGENT_ERR_LIST(NORVANE_AGENT_ERR_VALUE_ROW)
#undef NORVANE_AGENT_ERR_VALUE_ROW
};
constexpr bool values_unique() {
  for (const int &a : kValues) {
    for (const int &b : kValues) {
      if (&a != &b && a == b) return false;
    }
  }
  return true;
}
}  // namespace norvane_agent_err_detail
// A code listed twice would print under whichever name came first.
static_assert(norvane_agent_err_detail::values_unique(), "a status code is listed twice");

// The name of a status code of the list, or nullptr for a code the list does not hold.
constexpr const char *norvane_agent_err_name(int code) {
#define NORVANE_AGENT_ERR_NAME_ROW(name, value) \
  if (code == (value)) return #name;
  NORVANE_AGENT_ERR_LIST(NORVANE_AGENT_ERR_NAME_ROW)
#undef NORVANE_AGENT_ERR_NAME_ROW
  return nullptr;
}

// What a status means, for a log line that gives one: its name, "success" for 0, "an unlisted status"
// for a code the list does not hold.
constexpr const char *norvane_agent_err_text(int code) {
  if (code == 0) return "success";
  const char *name = norvane_agent_err_name(code);
  return name != nullptr ? name : "an unlisted status";
}
