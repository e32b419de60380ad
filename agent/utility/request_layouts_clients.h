// Client-pool and configuration-client requests.
// Included by request_layouts.h only.
#pragma once

// 0xF66 set lld switch: the manager's address, then set_lld_switch_req_t, which the VBSs get as it is.
inline constexpr BodyField kLldSwitchFields[] = {
    {"manager_ip", 16, true, "management address whose VBSs are told, text ending in a NUL within the field"},
    {"lld_switch", 4, false, "0 off, 1 on; signed, host byte order (not swapped)"},
    {"reserved", 64, false, "passed on to the VBSs, not read"},
};
inline constexpr BodyLayout kLldSwitchBody = {0xF66, kLldSwitchFields, 3, true};

// 0x702 daz system poweroff.
inline constexpr BodyField kDazPoweroffFields[] = {
    {"cmServerIp", 640, false, "DAZ endpoint \"<LS id>:<port>\" the power-off is sent to, text (639 read)"},
};
inline constexpr BodyLayout kDazPoweroffBody = {0x702, kDazPoweroffFields, 1, true};

// 0x708 query process status from olm.
inline constexpr BodyField kOlmStatusFields[] = {
    {"lsid", 4, false, "LS id of the process asked about, host byte order (not swapped)"},
};
inline constexpr BodyLayout kOlmStatusBody = {0x708, kOlmStatusFields, 1, true};

// 0x836 batch query process status from olm: a count, then that many LS ids.
inline constexpr BodyField kOlmStatusBatchFields[] = {
    {"processNum", 4, false, "LS ids that follow, signed (0 or more), host byte order (not swapped)"},
};
inline constexpr BodyField kOlmStatusBatchRecord[] = {
    {"lsid", 4, false, "LS id of one process, host byte order (not swapped)"},
};
inline constexpr BodyLayout kOlmStatusBatchBody = {
    0x836, kOlmStatusBatchFields, 1, false, kOlmStatusBatchRecord, 1, "processNum"};

// 0x701 pool capacity and 0x768, 0x778, 0x788 pool write protect of the block, file and HDFS services
// (UVI2UVO_PoolID): one body. Its numbers are copied unswapped. A shorter body is read as if padded with
// zero bytes; one of up to 4 bytes more is taken but none of it read.
inline constexpr BodyField kServicePoolIdsFields[] = {
    {"cmIps", 640, false, "service endpoint \"<LS id>:<port>\" asked, text (639 read)"},
    {"poolCount", 4, false, "pools asked, at most 8, host byte order (not swapped)"},
    {"poolIds", 32, false, "8 pool ids of 4 bytes, host byte order; the first poolCount read"},
};
inline constexpr BodyLayout kPoolCapacityBlockBody = {0x701, kServicePoolIdsFields, 3, false};
inline constexpr BodyLayout kBlockWriteProtectBody = {0x768, kServicePoolIdsFields, 3, false};
inline constexpr BodyLayout kFileWriteProtectBody = {0x778, kServicePoolIdsFields, 3, false};
inline constexpr BodyLayout kHdfsWriteProtectBody = {0x788, kServicePoolIdsFields, 3, false};

// 0x711 pool capacity of one service (UVI2UVO_PoolID_ServiceType): numbers copied unswapped. A shorter
// body is read as if padded with zero bytes; one of up to 4 bytes more is taken but none of it read.
inline constexpr BodyField kPoolCapacityFields[] = {
    {"serviceType", 4, false, "1 block, 2 file, 4 or 5 the further services; host byte order (not swapped)"},
    {"cmIps", 640, false, "service endpoint \"<LS id>:<port>\" asked, text (639 read)"},
    {"poolCount", 4, false, "records of the query built (only the first is filled), host byte order"},
    {"poolId", 4, false, "pool asked, host byte order (not swapped)"},
};
inline constexpr BodyLayout kPoolCapacityBody = {0x711, kPoolCapacityFields, 4, false};

inline constexpr const BodyLayout *kClientBodies[] = {
    &kLldSwitchBody,         &kDazPoweroffBody,      &kOlmStatusBody,        &kOlmStatusBatchBody,
    &kPoolCapacityBlockBody, &kBlockWriteProtectBody, &kFileWriteProtectBody, &kHdfsWriteProtectBody,
    &kPoolCapacityBody,
};
