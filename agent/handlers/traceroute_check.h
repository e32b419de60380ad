// The traceroute check (0x560): the management service names storage addresses by group with each
// group's port; the network script traces them in batches and the answer names every address whose
// check failed, with the source address it was traced from.
#pragma once

#include <cjson/cJSON.h>
#include <stddef.h>

#include <string>
#include <vector>

#include "utility/nrv_req.h"

// One script run: the port and address lists, each entry followed by a comma.
struct traceroute_batch {
  std::string ports;
  std::string ips;
  int count = 0;
};
// Most addresses taken from one group, and the batch size after which a batch runs.
constexpr int kTracerouteGroupAddrs = 2;
constexpr int kTracerouteBatchAbove = 15;
constexpr int kTracerouteMaxRecords = 17;

struct t_traceroute_check {
  char storage_ip[64];
  char src_ip[64];
  int result;  // 0: the check passed
  char detail[128];
};

// 1 when any of the four members is missing.
int IsParameterNull(const cJSON *dst_port, const cJSON *dst_addr, const cJSON *protocol, const cJSON *addr_type);
// Appends up to two addresses of group and its port to the batch.
void batch_storage_ip(traceroute_batch *batch, const cJSON *group, const cJSON *dst_port);
// The request body's batches in order, with its protocol and address type: 0, or DA_ERR_PARA for a
// body that is not a JSON object with the four members ("protocol" and "addr_type" strings).
int traceroute_plan(const char *body, size_t length, std::vector<traceroute_batch> *batches, std::string *protocol,
                    std::string *addr_type);
// The script's value (fields storage IP, source IP, result separated by '@'; value is consumed) into
// at most 17 records; a failed record becomes the member storage_ip: src_ip of answer. 0, or
// DA_ERR_RUN_SHELL when the value holds no whole record.
int parser_traceroute_result(char *value, cJSON *answer, t_traceroute_check *records, int max_records);

int traceroute_check(norvane_agent_req_hdr *req, norvane_agent_rsp_hdr *rsp);
