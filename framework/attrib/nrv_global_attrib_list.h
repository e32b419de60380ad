// The global attributes (pseudo-module NRV_GLOBAL, mid 201): the one list from which the value record
// nrv_global_attrib_config_t, its defaults and the table g_global_attrib_config_table are all made, so
// that names, members and defaults cannot drift apart. Members in declared order:
//   M(type, member, default)                          a member no attribute writes
//   R(type, member, default, name, setter, callback)  a member and the row that writes it
//   RN(..., pad)                                       the same for a member narrower than its setter's
//                                                      width: pad bytes follow it, so the setter's extra
//                                                      bytes land on no other member
//   A(member, name, setter, callback)                 a further row writing the member above
#pragma once

// Expands to nothing by itself: a user passes four macros as M, R, RN and A, and each entry calls
// one of them, so a single list can yield several declarations in the same order. A pad makes up
// the setter's width: an nrv_u8 takes 1 with the 16-bit setter (1+1=2) and 3 with the 32-bit one
// (1+3=4). Attribute names may differ from members: g_log_file_max_size writes log_file_size, and
// two names write vbs_report_unused_interval. A nullptr text default is distinct from
// NRV_ATTRIB_TEXT(""). Each line but the last needs its trailing backslash, and a // comment
// inside would swallow all later entries.
#define NRV_GLOBAL_ATTRIB_LIST(M, R, RN, A) \
  M(nrv_s32, osd_fmt_mem_unit_num_ratio, 0) \
  M(nrv_s32, osd_io_pool_mem_unit_num_ratio, 0) \
  M(nrv_s32, osd_normal_pool_mem_unit_num_ratio, 0) \
  M(nrv_s32, mdc_fmt_mem_unit_num_ratio, 0) \
  M(nrv_s32, pri_spec_partition_num, 0) \
  M(nrv_s32, max_osd_num_per_server, 48) \
  R(nrv_s32, max_mdc_num, 3, g_max_mdc_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_vbs_num, 512, g_max_vbs_num, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_s32, max_osd_num, 49152) \
  R(nrv_s32, max_attach_per_lun, 128, g_max_attach_per_lun, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, vbs_per_server, 10, g_vbs_per_server_max, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_lun_per_vbs, 3548, g_max_lun_per_vbs, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_s32, max_virtual_attach_num, 2048) \
  M(nrv_s32, max_real_attach_num, 1500) \
  R(nrv_s32, max_share_lun, 20000, g_max_share_lun, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, io_depth_per_lun, 128, g_io_depth_per_lun, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, lun_io_avgsize, 24, g_lun_io_avgsize, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, vbs_io_depth, 20480, g_vbs_io_depth, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_volume_snap_num, 1280000, g_max_volume_snap_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_vol_from_snap, 2048, g_max_vol_from_snap, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_volume_snap_num_per_pool, 640000, g_max_volume_snap_num_per_pool, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, vbs_start_del_predel_vol_threshold, 70, g_vbs_start_del_predel_vol_threshold, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_s32, vbs_start_del_linkclone_vol_threshold, 70) \
  M(nrv_s32, pri_partition_num_per_pool, 3600) \
  M(nrv_s32, max_osd_num_per_pool, 96) \
  R(nrv_s32, asym_disk_num_in_server, 2, g_asym_disk_num_in_server, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, lunsnap_xcopy_concurrent, 32, g_lunsnap_xcopy_concurrent, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, lunsnap_copy_concurrent, 256, g_lunsnap_copy_concurrent, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, lunsnap_copy_concurrent_per_pool, 10, g_lunsnap_copy_per_pool, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, lunsnap_migrate_concurrent_per_pool, 6, g_lunsnap_migrate_per_pool, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, lunsnap_copy_iodepth, 16, g_lunsnap_copy_iodepth, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_s32, vbm_max_concurrent, 512) \
  R(nrv_s32, delete_vol_bgr_num_per_pool, 16, g_delete_vol_bgr_num_per_pool, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, delete_vol_bgr_num_whole_sys, 256, g_delete_vol_bgr_num_whole_sys, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, delete_vol_bgr_num_each_vbs, 512, g_delete_vol_bgr_num_each_vbs, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, create_bitmap_bgr_num_per_pool, 16, g_create_bitmap_bgr_num_per_pool, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, create_bitmap_bgr_num_whole_sys, 256, g_create_bitmap_bgr_num_whole_sys, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, scsi_io_timeout, 90, g_scsi_io_timeout, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, metro_io_timeout, 90, g_metro_io_timeout, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, client_io_timeout, 25, g_client_io_timeout, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, client_io_retry_interval, 5, g_client_io_retry_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, client_fastfail_osd_num_limit_ratio, 33, g_client_fastfail_osd_num_limit_ratio, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, client_fastfail_server_num_limit_ratio, 30, g_client_fastfail_server_num_limit_ratio, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, client_fastfail_default_osd_num_limit, 1, g_client_fastfail_default_osd_num_limit, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, client_fastfail_default_server_num_limit, 1, g_client_fastfail_default_server_num_limit, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rsm_rep_io_retry_interval, 5, g_rsm_rep_io_retry_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, vbs_mdc_confirm_timeout, 25, g_vbs_mdc_confirm_timeout, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, vbs_mdc_retry_interval, 5, g_vbs_mdc_retry_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, client_mdc_confirm_timeout, 25, g_client_mdc_confirm_timeout, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, client_mdc_retry_interval, 5, g_client_mdc_retry_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rsm_mdc_confirm_timeout, 25, g_rsm_mdc_confirm_timeout, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rsm_mdc_retry_interval, 5, g_rsm_mdc_retry_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, snap_vbs_reverse_confirm_timeout, 25, g_snap_vbs_reverse_confirm_timeout, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, snap_vbs_retry_interval, 3, g_snap_vbs_retry_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, socket_recv_buf_size, 0, g_socket_recv_buf_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, vbs_vbs_req_timeout, 180, g_vbs_vbs_req_timeout, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, vbs_vbs_retry_interval, 5, g_vbs_vbs_retry_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, vbs_ibv_service_level, 15, g_vbs_ibv_service_level, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rdma_service_level, 3, g_rdma_service_level, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_upgrade_nok_pt_ratio, 0, g_mdc_upgrade_nok_pt_ratio, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_ave_disk_imbalance_num, 3, g_mdc_ave_disk_imbalance_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_dif_disk_imbalance_num, 3, g_mdc_dif_disk_imbalance_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_ave_disk_imbalance_ratio, 33, g_mdc_ave_disk_imbalance_ratio, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_dif_disk_imbalance_ratio, 50, g_mdc_dif_disk_imbalance_ratio, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_disk_imbalance_switch, 1, g_mdc_disk_imbalance_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, waitto_check_nodes_hb, 10, g_waitto_check_nodes_hb, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, waitto_cluster_recovery, 10, g_waitto_cluster_recovery, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, vbs_out_timeout, 5, g_vbs_out_timeout, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_out_timeout, 5, g_osd_out_timeout, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_handle_osd_fault_wait_time, 2, g_mdc_handle_osd_fault_wait_time, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, server_out_timeout_immediate, 15, g_server_out_timeout_immediate, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, maintenance_mode_interval, 45, g_maintenance_mode_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, hb_osd_check_count, 5, g_hb_osd_check_count, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_hb_osd_check_count, 0, g_mdc_hb_osd_check_count, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, hb_osd_check_interval, 1000, g_hb_osd_check_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, hb_vbs_check_count, 5, g_hb_vbs_check_count, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, hb_vbs_check_interval, 1000, g_hb_vbs_check_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_rack_num, 8, g_max_rack_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_server_in_rack, 24, g_max_server_in_rack, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, net_part_crc_check_flag, NRV_ATTRIB_TEXT("true"), g_net_part_crc_check_flag, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, net_crc_check_flag, NRV_ATTRIB_TEXT("false"), g_net_crc_check_flag, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, net_full_crc_check_flag, nullptr, g_net_full_crc_check_flag, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, net_physical, NRV_ATTRIB_TEXT("tcp"), g_net_physical, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, net_be_physical, NRV_ATTRIB_TEXT(""), g_net_be_physical, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, net_dev_name, NRV_ATTRIB_TEXT("default_all_ib_dev"), g_net_dev_name, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, net_dev_intr_vector_num, 9, g_net_dev_intr_vector_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, net_keepalive_switch, NRV_ATTRIB_TEXT("open"), g_net_keepalive_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, cluster_id, 0, g_cluster_id, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u64, negotiation_id, 0, g_negotiation_id, nrv_attrib_set_number_s64, nullptr) \
  R(nrv_attrib_text_t, dr_feature_switch, NRV_ATTRIB_TEXT("close"), g_dr_feature_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, dr_bitmap_page_size, 4096, g_dr_bitmap_page_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, dr_data_size_per_bit, 8, g_dr_data_size_per_bit, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, dr_bitmap_mem_size, 1024, g_dr_bitmap_mem_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, dr_vol_sync_concurrent_num, 8, g_dr_vol_sync_concurrent_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_bst_alarm_level, 0, g_osd_bst_alarm_level, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, log_file_size, 10, g_log_file_max_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, log_file_num, 10, g_log_file_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, norvane_io_hanging_switch, NRV_ATTRIB_TEXT("open"), g_norvane_io_hanging_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, norvane_io_hang_timeout, 120, g_norvane_io_hang_timeout, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_attrib_text_t, norvane_metro_io_hanging_switch, NRV_ATTRIB_TEXT("close")) \
  M(nrv_s32, norvane_metro_io_hang_timeout, 50) \
  M(nrv_s32, pair_iops_limit, 0) \
  M(nrv_s32, pair_iobw_limit, 0) \
  M(nrv_s32, pair_io_limit_que_size, 4096) \
  R(nrv_s32, iops_limit, 0, g_iops_limit_per_vbs, nrv_attrib_set_number_s32, cb_dmp_g_iops_limit_per_vbs) \
  R(nrv_s32, iobw_limit, 0, g_iobw_limit_per_vbs, nrv_attrib_set_number_s32, cb_dmp_g_iobw_limit_per_vbs) \
  M(nrv_s16, vbs_io_check_switch, 0) \
  M(nrv_s32, r_iops_limit, 0) \
  M(nrv_s32, r_iobw_limit, 0) \
  M(nrv_s32, w_iops_limit, 0) \
  M(nrv_s32, w_iobw_limit, 0) \
  R(nrv_s32, io_limit_que_size, 4096, g_io_limit_que_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, io_limit_alarm_ratio, 0, g_io_limit_alarm_ratio, nrv_attrib_set_number_s32, cb_dmp_g_io_limit_alarm_ratio) \
  R(nrv_s32, io_limit_restore_ratio, 0, g_io_limit_restore_ratio, nrv_attrib_set_number_s32, cb_dmp_g_io_limit_restore_ratio) \
  R(nrv_s32, io_limit_alarm_time_threshold, 0, g_io_limit_alarm_time_threshold, nrv_attrib_set_number_s32, cb_dmp_g_io_limit_alarm_time_threshold) \
  R(nrv_s32, io_limit_alarm_report_period, 20, g_io_limit_alarm_report_period, nrv_attrib_set_number_s32, cb_dmp_g_io_limit_alarm_report_period) \
  M(nrv_attrib_text_t, vbs_horizontal_contrast_io_switch, nullptr) \
  M(nrv_u32, vbs_horizontal_contrast_io_tm_thresh, 0) \
  M(nrv_u32, vbs_horizontal_contrast_io_tm_thresh_percent, 0) \
  R(nrv_u32, vbs_detect_slow_io_threshold, 2000, g_vbs_detect_slow_io_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, vbs_detect_slow_io_threshold_level2, 9000, g_vbs_detect_slow_io_threshold_level2, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, vbs_detect_slow_io_threshold_level3, 12000, g_vbs_detect_slow_io_threshold_level3, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, vbs_hb_report_slow_osd_max_num, 100, g_vbs_hb_report_slow_osd_max_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, vbs_detect_slow_io_total_cycle, 10, g_vbs_detect_slow_io_total_cycle, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, vbs_detect_slow_io_total_cycle_level2, 5, g_vbs_detect_slow_io_total_cycle_level2, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, vbs_detect_slow_io_total_cycle_level3, 5, g_vbs_detect_slow_io_total_cycle_level3, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, vbs_detect_slow_io_threshold_cycle, 8, g_vbs_detect_slow_io_threshold_cycle, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, vbs_detect_slow_io_threshold_cycle_level2, 4, g_vbs_detect_slow_io_threshold_cycle_level2, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, vbs_detect_slow_io_threshold_cycle_level3, 5, g_vbs_detect_slow_io_threshold_cycle_level3, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_u32, vbs_detect_slow_io_threshold_lvl4, 1500) \
  M(nrv_u32, vbs_detect_slow_io_total_cycle_lvl4, 6) \
  M(nrv_u32, vbs_detect_slow_io_threshold_cycle_lvl4, 70) \
  M(nrv_u32, vbs_detect_slow_io_threshold_lvl5, 3000) \
  M(nrv_u32, vbs_detect_slow_io_total_cycle_lvl5, 6) \
  M(nrv_u32, vbs_detect_slow_io_threshold_cycle_lvl5, 30) \
  M(nrv_u32, vbs_detect_slow_io_threshold_lvl6, 40) \
  M(nrv_u32, vbs_detect_slow_io_total_cycle_lvl6, 1) \
  M(nrv_u32, vbs_detect_slow_io_total_cnt, 10) \
  R(nrv_attrib_text_t, vbs_detect_put_unhealth_switch, NRV_ATTRIB_TEXT("open"), g_vbs_detect_put_unhealth_switch, nrv_attrib_set_string, nullptr) \
  M(nrv_u64, vbs_batch_delete_internal_time, 0) \
  M(nrv_u32, vbs_batch_delete_checkpoint_num, 0) \
  R(nrv_s32, vfs_out_timeout, 15, g_vfs_out_timeout, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, hb_vfs_check_count, 5, g_hb_vfs_check_count, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, hb_vfs_check_interval, 1000, g_hb_vfs_check_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_vfs_num, 1024, g_max_vfs_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, vfs_per_server, 1, g_vfs_per_server, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, vfs_redundance, 2, p_vfs_redundance, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, master_monitor_interval, 2, g_mdc_master_monitor_slave_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, master_monitor_count, 2, g_mdc_master_monitor_slave_count, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, kvs_out_timeout, 5, g_kvs_out_timeout, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, hb_kvs_check_count, 5, g_hb_kvs_check_count, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, hb_kvs_check_interval, 1000, g_hb_kvs_check_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, plog_client_detect_unhealth_switch, NRV_ATTRIB_TEXT("open"), g_plog_client_detect_unhealth_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, plog_server_detect_unhealth_switch, NRV_ATTRIB_TEXT("open"), g_plog_server_detect_unhealth_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, osd_detect_unhealth_switch, NRV_ATTRIB_TEXT("open"), g_osd_detect_unhealth_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_u32, osd_detect_slow_io_threshold, 2000, g_osd_detect_slow_io_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_hb_report_slow_osd_max_num, 4, g_osd_hb_report_slow_osd_max_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_slow_io_total_cycle, 10, g_osd_detect_slow_io_total_cycle, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_slow_io_threshold_cycle, 8, g_osd_detect_slow_io_threshold_cycle, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_slow_io_threshold_lvl2, 4000, g_osd_detect_slow_io_threshold_lvl2, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_slow_io_total_cycle_lvl2, 5, g_osd_detect_slow_io_total_cycle_lvl2, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_slow_io_threshold_cycle_lvl2, 4, g_osd_detect_slow_io_threshold_cycle_lvl2, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_slow_io_threshold_lvl3, 6000, g_osd_detect_slow_io_threshold_lvl3, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_slow_io_total_cycle_lvl3, 3, g_osd_detect_slow_io_total_cycle_lvl3, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_slow_io_threshold_cycle_lvl3, 3, g_osd_detect_slow_io_threshold_cycle_lvl3, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_u32, osd_detect_slow_io_threshold_lvl4, 0) \
  M(nrv_u32, osd_detect_slow_io_total_cycle_lvl4, 0) \
  M(nrv_u32, osd_detect_slow_io_threshold_cycle_lvl4, 0) \
  M(nrv_u32, osd_detect_slow_io_threshold_lvl5, 0) \
  M(nrv_u32, osd_detect_slow_io_total_cycle_lvl5, 0) \
  M(nrv_u32, osd_detect_slow_io_threshold_cycle_lvl5, 0) \
  M(nrv_u32, osd_detect_slow_io_threshold_lvl6, 0) \
  M(nrv_u32, osd_detect_slow_io_total_cycle_lvl6, 0) \
  M(nrv_u32, osd_detect_slow_io_total_cnt, 0) \
  M(nrv_u32, osd_2_hint_detect_io_cnt_per_sec, 0) \
  R(nrv_attrib_text_t, local_storage_ip, NRV_ATTRIB_TEXT("0.0.0.0"), g_local_storage_ip, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, local_storage_be_ip, nullptr, g_local_storage_be_ip, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, kms_ip_list, nullptr, g_kms_ip_list, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, tcp_congestion_algorithm, NRV_ATTRIB_TEXT("default_ca"), g_tcp_congestion_algorithm, nrv_attrib_set_string, nullptr) \
  R(nrv_u32, detect_local_osd_noack_cycle, 2, g_detect_local_osd_noack_cycle, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, io_noack_percent_threshold_level1, 50, g_io_noack_percent_threshold_level1, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, io_noack_percent_threshold_level2, 10, g_io_noack_percent_threshold_level2, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, detla_time_of_filter_io, 5, g_detla_time_of_filter_io, nrv_attrib_set_number_s32, nullptr) \
  RN(nrv_u8, aio_block_io_detect_mode, 1, g_aio_block_io_detect_mode, nrv_attrib_set_number_s16, nullptr, 1) \
  R(nrv_u32, level1_block_io_clear_period, 5, g_level1_block_io_clear_period, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u64, level1_block_io_detect_period, 50, g_level1_block_io_detect_period, nrv_attrib_set_number_s64, nullptr) \
  R(nrv_u64, level1_block_io_detect_threshold_policy1, 600, g_level1_block_io_detect_threshold_policy1, nrv_attrib_set_number_s64, nullptr) \
  R(nrv_u64, level1_block_io_detect_threshold_policy2, 400, g_level1_block_io_detect_threshold_policy2, nrv_attrib_set_number_s64, nullptr) \
  R(nrv_u64, io_noack_time_threashold_log, 50, g_io_noack_time_threashold_log, nrv_attrib_set_number_s64, nullptr) \
  R(nrv_attrib_text_t, aio_media_info_check_switch, NRV_ATTRIB_TEXT("open"), g_aio_media_info_check_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_u32, aio_media_info_check_period, 7, g_aio_media_info_check_period, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, aio_nvme_ssd_info_check_period, 5, g_aio_nvme_ssd_info_check_period, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, aio_nvdimm_info_check_period, 30, g_aio_nvdimm_info_check_period, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, block_io_detect_switch, NRV_ATTRIB_TEXT("open"), g_block_io_detect_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_u32, detect_remote_osd_noack_cycle, 3, g_detect_remote_osd_noack_cycle, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, detect_remote_osd_noack_cycle_level2, 2, g_detect_remote_osd_noack_cycle_level2, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_capacity_alarm_minor_threshold, 85, p_mdc_capacity_alarm_minor_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_capacity_alarm_major_threshold, 95, p_mdc_capacity_alarm_major_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_capacity_alarm_critical_threshold, 98, p_mdc_capacity_alarm_critical_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_capacity_alarm_final_threshold, 99, p_mdc_capacity_alarm_final_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_bw_up_limit_threshold, 300, g_mdc_bandwidth_up_limit_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_alarm_unhealth_osd_from_osd_percent, 50, p_mdc_alarm_unhealth_osd_from_osd_percent, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_filter_lying_reporter_percent, 50, p_mdc_filter_lying_reporter_percent, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_out_unhealth_osd_from_osd_percent, 60, p_mdc_out_unhealth_osd_from_osd_percent, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_alarm_unhealth_osd_from_vbs_percent, 20, p_mdc_alarm_unhealth_osd_from_vbs_percent, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_total_unhealth_server_num, 2, p_mdc_total_unhealth_server_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_out_unhealth_osd_from_vbs_percent, 51, p_mdc_out_unhealth_osd_from_vbs_percent, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_alarm_unhealth_osd_diff_ip_vbs_num, 3, p_mdc_alarm_unhealth_osd_diff_ip_vbs_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_process_unhealth_seconds_after_zk_service, 600, p_mdc_process_unhealth_seconds_after_zk_service, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_out_unhealth_osd_diff_ip_vbs_num, 4, p_mdc_out_unhealth_osd_diff_ip_vbs_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_unhealth_min_report_server_num, 2, p_mdc_unhealth_min_report_server_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_is_can_out_unhealth_osd_switch, 1, p_mdc_is_can_out_unhealth_osd_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_check_capacity_threshold, 88, p_mdc_check_capacity_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_check_osd_fault_ratio, 50, p_mdc_check_osd_fault_ratio, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_u16, mdc_cross_slow_io_l1_from_vbs_absolute_value, 0) \
  M(nrv_u16, mdc_cross_slow_io_l2_from_vbs_absolute_value, 0) \
  M(nrv_u16, mdc_cross_slow_io_l3_from_vbs_absolute_value, 0) \
  M(nrv_u16, mdc_cross_slow_io_l3_from_osd_absolute_value, 0) \
  M(nrv_u16, mdc_cross_block_io_l1_from_vbs_absolute_value, 0) \
  M(nrv_u16, mdc_cross_block_io_l1_from_osd_absolute_value, 0) \
  M(nrv_u16, mdc_cross_block_io_l2_from_vbs_absolute_value, 0) \
  M(nrv_u16, mdc_cross_block_io_l2_from_osd_absolute_value, 0) \
  R(nrv_u32, mdc_can_out_server_num_percent, 33, p_mdc_can_out_server_num_percent, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_can_out_osd_num_percent, 33, p_mdc_can_out_osd_num_percent, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_can_out_server_num_lo_threshold, 1, p_mdc_can_out_server_num_lo_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_can_out_server_num_hi_threshold, 5, p_mdc_can_out_server_num_hi_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_can_out_osd_num_lo_threshold, 3, p_mdc_can_out_osd_num_lo_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_can_out_osd_num_hi_threshold, 20, p_mdc_can_out_osd_num_hi_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_can_out_osd_num_percent_limit, 34, p_mdc_can_out_osd_num_percent_limit, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_remove_osd_capacity_percent, 70, p_mdc_remove_osd_capacity_percent, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, max_pool_per_server, 3, g_max_pool_per_server, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rsm_ep_nowait_flag, 0, g_rsm_ep_nowait_flag, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rsm_async_rep_flag, 0, g_rsm_async_rep_flag, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rsm_crb_flow_ctrl_flag, 0, g_rsm_crb_flow_ctrl_flag, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rsm_thread_split_flag, 0, g_rsm_thread_split_flag, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_s32, ec_rsm_thread_split_flag, 0) \
  R(nrv_s32, client_get_flow_ctrl_flag, 2, g_client_get_flow_ctrl_flag, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rsm_crb_borrow_ratio, 20, g_rsm_crb_borrow_ratio, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, libclient_vozoriz_thread_num, 6, g_libclient_vozoriz_thread_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, vbs_vozoriz_thread_num, 0, g_vbs_vozoriz_thread_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_vbm_fc_token, 200, g_osd_vbm_fc_token, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_multi_thread_num, 1, g_osd_multi_thread_num, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_s32, vbs_multi_thread_num, 0) \
  R(nrv_u32, mdc_isolate_ctrl_relative_timer_interval, 30, g_isolate_ctrl_relative_timer_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_isolate_ctrl_clean_timer_min, 1440, g_isolate_ctrl_clean_timer_min, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, vbs_report_unused_interval, 180, g_vbs_report_unused_pool_interval, nrv_attrib_set_number_s32, nullptr) \
  A(vbs_report_unused_interval, g_vbs_report_unused_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_delay_osd_down_timer_interval, 60, g_delay_osd_down_timer_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, vbs_ahead_prefetch_len, 20, g_vbs_ahead_prefetch_len, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, osd_smartinfo_monitor_switch, NRV_ATTRIB_TEXT("open"), g_osd_smartinfo_monitor_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, mdc_vbs_unhealth_audit_timer_interval, 120, g_vbs_unhealth_audit_timer_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_vbs_unhealth_report_ratio, 65, g_vbs_unhealth_report_raio, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, one_pool_mode_feature_switch, NRV_ATTRIB_TEXT("close"), g_one_pool_mode_feature_switch, nrv_attrib_set_string, nullptr) \
  M(nrv_s32, multy_pool_feature_pool_num, 128) \
  R(nrv_attrib_text_t, cache_persist_dirty_flag, NRV_ATTRIB_TEXT("open"), g_cache_persist_dirty_flag, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, ssd_cache_size_ratio_per_osd, 50, g_mdc_ssd_cache_size_ratio_per_osd, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rsm_flush_start_time, 2, g_meta_flush_start_time, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rack_out_timeout_immediate, 60, g_rack_out_timeout_immediate, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, node_out_timeout_normal, 10080, g_node_out_timeout_normal, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_qos_num, 640000, g_max_qos_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_batch_del_fc_token, 400, g_osd_batch_del_fc_token, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_batch_del_merge_depth, 320, g_osd_batch_del_merge_depth, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_low_put_fc_token, 5, g_osd_low_put_fc_token, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_low_get_fc_token, 5, g_osd_low_get_fc_token, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_u32, osd_snap_prt_put_token, 0) \
  RN(nrv_u8, osd_scsi3_lock_cache_switch, 1, g_osd_scsi3_lock_cache_switch, nrv_attrib_set_number_s32, nullptr, 3) \
  M(nrv_s32, osd_low_ec_put_fc_token, 0) \
  M(nrv_s32, osd_low_ec_get_fc_token, 0) \
  M(nrv_s32, osd_low_ec_prepare_put_fc_token, 0) \
  M(nrv_s32, osd_low_ec_commit_fc_token, 0) \
  M(nrv_s32, osd_crb_log_replay_fc_token, 0) \
  M(nrv_u32, osd_crb_log_replay_fc_time, 0) \
  R(nrv_attrib_text_t, vbs_metadata_crc_switch, NRV_ATTRIB_TEXT("open"), g_vbs_metadata_crc_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, cipher_algorithm, NRV_ATTRIB_TEXT("aes"), g_cipher_algorithm, nrv_attrib_set_string, nullptr) \
  R(nrv_u32, cipher_key_len, 256, g_cipher_key_len, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, cipher_mode, NRV_ATTRIB_TEXT("xts"), g_cipher_mode, nrv_attrib_set_string, nullptr) \
  R(nrv_u32, max_encrypted_volume_num, 640000, g_max_encrypted_volume_num, nrv_attrib_set_number_s32, nullptr) \
  RN(nrv_u8, system_cipher_side, 2, g_cipher_side, nrv_attrib_set_number_s32, nullptr, 3) \
  R(nrv_s32, default_cqe_num, 20480, g_default_cqe_num, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_attrib_text_t, vbs_cert_check_switch, NRV_ATTRIB_TEXT("close")) \
  M(nrv_s32, vbs_connection_interval_time, 1800) \
  R(nrv_u32, max_down_osd_per_server_percent, 20, g_max_down_osd_per_server_percent, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_u32, max_report_disk_error_num, 5) \
  R(nrv_u32, max_queue_depth, 128, g_max_queue_depth, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, fc_high_priority_weight, 4, g_fc_high_priority_weight, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, fc_mid_priority_weight, 3, g_fc_mid_priority_weight, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, fc_low_priority_weight, 3, g_fc_low_priority_weight, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, write_request_concurrent_cnt, 1, g_write_request_concurrent_cnt, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, read_request_concurrent_cnt, 1, g_read_request_concurrent_cnt, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, timeout_to_queue, 3000, g_timeout_to_queue, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, max_concurrent_req, 4000, g_max_concurrent_req, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, low_type_get_concurrent_cnt, 10, g_low_type_get_concurrent_cnt, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, max_crb_io_depth, 1, g_max_crb_io_depth, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, min_crb_io_depth, 1, g_min_crb_io_depth, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, max_crb_io_que_size, 20, g_max_crb_io_que_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, front_io_threshold, 2, g_front_io_threshold, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_u8, az_osd_fault_lt_ok_pt_percent, 50) \
  M(nrv_u8, az_failure_ge_fault_osd_percent, 25) \
  M(nrv_u8, az_ok_lt_fault_osd_percent, 15) \
  M(nrv_s32, pool_usage, 1) \
  R(nrv_u32, mdc_cfm_eps_ssd_card, 1000, g_mdc_cfm_eps_ssd_card, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_cfm_eps_ssd_disk, 1500, g_mdc_cfm_eps_ssd_disk, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_cfm_eps_hdd, 20000, g_mdc_cfm_eps_hdd, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_cfm_abs_ssd_card, 10000, g_mdc_cfm_abs_ssd_card, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_cfm_abs_ssd_disk, 10000, g_mdc_cfm_abs_ssd_disk, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_cfm_abs_hdd, 50000, g_mdc_cfm_abs_hdd, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mdc_cfm_min_points, 1, g_mdc_cfm_min_points, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_cache_slow_down_interval, 3600, g_mdc_cache_slow_down_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_cache_slow_max_down_time, 5, g_mdc_cache_slow_max_down_time, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_cache_slow_valid_interval, 604800, g_mdc_cache_slow_valid_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_multi_disk_slow_switch, 1, g_mdc_multi_disk_slow_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_multi_disk_slow_down_interval, 1, g_mdc_multi_disk_slow_down_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_multi_disk_slow_min_num, 2, g_mdc_multi_disk_slow_min_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_multi_disk_slow_valid_interval, 3600, g_mdc_multi_disk_slow_valid_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_multi_disk_slow_max_down_time, 3, g_mdc_multi_disk_slow_max_down_time, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_multi_disk_slow_node_interval, 2592000, g_mdc_multi_disk_slow_node_interval, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_s32, vbs_availability_check_interval_time, 0) \
  M(nrv_attrib_text_t, read_back_switch, nullptr) \
  M(nrv_s32, read_back_threshold, 0) \
  M(nrv_u32, snapshot_cap_switch, 0) \
  M(nrv_attrib_text_t, reverse_merge_switch, nullptr) \
  M(nrv_u32, max_session_num, 0) \
  M(nrv_u32, max_session_data_transmit_num, 0) \
  M(nrv_u32, max_osd_netbw, 0) \
  M(nrv_u32, max_del_checkpoint_per_vol, 0) \
  R(nrv_u32, enable_sub_health_monitor, 1, g_enable_sub_health_monitor, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, sub_health_check_period, 10, g_sub_health_check_period, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_s32, vbs_attach_detach_vol_async_switch, 0) \
  R(nrv_attrib_text_t, vbs_iscsi_initiator_whitelist_switch, NRV_ATTRIB_TEXT("close"), g_vbs_iscsi_initiator_whitelist_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, cluster_sn, NRV_ATTRIB_TEXT("NULL"), g_cluster_sn, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, vdb_thread_split_flag, 0, g_vdb_thread_split_flag, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, storage_fe_ip_family, NRV_ATTRIB_TEXT("ipv4"), p_storage_fe_ip_family, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, network_info, NRV_ATTRIB_TEXT("PARAM_NOT_CONFIGRED"), g_network_info, nrv_attrib_set_string, nullptr) \
  R(nrv_bool, delta_ec_switch, 0, p_delta_ec_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rack_out_timeout, 0, g_rack_out_timeout, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, g_sgl_copy_flag, 1, g_sgl_copy_flag, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, vbs_detect_io_subhealth_detection_period, 60000, g_vbs_detect_io_subhealth_detection_period, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, client_detect_io_ticks, 6, g_client_detect_io_ticks, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, client_iops_threshold, 100, g_client_iops_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, client_iops_average_percent_threshold, 90, g_client_iops_average_percent_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_bool, client_detect_io_switch, 1, g_client_detect_io_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_bool, client_io_subhealth_switch, 1, g_client_io_subhealth_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, storage_fe_ip_multi_ip, NRV_ATTRIB_TEXT("false"), p_storage_fe_ip_multi_ip, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, storage_be_ip_multi_ip, NRV_ATTRIB_TEXT("false"), p_storage_be_ip_multi_ip, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, be_network_info, NRV_ATTRIB_TEXT("PARAM_NOT_CONFIGRED"), g_be_network_info, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, mdc_fault_shock_record_num, 3, g_mdc_fault_shock_record_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_fault_shock_timeout, 60, g_mdc_fault_shock_timeout, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_degrade_alarm_delay_times, 15, g_mdc_degrade_alarm_delay_times, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_slow_io_threshold_cycle_lvl1, 8, g_osd_detect_slow_io_threshold_cycle_lvl1, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_slow_io_total_cycle_lvl1, 10, g_osd_detect_slow_io_total_cycle_lvl1, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_slow_io_threshold_lvl1, 2000, g_osd_detect_slow_io_threshold_lvl1, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_slow_io_filter_lying_percent, 60, g_osd_detect_slow_io_filter_lying_percent, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_slow_io_osd_down_percent, 60, g_osd_detect_slow_io_osd_down_percent, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_bool, osd_detect_slow_io_switch, 1, g_osd_detect_slow_io_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_slow_io_period, 60, g_osd_detect_slow_io_period, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, subhealth_cycle_time, 10, g_subhealth_cycle_time, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_queue_full_fault_threshold, 5000, g_osd_detect_queue_full_fault_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_detect_queue_full_forward_time, 20, g_osd_detect_queue_full_forward_time, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, g_node_out_timeout_non_redundant, 1440, g_node_out_timeout_non_redundant, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, mdc_check_redundant_capacity_threshold, 80, p_mdc_check_redundant_capacity_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_bool, client_fast_path_switch, 1, g_client_fast_path_switch, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_s32, client_multi_thread_num, 0) \
  R(nrv_attrib_text_t, smartcache_single_duplicate_plog_switch, NRV_ATTRIB_TEXT("open"), g_smartcache_single_duplicate_plog_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_u32, client_discreate_mode_type, 0, g_client_discreate_mode, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_bool, vbs_hyper_converged_flag, 0) \
  R(nrv_bool, mdc_main_thread_hang_switch, 0, mdc_main_thread_hang_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_bool, mdc_hb_thread_hang_switch, 0, mdc_hb_thread_hang_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_bool, mdc_calc_thread_hang_switch, 0, mdc_calc_thread_hang_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_bool, mdc_vozoriz_thread_hang_switch, 0, mdc_vozoriz_thread_hang_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, roce_flow_type, NRV_ATTRIB_TEXT("none"), g_roce_flow_type, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, rdma_grh_flag, 0, g_rdma_grh_flag, nrv_attrib_set_number_s32, nullptr)
