// The pool tables of a client process and of the CM agent, as the memory set-up registers them.
#include "cm_client_mem.h"

#include "common/cm_ls_view.h"

namespace {

constexpr s32 kExhaust = CM_UMM_RECOVER_TYPE_EXHAUST;
constexpr s32 kLeak = CM_UMM_RECOVER_TYPE_LEAK;
constexpr u32 kClient = cm_mem_type_client;
constexpr u32 kPublic = cm_mem_type_public;

// Fills a row by position, so the argument list must follow the member order of CM_UMM_MEM_INFO_S;
// swapping two u32 members there would still compile and silently exchange their values. The
// tables are not const because the set-up writes pool handles, lock flags and re-sized counts into
// them.
CM_UMM_MEM_INFO_S row(u32 idx, const char *name, u32 type, u32 fixsize, u32 minnum, u32 maxnum,
                                s32 recover) {
  return CM_UMM_MEM_INFO_S{0, idx, name, type, fixsize, minnum, maxnum, 0, recover, false, {}};
}

// An LV class: kind public, recovery LEAK, slots of the class size plus 8.
CM_UMM_MEM_INFO_S lv(u32 idx, const char *name, u32 fixsize, u32 minnum, u32 maxnum) {
  // The caller passes the size with the 8 bytes already added, for example 16 + 8 = 24 for the
  // smallest class and 1048576 + 8 = 1048584 for the 1M class. A new class has to do the same sum,
  // since nothing here adds it.
  return row(idx, name, kPublic, fixsize, minnum, maxnum, kLeak);
}

}  // namespace

// Holds 1 from the end of a successful set-up until the last tear-down. Client and agent set-up
// both test it, so one process holds only one of the two sets of pools.
int g_cm_umm_init_flag = 0;
// Counts the set-ups not yet matched by a tear-down; the first successful one sets it to 1 and
// later ones add to it.
tvax_atomic_t g_cm_umm_ref_count = TVAX_ATOMIC_INIT(0);

// Slot sizes are literal numbers, so a type that grows needs its row changed by hand. Too many
// rows fail to compile, but too few leave zeroed rows at the end, so CM_CLIENT_MEM_NUM must follow
// each added or removed row. Sizes weigh very differently: cm_ns_instance_ht_data_s at 279840
// bytes comes to 2238720 bytes for its minimum of 8 slots and 35819520 for its maximum of 128.
CM_UMM_MEM_INFO_S s_cm_client_mem_info[CM_CLIENT_MEM_NUM] = {
    row(CM_MPOOL_ls_view, "cm_ls_view", kPublic, 408, 320, 320, kExhaust),
    row(CM_MPOOL_cm_msg_sch_s, "cm_msg_sch_s", kPublic, 88, 7, 3150, kLeak),
    row(CM_MPOOL_adapter_hash_data_s, "adapter_hash_data_s", kPublic, 488, 512, 2048, kLeak),
    row(CM_MPOOL_ns_create_t, "CM_MPOOL_ns_create_t", kClient, 544, 80, 80, kLeak),
    row(CM_MPOOL_ns_delete_t, "CM_MPOOL_ns_delete_t", kClient, 528, 80, 80, kLeak),
    row(CM_MPOOL_ns_set_t, "CM_MPOOL_ns_set_t", kClient, 616, 80, 80, kLeak),
    row(CM_MPOOL_ns_get_t, "CM_MPOOL_ns_get_t", kClient, 560, 80, 80, kLeak),
    row(CM_MPOOL_ns_watch_t, "CM_MPOOL_ns_watch_t", kClient, 176, 80, 80, kLeak),
    row(CM_MPOOL_ns_unwatch_t, "CM_MPOOL_ns_unwatch_t", kClient, 160, 80, 80, kLeak),
    row(CM_MPOOL_cm_ns_instance_ht_data_s, "cm_ns_instance_ht_data_s", kClient, 279840, 8, 128, kExhaust),
    row(CM_MPOOL_cm_fsm_inst_t, "cm_fsm_inst_num_t", kPublic, 216, 10, 128, kExhaust),
    row(CM_MPOOL_cm_fsm_event_t, "cm_fsm_event_num_t", kPublic, 168, 1280, 1280, kExhaust),
    row(CM_MPOOL_cm_fsm_action_t, "cm_fsm_action_num_t", kPublic, 40, 1280, 1280, kExhaust),
    row(CM_MPOOL_cmc_report_state_asyn_t, "cmc_report_state_asyn_t", kClient, 16, 160, 160, kLeak),
    row(CM_MPOOL_cmc_get_ls_view_res_t, "cmc_get_ls_view_res_t", kClient, 16, 160, 160, kLeak),
    row(CM_MPOOL_cm_send_event_to_ls, "cm_send_event_to_ls", kClient, 336, 10, 10, kExhaust),
    row(CM_MPOOL_cm_set_ls_to_rise_drop, "cm_set_ls_to_rise_drop", kClient, 472, 10, 10, kExhaust),
    row(CM_MPOOL_cm_inner_msg_sch_s, "cm_inner_msg_sch_s", kPublic, 88, 640, 640, kExhaust),
    row(CM_MPOOL_cm_timer_s, "CM_TIMER_S", kPublic, 96, 300, 300, kExhaust),
    row(CM_MPOOL_cm_ns_finalize_ctx_s, "cm_ns_finalize_ctx_s", kClient, 32, 480, 480, kLeak),
    row(CM_MPOOL_cm_report_ls_state_triggered_by_hb, "cmc_report_ls_state_hb_t", kClient, 632, 15, 45, kLeak),
    row(CM_MPOOL_cm_fsm_switch_state_queue_item, "cm_fsm_switch_state_queue_item", kPublic, 32, 7, 7, kExhaust),
    row(CM_MPOOL_cmc_timer_out_cb_s, "CM_MPOOL_cmc_timer_out_cb_s", kClient, 144, 50, 50, kLeak),
    row(CM_MPOOL_cm_hb_pb_unpack, "CM_MPOOL_cm_hb_pb_unpack", kPublic, 2048, 1, 1, kExhaust),
    row(CM_MPOOL_cm_seq_generator, "CM_MPOOL_cm_seq_generator", kClient, 256, 16, 16, kExhaust),
    row(CM_MPOOL_cm_seq_generator_ctx_s, "CM_MPOOL_cm_seq_generator_ctx_s", kClient, 16, 16, 16, kExhaust),
    row(CM_MPOOL_cm_seq_ctx_s, "CM_MPOOL_cm_seq_ctx_s", kClient, 40, 2048, 2048, kLeak),
    row(CM_MPOOL_cm_client_for_om, "CM_MPOOL_cm_client_for_om", kClient, 2504, 266, 266, kExhaust),
    row(CM_MPOOL_cm_om_cmc_ctx, "CM_MPOOL_cm_om_cmc_ctx", kClient, 80, 512, 512, kLeak),
    row(CM_MPOOL_cm_send_resultcb_to_ls, "cm_send_resultcb_to_ls", kClient, 96, 21, 21, kExhaust),
    row(CM_MPOOL_cmc_command_runner_s, "cmc_command_runner_s", kClient, 32992, 10, 60, kExhaust),
    row(CM_MPOOL_cmc_command_ctx_s, "cmc_command_ctx_s", kClient, 432, 10, 60, kExhaust),
    row(CM_MPOOL_cm_handle_command_result, "cm_handle_command_result", kClient, 468, 10, 60, kExhaust),
    row(CM_MPOOL_ns_sync_t, "CM_MPOOL_ns_sync_t", kClient, 424, 80, 80, kLeak),
};

// Loaded when watching is wanted. There is no 256K row, so position and class index part ways
// after 64K: the 512K row sits at position 9 but carries index 10. Code that looks for a class
// must compare idx rather than use it as a subscript. The 1M class weighs most, with 25 slots of
// 1048584 bytes, or 26214600 bytes, as its minimum.
CM_UMM_MEM_INFO_S s_cm_client_lv_mem_info_normal[CM_CLIENT_LV_MEM_NORMAL_NUM] = {
    lv(CM_MPOOL_SIZE_16, "cm_size_16", 24, 8192, 65536),
    lv(CM_MPOOL_SIZE_32, "cm_size_32", 40, 4096, 32768),
    lv(CM_MPOOL_SIZE_64, "cm_size_64", 72, 2048, 16384),
    lv(CM_MPOOL_SIZE_128, "cm_size_128", 136, 256, 8192),
    lv(CM_MPOOL_SIZE_256, "cm_size_256", 264, 128, 4096),
    lv(CM_MPOOL_SIZE_512, "cm_size_512", 520, 128, 2048),
    lv(CM_MPOOL_SIZE_1K, "cm_size_1K", 1032, 128, 1024),
    lv(CM_MPOOL_SIZE_4K, "cm_size_4K", 4104, 128, 512),
    lv(CM_MPOOL_SIZE_64K, "cm_size_64K", 65544, 4, 512),
    lv(CM_MPOOL_SIZE_512K, "cm_size_512K", 524296, 2, 10),
    lv(CM_MPOOL_SIZE_1M, "cm_size_1M", 1048584, 25, 50),
    lv(CM_MPOOL_SIZE_3M, "cm_size_3M", 3145736, 8, 8),
};

// Loaded when watching is not wanted. It stops at 4K, so there is no class for larger blocks. From
// 128 bytes up the minimum equals the maximum, which gives these classes a fixed number of slots,
// while the three smallest can grow.
CM_UMM_MEM_INFO_S s_cm_client_lv_mem_info_vbs[CM_CLIENT_LV_MEM_VBS_NUM] = {
    lv(CM_MPOOL_SIZE_16, "cm_size_16", 24, 4096, 65536),
    lv(CM_MPOOL_SIZE_32, "cm_size_32", 40, 2048, 32768),
    lv(CM_MPOOL_SIZE_64, "cm_size_64", 72, 1024, 16384),
    lv(CM_MPOOL_SIZE_128, "cm_size_128", 136, 1024, 1024),
    lv(CM_MPOOL_SIZE_256, "cm_size_256", 264, 512, 512),
    lv(CM_MPOOL_SIZE_512, "cm_size_512", 520, 512, 512),
    lv(CM_MPOOL_SIZE_1K, "cm_size_1K", 1032, 512, 512),
    lv(CM_MPOOL_SIZE_4K, "cm_size_4K", 4104, 512, 512),
};

// Empty until cm_initMemIsneedWatchCp copies one of the two tables above into it; re-sizing,
// locking and registration then work on this copy, so the source tables keep their counts. It has
// one slot per class index, 0 to 12. An unused slot is all zero and so has idx 0, like the 16-byte
// class; only its null name and zero size tell it apart.
CM_UMM_MEM_INFO_S s_cm_client_lv_mem_info[CM_CLIENT_LV_MEM_SLOTS] = {};

// Registered directly, without a working copy. Nothing lies between 128 bytes and 512K, and the
// last row sits at position 4 with index 10, so here too position is not the index.
CM_UMM_MEM_INFO_S s_cm_agent_lv_mem_info[CM_AGENT_LV_MEM_NUM] = {
    lv(CM_MPOOL_SIZE_16, "cm_size_16", 24, 4096, 65536),
    lv(CM_MPOOL_SIZE_32, "cm_size_32", 40, 2048, 32768),
    lv(CM_MPOOL_SIZE_64, "cm_size_64", 72, 1024, 16384),
    lv(CM_MPOOL_SIZE_128, "cm_size_128", 136, 64, 8192),
    lv(CM_MPOOL_SIZE_512K, "cm_size_512K", 524296, 2, 10),
};

// Several pools share their index with the client table but not their counts: cm_fsm_inst_num_t
// starts at 128 slots here and at 10 there. A changed slot size of a shared pool has to be entered
// in both tables.
CM_UMM_MEM_INFO_S s_cm_agent_mem_info[CM_AGENT_MEM_NUM] = {
    row(CM_MPOOL_cm_msg_sch_s, "cm_msg_sch_s", kPublic, 88, 7, 3150, kLeak),
    row(CM_MPOOL_cm_agent_instance_ht_data_s, "cm_agent_instance_ht_data_s", kClient, 5408, 128, 128, kExhaust),
    row(CM_MPOOL_cm_fsm_inst_t, "cm_fsm_inst_num_t", kPublic, 216, 128, 128, kExhaust),
    row(CM_MPOOL_cm_fsm_event_t, "cm_fsm_event_num_t", kPublic, 168, 1280, 1280, kExhaust),
    row(CM_MPOOL_cm_fsm_action_t, "cm_fsm_action_num_t", kPublic, 40, 1280, 1280, kExhaust),
    row(CM_MPOOL_cm_timer_s, "CM_TIMER_S", kPublic, 96, 300, 300, kExhaust),
    row(CM_MPOOL_cmc_timer_out_cb_s, "CM_MPOOL_cmc_timer_out_cb_s", kClient, 144, 50, 50, kLeak),
    row(CM_MPOOL_cm_hb_pb_unpack, "CM_MPOOL_cm_hb_pb_unpack", kPublic, 2048, 1, 1, kExhaust),
};

// One slot: a 24-byte LS-array header, then N LS records.
CM_UMM_MEM_INFO_S g_cmc_ls_array_slab_info[CM_LS_ARRAY_SLAB_NUM] = {
    row(CM_MPOOL_ls_array_256, "cm_ls_array_256", kPublic, 1206296, 9, 64, kExhaust),
    row(CM_MPOOL_ls_array_max, "cm_ls_array_max", kPublic, 3015704, 5, 64, kExhaust),
};
// Stops the build when a record or the header changes size, because the slot sizes in the table
// above are written as plain numbers.
static_assert(sizeof(CM_LS_S) == 4712 && sizeof(CM_LS_ARRAY_WRAPPER_S) == 24, "an LS-array slot as laid out");
// 24 + 256 * 4712 = 1206296 and 24 + 640 * 4712 = 3015704, so the pools hold up to 256 and 640 LS
// records per slot. The check compares the numbers repeated here, not the table's rows, so a new
// size must be entered in both places.
static_assert(24 + 256 * sizeof(CM_LS_S) == 1206296 && 24 + 640 * sizeof(CM_LS_S) == 3015704, "LS-array slots");

// Counts for a second-level process, as pool index, minimum and maximum. The maxima equal those of
// the client table; only the minima move. cm_ls_view drops from 320 to 10, which is 310 * 408 =
// 126480 bytes less, and cm_seq_ctx_s drops from 2048 to 0, while cm_msg_sch_s rises from 7 to its
// full 3150.
CM_UMM_MEM_SPEC_S s_cm_client_mem_dpc_spec[CM_CLIENT_MEM_DPC_SPEC_NUM] = {
    {CM_MPOOL_ls_view, 10, 320},
    {CM_MPOOL_cm_msg_sch_s, 3150, 3150},
    {CM_MPOOL_cm_seq_ctx_s, 0, 2048},
    {CM_MPOOL_cmc_command_runner_s, 1, 60},
};

// The LV counterpart, applied to the working table after it is loaded. Classes up to 4K all get a
// maximum of 65536, for 4K up from 512 in either source table. The 3M minimum is halved from 8 to
// 4 and the 512K minimum doubled from 2 to 4. The 64K and 1M classes have no entry.
CM_UMM_MEM_SPEC_S s_cm_client_lv_mem_dpc_spec[CM_CLIENT_LV_MEM_DPC_SPEC_NUM] = {
    {CM_MPOOL_SIZE_16, 4096, 65536},  {CM_MPOOL_SIZE_32, 4096, 65536},  {CM_MPOOL_SIZE_64, 4096, 65536},
    {CM_MPOOL_SIZE_128, 4096, 65536}, {CM_MPOOL_SIZE_256, 512, 65536},  {CM_MPOOL_SIZE_512, 512, 65536},
    {CM_MPOOL_SIZE_1K, 512, 65536},   {CM_MPOOL_SIZE_4K, 512, 65536},   {CM_MPOOL_SIZE_512K, 4, 10},
    {CM_MPOOL_SIZE_3M, 4, 8},
};
