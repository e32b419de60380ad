// Node, pool, storage and VBS requests of the management handlers (n-z).
// Included by request_layouts.h only.
#pragma once

// 0x22 query osd info.
inline constexpr BodyField kQueryOsdInfoFields[] = {
    {"pool_id", 2, false, "storage pool id, big-endian"},
};
inline constexpr BodyLayout kQueryOsdInfoBody = {0x22, kQueryOsdInfoFields, 1, false};

// 0x23 query rebalance info, 0x25 and 0x25A the pool's and the disk pool's status: the pool id alone.
inline constexpr BodyField kPoolIdFields[] = {
    {"pool_id", 2, false, "storage pool id, big-endian"},
};
inline constexpr BodyLayout kQueryRebalanceBody = {0x23, kPoolIdFields, 1, false};
inline constexpr BodyLayout kStoragePoolStatusBody = {0x25, kPoolIdFields, 1, false};
inline constexpr BodyLayout kDiskPoolStatusBody = {0x25A, kPoolIdFields, 1, false};

// 0x29 record log and 0x505 tool log op: the same body.
inline constexpr BodyField kLogOpFields[] = {
    {"mode", 48, false, "operation name, text NUL-terminated within the field"},
    {"level", 4, false, "the operation's number (a level, a switch), host byte order (not swapped)"},
};
inline constexpr BodyLayout kLogOpBody = {0x29, kLogOpFields, 2, false};
inline constexpr BodyLayout kToolLogOpBody = {0x505, kLogOpFields, 2, false};

// 0x35 delete storage pool (agt_del_storage_pool_body_t's first fields).
inline constexpr BodyField kDelPoolFields[] = {
    {"pool_id", 2, false, "storage pool id, big-endian"},
    {"force_flag", 1, false, "force the delete; with is_rollback_del it may be left out (a 2-byte body: 1)"},
    {"is_rollback_del", 1, false, "the delete rolls back a failed create (left out: 0)"},
};
inline constexpr BodyLayout kDelPoolBody = {0x35, kDelPoolFields, 3, false};

// 0x36 flush ssd cache and 0x4F its progress (flush_ssd_cache_req_t): the same body. Its numbers are
// copied as they come, unswapped: the agent host's own order.
inline constexpr BodyField kFlushCacheFields[] = {
    {"pool_id", 2, false, "storage pool id, in the agent host's byte order (not swapped)"},
    {"dev", 2, false, "0: the SSD cache; else the battery-backed cache (host byte order)"},
};
inline constexpr BodyLayout kFlushCacheBody = {0x36, kFlushCacheFields, 2, true};
inline constexpr BodyLayout kFlushCacheProgressBody = {0x4F, kFlushCacheFields, 2, true};

// 0xA11 check esn (agent_check_esn_req).
inline constexpr BodyField kCheckEsnFields[] = {
    {"esn", 32, false, "cluster serial number to compare with this node's, text NUL-padded"},
};
inline constexpr BodyLayout kCheckEsnBody = {0xA11, kCheckEsnFields, 1, true};

// 0x811 query pool cache info v42 (pool_cache_info_req_ipv6): numbers copied unswapped.
inline constexpr BodyField kPoolCacheInfoFields[] = {
    {"manager_ip", 64, false, "management address, not read"},
    {"pool_id", 4, false, "storage pool id, signed, host byte order (not swapped)"},
    {"mdc_ip", 64, false, "MDC address, text NUL-terminated within the field"},
    {"qos_flag", 1, false, "one character handed to the script (NUL: none)"},
};
inline constexpr BodyLayout kPoolCacheInfoBody = {0x811, kPoolCacheInfoFields, 4, false};

// 0xF3A start check consistency; 0xF3B stop it and 0xF3C its progress: the pool id alone.
inline constexpr BodyField kStartCheckFields[] = {
    {"speed", 16, false, "check speed, one word of text NUL-padded (15 read)"},
    {"batchNum", 2, false, "batch size, big-endian"},
    {"pool_id", 2, false, "storage pool id, big-endian"},
};
inline constexpr BodyLayout kStartCheckBody = {0xF3A, kStartCheckFields, 3, true};
inline constexpr BodyLayout kStopCheckBody = {0xF3B, kPoolIdFields, 1, true};
inline constexpr BodyLayout kQueryCheckBody = {0xF3C, kPoolIdFields, 1, true};

// 0xFF0 set write protect policy: four numbers handed to the MDC command.
inline constexpr BodyField kWriteProtectFields[] = {
    {"poolId", 4, false, "storage pool id, big-endian"},
    {"mdc_cmd_param_a", 4, false, "first MDC command parameter, big-endian"},
    {"mdc_cmd_param_b", 4, false, "second MDC command parameter, big-endian"},
    {"switch_val", 4, false, "the switch's value, big-endian"},
};
inline constexpr BodyLayout kWriteProtectBody = {0xFF0, kWriteProtectFields, 4, true};

// 0xF61 set capacity threshold.
inline constexpr BodyField kCapacityThresholdFields[] = {
    {"threshold", 48, false, "log path capacity threshold, decimal text NUL-padded (47 read), 1 or more"},
};
inline constexpr BodyLayout kCapacityThresholdBody = {0xF61, kCapacityThresholdFields, 1, false};

// 0x912 set alarm threshold: a count, then that many alarm_threshold records.
inline constexpr BodyField kAlarmThresholdFields[] = {
    {"alarm_thd_num", 4, false, "number of records that follow, 1 to 1024, big-endian"},
};
inline constexpr BodyField kAlarmThresholdRecord[] = {
    {"key", 128, false, "threshold name, text (127 read)"},
    {"value", 128, false, "its value, text (127 read)"},
};
inline constexpr BodyLayout kAlarmThresholdBody = {0x912,    kAlarmThresholdFields, 1, false, kAlarmThresholdRecord, 2,
                                                   "alarm_thd_num"};

// 0xA300 set shield flag.
inline constexpr BodyField kShieldFlagFields[] = {
    {"flag", 2, false, "1: stop the OSD service; else let it run. Big-endian"},
};
inline constexpr BodyLayout kShieldFlagBody = {0xA300, kShieldFlagFields, 1, true};

// 0xFB0 set dido switch.
inline constexpr BodyField kDidoSwitchFields[] = {
    {"dido_switch", 4, false, "1: off (its modules unloaded); else on. Signed, host byte order (not swapped)"},
};
inline constexpr BodyLayout kDidoSwitchBody = {0xFB0, kDidoSwitchFields, 1, false};

// 0x925 set spdk switch.
inline constexpr BodyField kSpdkSwitchFields[] = {
    {"value", 4, false, "the switch's value, host byte order (not swapped)"},
};
inline constexpr BodyLayout kSpdkSwitchBody = {0x925, kSpdkSwitchFields, 1, true};

// 0xB28 get trim switch and 0xB27 get force wb switch: a count, then that many esn_info records.
inline constexpr BodyField kEsnListFields[] = {
    {"esn_num", 2, false, "number of records that follow, 1 to 96, host byte order (not swapped)"},
};
inline constexpr BodyField kEsnListRecord[] = {
    {"esn", 64, false, "disk serial number, text (63 read)"},
};
inline constexpr BodyLayout kTrimSwitchNewBody = {0xB28, kEsnListFields, 1, false, kEsnListRecord, 1, "esn_num"};
inline constexpr BodyLayout kForceWbSwitchBody = {0xB27, kEsnListFields, 1, false, kEsnListRecord, 1, "esn_num"};

// 0xF114 get trim switch: one esn_info.
inline constexpr BodyLayout kTrimSwitchBody = {0xF114, kEsnListRecord, 1, true};

// 0xF115 get instance switch: an ESN list, or one esn_info alone.
inline constexpr BodyField kInstanceSwitchFields[] = {
    {"esn_num", 2, false, "number of records that follow, 1 to 96, host byte order (not swapped); a body of "
                          "exactly 64 bytes is instead one esn alone"},
};
inline constexpr BodyLayout kInstanceSwitchBody = {0xF115, kInstanceSwitchFields, 1, true, kEsnListRecord, 1,
                                                   "esn_num"};

// 0x924 get spdk switch: the query's kind, then for kind 0 an optional ESN list.
inline constexpr BodyField kGetSpdkSwitchFields[] = {
    {"query_type", 4, false, "0: this node's disks, 1: the switch's status; host byte order (not swapped)"},
    {"esn_num", 2, false, "kind 0 only, may be left out (a 4-byte body: every disk): number of records that "
                          "follow, up to 96, host byte order"},
};
inline constexpr BodyLayout kGetSpdkSwitchBody = {0x924, kGetSpdkSwitchFields, 2, true, kEsnListRecord, 1,
                                                  "esn_num"};

// 0xB26 check quorum server ip.
inline constexpr BodyField kQuorumIpFields[] = {
    {"ip", 64, false, "quorum server address, text NUL-padded (63 read)"},
};
inline constexpr BodyLayout kQuorumIpBody = {0xB26, kQuorumIpFields, 1, false};

// 0xFFC set stop send alarm flag.
inline constexpr BodyField kStopAlarmFields[] = {
    {"is_delete", 4, false, "0: stop sending alarms; else send them again. Signed, host byte order (not swapped)"},
};
inline constexpr BodyLayout kStopAlarmBody = {0xFFC, kStopAlarmFields, 1, false};

// 0x911 notify storage ip family (tag_notify_storage_ip_family).
inline constexpr BodyField kIpFamilyFields[] = {
    {"ip_family", 4, false, "0: IPv4, 1: IPv6; must match this node's. Big-endian"},
    {"reserved", 12, false, "not read"},
};
inline constexpr BodyLayout kIpFamilyBody = {0x911, kIpFamilyFields, 2, false};

// 0x10E get ip by section.
inline constexpr BodyField kIpSectionFields[] = {
    {"ip_section", 128, false, "address range, text (127 read)"},
};
inline constexpr BodyLayout kIpSectionBody = {0x10E, kIpSectionFields, 1, true};

// 0xB1A query ESN from agentMonitor (query_esn_req).
inline constexpr BodyField kQueryEsnFields[] = {
    {"poolId", 2, false, "storage pool id, host byte order (not swapped)"},
};
inline constexpr BodyLayout kQueryEsnBody = {0xB1A, kQueryEsnFields, 1, true};

// 0xA9 set vbs replicate ip.
inline constexpr BodyField kVbsReplicateIpFields[] = {
    {"manager_ip", 16, true, "management address, text NUL-terminated within the field"},
    {"replicate_ip", 16, true, "replication address, on this node, text NUL-terminated within the field"},
    {"port", 2, false, "replication port, big-endian"},
    {"reserved", 16, false, "not read"},
};
inline constexpr BodyLayout kVbsReplicateIpBody = {0xA9, kVbsReplicateIpFields, 4, true};

// 0x89 attach volume cli and 0x8B detach volume cli: the same body.
inline constexpr BodyField kVolumeFields[] = {
    {"manager_ip", 16, true, "management address, text NUL-padded (16 bytes: binary when the manager is IPv6)"},
    {"vol_name", 96, false, "volume name, text (95 read)"},
    {"resvered", 8, false, "copied, not used"},
};
inline constexpr BodyLayout kAttachVolumeBody = {0x89, kVolumeFields, 3, false};
inline constexpr BodyLayout kDetachVolumeBody = {0x8B, kVolumeFields, 3, false};

// 0xB3 query pool status: a head, then pool_num pool ids.
inline constexpr BodyField kPoolStatusFields[] = {
    {"manager_ip", 16, true, "management address, text NUL-padded (16 bytes: binary when the manager is IPv6)"},
    {"pool_num", 2, false, "number of pool ids that follow, 1 or more, big-endian"},
    {"reserved", 16, false, "not read"},
};
inline constexpr BodyLayout kPoolStatusBody = {0xB3, kPoolStatusFields, 3, true, kPoolIdFields, 1, "pool_num"};

// 0x7D dynamic config vbs modify mng: a head, then total_para_num key/value records.
inline constexpr BodyField kVbsLimitFields[] = {
    {"manager_ip", 64, false, "management address, text (63 read)"},
    {"flag", 4, false, "1: change the records here; else one record, also handed to the VBS. Big-endian"},
    {"total_para_num", 4, false, "number of records that follow (1 when flag is not 1), big-endian"},
};
inline constexpr BodyField kVbsLimitRecord[] = {
    {"key", 48, false, "setting name, text (47 read)"},
    {"value", 48, false, "its value, text (47 read)"},
    {"reserved", 8, false, "not read"},
};
inline constexpr BodyLayout kVbsLimitBody = {0x7D, kVbsLimitFields, 3, false, kVbsLimitRecord, 3, "total_para_num"};

inline constexpr const BodyLayout *kHandlerBodies[] = {
    &kQueryOsdInfoBody, &kQueryRebalanceBody, &kStoragePoolStatusBody, &kDiskPoolStatusBody, &kLogOpBody,
    &kToolLogOpBody, &kDelPoolBody, &kPoolCacheInfoBody, &kStartCheckBody, &kStopCheckBody, &kQueryCheckBody,
    &kWriteProtectBody, &kCapacityThresholdBody, &kAlarmThresholdBody, &kShieldFlagBody, &kDidoSwitchBody,
    &kSpdkSwitchBody, &kTrimSwitchNewBody, &kForceWbSwitchBody, &kTrimSwitchBody, &kQuorumIpBody, &kStopAlarmBody,
    &kIpFamilyBody, &kIpSectionBody, &kQueryEsnBody, &kVbsReplicateIpBody, &kAttachVolumeBody, &kDetachVolumeBody,
    &kPoolStatusBody, &kVbsLimitBody, &kFlushCacheBody, &kFlushCacheProgressBody, &kCheckEsnBody,
    &kInstanceSwitchBody, &kGetSpdkSwitchBody};
