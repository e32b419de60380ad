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
  X(DA_ERR_PARA, 0x3000003)                              \
  X(DA_ERR_TYPE, 500001)                                 \
  X(DA_ERR_ANALYZE_REQ_HDR, 500004)                      \
  X(DA_ERR_NO_SUPPORT_VERSION, 543020)                   \
  X(DA_ERR_NOT_SUPPORT_FUNCTION, 33759869)               \
  X(DA_ERR_WRITE_NORVANE_FILE, 501009)                   \
  X(DA_ERR_PROCESS_MONITOR, 501013)                      \
  X(DA_ERR_KO_LOAD, 500012)                              \
  X(DA_ERR_VOLUME_HAVE_ATTACHED, 50151401)               \
  X(NRV_ERR_FORBID_OPERATE_WITHIN_UPGRADEMODE, 50400004) \
  X(DA_ERR_NOTIFY_PROCESS_FAIL, 543014)                  \
  X(DA_ERR_CERT_UPDATE_FAIL, 50501067)                   \
  X(DA_ERR_UNZIP_CERT_PACKAGE, 501073)                   \
  X(DA_ERR_UPDATE_SERVICE_CERT, 501074)                \
  X(DA_ERR_OPEN_FILE, 500003)                          \
  X(DA_ERR_NET_CONNECT, 500009)                        \
  X(DA_ERR_NET_SEND, 500010)                           \
  X(DA_ERR_NET_RECV, 500011)                           \
  X(DA_ERR_SET_MSG_HEAD, 500015)                       \
  X(DA_ERR_READ_NORVANE_FILE, 501010)                  \
  X(DA_ERR_REC_TIMEOUT, 543015)                        \
  X(DA_ERR_NO_AVALIABLE_VBS, 50560010)                 \
  X(DA_ERR_NO_AVALIABLE_VFS, 504001)                   \
  X(DA_ERR_NO_AVALIABLE_PROCESS, 504004)               \
  X(NRV_MDC_CONNECT_FAILED, 33605891)                  \
  X(NRV_VBS_CONNECT_FAILED, 33760394)                  \
  X(NRV_ERROR_VBS_EXIST, 33760392)                     \
  X(DA_ERR_PROCESS_START, 501025)                      \
  X(DA_ERR_GET_IP_FAIL, 500017)                        \
  X(DA_ERR_SERVICE_BUSY, 543053)                       \
  X(DA_ERR_SERVICE_SHELL_RUNNING, 543054)              \
  X(DA_ERR_CREATE_FIFO_FAIL, 600001)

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
