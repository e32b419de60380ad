// Result codes of the network configuration scripts, searched in table order, first match.
#include "net_module/net_errcode.h"

namespace {

// clang-format off
constexpr norvane_agent_errcode_tbl shell_agent_errcode_tbl[] = {
    {100, DA_ERR_IP_NOT_AVAILABLE},
    {101, DA_ERR_NETWORK_NO_HAVE_BOND},
    {102, DA_ERR_NETWORK_PORT_PROTOCOL_NOT_MATCH},
    {103, DA_ERR_NETWORK_PORT_NOT_EXIST},
    {104, DA_ERR_NETWORK_PORT_EXIST_IP},
    {105, DA_ERR_NETWORK_PORT_OVERLAP},
    {106, DA_ERR_NETWORK_BOND_EXIST},
    {107, DA_ERR_NETWORK_NOT_INSTALL_DRIVER},
    {108, DA_ERR_NETWORK_REDUNDANT_BOND_FILE_ERR},
    {109, DA_ERR_PARA},
    {110, DA_ERR_NETWORK_PORT_NUM_ERROR_FOR_CREATE_BOND},
    {111, DA_ERR_NETWORK_CREATE_BOND_FILE_ERROR},
    {112, DA_ERR_NETWORK_CREATE_BOND_FAIL},
    {113, DA_ERR_NETWORK_IP_CONFLICT},
    {114, DA_ERR_NETWORK_BOND_MODE_NOT_SUPPORT},
    {115, DA_ERR_NETWORK_PORT_PROTOCOL_NOT_SUPPORT},
    {116, DA_ERR_NETWORK_PLAN_NOT_CONFIG},
    {117, DA_ERR_NETWORK_PLAN_NOT_SUPPORT_CHECK},
    {118, DA_ERR_NETWORK_PLAN_IP_IS_MORE_THAN_2},
    {119, DA_ERR_NETWORK_PLAN_IP_NOT_FIND},
    {120, DA_ERR_NETWORK_PLAN_TYPE_NOT_MATCH},
    {121, DA_ERR_NETWORK_PLAN_PORT_BOND_TYPE_ERROR},
    {122, DA_ERR_NETWORK_PLAN_STORAGE_PORTS_NUM_ERR},
    {124, DA_ERR_NETWORK_DELETE_IP_FAIL},
    {123, DA_ERR_NETWORK_PORT_NOT_EXIT_IP},
    {125, DA_ERR_NETWORK_MODIFY_IP_FAIL},
    {126, DA_ERR_NETWORK_IP_IS_IN_USE},
    {127, DA_ERR_NETWORK_HARDWRE_AABOND_IS_OPEN},
    {129, DA_ERR_NETWORK_EXIST_IP_IN_SAME_SUBNET},
    {130, DA_ERR_NETWORK_BOND_EXIST_VLAN},
    {131, DA_ERR_NETWORK_PLAN_IP_IS_MORE_THAN_4},
    {132, DA_ERR_NETWORK_PORT_FAULTY},
    {133, DA_ERR_ENV_NOT_APPROPRIATED},
    {134, DA_ERR_UNREACHABLE_FROM_IP_TO_GATEWAY},
};
// clang-format on
static_assert(sizeof(shell_agent_errcode_tbl) / sizeof(shell_agent_errcode_tbl[0]) == 34, "34 rows");

}  // namespace

// Scans the table from the top and stops at the first equal code, so the rows need no sorting; 124
// in fact stands before 123. The script's success code 0 has no row and comes back as 0, which
// lets a caller pass any result through without testing for success first. For example, 118 and
// 131 both give the status of 118, while 128, which has no row, comes back as 128.
int get_agent_errcode_by_shell_errcode(int shell_errcode) {
  for (const norvane_agent_errcode_tbl &row : shell_agent_errcode_tbl) {
    // The column is unsigned, so the argument is converted for the comparison. A negative code
    // becomes a very large number, matches no row and falls through to the return below.
    if (row.shell_errcode == static_cast<unsigned>(shell_errcode)) return static_cast<int>(row.agent_errcode);
  }
  // The original signed argument is returned, so a negative code keeps its sign.
  return shell_errcode;
}
