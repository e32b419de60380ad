// The MDC's answers to the pool queries and the InfiniBand rate text. The first input byte chooses the
// reader (and, for the OSD list, the node's address form and the request's version); the rest is the
// reply. Every answer built holds exactly its count's records, each address text ended in its field;
// a refused reply leaves no body behind.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/oru_sys_val.h"
#include "handlers/osd_info_query.h"
#include "handlers/pool_mdc_queries.h"
#include "utility/nrv_req.h"
#include "config/oru_conf_var.h"
#include "utility/oru_dir.h"

// The address helpers beside the version rules read no configuration here.
char g_uvi_agent_dir[ORU_DIR_LEN];
int get_conf_var(const char *, const char *, char **) { return 1; }

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_refused(const norvane_agent_rsp_hdr &rsp) { check(rsp.value == nullptr && rsp.length == 0); }

void osd_list(uint8_t pick, const char *reply, size_t size) {
  // Two bits of the form: IPv4, IPv6, several addresses; the version from the low bits.
  const int form = (pick >> 2) % 3;
  g_agent_sys_val.cluster_ip_family = form == 1 ? 1 : 0;
  g_agent_sys_val.cluster_ip_num = form == 2 ? 2 : 1;
  g_agent_sys_val.storage_ip_num = 1;
  static const uint8_t kVersions[] = {0, 41, 42, 50, 51, 52};
  const uint8_t version = kVersions[(pick >> 4) % 6];
  norvane_agent_rsp_hdr rsp{};
  if (agent_osd_info_from_reply(reply, size, version, &rsp) != 0) {
    check_refused(rsp);
    return;
  }
  const size_t rec = version > 51 ? sizeof(osd_info_v52) : (version >= 42 && version != 50) ? sizeof(osd_info_v51)
                                                                                            : sizeof(osd_info);
  uint32_t count = 0;
  check(rsp.value != nullptr && rsp.length >= 4);
  memcpy(&count, rsp.value, sizeof(count));
  check(count != 0 && rsp.length == 4 + rec * count);
  if (version > 51) {
    for (uint32_t i = 0; i < count; ++i) {
      osd_info_v52 o;
      memcpy(&o, rsp.value + 4 + rec * i, sizeof(o));
      check(o.osd_storage_ips_num <= OSD_IP_LIST_MAX && o.osd_storage_be_ips_num <= OSD_IP_LIST_MAX);
      check(strnlen(o.osd_sn, sizeof(o.osd_sn)) < sizeof(o.osd_sn));
      for (int k = 0; k < OSD_IP_LIST_MAX; ++k) {
        check(strnlen(o.osd_storage_ips[k], OSD_IP_TEXT_LEN) < OSD_IP_TEXT_LEN);
        check(strnlen(o.osd_storage_be_ips[k], OSD_IP_TEXT_LEN) < OSD_IP_TEXT_LEN);
      }
    }
  }
  free(rsp.value);
}

void rebalance(const char *reply, size_t size) {
  norvane_agent_rsp_hdr rsp{};
  if (agent_rebalance_from_reply(reply, size, &rsp) != 0) {
    check_refused(rsp);
    return;
  }
  uint32_t parts = 0;
  memcpy(&parts, reply + 112, sizeof(parts));
  check(116 + static_cast<uint64_t>(parts) * sizeof(agt_part_rebalance_info_t) <= size);
  check(rsp.length == 6 + 16ull * parts && memcmp(rsp.value, reply + 102, 2) == 0);
  free(rsp.value);
}

void ib_rates(const char *text, size_t size) {
  std::string line(text, strnlen(text, size));
  norvane_agent_rsp_hdr rsp{};
  check(agent_ib_dev_rate_answer(line.data(), &rsp) == 0);
  uint32_t num = 0;
  memcpy(&num, rsp.value, sizeof(num));
  check(num <= IB_DEV_RATE_MAX_NUM && rsp.length == 4 + sizeof(ib_dev_rate_t) * num);
  for (uint32_t i = 0; i < num; ++i) {
    ib_dev_rate_t d;
    memcpy(&d, rsp.value + 4 + sizeof(d) * i, sizeof(d));
    check(strnlen(d.ib_name, sizeof(d.ib_name)) < sizeof(d.ib_name));
  }
  free(rsp.value);
}

void pool_status(const char *reply, size_t size) {
  auto *body = static_cast<uint8_t *>(malloc(size == 0 ? 1 : size));
  if (size != 0) memcpy(body, reply, size);
  norvane_agent_rsp_hdr rsp{0, static_cast<uint32_t>(size), body};
  get_storage_pool_status_callback(nullptr, &rsp, nullptr);
  int32_t retcode = 0;
  if (size >= 4) memcpy(&retcode, reply, 4);
  if (size >= 38 && retcode == 0) {
    check(rsp.status == 0 && rsp.length == POOL_STATUS_ANSWER_LEN && memcmp(rsp.value, reply + 4, 34) == 0);
  } else {
    check(rsp.length == size && rsp.status == (size >= 38 ? retcode : 0));
  }
  free(rsp.value);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // A copy of exactly the reply's size, so a read past it shows.
  const size_t len = size - 1;
  char *reply = static_cast<char *>(malloc(len == 0 ? 1 : len));
  if (len != 0) memcpy(reply, data + 1, len);
  switch (data[0] % 4) {
    case 0:
      osd_list(data[0], reply, len);
      break;
    case 1:
      rebalance(reply, len);
      break;
    case 2:
      ib_rates(reply, len);
      break;
    default:
      pool_status(reply, len);
      break;
  }
  free(reply);
  return 0;
}
