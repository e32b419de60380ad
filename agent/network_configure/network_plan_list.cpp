// The segment list of a 0xF84 body. Offsets are checked against the body length before every read.
#include <string.h>

#include <string>

#include "network_configure/network_plan.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

constexpr uint32_t kAddrLen = 64;
constexpr uint32_t kTrailerLen = 128;
constexpr uint32_t kExtHead = 3;                        // type, big-endian count
constexpr uint32_t kOneItem = 1 + kAddrLen;             // ipExtend, begin
constexpr uint32_t kTwoItem = 1 + 2 * kAddrLen;         // ipExtend, begin, end
constexpr uint32_t kExtMin = kExtHead + kOneItem;       // 68
constexpr size_t kItemRoom = 129;

std::string Addr(const uint8_t *p) {
  const char *c = reinterpret_cast<const char *>(p);
  return std::string(c, strnlen(c, kAddrLen));
}

// Appends "begin-end" and the separator; false when the list would not fit (terminator included).
bool Append(std::string *list, size_t cap, const std::string &begin, const std::string &end, bool comma) {
  size_t add = begin.size() + 1 + end.size() + (comma ? 1 : 0);
  if (list->size() + add + 1 > cap) return false;
  *list += begin;
  *list += '-';
  *list += end;
  if (comma) *list += ',';
  return true;
}

}  // namespace

int ParseNetworkConfigIpListMore(const uint8_t *val, uint32_t valueLen, std::string *ipList, size_t ipListLen) {
  if (valueLen < kExtMin || val[0] != 0) return 0;
  if (ipList->size() + 2 > ipListLen) {
    ORU_LOG(ORU_LOG_ERROR, "sprintf_s failed %d", -1);
    return DA_ERR_INNER_ERROR;
  }
  *ipList += ',';
  uint32_t num = (static_cast<uint32_t>(val[1]) << 8) | val[2];
  uint32_t off = kExtHead;
  for (uint32_t i = 0; i < num; ++i) {
    if (ipListLen < ipList->size() + kItemRoom) {
      ORU_LOG(ORU_LOG_ERROR, "length is't enough, ipListLen=%d, num=%d, strOffset=%d", static_cast<int>(ipListLen),
              static_cast<int>(i), static_cast<int>(ipList->size()));
      return DA_ERR_INNER_ERROR;
    }
    if (off >= valueLen) {
      ORU_LOG(ORU_LOG_ERROR, "valueLen=%d is't enough,ipListNum=%d,offset=%d", static_cast<int>(valueLen),
              static_cast<int>(i), static_cast<int>(off));
      return DA_ERR_INNER_ERROR;
    }
    bool two = val[off] != 0;
    uint32_t size = two ? kTwoItem : kOneItem;
    if (valueLen - off < size) {
      ORU_LOG(ORU_LOG_ERROR, "valueLen=%d is't enough,ipListNum=%d,offset=%d", static_cast<int>(valueLen),
              static_cast<int>(i), static_cast<int>(off));
      return DA_ERR_INNER_ERROR;
    }
    std::string begin = Addr(val + off + 1);
    std::string end = two ? Addr(val + off + 1 + kAddrLen) : begin;
    if (!Append(ipList, ipListLen, begin, end, i + 1 < num)) {
      ORU_LOG(ORU_LOG_ERROR, "sprintf_s failed %d", -1);
      return DA_ERR_INNER_ERROR;
    }
    off += size;
  }
  return 0;
}

int parseNetworkConfigIpList(const uint8_t *val, uint32_t valueLen, uint8_t ipSegmentNum, std::string *ipList,
                             size_t ipListLen) {
  uint32_t off = 0;
  for (uint32_t i = 0; i < ipSegmentNum; ++i) {
    if (off + 1 > valueLen) {
      ORU_LOG(ORU_LOG_ERROR, "invalid request length %d/%d", static_cast<int>(off), static_cast<int>(valueLen));
      return DA_ERR_PARA;
    }
    off += 1 + val[off];
    if (off + 1 > valueLen) {
      ORU_LOG(ORU_LOG_ERROR, "invalid request length %d/%d", static_cast<int>(off), static_cast<int>(valueLen));
      return DA_ERR_PARA;
    }
    uint32_t range = val[off] != 0 ? kAddrLen : 0;
    off += 1;
    if (off + kAddrLen + range > valueLen) {
      ORU_LOG(ORU_LOG_ERROR, "invalid request length %d/%d", static_cast<int>(off), static_cast<int>(valueLen));
      return DA_ERR_PARA;
    }
    std::string begin = Addr(val + off);
    std::string end = range != 0 ? Addr(val + off + kAddrLen) : begin;
    if (!Append(ipList, ipListLen, begin, end, i + 1 < ipSegmentNum)) {
      ORU_LOG(ORU_LOG_ERROR, "snprintf failed %d", -1);
      return DA_ERR_INNER_ERROR;
    }
    off += kAddrLen + range;
    if (off + kTrailerLen > valueLen) {
      ORU_LOG(ORU_LOG_ERROR, "invalid request length %d/%d", static_cast<int>(off), static_cast<int>(valueLen));
      return DA_ERR_PARA;
    }
    off += kTrailerLen;
  }
  int r = ParseNetworkConfigIpListMore(val + off, valueLen - off, ipList, ipListLen);
  if (r == 0) ORU_LOG(ORU_LOG_INFO, "ip segment info [%s]", ipList->c_str());
  return r;
}
