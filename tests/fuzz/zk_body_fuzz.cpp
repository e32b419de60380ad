// The ZooKeeper request bodies: the input's first byte picks the reader (add, restore in the 64-byte
// form, restore in the 16-byte form), the rest is the body in a heap block of exactly its length. A
// body taken must hold every part handed out, each a pointer into it with its texts terminated.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "utility/norvane_agent_err.h"
#include "v1/zk_body.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

struct Body {
  const uint8_t *begin;
  size_t len;
  // Tells whether n bytes from p lie inside the body. n <= len is tested before the subtraction,
  // since len - n is unsigned and would wrap: with len 10 and n 4 the offset may be 0 to 6, while
  // n 11 is refused outright.
  bool holds(const void *p, size_t n) const {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return b >= begin && n <= len && b - begin <= static_cast<ptrdiff_t>(len - n);
  }
};

template <typename List>
void check_list(const Body &body, const List *l) {
  // The order of the two tests matters: the list's start must lie in the body before zk_info_len
  // is read through the pointer.
  check(body.holds(l, sizeof(uint16_t)) && body.holds(l->zk_info, l->zk_info_len));
  const uint32_t n = zk_entry_count(l->zk_info_len, sizeof(l->zk_info[0]));
  for (uint32_t i = 0; i < n; ++i) {
    check(strnlen(l->zk_info[i].zookeeper_ip, sizeof(l->zk_info[i].zookeeper_ip)) < sizeof(l->zk_info[i].zookeeper_ip));
    check(strnlen(l->zk_info[i].zk_role, sizeof(l->zk_info[i].zk_role)) < sizeof(l->zk_info[i].zk_role));
  }
}

void check_blocks(const Body &body, comm_parameter *const blocks[ZK_BLOCK_NUM], bool media) {
  for (int i = 0; i < ZK_BLOCK_NUM; ++i) {
    // Without media the slot has to be null, which it is when the reader leaves the caller's
    // zeroed array alone.
    if (i == ZK_MEDIA_BLOCK && !media) {
      check(blocks[i] == nullptr);
      continue;
    }
    check(blocks[i] != nullptr && body.holds(blocks[i], sizeof(uint16_t)) &&
          body.holds(blocks[i]->parameter, blocks[i]->parameter_len));
    // The media block alone may be shorter than one parameter head, even empty.
    if (i != ZK_MEDIA_BLOCK) check(blocks[i]->parameter_len >= PARAMETER_HEAD_LEN);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t len = size - 1;
  uint8_t *copy = static_cast<uint8_t *>(malloc(len == 0 ? 1 : len));
  if (len != 0) memcpy(copy, data + 1, len);
  // All three readers get the same command and version 52. An empty body is passed as null, though
  // copy is still a one-byte block to be freed below.
  norvane_agent_req_hdr req{0xF03, static_cast<uint32_t>(len), 52, len == 0 ? nullptr : copy};
  const Body body{copy, len};
  comm_parameter *blocks[ZK_BLOCK_NUM] = {};
  int ret;
  switch (data[0] % 3) {
    case 0: {
      add_zk_req_v51 *h = nullptr;
      zk_infomation_v51 *l = nullptr;
      ret = parse_add_zk_info_param(&req, &h, &l, blocks);
      if (ret == 0) {
        check(body.holds(h, sizeof(*h)) && h->zk_partition_name[63] == '\0' && h->disk_sn[63] == '\0');
        check_list(body, l);
        check_blocks(body, blocks, true);
      }
      break;
    }
    case 1: {
      restore_zk_req_v51 *h = nullptr;
      zk_infomation_v51 *l = nullptr;
      ret = parse_restore_zk_info_param(&req, &h, &l, blocks);
      if (ret == 0) {
        // The partition name must pass command_parameter_check here, where the add form is tested
        // for a NUL in the last byte.
        check(body.holds(h, sizeof(*h)) && command_parameter_check(h->zk_partition_name) == 0);
        check_list(body, l);
        check_blocks(body, blocks, false);
      }
      break;
    }
    default: {
      restore_zk_req_v1 *h = nullptr;
      zk_infomation_v1 *l = nullptr;
      ret = parse_restore_zk_v1_info_param(&req, &h, &l, blocks);
      if (ret == 0) {
        check(body.holds(h, sizeof(*h)) && h->local_zk_ip[15] == '\0');
        check_list(body, l);
        check_blocks(body, blocks, false);
      }
      break;
    }
  }
  // A refusal has one permitted code; any other return value traps, whichever reader ran.
  check(ret == 0 || ret == DA_ERR_PARA);
  free(copy);
  return 0;
}
