// The reader of the vemra service's answer to a system-disk fault report, on arbitrary bytes: only the
// answer is read and the result is written only when the reader accepts. The first 20 bytes also make a
// report (slot, fault type, status, time) whose message must be the 46-byte record that reads back as
// those values.
#include <stdint.h>
#include <string.h>

#include "report/report_disk_fault.h"
#include "tlv/msg_obj.h"

#define AT __func__, __LINE__

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void RoundTrip(const uint8_t *data) {
  ReportInfo info{};
  nrv_s32 type = 0, status = 0;
  memcpy(&info.slotId, data, 4);
  memcpy(&type, data + 4, 4);
  memcpy(&status, data + 8, 4);
  memcpy(&info.timeStamp, data + 12, 8);
  info.diskFaultType = static_cast<DISK_FAULT_TYPE>(type);
  info.reportType = static_cast<REPORT_STATUS>(status);
  ReportInfoContext c;
  c.opcode = SYS_DISK_FAULT_OPCODE;
  c.num = 1;
  c.reportInfo.push_back(info);
  void *msg = nullptr;
  nrv_u32 len = 0;
  check(CreateSysDiskFaultMsg(&c, &msg, &len) == 0 && len == 46);
  void *obj = MSGOBJ_DecodeSub(msg, len, AT);
  check(obj != nullptr && MSGOBJ_GetLastErrorSub(obj, AT) == 0);
  nrv_u64 opcode = 0, ts = 0;
  nrv_u32 v[3] = {};
  MSGOBJ_GetRecordOpcodeSub(obj, 0, &opcode, AT);
  for (nrv_u32 id = 0; id < 3; ++id) MSGOBJ_GetItemUnsignedSub(obj, 0, id, &v[id], 4, AT);
  MSGOBJ_GetItemUnsignedSub(obj, 0, CMO_ITEM_UPTIME, &ts, 8, AT);
  check(MSGOBJ_GetLastErrorSub(obj, AT) == 0);
  check(opcode == SYS_DISK_FAULT_OPCODE && v[0] == static_cast<nrv_u32>(type) &&
        v[1] == static_cast<nrv_u32>(info.slotId) && v[2] == static_cast<nrv_u32>(status) && ts == info.timeStamp);
  MSGOBJ_DestroySub(obj, AT);
  DestroySysDiskFaultMsg(msg, len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > UINT32_MAX) return 0;
  const nrv_s32 untouched = 0x5A5A5A5A;
  nrv_s32 result = untouched;
  int ret = ParseRespSysDiskFaultResult(data, static_cast<nrv_u32>(size), &result);
  check(ret == 0 || ret == 1);
  if (ret != 0) check(result == untouched);
  if (size >= 20) RoundTrip(data);
  return 0;
}
