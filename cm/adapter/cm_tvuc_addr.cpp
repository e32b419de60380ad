// Address lists of the transport: "ip1@ip2@...:port" texts turned into the library's address records.
#include <stdio.h>
#include <string.h>

#include "cm_adapter.h"
#include "common/cm_log.h"

namespace {

constexpr size_t kWorkLen = 256;  // a list text holds at most 255 characters

typedef s32 (*AddrTraveller)(tvuc_addr_family family, char *ip, char *port, void *context);

// Cuts the port off an address list in place: the text after the ":" that follows the last "]", else
// after the last ":"; null when there is none or it is empty.
char *CutPort(char *text) {
  char *sep = nullptr;
  char *bracket = strrchr(text, ']');
  if (bracket != nullptr) {
    sep = bracket[1] == ':' ? bracket + 1 : nullptr;
  } else {
    sep = strrchr(text, ':');
  }
  if (sep == nullptr) {
    return nullptr;
  }
  *sep = '\0';
  return sep[1] != '\0' ? sep + 1 : nullptr;
}

// Calls traveller once per "@"-separated address of a list, with the family of the list's first
// character and the list's port; stops at the first non-zero result.
s32 TravelAddrs(const char *list, AddrTraveller traveller, void *context) {
  char work[kWorkLen];
  if (strlen(list) >= sizeof(work)) {
    CM_LOG(CM_LOG_ERR, "cpy ip addr (%s) failed (%d).", list, -1);
    return -1;
  }
  snprintf(work, sizeof(work), "%s", list);
  const tvuc_addr_family family = work[0] == '[' ? TVUC_ADDR_IPV6 : TVUC_ADDR_IPV4;
  char *port = CutPort(work);
  char *save = nullptr;
  for (char *token = strtok_r(work, "@", &save); token != nullptr; token = strtok_r(nullptr, "@", &save)) {
    const s32 ret = traveller(family, token, port, context);
    if (ret != 0) {
      CM_LOG(CM_LOG_ERR, "invalid addr (%s:%s).", token, port != nullptr ? port : "");
      return ret;
    }
  }
  return 0;
}

// Rewrites one URL of a 64-byte field so that its port is 0.
s32 ReplacePortToZero(char *addr, size_t size) {
  char *bracket = strchr(addr, ']');
  char *colon = strchr(addr, ':');
  char *at = bracket != nullptr ? bracket + 1 : (colon != nullptr ? colon : addr + strlen(addr));
  const size_t room = size - static_cast<size_t>(at - addr);
  if (room < 3) {
    CM_LOG(CM_LOG_ERR, "Replace the port of (%s) to be 0 failed(%d)", addr, -1);
    return -1;
  }
  snprintf(at, room, ":0");
  CM_LOG(CM_LOG_INFO, "Format addr to %s", addr);
  return 0;
}

// Appends the addresses of text (the registration's ip or be_addr) to list, naming the endpoint and which
// text in the line of a failure.
s32 AppendRegAddrs(CM_MULTI_TVUC_ADDR_S *list, const CM_NET_REG_PARAM_S *reg_param, const char *text, bool backEnd) {
  if (text == nullptr) {
    return 0;
  }
  const s32 ret = CmMultiTvucAddrAppend(list, text);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "ls (%u), mid (%u), submid (%u) has invalid %sip (%s).", reg_param->lsid, reg_param->mid,
           reg_param->submid, backEnd ? "be " : "", text);
  }
  return ret;
}

}  // namespace

void CmMultiTvucAddrInit(CM_MULTI_TVUC_ADDR_S *list, tvuc_addr_type type) {
  memset(list, 0, sizeof(*list));
  list->type = type;
}

s32 CmMultiTvucAddrAppendOne(tvuc_addr_family family, char *ip, char *port, void *context) {
  auto *list = static_cast<CM_MULTI_TVUC_ADDR_S *>(context);
  if (list == nullptr) {
    CM_LOG(CM_LOG_ERR, "Context is null.");
    return -1;
  }
  if (list->cnt >= CM_MULTI_ADDR_MAX) {
    CM_LOG(CM_LOG_ERR, "Ip num is too much (%d), ip (%s).", static_cast<int>(list->cnt), ip);
    return -1;
  }
  if (list->type == TVUC_ADDR_SERVER && port == nullptr) {
    CM_LOG(CM_LOG_ERR, "The port of server type address (%s) can not be null.", ip);
    return -1;
  }
  // A client's connections take any local port.
  const char *use_port = list->type == TVUC_ADDR_CLIENT ? "0" : port;
  tagTvucEidAddr &rec = list->addrs[list->cnt];
  const int n = snprintf(rec.Url, sizeof(rec.Url), "%s:%s", ip, use_port);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(rec.Url)) {
    memset(rec.Url, 0, sizeof(rec.Url));
    CM_LOG(CM_LOG_ERR, "Copy ip (%s) and port (%s) failed.", ip, use_port);
    return -1;
  }
  rec.AddrFamily = family;
  rec.PlaneType = 0;
  ++list->cnt;
  return 0;
}

s32 CmMultiTvucAddrAppend(CM_MULTI_TVUC_ADDR_S *list, const char *ips) {
  const s32 ret = TravelAddrs(ips, CmMultiTvucAddrAppendOne, list);
  if (ret != 0) {
    CM_LOG(CM_LOG_INFO, "Server src eid addr(%s) failed.", ips);
  }
  return ret;
}

void CmMultiTvucPrintToLog(CM_MULTI_TVUC_ADDR_S *list) {
  for (u32 i = 0; i < list->cnt && i < CM_MULTI_ADDR_MAX; ++i) {
    CM_LOG(CM_LOG_INFO, "Server src eid addr(%s).", list->addrs[i].Url);
  }
}

s32 CmSetMultiTvucAddr2SrcEidObj(CM_MULTI_TVUC_ADDR_S *list, TvucEidObj *obj) {
  if (list->cnt == 0 || list->cnt > CM_MULTI_ADDR_MAX) {
    CM_LOG(CM_LOG_INFO, "Invalid addr cnt (%d).", static_cast<int>(list->cnt));
    CmMultiTvucPrintToLog(list);
    return -1;
  }
  const s32 ret = tvuc_set_src_eid_addr(obj, list->addrs, list->cnt, list->type);
  CmMultiTvucPrintToLog(list);
  return ret;
}

s32 cm_netAapterSetSrcAddr(void *pMsgObj, const char *ip, tvuc_addr_type type) {
  CM_MULTI_TVUC_ADDR_S list;
  CmMultiTvucAddrInit(&list, type);
  const s32 ret = ip == nullptr ? -1 : CmMultiTvucAddrAppend(&list, ip);
  if (ret != 0 || pMsgObj == nullptr) {
    CM_LOG(CM_LOG_INFO, "set srcEid addr msgObj=%p url=%s, failed (%d).", pMsgObj, ip != nullptr ? ip : "", ret);
    return ret != 0 ? ret : -1;
  }
  return CmSetMultiTvucAddr2SrcEidObj(&list, static_cast<cm_msg_obj_s *>(pMsgObj)->obj.pEid_obj);
}

void cm_norvaneNetSetDstAdrr(TvucMgr *mgr, u64 eid, const char *addr) {
  if (addr == nullptr || addr[0] == '\0') {
    return;
  }
  CM_MULTI_TVUC_ADDR_S list;
  CmMultiTvucAddrInit(&list, TVUC_ADDR_SERVER);
  s32 ret = CmMultiTvucAddrAppend(&list, addr);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "Set dst ip (%s) failed (%d).", addr, ret);
    return;
  }
  ret = tvuc_set_dst_eid_addr(mgr, eid, list.addrs, list.cnt);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "set dst ip (%s) failed (%d).", addr, ret);
  }
}

// The client list of a normal endpoint: its server addresses with port 0, as its connections' source.
s32 cm_norvaneTvucSetSrcAddClient(TvucEidObj *pEid_obj, const CM_NET_REG_PARAM_S *reg_param) {
  CM_MULTI_TVUC_ADDR_S list;
  CmMultiTvucAddrInit(&list, TVUC_ADDR_CLIENT);
  s32 ret = AppendRegAddrs(&list, reg_param, reg_param->ip, false);
  if (ret != 0) {
    return ret;
  }
  for (u32 i = 0; i < list.cnt; ++i) {
    ret = ReplacePortToZero(list.addrs[i].Url, sizeof(list.addrs[i].Url));
    if (ret != 0) {
      CM_LOG(CM_LOG_WARN, "Replace port of (%s) to 0 failed(%d).", list.addrs[i].Url, ret);
      return ret;
    }
  }
  return CmSetMultiTvucAddr2SrcEidObj(&list, pEid_obj);
}

s32 cm_norvaneTvucSetSrcAddr(TvucEidObj *pEid_obj, const CM_NET_REG_PARAM_S *reg_param, u32 reg_type) {
  CM_MULTI_TVUC_ADDR_S list;
  CmMultiTvucAddrInit(&list, TVUC_ADDR_SERVER);
  s32 ret = AppendRegAddrs(&list, reg_param, reg_param->ip, false);
  if (ret == 0) {
    ret = AppendRegAddrs(&list, reg_param, reg_param->be_addr, true);
  }
  if (ret != 0) {
    return ret;
  }
  if (list.cnt == 0) {
    CM_LOG(CM_LOG_WARN, "ls (%u), mid (%u), submid (%u) no ip.", reg_param->lsid, reg_param->mid, reg_param->submid);
    return 0;
  }
  ret = CmSetMultiTvucAddr2SrcEidObj(&list, pEid_obj);
  if (ret != 0) {
    CM_LOG(CM_LOG_ERR, "ls (%u) set multi tvuc addr to src eid failed. ", reg_param->lsid);
    return ret;
  }
  if (reg_type == TVUC_LOCALE_TYPE) {
    return 0;
  }
  return cm_norvaneTvucSetSrcAddClient(pEid_obj, reg_param);
}
