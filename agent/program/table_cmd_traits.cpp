// One row of traits per command code that is not an ordinary command (the synchronous queue, dumped,
// audited). A new command with its own queue or a secret body adds its row here, beside its dispatch
// row; start-up refuses two rows of one code and a routed code without a dispatch row.
#include "program/program_tables.h"

namespace nrv_program {

// clang-format off
constexpr nrv_cmd_traits kCmdTraits[] = {
    // The worker pool.
    {0x300, nrv_cmd_queue::thread_pool, 0},  // scan media
    {0x305, nrv_cmd_queue::thread_pool, 0},  // scan media for metadata
    {0x434, nrv_cmd_queue::thread_pool, 0},  // bakup_mdc_metadata
    {0x435, nrv_cmd_queue::thread_pool, 0},  // bakup_vbs_metadata
    {0x459, nrv_cmd_queue::thread_pool, 0},  // file collect
    {0x45A, nrv_cmd_queue::thread_pool, 0},  // view log collect
    {0x516, nrv_cmd_queue::thread_pool, 0},  // query storage ip
    {0x780, nrv_cmd_queue::thread_pool, 0},  // bakup_ccdb_metadata
    {0x810, nrv_cmd_queue::thread_pool, 0},  // query agent node info v42
    {0x811, nrv_cmd_queue::thread_pool, 0},  // query pool cache info v42
    {0x924, nrv_cmd_queue::thread_pool, 0},  // get spdk switch
    {0xB11, nrv_cmd_queue::thread_pool, 0},  // scan system media for poc
    {0xB13, nrv_cmd_queue::thread_pool, 0},  // bakup_zk_metadata
    {0xB15, nrv_cmd_queue::thread_pool, 0},  // bakup_ccdbx_metadata
    {0xB27, nrv_cmd_queue::thread_pool, 0},  // get force wb switch
    {0xB28, nrv_cmd_queue::thread_pool, 0},  // get trim switch
    {0xF04, nrv_cmd_queue::thread_pool, 0},  // query cache
    {0xF3C, nrv_cmd_queue::thread_pool, 0},  // query check consistency
    {0xF85, nrv_cmd_queue::thread_pool, 0},  // query network configure
    {0xFB1, nrv_cmd_queue::thread_pool, 0},  // norvane agent fault recover processds
    {0xA302, nrv_cmd_queue::thread_pool, 0},  // query cluster nic type support dsm
    {0xB300, nrv_cmd_queue::thread_pool, 0},  // scan media advance
    // The query thread.
    {0x5, nrv_cmd_queue::query, 0},  // inquiry primary mdc
    {0x9, nrv_cmd_queue::query, 0},  // get node version
    {0xA, nrv_cmd_queue::query, 0},  // query cluster ip
    {0xD, nrv_cmd_queue::query, 0},  // query storage ip
    {0xE, nrv_cmd_queue::query, 0},  // query host name
    {0xF, nrv_cmd_queue::query, NRV_CMD_NO_ROW},  // no row
    {0x16, nrv_cmd_queue::query, 0},  // get norvane manager float ip
    {0x21, nrv_cmd_queue::query, NRV_CMD_NO_ROW},  // no row
    {0x22, nrv_cmd_queue::query, 0},  // query osd info
    {0x23, nrv_cmd_queue::query, 0},  // query reblance info
    {0x24, nrv_cmd_queue::query, 0},  // query progress info
    {0x25, nrv_cmd_queue::query, 0},  // get norvane status
    {0x27, nrv_cmd_queue::query, 0},  // query ib dev rate
    {0x2C, nrv_cmd_queue::query, 0},  // get iscsi info
    {0x2D, nrv_cmd_queue::query, NRV_CMD_NO_ROW},  // no row
    {0x2F, nrv_cmd_queue::query, 0},  // query node environment info
    {0x32, nrv_cmd_queue::query, 0},  // query vbs from mdc
    {0x39, nrv_cmd_queue::query, 0},  // query disk by api
    {0x42, nrv_cmd_queue::query, 0},  // query agent status
    {0x49, nrv_cmd_queue::query, 0},  // query net ip
    {0x4A, nrv_cmd_queue::query, 0},  // query net op result
    {0x4C, nrv_cmd_queue::query, 0},  // query all disk by api
    {0x10E, nrv_cmd_queue::query, 0},  // get ip by section
    {0x113, nrv_cmd_queue::query, 0},  // query vbs view
    {0x42F, nrv_cmd_queue::query, 0},  // query_node_attach_volume
    {0x501, nrv_cmd_queue::query, 0},  // tool query disk
    {0x502, nrv_cmd_queue::query, 0},  // tool query all disk
    {0x503, nrv_cmd_queue::query, 0},  // tool query cache info from agent
    {0x504, nrv_cmd_queue::query, 0},  // tool inquiry primary mdc
    {0x557, nrv_cmd_queue::query, 0},  // query vbs id list
    {0x55E, nrv_cmd_queue::query, 0},  // get zk status
    {0x66A, nrv_cmd_queue::query, 0},  // query pool capacity from mdc
    {0x708, nrv_cmd_queue::query, 0},  // query process status from olm
    {0x836, nrv_cmd_queue::query, 0},  // batch query process status from olm
    {0x912, nrv_cmd_queue::query, 0},  // set alarm threshod
    {0xF02, nrv_cmd_queue::query, 0},  // inqury disk
    {0xF22, nrv_cmd_queue::query, NRV_CMD_NO_ROW},  // no row
    {0xF31, nrv_cmd_queue::query, 0},  // query rep component info
    {0xF49, nrv_cmd_queue::query, 0},  // get component version
    {0xF4D, nrv_cmd_queue::query, NRV_CMD_NO_ROW},  // no row
    {0xF68, nrv_cmd_queue::query, 0},  // query bios info
    {0xF97, nrv_cmd_queue::query, 0},  // query policy routes
    {0xFA2, nrv_cmd_queue::query, 0},  // query daz repair service status
    {0xFA6, nrv_cmd_queue::query, 0},  // query daz meta repair result
    {0xFA9, nrv_cmd_queue::query, 0},  // query daz service
    {0xFAB, nrv_cmd_queue::query, 0},  // query verify daz meta result
    {0xFAD, nrv_cmd_queue::query, 0},  // query daz meta config
    {0xFAE, nrv_cmd_queue::query, 0},  // query verify meta err info
    {0xB177, nrv_cmd_queue::query, 0},  // query plog_client
    {0xF111, nrv_cmd_queue::query, 0},  // query network ip
    // The DAZ queue.
    {0x800, nrv_cmd_queue::daz, 0},  // clean osc related conf files
    {0x83C, nrv_cmd_queue::daz, 0},  // ssd wear degree
    {0xB38, nrv_cmd_queue::daz, 0},  // operate process
    {0xB39, nrv_cmd_queue::daz, 0},  // operate acl
    {0xB3A, nrv_cmd_queue::daz, 0},  // operate ls
    {0xF25, nrv_cmd_queue::daz, 0},  // component add process
    {0xF26, nrv_cmd_queue::daz, 0},  // component delete process
    // The storage-pool queue.
    {0xB2F, nrv_cmd_queue::pool, 0},  // remonitor osd instance
    {0xF05, nrv_cmd_queue::pool, 0},  // add storage pool
    {0xF06, nrv_cmd_queue::pool, 0},  // add osd of version5
    {0xF09, nrv_cmd_queue::pool, 0},  // expansion disk v5
    {0xFFE, nrv_cmd_queue::pool, 0},  // add osd info to monitor
    // Answered on the event-loop thread.
    {0x44, nrv_cmd_queue::answer_now, 0},  // query agent status
    {0x505, nrv_cmd_queue::answer_now, 0},  // tool log op
    {0x50C, nrv_cmd_queue::answer_now, NRV_CMD_NOT_AUDITED},  // tool query agent status
    // Relayed to the management service.
    {0x50A, nrv_cmd_queue::relay, 0},  // tool add norvane lock
    {0x50B, nrv_cmd_queue::relay, 0},  // tool release norvane lock
    {0x524, nrv_cmd_queue::relay, 0},  // tool query vemra info
    // The synchronous queue: only their flags differ from an ordinary command.
    {0x89, nrv_cmd_queue::sync, NRV_CMD_SDI},  // attach volume cli
    {0x8B, nrv_cmd_queue::sync, NRV_CMD_SDI},  // detach volume cli
    {0xF53, nrv_cmd_queue::sync, NRV_CMD_SDI},  // batch attach volume, handled by the SDI thread itself
    {0xF46, nrv_cmd_queue::sync, NRV_CMD_SECRET_BODY},  // kms cfg info update
    {0xF47, nrv_cmd_queue::sync, NRV_CMD_SECRET_BODY},  // IAM/api gateway certificate update
    {0xF54, nrv_cmd_queue::sync, NRV_CMD_SECRET_BODY},  // service certificate update
    {0xF32, nrv_cmd_queue::sync, NRV_CMD_SECRET_BODY},  // update mk
    {0xF33, nrv_cmd_queue::sync, NRV_CMD_SECRET_BODY},  // active mk
    {0xF34, nrv_cmd_queue::sync, NRV_CMD_SECRET_BODY},  // update root key
    {0xB21, nrv_cmd_queue::sync, NRV_CMD_SECRET_BODY},  // sync bmc new password
    {0xB310, nrv_cmd_queue::sync, NRV_CMD_SECRET_BODY},  // modify lumac password
    {0x134, nrv_cmd_queue::sync, NRV_CMD_SECRET_BODY},  // send message to kms
    {0x446, nrv_cmd_queue::sync, NRV_CMD_SECRET_BODY},  // common parameter change
    {0x783, nrv_cmd_queue::sync, NRV_CMD_SECRET_BODY},  // async transport msg to index (its JSON may hold a password)
};
// clang-format on
static_assert(!has_duplicate_traits(kCmdTraits), "a command has two traits rows");

const nrv_cmd_traits *cmd_traits(size_t *rows) {
  *rows = sizeof(kCmdTraits) / sizeof(kCmdTraits[0]);
  return kCmdTraits;
}

}  // namespace nrv_program
