// Readers of the InfiniBand script answers. Each works on a NUL-terminated copy of the value, so that
// no scan reads past it.
#include "handlers/ib_answers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"

namespace {

// Moves p behind the next '@', n times. False when an '@' is missing or the last one ends the value.
bool SkipAt(const char *&p, const char *end, int n) {
  // p is the caller's own cursor and is moved even when a later step fails, so callers give up
  // after a false. From the start of "sw_num=1@@@sw_guid=0x1", three steps land on "sw_guid";
  // whatever stands between the '@' signs is passed over unread.
  for (int i = 0; i < n; ++i) {
    const char *at = static_cast<const char *>(memchr(p, '@', static_cast<size_t>(end - p)));
    if (at == nullptr) {
      ORU_LOG(ORU_LOG_ERROR, "char is null");
      return false;
    }
    p = at + 1;
    // An '@' that ends the text has no field behind it, so it is refused here rather than by the
    // scan that follows.
    if (p >= end) {
      ORU_LOG(ORU_LOG_ERROR, "char is end");
      return false;
    }
  }
  return true;
}

// Stops at the first NUL or at length, whichever comes first. The string adds the terminator that
// sscanf needs, so the value itself may lack one.
std::string Copy(const char *value, size_t length) { return std::string(value, strnlen(value, length)); }

// Copies at most max characters of src into the zeroed field dst.
void CopyText(char *dst, size_t dst_size, const char *src, size_t max) {
  // Zeroing first and copying at most dst_size - 1 characters keeps dst terminated and leaves no
  // old bytes behind the text. src needs no NUL as long as max bytes of it can be read.
  memset(dst, 0, dst_size);
  size_t n = strnlen(src, max);
  if (n >= dst_size) n = dst_size - 1;
  memcpy(dst, src, n);
}

// Empty items are dropped: "a@@b@" gives "a" and "b". The views point into text, so its buffer
// must outlive them.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) pos = text.size();
    if (pos > start) items.push_back(text.substr(start, pos - start));
    // At the last item pos is text.size(), so start becomes one more than the size and ends the
    // loop.
    start = pos + 1;
  }
  return items;
}

// Hands the heap block over to rsp. Without a body the length is forced to 0, so the two cannot
// disagree.
void SetAnswer(norvane_agent_rsp_hdr *rsp, int status, void *body, size_t len) {
  rsp->status = status;
  rsp->length = body == nullptr ? 0 : static_cast<uint32_t>(len);
  rsp->value = static_cast<uint8_t *>(body);
}

// The port-counter fields in their text order: format, offset into port_stat, field size; a text
// field (size 19) is scanned into a larger buffer and stored with at most 18 characters.
struct PortStatParse {
  const char *format;
  uint16_t offset;
  uint16_t size;
  bool text;
};
// The offsets are plain numbers and follow one another without a gap: to_guid at 10 takes 19
// bytes, so to_lid stands at 29, and the last counter ends at 65 + 8 = 73. They must be kept in
// step with port_stat, and the row order with the text, since fields are read strictly in
// sequence.
constexpr PortStatParse G_PORT_STAT_PARSES[] = {
    {"lid=%hu", 0, 2, false},           {"port_no=%hu", 2, 2, false},
    {"stat=%hhu", 4, 1, false},         {"phy_stat=%hhu", 5, 1, false},
    {"rate=%hu", 6, 2, false},          {"max_rate=%hu", 8, 2, false},
    {"to_guid=%19[^@]", 10, 19, true},  {"to_lid=%hu", 29, 2, false},
    {"to_port=%hu", 31, 2, false},      {"xmit_pkts=%llu", 33, 8, false},
    {"rcv_pkts=%llu", 41, 8, false},    {"xmit_discards=%llu", 49, 8, false},
    {"rcv_errors=%llu", 57, 8, false},  {"sym_err_cnt=%llu", 65, 8, false},
};

// The literal in the format has to match too, so a field out of order fails instead of landing in
// the wrong place. The local variable's type must fit the format's length modifier: hhu for size
// 1, hu for 2, llu for 8.
bool ScanField(const char *p, const PortStatParse &f, uint8_t *record) {
  if (f.text) {
    char text[20] = {0};
    if (sscanf(p, f.format, text) != 1) return false;
    // Up to 19 characters were scanned, but 18 are kept so that the 19-byte field still ends in a
    // NUL.
    CopyText(reinterpret_cast<char *>(record + f.offset), f.size, text, 18);
    return true;
  }
  if (f.size == 1) {
    unsigned char v = 0;
    if (sscanf(p, f.format, &v) != 1) return false;
    memcpy(record + f.offset, &v, 1);
  } else if (f.size == 2) {
    unsigned short v = 0;
    if (sscanf(p, f.format, &v) != 1) return false;
    // Copied bytewise because offsets such as 29 and 31 are not aligned for the type.
    memcpy(record + f.offset, &v, 2);
  } else {
    unsigned long long v = 0;
    if (sscanf(p, f.format, &v) != 1) return false;
    uint64_t w = v;
    memcpy(record + f.offset, &w, 8);
  }
  return true;
}

}  // namespace

// Reads the switch count and then guid, port number, lid and name of each switch, with three '@'
// before each field. On success the caller owns the block in *out and frees it with free(); on a
// failure after the argument check *out is null. A count of 0 succeeds with just the header.
int parse_sw_info(const char *value, size_t length, sw_info **out) {
  if (value == nullptr || out == nullptr) return 1;
  *out = nullptr;
  std::string text = Copy(value, length);
  unsigned num = 0;
  if (sscanf(text.c_str(), "sw_num=%u", &num) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "get swm_num wrong,buff=%s", text.c_str());
    return 1;
  }
  // Checked before the count sizes the allocation; it also has to keep the count within the 16
  // bits it is stored in below.
  if (num > kIbMaxSwitches) {
    ORU_LOG(ORU_LOG_ERROR, "swm_num too max,num=%u,buff=%s", num, text.c_str());
    return 1;
  }
  size_t size = sizeof(sw_info) + num * sizeof(sw_info_t);
  auto *info = static_cast<uint8_t *>(calloc(1, size));
  if (info == nullptr) return DA_ERR_MALLOC_FAIL;
  const char *p = text.c_str();
  const char *end = p + text.size();
  for (unsigned i = 0; i < num; ++i) {
    sw_info_t sw{};
    char guid[19] = {0};
    char name[128] = {0};
    unsigned char ports = 0;
    unsigned short lid = 0;
    bool ok = false;
    // sscanf does not move p, so each SkipAt starts from the field just read. A guid over 18
    // characters is cut and its rest skipped on the way to the next '@'; an empty one fails,
    // because the scan set needs at least one character.
    if (!SkipAt(p, end, 3) || sscanf(p, "sw_guid=%18[^@]", guid) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "parse sw_guid fail,p_char=%s,index=%u", p, i);
    } else if (!SkipAt(p, end, 3) || sscanf(p, "sw_port_num=%hhu", &ports) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "parse sw_port_num failed: %d, string: %s, index: %u", 1, p, i);
    } else if (!SkipAt(p, end, 3) || sscanf(p, "lid=%hu", &lid) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "parse lid failed: %d, string: %s, index: %u", 1, p, i);
    } else if (!SkipAt(p, end, 3) || sscanf(p, "sw_name=%127[^@]", name) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "parse sw_name failed: %d, string: %s, index: %u", 1, p, i);
    } else {
      ok = true;
    }
    // One bad switch discards the whole table, so a caller does not see a partly filled one.
    if (!ok) {
      free(info);
      return 1;
    }
    memcpy(sw.node_guid, guid, sizeof guid);
    memcpy(sw.sw_name, name, sizeof name);
    sw.lid = lid;
    sw.port_num = ports;
    sw.stat = 0;
    // The records follow the header directly and are placed by byte offset, which makes no demand
    // on their alignment.
    memcpy(info + sizeof(sw_info) + i * sizeof(sw_info_t), &sw, sizeof sw);
    ORU_LOG(ORU_LOG_INFO, "INFO:guid=%s,port_num=%d,stat=%d,lid=%d,sw_name=%s", guid, ports, 0, lid, name);
  }
  uint16_t n16 = static_cast<uint16_t>(num);
  memcpy(info, &n16, sizeof n16);
  *out = reinterpret_cast<sw_info *>(info);
  return 0;
}

// Fills count records that the caller provides. Null or negative arguments give DA_ERR_PARA, while
// a text that does not parse gives 1; records read before the failure then stay filled, so the
// array is usable only after a 0.
int parse_sw_port_stat(const char *value, size_t length, port_stat *records, int count) {
  if (value == nullptr || records == nullptr || count < 0) return DA_ERR_PARA;
  std::string text = Copy(value, length);
  const char *p = text.c_str();
  const char *end = p + text.size();
  // The head before the first record ends with the second '@': in "x@@lid=5@port_no=1" the cursor
  // lands on "lid".
  if (!SkipAt(p, end, 2)) return 1;
  for (int i = 0; i < count; ++i) {
    auto *record = reinterpret_cast<uint8_t *>(&records[i]);
    memset(record, 0, sizeof(port_stat));
    // f has to be a reference into the table: the test below recognises the first field by its
    // address, which a copy would not share.
    for (const PortStatParse &f : G_PORT_STAT_PARSES) {
      // The first field follows the skipped head directly; each further one its own '@'.
      if ((i != 0 || &f != &G_PORT_STAT_PARSES[0]) && !SkipAt(p, end, 1)) return 1;
      if (!ScanField(p, f, record)) {
        ORU_LOG(ORU_LOG_ERROR, "parse %s fail, port index %d, p_char=%s", f.format, i, p);
        return 1;
      }
    }
  }
  return 0;
}

// The answer is a 16-bit switch count, then each switch record with its own ports right behind it.
// Ports vary per switch, so everything is parsed first and the block is sized afterwards. The
// caller owns *out; after a failure past the argument check it is null and *out_len is 0.
int parse_sw_retrans_rate(const char *value, size_t length, uint8_t **out, uint32_t *out_len) {
  if (value == nullptr || out == nullptr || out_len == nullptr) return 1;
  *out = nullptr;
  *out_len = 0;
  std::string text = Copy(value, length);
  unsigned short sw_num = 0;
  if (sscanf(text.c_str(), "sw_num=%hu", &sw_num) != 1) {
    ORU_LOG(ORU_LOG_ERROR, "get switch_num error,buff=%s", text.c_str());
    return 1;
  }
  if (sw_num > kIbMaxSwitches) {
    ORU_LOG(ORU_LOG_ERROR, "switch_num too max,num=%u,buff=%s", sw_num, text.c_str());
    return 1;
  }
  // parse_sw_port_info_to_arr: the switches and their ports read into working tables first.
  struct Switch {
    sw_retrans_rate head{};
    std::vector<port_retrans_rate> ports;
  };
  std::vector<Switch> switches(sw_num);
  const char *p = text.c_str();
  const char *end = p + text.size();
  for (unsigned i = 0; i < sw_num; ++i) {
    Switch &sw = switches[i];
    char guid[19] = {0};
    char name[128] = {0};
    unsigned char port_num = 0;
    // The field order differs from parse_sw_info: here the name comes before the port number, and
    // there is no lid.
    if (!SkipAt(p, end, 3) || sscanf(p, "sw_guid=%18[^@]", guid) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "parse sw_guid fail,p_char=%s,sw_index=%u", p, i);
      return 1;
    }
    if (!SkipAt(p, end, 3) || sscanf(p, "sw_name=%127[^@]", name) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "parse sw_name fail,p_char=%s,sw_index=%u", p, i);
      return 1;
    }
    if (!SkipAt(p, end, 3) || sscanf(p, "sw_port_num=%hhu", &port_num) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "parse sw_port_num fail,p_char=%s,sw_index=%u", p, i);
      return 1;
    }
    // Bounds the port table before it is sized from a number taken out of the text.
    if (port_num > kIbMaxSwitchPorts) {
      ORU_LOG(ORU_LOG_ERROR, "port_num too max,num=%d,p_char=%s,sw_index=%u", port_num, p, i);
      return 1;
    }
    memcpy(sw.head.sw_guid, guid, sizeof guid);
    memcpy(sw.head.sw_name, name, sizeof name);
    sw.head.port_num = port_num;
    sw.ports.resize(port_num);
    for (unsigned j = 0; j < port_num; ++j) {
      unsigned short port = 0;
      unsigned long long rate = 0;
      if (!SkipAt(p, end, 3) || sscanf(p, "sw_port=%hu", &port) != 1) {
        ORU_LOG(ORU_LOG_ERROR, "parse sw_port fail,p_char=%s,sw_index=%u,port_index=%u", p, i, j);
        return 1;
      }
      if (!SkipAt(p, end, 3) || sscanf(p, "port_rate=%llu", &rate) != 1) {
        ORU_LOG(ORU_LOG_ERROR, "parse port_rate fail,p_char=%s,sw_index=%u,port_index=%u", p, i, j);
        return 1;
      }
      sw.ports[j] = port_retrans_rate{};
      sw.ports[j].sw_port = port;
      sw.ports[j].retrans_rate = rate;
    }
  }
  // parse_sw_retrans_rate_to_rsp: each switch record followed by its ports.
  size_t len = sizeof(uint16_t);
  // Two switches with 1 and 2 ports give 2 bytes, plus two switch records, plus three port
  // records. The copy loop below advances off by the same amounts, so both must change together.
  for (const Switch &sw : switches) len += sizeof(sw_retrans_rate) + sw.ports.size() * sizeof(port_retrans_rate);
  auto *body = static_cast<uint8_t *>(calloc(1, len));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc memory fail,len=%zu", len);
    return DA_ERR_MALLOC_FAIL;
  }
  memcpy(body, &sw_num, sizeof sw_num);
  size_t off = sizeof(uint16_t);
  for (const Switch &sw : switches) {
    memcpy(body + off, &sw.head, sizeof sw.head);
    off += sizeof sw.head;
    // An empty vector may return a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (!sw.ports.empty()) memcpy(body + off, sw.ports.data(), sw.ports.size() * sizeof(port_retrans_rate));
    off += sw.ports.size() * sizeof(port_retrans_rate);
  }
  *out = body;
  *out_len = static_cast<uint32_t>(len);
  return 0;
}

// Gives the code of the first phrase in table order that occurs anywhere in the line, or 0 for
// none. A line holding both the first and the third phrase yields 1.
uint8_t get_temp_errors_desc(const char *line) {
  // The position sets the code sent in the answer: "Bad link was found in DR" is entry 1 and gives
  // code 2. New phrases belong at the end, or the existing codes shift.
  static constexpr const char *kErrors[] = {
      "Node has wrong FW version",
      "Bad link was found in DR",
      "Unexpected actual link speed",
      "Credit loop found on the following path",
  };
  for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i) {
    if (strstr(line, kErrors[i]) != nullptr) {
      ORU_LOG(ORU_LOG_WARN, "[query_ibnet] %s", kErrors[i]);
      return static_cast<uint8_t>(i + 1);
    }
  }
  return 0;
}

// Keeps only the items that hold a known error phrase. A null or harmless text is a success whose
// body is the single count byte 0.
int pack_ibnet_errors(const char *value, norvane_agent_rsp_hdr *rsp) {
  std::vector<ibnet_error> errors;
  for (std::string_view item : Split(value == nullptr ? "" : value, '@')) {
    ibnet_error e{};
    // Longer items are cut to 255 characters, and the phrase search runs on this cut copy.
    memcpy(e.desc, item.data(), item.size() < 255 ? item.size() : 255);
    e.error_code = get_temp_errors_desc(e.desc);
    if (e.error_code == 0) continue;
    errors.push_back(e);
    // Further errors are dropped with a warning. The count travels in one byte, so kIbMaxNetErrors
    // must not exceed 255.
    if (errors.size() == kIbMaxNetErrors) {
      ORU_LOG(ORU_LOG_WARN, "to many errors");
      break;
    }
  }
  size_t len = 1 + errors.size() * sizeof(ibnet_error);
  auto *body = static_cast<uint8_t *>(calloc(1, len));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc failed.");
    SetAnswer(rsp, DA_ERR_MALLOC_FAIL, nullptr, 0);
    return DA_ERR_MALLOC_FAIL;
  }
  body[0] = static_cast<uint8_t>(errors.size());
  if (!errors.empty()) memcpy(body + 1, errors.data(), errors.size() * sizeof(ibnet_error));
  SetAnswer(rsp, 0, body, len);
  return 0;
}

// Reads one comma-separated port line. record and guid are written only after the whole line
// parsed, so both keep their old content on failure; guid must have room for 19 bytes.
int scanf_port_info_query_all_ibport_status(const char *line, port_stat *record, char *guid) {
  char local[19] = {0};
  char to_guid[19] = {0};
  unsigned short no = 0, lid = 0, rate = 0, cur_rate = 0, to_lid = 0, to_port = 0;
  unsigned char state = 0, phy = 0;
  unsigned long long xmit = 0, rcv = 0, discards = 0, errors = 0, symbols = 0;
  int n = sscanf(line,
                 "guid=%18[^,],port_no=%10hu,to_guid=%18[^,],Base_lid=%10hu,State=%10hhu,Physical_state=%10hhu,"
                 "Rate=%10hu,Current_rate=%10hu,to_lid=%10hu,to_port=%10hu,PortXmitPkts=%31llu,PortRcvPkts=%31llu,"
                 "PortXmitDiscards=%31llu,PortRcvErrors=%31llu,SymbolErrorCounter=%31llu",
                 local, &no, to_guid, &lid, &state, &phy, &rate, &cur_rate, &to_lid, &to_port, &xmit, &rcv, &discards,
                 &errors, &symbols);
  // All 15 fields are required. An empty to_guid stops the scan at n = 2, and a guid of more than
  // 18 characters stops it at n = 1, because the comma expected next is not there.
  if (n != 15) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed return string=%s ret=%d", line, n);
    return DA_ERR_INNER_ERROR;
  }
  // CopyIbPortInfo: field by field into the packed record.
  port_stat r{};
  r.no = no;
  memcpy(r.to_guid, to_guid, sizeof to_guid);
  r.lid = lid;
  r.state = state;
  r.phy_state = phy;
  // The names cross over: the text's Rate is stored as max_rate and its Current_rate as rate.
  r.max_rate = rate;
  r.rate = cur_rate;
  r.to_lid = to_lid;
  r.to_port_no = to_port;
  r.xmit_pkts = xmit;
  r.rcv_pkts = rcv;
  r.xmit_discards = discards;
  r.rcv_errors = errors;
  r.SymbolErrorCounter = symbols;
  memcpy(record, &r, sizeof r);
  memcpy(guid, local, sizeof local);
  ORU_LOG(ORU_LOG_INFO, "ib port %s/%u lid=%u state=%u phy_state=%u rate=%u/%u to %s/%u lid=%u", local, no, lid, state,
          phy, cur_rate, rate, to_guid, to_port, to_lid);
  return 0;
}

// Packs the ports of one adapter: a header with guid and count, then the port records. One
// unreadable line fails the whole answer, while an empty text succeeds with 0 ports and an empty
// guid.
int pack_ibport_status(const char *value, norvane_agent_rsp_hdr *rsp) {
  std::vector<port_stat> ports;
  char guid[19] = {0};
  for (std::string_view item : Split(value == nullptr ? "" : value, '@')) {
    port_stat r{};
    // Each line overwrites guid, so the header carries the guid of the last line read.
    if (scanf_port_info_query_all_ibport_status(std::string(item).c_str(), &r, guid) != 0) {
      SetAnswer(rsp, DA_ERR_INNER_ERROR, nullptr, 0);
      return DA_ERR_INNER_ERROR;
    }
    ports.push_back(r);
    if (ports.size() == kIbMaxNodePorts) {
      ORU_LOG(ORU_LOG_WARN, "to many ports");
      break;
    }
  }
  size_t len = sizeof(ib_port_stat) + ports.size() * sizeof(port_stat);
  auto *body = static_cast<uint8_t *>(calloc(1, len));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc failed.");
    SetAnswer(rsp, DA_ERR_MALLOC_FAIL, nullptr, 0);
    return DA_ERR_MALLOC_FAIL;
  }
  ib_port_stat head{};
  memcpy(head.node_guid, guid, sizeof guid);
  head.num = static_cast<uint16_t>(ports.size());
  memcpy(body, &head, sizeof head);
  if (!ports.empty()) memcpy(body + sizeof head, ports.data(), ports.size() * sizeof(port_stat));
  SetAnswer(rsp, 0, body, len);
  return 0;
}

// Expects text such as "2#1#2@line@line@line": two adapters with 1 and 2 ports, then three port
// lines in adapter order. The answer holds an array header, then for each adapter a block header
// followed by its ports.
int pack_all_ibport_status(const char *value, norvane_agent_rsp_hdr *rsp) {
  std::string_view text = value == nullptr ? "" : value;
  unsigned short adapters = 0;
  if (sscanf(std::string(text).c_str(), "%hu", &adapters) != 1 || adapters == 0) {
    ORU_LOG(ORU_LOG_ERROR, "Invalid adatper cnt, value=%s", value == nullptr ? "" : value);
    SetAnswer(rsp, DA_ERR_INNER_ERROR, nullptr, 0);
    return DA_ERR_INNER_ERROR;
  }
  // Surplus adapters are left out rather than refused. Their counts are not read, and their lines,
  // standing last, stay unused.
  if (adapters > kIbMaxAdapters) adapters = kIbMaxAdapters;
  ORU_LOG(ORU_LOG_INFO, "total %u IB adapters", adapters);
  // sub_func_query_all_ipport_status: the counts stand before the first '@', the port lines after it.
  size_t at = text.find('@');
  // Without an '@' this takes the whole text and no lines remain, which passes only if the counts
  // add up to 0.
  std::string_view counts_text = text.substr(0, at);
  std::string_view lines_text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  std::vector<std::string_view> pieces = Split(counts_text, '#');
  std::vector<unsigned> counts;
  size_t total = 0;
  for (unsigned i = 0; i < adapters; ++i) {
    // pieces[0] is the adapter count itself, so adapter i has its port count in pieces[i + 1].
    if (i + 1 >= pieces.size()) {
      ORU_LOG(ORU_LOG_ERROR, "port_cnt array size is not same with adapter count , index:%u adapter_cnt:%u", i,
              adapters);
      SetAnswer(rsp, DA_ERR_INNER_ERROR, nullptr, 0);
      return DA_ERR_INNER_ERROR;
    }
    unsigned short cnt = 0;
    if (sscanf(std::string(pieces[i + 1]).c_str(), "%hu", &cnt) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "get port_cnt for adapter %u fail", i);
      SetAnswer(rsp, DA_ERR_INNER_ERROR, nullptr, 0);
      return DA_ERR_INNER_ERROR;
    }
    ORU_LOG(ORU_LOG_INFO, "port of adapter %u is %u", i, cnt);
    counts.push_back(cnt);
    total += cnt;
  }
  std::vector<std::string_view> lines = Split(lines_text, '@');
  // This check is also what keeps lines[line] in range in the loop below. More lines than promised
  // are tolerated and ignored.
  if (lines.size() < total) {
    // Fewer lines than the counts promise: refused before a block of that size is made.
    ORU_LOG(ORU_LOG_ERROR, "port info array size is not same with total_port_cnt, port_index:%zu  total_port_cnt:%zu",
            lines.size(), total);
    SetAnswer(rsp, DA_ERR_INNER_ERROR, nullptr, 0);
    return DA_ERR_INNER_ERROR;
  }
  size_t len = sizeof(port_stat_array) + adapters * sizeof(ib_port_stat) + total * sizeof(port_stat);
  auto *body = static_cast<uint8_t *>(calloc(1, len));
  if (body == nullptr) {
    SetAnswer(rsp, DA_ERR_MALLOC_FAIL, nullptr, 0);
    return DA_ERR_MALLOC_FAIL;
  }
  port_stat_array head{};
  head.num = adapters;
  head.type = 0;
  memcpy(body, &head, sizeof head);
  size_t off = sizeof head;
  size_t line = 0;
  for (unsigned a = 0; a < adapters; ++a) {
    ib_port_stat block{};
    // Room for the block header is kept free and filled after the ports, because the guid is known
    // only once they are read. An adapter with 0 ports keeps an empty guid.
    size_t block_off = off;
    off += sizeof block;
    for (unsigned j = 0; j < counts[a]; ++j, ++line) {
      port_stat r{};
      if (scanf_port_info_query_all_ibport_status(std::string(lines[line]).c_str(), &r, block.node_guid) != 0) {
        free(body);
        SetAnswer(rsp, DA_ERR_INNER_ERROR, nullptr, 0);
        return DA_ERR_INNER_ERROR;
      }
      memcpy(body + off, &r, sizeof r);
      off += sizeof r;
    }
    block.num = static_cast<uint16_t>(counts[a]);
    memcpy(body + block_off, &block, sizeof block);
  }
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_ibport_status success");
  SetAnswer(rsp, 0, body, len);
  return 0;
}

// Turns a list of "netdev=name" items into adapters with their ports, asking lookup for the
// details of each name. A malformed item fails the answer, whereas a port that is unknown, without
// a valid lid or over a limit is skipped. Without a lookup every port is skipped, which ends in
// DA_ERR_IB_NIC_NOT_EXISTED.
int pack_node_ibport_info(const char *value, ib_dev_lookup lookup, norvane_agent_rsp_hdr *rsp) {
  struct Card {
    ib_card_info_s info{};
    std::vector<ib_port_info_s> ports;
  };
  std::vector<Card> cards;
  size_t port_total = 0;
  for (std::string_view item : Split(value == nullptr ? "" : value, '@')) {
    char name[16] = {0};
    if (sscanf(std::string(item).c_str(), "netdev=%15s", name) != 1) {
      ORU_LOG(ORU_LOG_ERROR, "[IB_QUERY] load ib dev info command rsp failed, string=%s", value);
      SetAnswer(rsp, DA_ERR_RUN_SHELL, nullptr, 0);
      return DA_ERR_RUN_SHELL;
    }
    ib_dev_port dev{};
    if (lookup == nullptr || lookup(name, &dev) != 0) {
      ORU_LOG(ORU_LOG_WARN, "[IB_QUERY] cannot find ib net dev name: %s", name);
      continue;
    }
    dev.lid[sizeof dev.lid - 1] = '\0';
    unsigned long lid = strtoul(dev.lid, nullptr, 10);
    // Text that is not a number also converts to 0, so it is skipped like a port whose link is
    // down.
    if (lid == 0 || lid == 0xffff) {
      ORU_LOG(ORU_LOG_WARN, "[IB_QUERY] ib port lid is illegal, link down, port name: %s", name);
      continue;
    }
    Card *card = nullptr;
    // Ports belong to the same adapter when their node guid is equal, so they are grouped even if
    // the text lists them mixed.
    for (Card &c : cards) {
      if (c.info.node_guid == dev.node_guid) card = &c;
    }
    // A full adapter table turns away new adapters only; later ports of the known ones are still
    // taken, hence continue and not break.
    if (card == nullptr && cards.size() == kIbNodeInfoMaxAdapters) {
      ORU_LOG(ORU_LOG_WARN, "[IB_QUERY] more than %d ib adapters, port %s not reported", kIbNodeInfoMaxAdapters, name);
      continue;
    }
    // Tested before a new adapter is added, so no adapter can end up without a port.
    if (port_total == kIbNodeInfoMaxPorts) {
      ORU_LOG(ORU_LOG_WARN, "[IB_QUERY] more than %d ib ports, port %s not reported", kIbNodeInfoMaxPorts, name);
      continue;
    }
    if (card == nullptr) {
      cards.emplace_back();
      // emplace_back may move the cards, so the pointer is taken afterwards and is not kept beyond
      // this item.
      card = &cards.back();
      card->info.node_guid = dev.node_guid;
      CopyText(card->info.ca_name, sizeof card->info.ca_name, dev.ca_name, sizeof dev.ca_name);
    }
    // fill_ib_port_info
    ib_port_info_s port{};
    CopyText(port.name, sizeof port.name, dev.name, sizeof dev.name);
    port.port_guid = dev.port_guid;
    port.port_lid = static_cast<uint32_t>(lid);
    port.port_no = dev.port_no;
    port.storage_net_type = dev.storage_net_type;
    card->ports.push_back(port);
    // Updated with every port so that the record matches the number of ports written behind it.
    card->info.port_num = static_cast<uint32_t>(card->ports.size());
    ++port_total;
    ORU_LOG(ORU_LOG_INFO, "[IB_QUERY] port %s guid=%llx lid=%lu no=%u type=%u on adapter %s guid=%llx", port.name,
            static_cast<unsigned long long>(dev.port_guid), lid, dev.port_no, dev.storage_net_type,
            card->info.ca_name, static_cast<unsigned long long>(dev.node_guid));
  }
  if (port_total == 0) {
    ORU_LOG(ORU_LOG_ERROR,
            "[IB_QUERY] query node_ibport_info failed, shell rsp info invalid or node not exist ib card! rsp");
    SetAnswer(rsp, DA_ERR_IB_NIC_NOT_EXISTED, nullptr, 0);
    return DA_ERR_IB_NIC_NOT_EXISTED;
  }
  // return_node_ibport_info: each adapter followed by its own ports.
  size_t len = sizeof(node_ib_info_s) + cards.size() * sizeof(ib_card_info_s) + port_total * sizeof(ib_port_info_s);
  auto *body = static_cast<uint8_t *>(calloc(1, len));
  if (body == nullptr) {
    SetAnswer(rsp, DA_ERR_MALLOC_FAIL, nullptr, 0);
    return DA_ERR_MALLOC_FAIL;
  }
  node_ib_info_s head{};
  head.card_num = static_cast<uint32_t>(cards.size());
  memcpy(body, &head, sizeof head);
  size_t off = sizeof head;
  for (const Card &c : cards) {
    memcpy(body + off, &c.info, sizeof c.info);
    off += sizeof c.info;
    // No check for an empty list is needed, since each card got a port in the same pass that
    // created it.
    memcpy(body + off, c.ports.data(), c.ports.size() * sizeof(ib_port_info_s));
    off += c.ports.size() * sizeof(ib_port_info_s);
  }
  SetAnswer(rsp, 0, body, len);
  return 0;
}
