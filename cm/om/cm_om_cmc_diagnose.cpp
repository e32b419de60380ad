// The "omcmc" debug command: open and close OM clients, create, delete, expand, shrink and read data
// services and LS views by hand, and list the OM client's state.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "cm_client_for_om.h"
#include "cm_om_internal.h"
#include "common/cm_kv_shown.h"
#include "common/cm_log.h"
#include "common/cm_ls_view.h"
#include "common/cm_mem.h"
#include "dbg.h"
#include "tvax_sys.h"

namespace {

// Size of one list piece and of the text buffers here. A full list takes 100 * 1024 = 102400
// bytes, which is why lists live in CmBlock and not on the stack.
constexpr size_t kWorkLen = 1024;
constexpr uint32 kListMax = 100;  // items of an address, LS-id or shrink list; deploy entries of a DS
// Address and position used by expandDs when it is typed without address and port words.
constexpr const char *kShortExpandAddr = "127.0.0.1@127.0.0.1:10784";
constexpr const char *kShortExpandPosition = "32:43:51";

// Static, so the address passed to the open call stays readable after the command returns. Each
// open command overwrites it, with an empty text when no local address was typed.
char s_localIp[kWorkLen];

// A zero-filled CM-memory block, released with its owner.
struct CmBlock {
  // The zero fill matters: the counters inside the data service and deploy records start from it.
  // Test p before use, as the allocation may fail.
  explicit CmBlock(size_t len) : p(cm_mem_malloc_lv(len)) {
    if (p != nullptr) memset(p, 0, len);
  }
  ~CmBlock() {
    if (p != nullptr) cm_mem_free_lv(p);
  }
  // A copy would release the same block twice.
  CmBlock(const CmBlock &) = delete;
  CmBlock &operator=(const CmBlock &) = delete;
  template <typename T>
  T *as() const {
    return static_cast<T *>(p);
  }
  void *p;
};

void cm_omCmcDbgPrintCmdList() {
  DBG_Print("input command: omcmc open [host] [lsId] [timeout] (localip) \n");
  DBG_Print("input command: omcmc close [clientId] \n");
  DBG_Print("input command: omcmc createDs [clientId] [dsName] [ip1, ...] [lsid1, ...] [ctrl_port]         "
            "[cfgKey1 = cfgValue1, ...] (data_port) \n");
  DBG_Print("input command: omcmc deleteDs [clientId] [dsName] (isForceDelete<0/1>) \n");
  DBG_Print("input command: omcmc expandDs [clientId] [dsName] [ip1,...] [lsid1,...] [ctrl_port] (data_port) \n");
  DBG_Print("input command: omcmc shrinkDs [clientId] [dsName] [lsid1,...] \n");
  DBG_Print("input command: omcmc getDs [clientId] [dsName] \n");
  DBG_Print("input command: omcmc getLsView [clientId] [dsName] \n");
  DBG_Print("input command: omcmc getMDLsView [clientId] [domainName] \n");
  DBG_Print("input command: omcmc showall \n");
}

// Text that is not a number gives 0, and only the low 32 bits are kept: "4294967296" becomes 0,
// and "-1" becomes 4294967295, the value cmParseDeployInfo refuses as an LS id.
uint32 cm_omCmcDbgNumber(const char *word) { return static_cast<uint32>(strtoull(word, nullptr, 10)); }

// The shell's help hook prints nothing; the usage list comes from cm_omCmcDbgDoCmd when a command
// is unknown or too short.
void cm_omCmcDbgHelp(char *, int32) {}

// ---- showall ----

struct ShownClient {
  // Plain values and owned strings, so printing them later needs no lock and no live client.
  uint32 id, serverIpNum, timeout;
  std::vector<std::pair<uint32, std::string>> servers;
};
struct ShownCtx {
  // Printed as addresses and not followed, because the request may have ended by the time they are
  // printed.
  void *ctx, *cb;
};
struct Shown {
  std::vector<ShownClient> clients;
  std::vector<ShownCtx> ctxs;
};

// Called for the records of clientHt with the table mutex held, so it only copies; args is the
// Shown being filled.
int32 cm_omCmcDbgTakeClient(void *record, void *args) {
  const auto *c = static_cast<CM_CLIENT_FOR_OM_S *>(record);
  ShownClient s{c->id, c->serverIpNum, c->timeout, {}};
  // The second bound keeps the reads inside serverIpArray, while the count itself is shown as
  // stored.
  for (uint32 i = 0; i < c->serverIpNum && i < CM_MAX_SERVER_NUM; ++i) {
    s.servers.emplace_back(c->serverIpArray[i].ls_id, c->serverIpArray[i].ip);
  }
  static_cast<Shown *>(args)->clients.push_back(std::move(s));
  return 0;
}

int32 cm_omCmcDbgTakeCtx(void *record, void *args) {
  const auto *c = static_cast<CM_OM_CMC_CTX_S *>(record);
  static_cast<Shown *>(args)->ctxs.push_back({c->ctx, c->cb});
  return 0;
}

// Prints a copy taken under the OM lock and the table mutex, in lock order, so nothing printed can be
// released meanwhile and no print waits on the shell's peer while holding them.
void cm_omCmcDbgShowAll() {
  Shown shown;
  CM_OM_LOCK();
  const int32 isInit = CmOmcGetInit()->isInitGlobal;
  // Read under the OM lock alone, because before start-up there is no table mutex to take. Once
  // started, the copy is made again below under the mutex, so that the counters match the listed
  // records.
  CM_OM_CMC_GLOBAL_S g = *CmOmcGetOmCmcGlobal();
  if (isInit == 1) {
    // The mutex has to be taken on the live record; locking the one inside the copy g would
    // protect nothing.
    CM_OM_CMC_GLOBAL_S *live = CmOmcGetOmCmcGlobal();
    tvax_mtx_lock(&live->lock);
    g = *live;
    (void)cm_hash_for_each_ex(&live->clientHt, cm_omCmcDbgTakeClient, &shown, false);
    (void)cm_hash_for_each_ex(&live->ctxHt, cm_omCmcDbgTakeCtx, &shown, false);
    tvax_mtx_unlock(&live->lock);
  }
  CM_OM_UNLOCK();
  DBG_Print("s_omCmcInit.isInitGlobal:        %d\n", isInit);
  DBG_Print("\n");
  DBG_Print("s_omCmcGlobal.lsId:              %u\n", g.lsId);
  DBG_Print("s_omCmcGlobal.isSupportFinit:    %d\n", g.isSupportFinit);
  DBG_Print("s_omCmcGlobal.clientNum:         %u\n", g.clientNum);
  DBG_Print("s_omCmcGlobal.clientIdGenerator: %u\n", g.clientIdGenerator);
  DBG_Print("s_omCmcGlobal.hashKeyGenerator:  %lu\n", static_cast<unsigned long>(g.hashKeyGenerator));
  DBG_Print("s_omCmcGlobal.pMsgObj:          %p\n\n", g.pMsgObj);
  // Before start-up there are no tables, so only the flag and the counters are shown.
  if (isInit != 1) return;
  for (const ShownClient &c : shown.clients) {
    DBG_Print("client->id:%u\n", c.id);
    DBG_Print("client->serverIpNum:%u\n", c.serverIpNum);
    DBG_Print("client->timeout:%u\n", c.timeout);
    for (uint32 i = 0; i < c.servers.size(); ++i) {
      DBG_Print("client->serverIp[%u]:[%d]%s\n", i, static_cast<int32>(c.servers[i].first), c.servers[i].second.c_str());
    }
    DBG_Print("\n");
  }
  for (const ShownCtx &x : shown.ctxs) DBG_Print("ctx=%p, cb=%p\n", x.ctx, x.cb);
}

// ---- parsers ----

// Splits work at sep into slots of kWorkLen (empty pieces skipped). The number of pieces; more than
// kListMax are counted but not copied, and the caller refuses the list.
uint32 cm_om_cmc_split(const char *work, const char *sep, char (*slots)[kWorkLen]) {
  uint32 n = 0;
  const size_t seplen = strlen(sep);
  for (const char *p = work; *p != '\0';) {
    const char *end = strstr(p, sep);
    const size_t len = end == nullptr ? strlen(p) : static_cast<size_t>(end - p);
    if (len != 0) {
      // slots has room for kListMax pieces. Going on counting without copying lets the caller tell
      // a full list, 100, from one that is too long, 101 or more.
      if (n < kListMax) {
        // The piece is not zero-terminated inside work, hence the explicit length. One of 1024
        // characters or more is cut to 1023, logged and still counted.
        const int w = snprintf(slots[n], kWorkLen, "%.*s", static_cast<int>(len), p);
        if (w < 0 || static_cast<size_t>(w) >= kWorkLen) CM_LOG(CM_LOG_ERR, "CMC: str cpy fail, copy length %u.", static_cast<unsigned>(kWorkLen - 1));
      }
      ++n;
    }
    if (end == nullptr) break;
    p = end + seplen;
  }
  return n;
}

// Pairs "key=value" separated by pairSep into kv (at most maxPairs); valueLen counts the terminating
// zero. The number of pairs.
uint32 cm_multi_kv_split(const char *list, const char *pairSep, const char *keySep, CM_KV_S *kv, uint32 maxPairs) {
  CmBlock work(kWorkLen);
  if (work.p == nullptr) return 0;
  if (snprintf(work.as<char>(), kWorkLen, "%s", list) < 0) CM_LOG(CM_LOG_ERR, "snprintf_s failed.");
  uint32 n = 0;
  const size_t seplen = strlen(pairSep);
  for (char *p = work.as<char>(); *p != '\0' && n < maxPairs;) {
    char *end = strstr(p, pairSep);
    // Ends the pair here, so that the search for keySep cannot run on into the next pair.
    if (end != nullptr) *end = '\0';
    if (*p != '\0') {
      char *eq = strstr(p, keySep);
      const char *value = "";
      if (eq != nullptr) {
        *eq = '\0';
        value = eq + strlen(keySep);
        // The value stops at a second key separator: "a=1=2" stores "1".
        if (char *next = strstr(eq + strlen(keySep), keySep); next != nullptr) *next = '\0';
      }
      CM_KV_S &e = kv[n];
      if (snprintf(e.key, sizeof(e.key), "%.*s", static_cast<int>(sizeof(e.key) - 1), p) < 0 ||
          snprintf(e.value, sizeof(e.value), "%.*s", static_cast<int>(sizeof(e.value) - 1), value) < 0) {
        CM_LOG(CM_LOG_ERR, "snprintf_s failed.");
      }
      // Measured on the stored value, so it is still right when a long value was cut to fit.
      e.valueLen = static_cast<uint32>(strlen(e.value)) + 1;
      CM_LOG(CM_LOG_INFO, "kv[%d] key=%s, value=%s", static_cast<int>(n), e.key,
             cm_kv_shown(e.key, e.value, sizeof(e.value)).c_str());
      ++n;
    }
    if (end == nullptr) break;
    p = end + seplen;
  }
  return n;
}

// The length passed on includes the terminating zero, as in cm_multi_kv_split: "5:5:5" is passed
// with 6.
int32 cm_omCmcDbgPutKv(CM_LS_DEPLOY_INFO_S *d, const char *key, const char *value) {
  return cm_putKv(d->kvArray, CM_LS_KV_NUM, &d->kvNum, key, value, static_cast<uint32>(strlen(value)) + 1);
}

// The deploy entry of address i: its LS id, "lsk_addr", "lsk_position" and, with a data port,
// "lsk_data_addr".
int32 cmParseDeployInfo(CM_LS_DEPLOY_INFO_S *d, const char *addr, const char *lsIdText, const char *ctrlPort,
                        const char *dataPort) {
  // An address without a matching LS id gets id 0.
  const uint32 lsId = lsIdText == nullptr ? 0 : cm_omCmcDbgNumber(lsIdText);
  if (lsId == UINT32_MAX) {
    DBG_Print("cm_createLsId failed, lsId=%u\n", lsId);
    return -1;
  }
  DBG_Print("lsId=%u\n", lsId);
  d->lsId = lsId;
  char text[kWorkLen];
  if (snprintf(text, sizeof(text), "%s:%s", addr, ctrlPort) < 0) CM_LOG(CM_LOG_ERR, "Fill ip addr failed.");
  if (cm_omCmcDbgPutKv(d, "lsk_addr", text) != 0) return -1;
  // The position repeats the LS id three times: id 5 gives "5:5:5".
  if (snprintf(text, sizeof(text), "%d:%d:%d", static_cast<int>(lsId), static_cast<int>(lsId), static_cast<int>(lsId)) < 0) {
    CM_LOG(CM_LOG_ERR, "memset_s or sprintf_s posAddr failed.");
  }
  if (cm_omCmcDbgPutKv(d, "lsk_position", text) != 0) return -1;
  // Without a data port the entry has no "lsk_data_addr" key at all, not an empty one.
  if (dataPort != nullptr) {
    if (snprintf(text, sizeof(text), "%s:%s", addr, dataPort) < 0) CM_LOG(CM_LOG_ERR, "Fill ip addr failed.");
    if (cm_omCmcDbgPutKv(d, "lsk_data_addr", text) != 0) return -1;
  }
  return 0;
}

// Deploy entries from words 4 (addresses), 5 (LS ids), 6 (control port) and the data port. 0 with
// *num entries, or -1 (nothing to send).
int32 cm_omCmcDbgParseDeployInfo(char **argv, const char *dataPort, CM_LS_DEPLOY_INFO_S *out, uint32 *num) {
  CmBlock addrs(kListMax * kWorkLen);
  CmBlock lsIds(kListMax * kWorkLen);
  if (addrs.p == nullptr || lsIds.p == nullptr) {
    DBG_Print("malloc mem failed\n");
    return -1;
  }
  auto *addr = static_cast<char(*)[kWorkLen]>(addrs.p);
  auto *ls = static_cast<char(*)[kWorkLen]>(lsIds.p);
  const uint32 n = cm_om_cmc_split(argv[4], ",", addr);
  const uint32 lsNum = cm_om_cmc_split(argv[5], ",", ls);
  // Tested before the loop, because pieces past kListMax were counted but have no slot to read
  // from.
  if (n > kListMax || lsNum > kListMax) {
    CM_LOG(CM_LOG_ERR, "CMC: a list of more than %u items", kListMax);
    return -1;
  }
  for (uint32 i = 0; i < n; ++i) {
    // Entries filled so far stay in out, but *num is not set, and the callers drop the whole
    // block.
    if (cmParseDeployInfo(&out[i], addr[i], i < lsNum ? ls[i] : nullptr, argv[6], dataPort) != 0) return -1;
  }
  *num = n;
  return 0;
}

// ---- sub-commands ----

void cm_omCmcDbgOpen(int32 argc, char **argv) {
  const char *local = argc >= 6 ? argv[5] : "";
  if (snprintf(s_localIp, sizeof(s_localIp), "%s", local) < 0) CM_LOG(CM_LOG_ERR, "strncpy_s failed");
  uint32 id = 0;
  // An empty text is turned into a null pointer, so that start-up skips setting a source address
  // instead of trying an empty one. The address takes effect only if this open is the one that
  // starts the runtime.
  const int32 ret = CM_openClientForOMByTVUCX(cm_omCmcDbgNumber(argv[3]), argv[2], cm_omCmcDbgNumber(argv[4]), &id,
                                              s_localIp[0] == '\0' ? nullptr : s_localIp);
  if (ret != 0) {
    DBG_Print("open fail, ret=%d\n", ret);
  } else {
    DBG_Print("open succeed, clientId=%u\n", id);
  }
}

void cm_omCmcDbgClose(char **argv) {
  const uint32 id = cm_omCmcDbgNumber(argv[2]);
  // A close answers 0 for an unknown id too, so the success line does not show that the client
  // existed.
  const int32 ret = CM_closeClientForOM(id);
  if (ret != 0) {
    DBG_Print("close fail, ret=%d\n", ret);
  } else {
    DBG_Print("close succeed, clientId=%u\n", id);
  }
}

void cm_omCmcDbgCreateDs(int32 argc, char **argv) {
  // Room for kListMax deploy entries, the most that the parser accepts.
  CmBlock block(cm_omDsSize(kListMax));
  if (block.p == nullptr) {
    DBG_Print("alloc mem fail\n");
    return;
  }
  auto *ds = block.as<CM_DS_S>();
  (void)snprintf(ds->dsName, sizeof(ds->dsName), "%s", argv[3]);
  // Pairs beyond CM_DS_CFG_NUM are left out without an error.
  ds->cfgNum = cm_multi_kv_split(argv[7], ",", "=", ds->cfgArray, CM_DS_CFG_NUM);
  const int32 parsed = cm_omCmcDbgParseDeployInfo(argv, argc >= 9 ? argv[8] : nullptr, ds->deployInfoArray,
                                                  &ds->deployInfoNum);
  if (parsed != 0) {
    DBG_Print("parse deployinfo fail, ret=0x%x\n", static_cast<unsigned>(parsed));
    return;
  }
  const uint32 id = cm_omCmcDbgNumber(argv[2]);
  const int32 ret = CM_createDs(id, ds);
  if (ret != 0) {
    DBG_Print("create ds fail, ret=0x%x\n", static_cast<unsigned>(ret));
  } else {
    DBG_Print("create ds succeed, clientId=%u\n", id);
  }
}

void cm_omCmcDbgDeleteDs(int32 argc, char **argv) {
  const size_t len = strlen(argv[3]);
  // A name of exactly CM_DS_NAME_LEN characters is refused as well, since the terminating zero
  // needs a place.
  if (len >= CM_DS_NAME_LEN) {
    DBG_Print("dsName is too long, len=%u\n", static_cast<unsigned>(len));
    return;
  }
  const uint32 id = cm_omCmcDbgNumber(argv[2]);
  // Leaving the word out means a forced delete; an ordinary one must be asked for explicitly.
  const int32 type = argc >= 5 ? static_cast<int32>(cm_omCmcDbgNumber(argv[4])) : CM_DELETE_DS_TYPE_FORCE;
  const int32 ret = CM_deleteDs(id, argv[3], type);
  if (ret != 0) {
    DBG_Print("delete ds fail, ret=0x%x\n", static_cast<unsigned>(ret));
  } else {
    DBG_Print("delete ds succeed, clientId=%u\n", id);
  }
}

void cm_omCmcDbgExpandDs(int32 argc, char **argv) {
  CmBlock block(sizeof(CM_LS_DEPLOY_INFO_S) * kListMax);
  if (block.p == nullptr) {
    DBG_Print("alloc mem fail\n");
    return;
  }
  auto *deploy = block.as<CM_LS_DEPLOY_INFO_S>();
  uint32 num = 0;
  // The number of words picks the form. With 5 or 6, as in "omcmc expandDs 0 ds 7", word 4 is an
  // LS id and the fixed address and position are used. From 7 on, word 4 is the address list,
  // followed by LS ids and the control port.
  if (argc < 7) {
    deploy[0].lsId = cm_omCmcDbgNumber(argv[4]);
    if (cm_omCmcDbgPutKv(&deploy[0], "lsk_addr", kShortExpandAddr) != 0 ||
        cm_omCmcDbgPutKv(&deploy[0], "lsk_position", kShortExpandPosition) != 0) {
      return;
    }
    num = 1;
  } else {
    const int32 parsed = cm_omCmcDbgParseDeployInfo(argv, argc >= 8 ? argv[7] : nullptr, deploy, &num);
    if (parsed != 0) {
      DBG_Print("parse deployinfo fail, ret=0x%x\n", static_cast<unsigned>(parsed));
      return;
    }
  }
  // Both forms meet here with num entries at the start of deploy; the block is released when the
  // function returns.
  const uint32 id = cm_omCmcDbgNumber(argv[2]);
  const int32 ret = CM_expandDs(id, argv[3], num, deploy);
  if (ret != 0) {
    DBG_Print("expand ds fail, ret=0x%x\n", static_cast<unsigned>(ret));
  } else {
    DBG_Print("expand ds succeed, clientId=%u\n", id);
  }
}

void cm_omCmcDbgShrinkDs(int32 argc, char **argv) {
  CmBlock slots(kListMax * kWorkLen);
  CmBlock ids(sizeof(uint32) * kListMax);
  if (slots.p == nullptr || ids.p == nullptr) {
    DBG_Print("malloc mem failed\n");
    return;
  }
  auto *piece = static_cast<char(*)[kWorkLen]>(slots.p);
  const uint32 n = cm_om_cmc_split(argv[4], ",", piece);
  // Has to precede the conversion below: neither the pieces nor ids has room for more than
  // kListMax items.
  if (n > kListMax) {
    DBG_Print("shrink ds fail, ret=0x%x\n", static_cast<unsigned>(CM_ERROR_CODE_PARAM_ERROR));
    return;
  }
  auto *lsIds = ids.as<uint32>();
  for (uint32 i = 0; i < n; ++i) lsIds[i] = static_cast<uint32>(tvax_str_tou64(piece[i]));
  const uint32 id = cm_omCmcDbgNumber(argv[2]);
  // As with deleteDs, leaving the type out means the forced kind.
  const int32 type = argc >= 6 ? static_cast<int32>(cm_omCmcDbgNumber(argv[5])) : CM_SHRINK_DS_TYPE_FORCE;
  const int32 ret = CM_shrinkDs(id, argv[3], n, lsIds, type);
  if (ret != 0) {
    DBG_Print("shrink ds fail, ret=0x%x\n", static_cast<unsigned>(ret));
  } else {
    DBG_Print("shrink ds succeed, clientId=%u\n", id);
  }
}

void cm_omCmcDbgGetDs(char **argv) {
  CM_DS_S *ds = nullptr;
  const int32 ret = CM_getDs(cm_omCmcDbgNumber(argv[2]), argv[3], &ds);
  if (ret != 0) {
    DBG_Print("get ds fail, ret=0x%x\n", static_cast<unsigned>(ret));
    return;
  }
  // Success without a record: there is nothing to print or to free.
  if (ds == nullptr) return;
  cm_omCmcPrintDsInDiag(ds, DBG_PrintBuf);
  // The record belongs to the caller of CM_getDs, so it is given back here, after printing has
  // finished with it.
  const int32 freed = CM_freeDs(ds);
  if (freed != 0) DBG_Print("free ds fail, ret=0x%x\n", static_cast<unsigned>(freed));
}

// Serves getLsView and getMDLsView: md picks the read call, while printing and release are the
// same for both.
void cm_omCmcDbgGetView(char **argv, bool md) {
  CM_LS_VIEW_S *view = nullptr;
  const int32 ret = md ? CM_getMDLsviewForOM(cm_omCmcDbgNumber(argv[2]), argv[3], &view)
                       : CM_getLSViewForOM(cm_omCmcDbgNumber(argv[2]), argv[3], &view);
  // Only a domain read reports a missing view in words; for getLsView the same code falls through
  // to the general failure line.
  if (md && ret == CM_ERROR_CODE_NOT_EXIST) {
    DBG_Print("Domain %s view not exist.\n", argv[3]);
    return;
  }
  if (ret != 0) {
    DBG_Print("get ls view fail, ret=0x%x\n", static_cast<unsigned>(ret));
    return;
  }
  if (view == nullptr) return;
  cm_printLsView(view, DBG_PrintBuf);
  const int32 freed = CM_freeLSViewForOM(view);
  if (freed != 0) DBG_Print("free ls view fail, ret=0x%x\n", static_cast<unsigned>(freed));
}

void cm_omCmcDbgDoCmd(int32 argc, char **argv) {
  // The count and the pointer are tested before argv[0] is read, so an empty call prints the usage
  // list.
  if (argc < 2 || argv == nullptr || strcmp(argv[0], "omcmc") != 0) {
    cm_omCmcDbgPrintCmdList();
    return;
  }
  struct Sub {
    const char *word;
    // The least number of words, counting "omcmc" and the sub-command: close needs 3, "omcmc close
    // 5". Optional words are not included; the handlers look for them through argc.
    int32 words;
  };
  static constexpr Sub kSubs[] = {{"open", 5},     {"close", 3},  {"showall", 2}, {"createDs", 8},  {"deleteDs", 4},
                                  {"expandDs", 5}, {"shrinkDs", 5}, {"getDs", 4},  {"getLsView", 4}, {"getMDLsView", 4}};
  const Sub *sub = nullptr;
  for (const Sub &s : kSubs) {
    if (strcmp(argv[1], s.word) == 0) sub = &s;
  }
  // This check is what lets the handlers read their required argv entries without testing them
  // again.
  if (sub == nullptr || argc < sub->words) {
    cm_omCmcDbgPrintCmdList();
    return;
  }
  // Held as a std::string so that == below compares the text and not two pointers. The last branch
  // has no test of its own and serves getMDLsView, so a new row in kSubs needs its own branch
  // above it or it would run as that command.
  const std::string word = sub->word;
  if (word == "open") cm_omCmcDbgOpen(argc, argv);
  else if (word == "close") cm_omCmcDbgClose(argv);
  else if (word == "showall") cm_omCmcDbgShowAll();
  else if (word == "createDs") cm_omCmcDbgCreateDs(argc, argv);
  else if (word == "deleteDs") cm_omCmcDbgDeleteDs(argc, argv);
  else if (word == "expandDs") cm_omCmcDbgExpandDs(argc, argv);
  else if (word == "shrinkDs") cm_omCmcDbgShrinkDs(argc, argv);
  else if (word == "getDs") cm_omCmcDbgGetDs(argv);
  else if (word == "getLsView") cm_omCmcDbgGetView(argv, false);
  else cm_omCmcDbgGetView(argv, true);
}

}  // namespace

// Called once per start-up attempt from cm_omCmcInitCommon, which logs a non-zero result and
// carries on without the command.
int32 cm_omCmcDbgInit(void) {
  CM_LOG(CM_LOG_INFO, "init om cmc");
  DBG_CMD_S cmd;
  // Clears the fields that are not set below, so that the registration does not read leftover
  // stack contents.
  memset(&cmd, 0, sizeof(cmd));
  (void)snprintf(cmd.szCommand, sizeof(cmd.szCommand), "%s", "omcmc");
  (void)snprintf(cmd.szDescription, sizeof(cmd.szDescription), "%s", "diagnose command for omcmc");
  cmd.fnCmdDo = cm_omCmcDbgDoCmd;
  cmd.fnPrintCmdHelp = cm_omCmcDbgHelp;
  return DBG_RegCmd(&cmd);
}

// The command stays registered: there is nothing to undo.
int32 cm_omCmcDbgFinit(void) { return -1; }
