// The volume request body of attach and detach, the portal configuration's answer text and a VBS's
// portal list reply: the input's first byte picks the reader, the rest is its input, in a heap block
// of exactly its length so that any read past it stops the run. What each returns must agree with its
// input's own counts and leave every text terminated.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "config/oru_conf_var.h"
#include "handlers/iscsi_portal.h"
#include "handlers/volume_attach.h"
#include "iscsi/iscsi_conf_op.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"

// The address helpers beside the version rules read no configuration here.
char g_uvi_agent_dir[ORU_DIR_LEN];
int get_conf_var(const char *, const char *, char **) { return 1; }

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}

void Volume(uint8_t version, const uint8_t *data, size_t len) {
  uint8_t *body = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
  if (len != 0) memcpy(body, data, len);
  norvane_agent_req_hdr req{0x89, static_cast<uint32_t>(len), version, len == 0 ? nullptr : body};
  st_volume_info v;
  if (analyze_volume_info(&req, &v) == 0) {
    check(len == VOLUME_INFO_LEN_NEW || len == VOLUME_INFO_LEN_OLD);
    check(strnlen(v.manager_ip, sizeof v.manager_ip) < sizeof v.manager_ip);
    check(strnlen(v.vol_name, sizeof v.vol_name) < sizeof v.vol_name);
  }
  check(len == 0 || memcmp(body, data, len) == 0);
  free(body);
}

void ConfAnswer(const uint8_t *data, size_t len) {
  // The script's value as the runner hands it: at most 1023 characters, terminated.
  char value[1024] = {0};
  memcpy(value, data, len < sizeof value - 1 ? len : sizeof value - 1);
  iscsi_portal_info portals[ISCSI_CONF_PORTAL_MAX];
  iscsi_vbs_info owners[ISCSI_CONF_PORTAL_MAX];
  int num = -1;
  int ret = ParseIscsiConfPortals(value, &num, portals, owners, ISCSI_CONF_PORTAL_MAX);
  check(ret == 0 || ret == NRV_VBS_NO_EXIST_ISCSI_IP || ret == DA_ERR_QRY_ISCSI_PORTAL_FROM_CONF);
  if (ret != 0) return;
  check(num >= 0 && num <= ISCSI_CONF_PORTAL_MAX);
  for (int i = 0; i < num; ++i) {
    check(strnlen(portals[i].iscsi_ip, sizeof portals[i].iscsi_ip) < sizeof portals[i].iscsi_ip);
    check(strnlen(owners[i].wwn, sizeof owners[i].wwn) < sizeof owners[i].wwn);
  }
}

void VbsReply(const uint8_t *data, size_t len) {
  uint8_t *reply = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
  if (len != 0) memcpy(reply, data, len);
  std::vector<portal_info> out;
  int ret = ParseQueryIscsiPortalRsp(len == 0 ? nullptr : reply, static_cast<uint32_t>(len), &out);
  check(ret == 0 || ret == 1);
  check(16 + sizeof(portal_info) * out.size() <= len || out.empty());
  for (const portal_info &p : out) check(p.ip_addr[sizeof p.ip_addr - 1] == '\0');
  free(reply);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  switch (data[0] % 3) {
    case 0:
      Volume(data[1], data + 2, size - 2);
      break;
    case 1:
      ConfAnswer(data + 1, size - 1);
      break;
    default:
      VbsReply(data + 1, size - 1);
      break;
  }
  return 0;
}
