// What every body decoder is made of: field readers at a byte position (big-endian integers turned to
// host order), the parameter block decoder and the decoders of the repeated element records. Readers
// give 0 or 1 (refused, destination untouched); list decoders give a new heap block (free()) or null.
// Nothing reads past the request's length, and the request is never changed: byte-order rewriting and
// forced terminators happen in the decoder's own copy.
#pragma once

#include <stdint.h>

#include "handlers/deploy_records.h"
#include "handlers/net_req_decode.h"
#include "utility/nrv_req.h"

int analyze_uint8_t(const norvane_agent_req_hdr *req, int pos, uint8_t *out);
int analyze_uint16_t(const norvane_agent_req_hdr *req, int pos, uint16_t *out);
int analyze_uint32_t(const norvane_agent_req_hdr *req, int pos, uint32_t *out);

// len bytes of parameter records at pos, checked (value_len to host order, key and value terminated);
// the block has len + 1 bytes, the last one 0. Null when len < 50, the block runs past the body or a
// record is unsound.
parameter *analyze_parameter(const norvane_agent_req_hdr *req, int pos, uint32_t len);

// len / 24 ZooKeeper server records; len a non-zero multiple of 24 within the body.
zk_info *analyze_zk_info(const norvane_agent_req_hdr *req, int pos, uint16_t len);
// vbs_num VBS endpoints running to the end of the body (135-byte records for new-IP versions, 39-byte
// ones widened to 135 otherwise).
vbs_info_t *analyze_vbs_info(const norvane_agent_req_hdr *req, int pos, uint16_t vbs_num);
// len / 90 SSD cache records; len a non-zero multiple of 90 within the body.
agt_cache_info_t *analyze_cache_info(const norvane_agent_req_hdr *req, int pos, uint32_t len);
agt_cache_info_t *analyze_cache_init(const char *buf, uint32_t len);
// len / 128 SSD replacement pairs; len a non-zero multiple of 128 within the body.
ssd_card_esn *analyze_ssd_esn_v1(const norvane_agent_req_hdr *req, int pos, uint32_t len);
ssd_card_esn *analyze_ssd_esn_init(const char *buf, uint32_t len);

// In-place conversions of len bytes of records.
void ntohs_zk_info(zk_info *list, uint16_t len);
void ntohs_vbs_info(vbs_info_t *list, uint32_t len);
void ntohs_vbs_info_v50(const vbs_info_v50_t *wire, vbs_info_t *out, uint32_t len);
void ntohs_cache_info(agt_cache_info_t *list, uint32_t len);

// Stores status in rsp and gives ret.
int OruResponseReturn(norvane_agent_rsp_hdr *rsp, int32_t status, int ret);

// Host-order readers of the bodies that travel so (no conversion).
int analyze_uint16_t_v1(const norvane_agent_req_hdr *req, int pos, uint16_t *out);
int analyze_uint32_t_v1(const norvane_agent_req_hdr *req, int pos, uint32_t *out);
// A block of parameter records with host-order value_len; null when refused.
parameter *analyze_parameter_v1(const norvane_agent_req_hdr *req, int pos, uint16_t len);

// Logs the allocation failure's error number and then `what`.
void deploy_log_alloc_failure(int err, const char *what);
