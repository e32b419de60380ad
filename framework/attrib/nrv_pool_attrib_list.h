// The pool attributes (pseudo-module NRV_POOL, mid 202): the one list from which the value record
// nrv_global_pool_attrib_config_t, its defaults and g_global_pool_attrib_config_table are made. The
// entry forms are those of nrv_global_attrib_list.h.
#pragma once

#define NRV_POOL_ATTRIB_LIST(M, R, RN, A) \
  R(nrv_attrib_text_t, media_type, NRV_ATTRIB_TEXT("hdd"), p_media_type, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, disk_verification, NRV_ATTRIB_TEXT("false"), p_disk_verification, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, disk_maintainance, NRV_ATTRIB_TEXT("true"), p_disk_maintainance, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, disk_io_sample, NRV_ATTRIB_TEXT("false"), p_disk_io_sample, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, disk_sector_size, 512, p_disk_sector_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_replica_num, 4, p_max_replica_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, data_replica_num, 2, p_data_replica_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, pri_partition_num, 3600, p_pri_partition_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, min_osd_num, 4, p_min_osd_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_osd_num, 96, p_max_osd_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_osd_num_per_server, 48, p_max_osd_num_per_server, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_wb_cache_num_per_server, 1, p_max_cache_media_per_server, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_io_depth, 128, p_osd_io_depth, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_max_concurrent_request, 240, p_osd_max_concurrent_request, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, snapvdb_meta_sync_disk, NRV_ATTRIB_TEXT("sync"), p_snapvdb_meta_sync_disk, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, snapvdb_seg_i_m_e, NRV_ATTRIB_TEXT("true"), p_snapvdb_seg_i_m_e, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, rsm_catchup_concurrent_num, 32, p_rsm_catchup_concurrent_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rsm_rebalance_concurrent_num, 3, p_rsm_rebalance_concurrent_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rsm_gossip_concurrent_num, 64, p_rsm_gossip_concurrent_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_entry_mem_capacity, 16, p_max_entry_mem_capacity, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_log_mem_capacity, 20, p_max_log_mem_capacity, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, max_log_disk_capacity, 10, p_max_log_disk_capacity, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, rsm_write_fc_switch, NRV_ATTRIB_TEXT("open"), p_rsm_write_fc_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, rsm_read_fc_switch, NRV_ATTRIB_TEXT("close"), p_rsm_read_fc_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, rsm_fc_token_cycle, 2, p_rsm_fc_token_cycle, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, capacity_thin_rate, 0, p_capacity_thin_rate, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, capacity_alarm, 70, p_capacity_alarm, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, capacity_forbid_create_lun, 90, p_capacity_forbid_create_lun, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, capacity_pre_write_protect, 0, p_capacity_pre_write_protect, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, capacity_write_protect, 95, p_capacity_write_protect, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, capacity_sing_disk_pre_alarm, 90, p_capacity_sing_disk_pre_alarm, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, vbs_metadata_crc_switch, NRV_ATTRIB_TEXT("open"), p_vbs_metadata_crc_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, smartdata_switch, NRV_ATTRIB_TEXT("open"), p_smartdata_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, snapcache_switch, NRV_ATTRIB_TEXT("open"), p_snapvdb_cache_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, net_loop_switch, NRV_ATTRIB_TEXT("close"), p_net_loop_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, writeback_cache_media_type, NRV_ATTRIB_TEXT("nvdimm"), p_writeback_cache_media_type, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, writeback_cache_media_size, 4, p_writeback_cache_media_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, writeback_cache_media_num, 1, p_writeback_cache_media_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, writeback_cache_offset, 0, p_writeback_cache_offset, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, writeback_cache_size, 4, p_writeback_cache_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, hot_cache_media_type, NRV_ATTRIB_TEXT("mem"), p_hot_cache_media_type, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, hot_cache_media_size, 256, p_hot_cache_media_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, hot_cache_media_num, 1, p_hot_cache_media_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, hot_cache_offset, 0, p_hot_cache_offset, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, hot_cache_size, 256, p_hot_cache_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, hot_cache_ratio, 60, p_hot_cache_ratio, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, hot_cache_transf_ratio, 10, p_hot_cache_transf_ratio, nrv_attrib_set_number_s32, cb_dmp_p_hot_cache_transf_ratio) \
  R(nrv_u32, cache_low_waterlevel, 60, p_cache_low_waterlevel, nrv_attrib_set_number_s32, cb_dmp_p_cache_low_waterlevel) \
  R(nrv_u32, cache_high_waterlevel, 80, p_cache_high_waterlevel, nrv_attrib_set_number_s32, cb_dmp_p_cache_high_waterlevel) \
  R(nrv_u32, cache_rw_low_waterlevel, 40, p_cache_rw_low_waterlevel, nrv_attrib_set_number_s32, cb_dmp_p_cache_rw_low_waterlevel) \
  R(nrv_u32, cache_transfer_sleep_time, 1800, p_cache_transfer_sleep_time, nrv_attrib_set_number_s32, cb_dmp_p_cache_transfer_sleep_time) \
  R(nrv_u32, cache_flash_block_size, 32768, p_cache_block_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, write_through_size, 262144, p_write_through_size, nrv_attrib_set_number_s32, cb_dmp_p_write_through_size) \
  R(nrv_attrib_text_t, cache_iosched_mode, NRV_ATTRIB_TEXT("noop"), p_cache_iosched_mode, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, cache_transfer_algorithm, NRV_ATTRIB_TEXT("miss_q"), p_cache_transfer_algorithm, nrv_attrib_set_string, nullptr) \
  R(nrv_u32, cache_transfer_threshold, 16, p_cache_transfer_threshold, nrv_attrib_set_number_s32, cb_dmp_p_cache_transfer_threshold) \
  R(nrv_attrib_text_t, metadata_crc_switch, NRV_ATTRIB_TEXT("close"), p_metadata_crc_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, p_support_trim, NRV_ATTRIB_TEXT("close"), p_support_trim, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, bbu_mem_switch, NRV_ATTRIB_TEXT("close"), p_bbu_mem_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, data_crc_switch, NRV_ATTRIB_TEXT("close"), p_data_crc_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, brief_cache_switch, NRV_ATTRIB_TEXT("open"), p_brief_cache_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, read_hot_cache_switch, NRV_ATTRIB_TEXT("open"), p_read_hot_cache_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, write_hot_cache_switch, NRV_ATTRIB_TEXT("close"), p_write_hot_cache_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, writeback_cache_switch, NRV_ATTRIB_TEXT("open"), p_writeback_cache_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, cache_prefetch_switch, NRV_ATTRIB_TEXT("close"), p_cache_prefetch_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, write_through_switch, NRV_ATTRIB_TEXT("open"), p_write_through_switch, nrv_attrib_set_string, cb_dmp_p_write_through_switch) \
  R(nrv_attrib_text_t, crb_write_through_switch, NRV_ATTRIB_TEXT("close"), p_crb_write_through_switch, nrv_attrib_set_string, cb_dmp_p_crb_write_through_switch) \
  R(nrv_u32, brief_cache_size, 512, p_brief_cache_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, nvdimm_switch, NRV_ATTRIB_TEXT("open"), p_nvdimm_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, osd_idle_flush_switch, NRV_ATTRIB_TEXT("open"), p_osd_idle_flush_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, data_disk_slot_start, 0, p_data_disk_slot_start, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, data_disk_slot_end, 11, p_data_disk_slot_end, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, ssd_osd_size, 400, p_ssd_osd_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s64, osd_media_size, 2000000000000, p_osd_media_size, nrv_attrib_set_number_s64, nullptr) \
  R(nrv_s32, osd_media_num, 12, p_osd_media_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, pool_type, NRV_ATTRIB_TEXT("default_pool_type"), p_pool_type, nrv_attrib_set_string, nullptr) \
  M(nrv_attrib_text_t, pool_spec, nullptr) \
  R(nrv_attrib_text_t, az_property, NRV_ATTRIB_TEXT("no"), p_az_property, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, encrypt_pool_flag, 0, p_encrypt_pool_flag, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, rsm_backup_periodic_flush_switch, NRV_ATTRIB_TEXT("open"), p_meta_backup_flush_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, rsm_backup_periodic_flush_interval, 23, p_meta_backup_flush_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, osd_pool_id, 0, p_poolid, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, period_time, 300, period_time, nrv_attrib_set_number_s32, cb_dmp_period_time) \
  R(nrv_s32, recently_access_time_threshold, 1, recently_access_time_threshold, nrv_attrib_set_number_s32, cb_dmp_recently_access_time_threshold) \
  R(nrv_s32, default_recently_access_time_threshold, 1, default_recently_access_time_threshold, nrv_attrib_set_number_s32, cb_dmp_default_recently_access_time_threshold) \
  R(double, high_average_same_lba_period, 3.0, high_average_same_lba_period, nrv_attrib_set_number_double, cb_dmp_high_average_same_lba_period) \
  R(double, mid_average_same_lba_period, 2.0, mid_average_same_lba_period, nrv_attrib_set_number_double, cb_dmp_mid_average_same_lba_period) \
  R(double, low_average_same_lba_period, 1.0, low_average_same_lba_period, nrv_attrib_set_number_double, cb_dmp_low_average_same_lba_period) \
  R(nrv_s32, low_threshold, 16, low_threshold, nrv_attrib_set_number_s32, cb_dmp_low_threshold) \
  R(nrv_s32, mid_threshold, 17, mid_threshold, nrv_attrib_set_number_s32, cb_dmp_mid_threshold) \
  R(nrv_s32, high_threshold, 18, high_threshold, nrv_attrib_set_number_s32, cb_dmp_high_threshold) \
  R(nrv_s32, big_io_size, 65536, big_io_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, rsm_default_get_throughput, 100, p_rsm_default_get_throughput, nrv_attrib_set_number_s32, cb_dmp_p_rsm_default_get_throughput) \
  R(nrv_s32, rsm_max_get_throughput, 200, p_rsm_max_get_throughput, nrv_attrib_set_number_s32, cb_dmp_p_rsm_max_get_throughput) \
  R(nrv_s32, rsm_default_put_throughput, 100, p_rsm_default_put_throughput, nrv_attrib_set_number_s32, cb_dmp_p_rsm_default_put_throughput) \
  R(nrv_s32, osd_fc_iops, 100, p_osd_fc_iops, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, cache_dif_type, NRV_ATTRIB_TEXT("none"), p_cache_dif_type, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, cache_atomic_crc_switch, NRV_ATTRIB_TEXT("open"), p_cache_atomic_crc_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, mainstorage_dif_type, NRV_ATTRIB_TEXT("none"), p_mainstorage_dif_type, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, mainstorage_atomic_crc_switch, NRV_ATTRIB_TEXT("open"), p_mainstorage_atomic_crc_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_u32, cache_crc_data_size, 4096, p_cache_crc_data_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, cache_crc_meta_size, 1, p_cache_crc_meta_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mainstorage_crc_data_size, 4096, p_mainstorage_crc_data_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, mainstorage_crc_meta_size, 1, p_mainstorage_crc_meta_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, dif_verify_interval, 720, p_dif_verify_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, dif_crc_error_threshold, 1024, p_dif_crc_error_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, dif_crc_error_alarm_threshold, 4, p_dif_crc_error_alarm_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, tcp_congestion_algorithm, nullptr, p_tcp_congestion_algorithm, nrv_attrib_set_string, nullptr) \
  RN(nrv_u8, vdb_block_size_pow, 0, p_vdb_block_size_pow, nrv_attrib_set_number_s32, nullptr, 3) \
  R(nrv_s32, default_wb_flush_rate, 8, p_default_wb_flush_rate, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_s32, io_noack_percent_threshold_level1, 0) \
  M(nrv_s32, io_noack_percent_threshold_level2, 0) \
  R(nrv_u32, hdd_sdisk_sd, 150, p_hdd_sdisk_sd, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, ssd_sdisk_sd, 10, p_ssd_sdisk_sd, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, cfm_subhealth_switch, 0, p_mdc_cfm_switch, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_u32, pool_hc_switch, 0) \
  R(nrv_attrib_text_t, crc_switch, NRV_ATTRIB_TEXT("close"), p_crc_switch, nrv_attrib_set_string, nullptr) \
  M(nrv_attrib_text_t, eccache_media_type, nullptr) \
  M(nrv_attrib_text_t, redundancy_policy, NRV_ATTRIB_TEXT("replication")) \
  R(nrv_u32, unit_crc_size, 0, p_unit_crc_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, crc_cache_switch, NRV_ATTRIB_TEXT("close"), p_crc_cache_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, read_repair_switch, NRV_ATTRIB_TEXT("close"), p_read_repair_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, periodic_flush_meta_switch, NRV_ATTRIB_TEXT("open"), p_periodic_flush_meta_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, routing_mode, NRV_ATTRIB_TEXT("invalid"), p_osd_routing_mode, nrv_attrib_set_string, nullptr) \
  R(nrv_u32, osd_report_mdc_capacity_interval, 6, p_osd_report_mdc_capacity_interval, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, unseal_plog_ratio, 10, p_unseal_plog_ratio, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_net_concurrent_req_num, 100, p_osd_net_concurrent_req_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, max_flush_wb_depth, 256, p_max_flush_wb_depth, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, flash_trans_io_depth, 2048, p_flash_trans_io_depth, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, snap_cache_io_depth_ratio, 4, p_snap_cache_io_depth_ratio, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, miss_q_len_ratio, 80, p_miss_q_len_ratio, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_u32, osd_io_blk_avgsize, 0) \
  R(nrv_u32, plog_average_size, 1, p_plog_average_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, ec_algorithm, NRV_ATTRIB_TEXT("ec_algo_policy_for_nubix_ver0"), p_ec_algorithm, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, gossip_periodic_sync_interval, 1800, p_gossip_periodic_sync_interval, nrv_attrib_set_number_s32, nullptr) \
  M(nrv_s32, p_osd_horizon_check_switch, 0) \
  M(nrv_s32, p_horizon_sample_num, 0) \
  M(nrv_s32, p_horizon_sample_len, 0) \
  M(nrv_s32, p_horizon_not_report_thres, 0) \
  M(nrv_s32, p_horizon_io_thres_percent, 0) \
  M(nrv_s32, p_horizontal_contrast_io_tm_thresh, 0) \
  M(nrv_s32, p_emergency_flag, 0) \
  M(nrv_s32, ec_record_switch, 0) \
  M(nrv_s32, osd_band_reduce, 0) \
  M(nrv_s32, cache_pi_type, 0) \
  M(nrv_s32, cache_support_meta_type, 0) \
  M(nrv_s32, mainstorage_pi_type, 0) \
  M(nrv_s32, mainstorage_support_meta_type, 0) \
  M(nrv_s32, osd_batch_del_fc_token_expend, 0) \
  M(nrv_s32, osd_batch_del_merge_depth_expend, 0) \
  M(nrv_s32, osd_multiple_base_token, 0) \
  R(nrv_attrib_text_t, osd_crb_switch, NRV_ATTRIB_TEXT("open"), p_osd_crb_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, plog_tail_cache_switch, NRV_ATTRIB_TEXT("close"), p_plog_tail_cache_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, osd_crb_fc_level, NRV_ATTRIB_TEXT("middle"), p_osd_crb_fc_level, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, osd_crb_dynamic_fc_switch, NRV_ATTRIB_TEXT("open"), p_osd_crb_dynamic_fc_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, osd_crb_thput_def, 100, p_osd_crb_default_throughput, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_crb_thput_min, 10, p_osd_crb_min_throughput, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_crb_thput_max, 300, p_osd_crb_max_throughput, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_crb_fc_step, 1, p_osd_crb_fc_step, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_crb_fc_effect_high, 100, p_osd_crb_fc_effect_high, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_crb_fc_effect_low, 1, p_osd_crb_fc_effect_low, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_crb_fc_effect_middle, 60, p_osd_crb_fc_effect_middle, nrv_attrib_set_number_s32, nullptr) \
  RN(nrv_u16, osd_steal_data_task_num, 10, p_osd_steal_data_task_num, nrv_attrib_set_number_s32, nullptr, 2) \
  R(nrv_s64, inter_az_ctrl_bandwidth, 10240, p_inter_az_ctrl_bandwidth, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s64, inter_node_ctrl_bandwidth, 10240, p_inter_node_ctrl_bandwidth, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, plog_tail_cache_size, 52428800, p_plog_tail_cache_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, service_type, 1, p_service_type, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, high_concurrent_req, 2000, p_high_concurrent_req, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, normal_concurrent_req, 1000, p_normal_concurrent_req, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, low_concurrent_req, 1000, p_low_concurrent_req, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, force_wb_switch, NRV_ATTRIB_TEXT("close"), p_osd_force_wb_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, double_write_switch, NRV_ATTRIB_TEXT("close"), p_osd_double_write_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, double_write_size, 262144, p_osd_double_write_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, server_hardware_type, NRV_ATTRIB_TEXT("default"), p_server_hardware_type, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, plog_cache_switch, NRV_ATTRIB_TEXT("close"), p_plog_cache_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_u32, max_exec_concurrent_nr, 128, p_max_exec_concurrent_nr, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u16, adjust_threshold, 5, p_adjust_threshold, nrv_attrib_set_number_s16, nullptr) \
  R(nrv_u16, adjust_ratio, 10, p_adjust_ratio, nrv_attrib_set_number_s16, nullptr) \
  R(nrv_u16, adjust_min_ratio, 50, p_adjust_min_ratio, nrv_attrib_set_number_s16, nullptr) \
  R(nrv_u16, scan_after_times, 10, p_scan_after_times, nrv_attrib_set_number_s16, nullptr) \
  R(nrv_u16, exec_concurrent_switch, 0, p_exec_concurrent_switch, nrv_attrib_set_number_s16, nullptr) \
  R(nrv_u32, converge_high_concurrent_req, 1000, p_converge_high_concurrent_req, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, converge_normal_concurrent_req, 500, p_converge_normal_concurrent_req, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_u32, converge_low_concurrent_req, 500, p_converge_low_concurrent_req, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s64, osd_detect_io_lba, 1048576, p_osd_detect_io_lba, nrv_attrib_set_number_s64, nullptr) \
  R(nrv_s32, light_temp_slow_threshold, 2, p_light_temp_slow_threshold, nrv_attrib_set_number_s32, nullptr) \
  RN(nrv_u16, upgrade_check_redundancy, 0, p_upgrade_check_redundancy, nrv_attrib_set_number_s32, nullptr, 2) \
  R(nrv_attrib_text_t, front_instance_switch, NRV_ATTRIB_TEXT("close"), p_osd_front_instance_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, norvane_io_hanging_switch, nullptr, p_norvane_io_hanging_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, diff_switch, NRV_ATTRIB_TEXT("close"), p_osd_diff_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_s32, multi_block_io_detect_num, 10, p_osd_multi_block_io_detect_num, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, multi_block_io_detect_threshold, 100, p_osd_multi_block_io_latency_threshold, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, rwcache_transf_switch, NRV_ATTRIB_TEXT("open"), p_osd_rwcache_transf_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, p_bbu_trim, NRV_ATTRIB_TEXT("open"), p_bbu_trim, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, global_4k_dif_switch, NRV_ATTRIB_TEXT("close"), p_osd_global_4k_dif_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, ssd_cache_4k_dif_switch, NRV_ATTRIB_TEXT("close"), p_ssd_cache_4k_dif_switch, nrv_attrib_set_string, nullptr) \
  R(nrv_attrib_text_t, plog_meta_8k_write_switch, NRV_ATTRIB_TEXT("close"), p_plog_meta_8k_write_switch, nrv_attrib_set_string, nullptr) \
  RN(nrv_u16, storage_pool_id, 0, p_storage_pool_id, nrv_attrib_set_number_s32, nullptr, 2) \
  R(nrv_s32, norvane_vbs_plog_metadata, 0, p_norvane_vbs_plog_metadata, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, emerg_cap_assign_status, NRV_ATTRIB_TEXT("cap_reserve"), p_emerg_cap_assign_status, nrv_attrib_set_string, nullptr) \
  R(nrv_u32, hdd_logical_sector_size, 512, p_hdd_logical_sector_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, dido_slow_disk_switch, 1, p_dido_slow_disk_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, dido_slow_disk_max_period, 300, p_dido_slow_disk_max_period, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, dido_slow_disk_nvme_svctm, 10, p_dido_slow_disk_nvme_svctm, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, dido_slow_disk_ssd_svctm, 10, p_dido_slow_disk_ssd_svctm, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, dido_slow_disk_hdd_svctm, 150, p_dido_slow_disk_hdd_svctm, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_fast_path_switch, 0, p_osd_fast_path_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, flash_cache_flush_min_size, 12, p_flash_cache_flush_min_size, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_cache_meta_reduce_switch, 0, osd_cache_meta_reduce_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_s32, osd_cap_reduce_switch, 0, osd_cap_reduce_switch, nrv_attrib_set_number_s32, nullptr) \
  R(nrv_attrib_text_t, kms_type, NRV_ATTRIB_TEXT("internal_kms"), kms_type, nrv_attrib_set_string, nullptr)
