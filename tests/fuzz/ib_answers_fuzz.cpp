// The InfiniBand script answers: the switch list, a port range's counters, the retransmission rates,
// the fabric error lines, the node's port lines, the all-ports answer and the storage port names. The
// first input byte picks the reader (for the counters also the port count), the rest is the value. An
// accepted answer must agree with its own counts and length, every text in it terminated; a refused
// one carries no body.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "handlers/ib_answers.h"
#include "utility/norvane_agent_err.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Copies the bytes out instead of casting the pointer, since the packed bodies put numbers at odd
// offsets such as 19. It checks no bounds, so the caller must first know that sizeof(T) bytes are
// there.
template <typename T>
T At(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}
bool Terminated(const uint8_t *p, size_t n) { return memchr(p, '\0', n) != nullptr; }

// Devices named ib<digit> on adapter <digit> % 5, LID <digit> (ib0 has LID 0).
int Lookup(const char *name, ib_dev_port *out) {
  // The tests run left to right and stop at the first mismatch, so a short name is never read past
  // its terminator.
  if (strncmp(name, "ib", 2) != 0 || name[2] < '0' || name[2] > '9' || name[3] != '\0') return 1;
  *out = ib_dev_port{};
  memcpy(out->name, name, 4);
  // Names ten apart in no case, but five apart share an adapter: ib2 and ib7 both give 2, so
  // several ports can fall on one card.
  out->node_guid = static_cast<uint64_t>(name[2] - '0') % 5;
  out->lid[0] = name[2];
  return 0;
}

// Walks blocks laid end to end from off: a head with a 19-byte text and a 16-bit count at offset
// 19, then that many port_stat records. Each bound is checked before the bytes behind it are read.
void CheckPortBlocks(const uint8_t *body, size_t len, size_t off, unsigned blocks) {
  for (unsigned b = 0; b < blocks; ++b) {
    check(off + sizeof(ib_port_stat) <= len);
    check(Terminated(body + off, 19));
    unsigned num = At<uint16_t>(body + off + 19);
    off += sizeof(ib_port_stat);
    for (unsigned i = 0; i < num; ++i, off += sizeof(port_stat)) {
      check(off + sizeof(port_stat) <= len);
      check(Terminated(body + off + 10, 19));
    }
  }
  // Ending exactly at len catches both a count that is too small and bytes left over after the
  // last block.
  check(off == len);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // The value may hold NUL bytes: readers given data and size get all of it, those given c_str()
  // see only the text before the first.
  std::string value(reinterpret_cast<const char *>(data + 1), size - 1);
  norvane_agent_rsp_hdr rsp{};
  int ret = 0;
  switch (data[0] % 7) {
    case 0: {
      sw_info *info = nullptr;
      ret = parse_sw_info(value.data(), value.size(), &info);
      check((ret == 0) == (info != nullptr));
      if (info != nullptr) {
        check(info->num <= kIbMaxSwitches);
        for (unsigned i = 0; i < info->num; ++i) {
          const uint8_t *sw = reinterpret_cast<const uint8_t *>(info) + 2 + i * sizeof(sw_info_t);
          check(Terminated(sw, 19) && Terminated(sw + 19, 128));
        }
      }
      free(info);
      return 0;
    }
    case 1: {
      // The quotient picks the count, 0 to 5, so it fits records: byte 15 gives reader 1 and 15 /
      // 7 % 6 = 2 records.
      int count = data[0] / 7 % 6;
      port_stat records[5];
      ret = parse_sw_port_stat(value.data(), value.size(), records, count);
      if (ret == 0) {
        for (int i = 0; i < count; ++i) check(Terminated(reinterpret_cast<uint8_t *>(records[i].to_guid), 19));
      }
      return 0;
    }
    case 2: {
      uint8_t *out = nullptr;
      uint32_t len = 0;
      ret = parse_sw_retrans_rate(value.data(), value.size(), &out, &len);
      check((ret == 0) == (out != nullptr));
      if (out != nullptr) {
        size_t off = 2;
        for (unsigned s = 0; s < At<uint16_t>(out); ++s) {
          check(off + sizeof(sw_retrans_rate) <= len);
          check(Terminated(out + off, 19) && Terminated(out + off + 19, 128));
          // The port count is the byte at 147, right after the two texts (19 + 128). A switch
          // without ports advances by its head alone.
          off += sizeof(sw_retrans_rate) + out[off + 147] * sizeof(port_retrans_rate);
        }
        check(off == len);
      }
      free(out);
      return 0;
    }
    case 3:
      ret = pack_ibnet_errors(value.c_str(), &rsp);
      if (ret == 0) {
        check(rsp.value[0] <= kIbMaxNetErrors && rsp.length == 1 + rsp.value[0] * sizeof(ibnet_error));
        for (unsigned i = 0; i < rsp.value[0]; ++i) {
          const uint8_t *e = rsp.value + 1 + i * sizeof(ibnet_error);
          check(e[0] >= 1 && e[0] <= 4 && Terminated(e + 1, 256));
        }
      }
      break;
    case 4:
      ret = pack_ibport_status(value.c_str(), &rsp);
      if (ret == 0) CheckPortBlocks(rsp.value, rsp.length, 0, 1);
      break;
    case 5:
      ret = pack_all_ibport_status(value.c_str(), &rsp);
      if (ret == 0) {
        unsigned adapters = At<uint16_t>(rsp.value);
        check(adapters >= 1 && adapters <= kIbMaxAdapters);
        // The blocks start behind the adapter count's own header, unlike the single block above,
        // which starts at 0.
        CheckPortBlocks(rsp.value, rsp.length, sizeof(port_stat_array), adapters);
      }
      break;
    default:
      ret = pack_node_ibport_info(value.c_str(), Lookup, &rsp);
      if (ret == 0) {
        uint32_t cards = At<uint32_t>(rsp.value);
        check(cards >= 1 && cards <= kIbNodeInfoMaxAdapters);
        size_t off = sizeof(node_ib_info_s);
        unsigned ports = 0;
        for (uint32_t c = 0; c < cards; ++c) {
          check(off + sizeof(ib_card_info_s) <= rsp.length);
          uint32_t n = At<uint32_t>(rsp.value + off + 40);
          ports += n;
          // A count too large for the body is caught by the next card's bound check or, on the
          // last card, by the comparison with rsp.length.
          off += sizeof(ib_card_info_s) + n * sizeof(ib_port_info_s);
        }
        check(ports >= 1 && ports <= kIbNodeInfoMaxPorts && off == rsp.length);
      }
      break;
  }
  // Only the readers that fill rsp get here; the first three return from their own cases.
  check(rsp.status == ret);
  check(ret == 0 || (rsp.value == nullptr && rsp.length == 0));
  free(rsp.value);
  return 0;
}
