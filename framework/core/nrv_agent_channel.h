// The record channel to the node agent: boot states, heartbeats and exit states, each one 148-byte
// record (utility/core_agent_msg.h) written whole into a FIFO the reader made: one per process
// instance under the FIFO directory, one shared by the OSDs of a node ("_OSD", heartbeats in batches
// of 128 at most every 4.5 s), and the DGW's own. Heartbeats, exit states and DGW records are sealed;
// other boot states are not. A record that cannot be written at once is dropped.
#pragma once

#include "core/nrv_boot_param.h"
#include "utility/core_agent_msg.h"
#include "utility/nrv_types.h"

namespace nrv_frm {

#define NRV_FIFO_DIR_LEN 1024u
#define NRV_FIFO_DIR_DEFAULT "/opt/kelvane/agent/fifo/"
#define NRV_DGW_FIFO_DIR "/opt/norvane/service/dgw/fifo/"
#define NRV_OSD_HB_SLOTS 128u
#define NRV_OSD_HB_BATCH_MS 4500u

typedef struct nrv_om_process_info {
  nrv_u8 node_type;
  nrv_int pid;
  nrv_int timeouts;
  void (*get_process_para)(char *buf, nrv_int buf_size);
  char name[32];
} nrv_om_process_info_t;

extern nrv_om_process_info_t process_info[8];
extern core_agent_msg_t g_da_hb_single;

// The directory is a plain prefix (end it with a slash); 0, or -1 when it does not fit.
nrv_int nrv_set_fifo_dir(const char *fifo_dir);
const char *nrv_get_fifo_dir(void);
void set_skip_hb_to_agent(nrv_bool skip);
nrv_bool should_i_skip_hb_to_agent(void);
nrv_bool should_skip_hb_to_agent(nrv_u32 idx);  // the flag for OSD slots below 128, else 0

nrv_int nrv_om_init_da_hb(void);
nrv_int nrv_om_init_agent_msg(core_agent_msg_t *agent_msg);
void nrv_om_snd_hb_to_agent(nrv_int timesouts);
nrv_int nrv_om_snd_msg_to_agent(core_agent_msg_t *req);
nrv_int nrv_dgw_om_snd_msg_to_agent(core_agent_msg_t *req);
void send_hb_to_agent_for_osd(void);
void nrv_boot_snd_state_to_agent(nrv_boot_param_t *boot_param, nrv_u32 retcode, nrv_u32 detail_ret);
nrv_int nrv_boot_fifo_write(char *fifo_name, nrv_u32 fifo_name_size, core_agent_msg_t *init_state);
void nrv_exit_snd_state_to_agent(nrv_int msg_flag, nrv_u32 retcode, nrv_u32 detail_ret);

// The OSD batch's clock restarts at 0 (tests).
void nrv_osd_hb_batch_reset(void);

}  // namespace nrv_frm
