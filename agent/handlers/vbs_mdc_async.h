// Asynchronous handlers of the VBS and MDC: the dynamic change of the VBS I/O-limit parameters (0x7D),
// the disk-pool status query to the MDC (0x25A) and the detach of volumes by IP (0x8C). Each takes
// (request, connection descriptor, connection data); 0 means it took all three over, else the
// asynchronous thread answers with the returned status.
#pragma once

#include <stdint.h>

struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;
struct ev_user_data_t;

// The MDC's status query command.
inline constexpr uint32_t NRV_CMD_AGENT_GET_SYS_STATUS = 0x19000013;

int norvane_agent_dynamic_modify_vbs_para(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);  // 0x7D
int norvane_agent_get_norvane_status(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);       // 0x25A
int norvane_agent_detach_volume_by_ip(norvane_agent_req_hdr *req, int fd, ev_user_data_t *user_data);      // 0x8C

// Sets key in section NRV_GLOBAL of file, restoring the old value when the write fails: 0, 1 for a null
// argument, DA_ERR_WRITE_NORVANE_FILE.
int operate_profile(const char *key, const char *value, const char *file);
