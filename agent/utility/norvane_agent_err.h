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
  X(DA_ERR_VOLUME_HAVE_ATTACHED, 50151401)               \
  X(NRV_ERR_FORBID_OPERATE_WITHIN_UPGRADEMODE, 50400004) \
  X(DA_ERR_NOTIFY_PROCESS_FAIL, 543014)                  \
  X(DA_ERR_CERT_UPDATE_FAIL, 50501067)                   \
  X(DA_ERR_UNZIP_CERT_PACKAGE, 501073)                   \
  X(DA_ERR_UPDATE_SERVICE_CERT, 501074)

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
