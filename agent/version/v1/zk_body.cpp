/*
 * Walks a packed ZooKeeper request body from front to back and hands out pointers into it. One
 * running length links the steps: the head reader sets it, then the list reader and the block
 * readers each start where the previous one stopped, so they must be called in wire order. The
 * whole-body functions drive that sequence through one template that takes the head and list
 * readers as arguments. The pointers stay valid only as long as the request's body, and its text
 * fields are changed in place.
 */
#include "zk_body.h"

#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "version/v1/body_fields.h"

namespace {

// Adds size to the running length and tells whether the body still holds it.
bool take(const norvane_agent_req_hdr *req, uint32_t *check_mesg_len, uint32_t size) {
  *check_mesg_len += size;
  // The sum is stored before the comparison, so after a refusal the running length points past the
  // body and must not be used to read on. With a 279-byte body, a 278-byte head passes and the
  // 2-byte list length after it brings 280 and fails.
  if (req->length < *check_mesg_len) {
    ORU_LOG(ORU_LOG_ERROR, "req mesg len too small,mesg len=%u,check_mesg_len=%u", req->length, *check_mesg_len);
    return false;
  }
  return true;
}

using v1_body::has_body;

using v1_body::end_text;

// Writes into the request itself: a text that fills its field loses its last character.
template <typename Head>
void end_head_texts(Head *h) {
  end_text(h->disk_sn);
  end_text(h->local_zk_ip);
  // restore_zk_req_v51 names this field local_manage_ip, the other two heads local_zk_manage_ip.
  // The choice is made at compile time, and a head with neither name does not compile.
  if constexpr (requires { h->local_manage_ip; }) {
    end_text(h->local_manage_ip);
  } else {
    end_text(h->local_zk_manage_ip);
  }
  end_text(h->zk_role);
  end_text(h->zk_partition_name);
}

// A head of fixed size at the start of the body: the running length becomes its size.
template <typename Head>
int parse_head(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, Head **head) {
  if (!has_body(req, check_mesg_len) || head == nullptr) return DA_ERR_PARA;
  *check_mesg_len = 0;
  // The length was just reset, so the head is read from offset 0 whatever the caller passed in,
  // and the length ends at 278 or 182 by form.
  if (!take(req, check_mesg_len, sizeof(Head))) return DA_ERR_PARA;
  Head *h = reinterpret_cast<Head *>(req->value);
  end_head_texts(h);
  *head = h;
  return 0;
}

// Expects the running length to stand at the list's own 16-bit length, right behind the head. An
// announced length of 0 is accepted and gives a list without entries.
template <typename List>
int parse_list(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, List **list, uint32_t limit) {
  if (!has_body(req, check_mesg_len) || list == nullptr) return DA_ERR_PARA;
  const uint32_t at = *check_mesg_len;
  // The two length bytes must be known to lie in the body before zk_info_len is read.
  if (!take(req, check_mesg_len, sizeof(uint16_t))) return DA_ERR_PARA;
  List *l = reinterpret_cast<List *>(req->value + at);
  const uint16_t len = l->zk_info_len;
  // The limit itself is refused: 880 is ten entries of 88 bytes and 400 ten of 40, so at most nine
  // whole entries pass.
  if (len >= limit) {
    // The limit also selects the log text, so the two limits must stay different.
    if (limit == ZK_INFO_V51_LEN_LIMIT) {
      ORU_LOG(ORU_LOG_ERROR, "[add_zk_v51] zk info len(%u) too long!", (unsigned)len);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "[modify_zk_config] zk info len(%u) too long!", (unsigned)len);
    }
    return DA_ERR_PARA;
  }
  // Advances by the announced bytes, not by whole entries. 100 bytes of 88-byte entries give one
  // entry, and the 12 left over are skipped so that the next block is found.
  if (!take(req, check_mesg_len, len)) return DA_ERR_PARA;
  const uint32_t n = zk_entry_count(len, sizeof(l->zk_info[0]));
  for (uint32_t i = 0; i < n; ++i) {
    end_text(l->zk_info[i].zookeeper_ip);
    end_text(l->zk_info[i].zk_role);
  }
  *list = l;
  return 0;
}

}  // namespace

int parse_add_zk_head_info(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, add_zk_req_v51 **head) {
  return parse_head(req, check_mesg_len, head);
}

int parse_restore_zk_head_info(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, restore_zk_req_v51 **head) {
  // A local pointer keeps the caller's head unset until the partition name has passed its check.
  restore_zk_req_v51 *h = nullptr;
  int ret = parse_head(req, check_mesg_len, &h);
  if (ret != 0) return ret;
  // The partition name reaches the handle script.
  if (command_parameter_check(h->zk_partition_name) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "invalid zk_partition_name=%s, may leads to cmd instrusion", h->zk_partition_name);
    return DA_ERR_PARA;
  }
  *head = h;
  return 0;
}

int parse_restore_zk_v1_head_info(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, restore_zk_req_v1 **head) {
  return parse_head(req, check_mesg_len, head);
}

int parse_zk_info(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, zk_infomation_v51 **list) {
  return parse_list(req, check_mesg_len, list, ZK_INFO_V51_LEN_LIMIT);
}

int parse_zk_info_v1(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, zk_infomation_v1 **list) {
  return parse_list(req, check_mesg_len, list, ZK_INFO_V1_LEN_LIMIT);
}

// Tests the length of a block but not its records; a block of length 0 passes and takes up just
// its two length bytes.
int parse_comm_param(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, comm_parameter **block) {
  if (!has_body(req, check_mesg_len) || block == nullptr) return DA_ERR_PARA;
  const uint32_t at = *check_mesg_len;
  if (!take(req, check_mesg_len, sizeof(uint16_t))) return DA_ERR_PARA;
  comm_parameter *b = reinterpret_cast<comm_parameter *>(req->value + at);
  if (!take(req, check_mesg_len, b->parameter_len)) return DA_ERR_PARA;
  *block = b;
  return 0;
}

int parse_and_check_comm_param(norvane_agent_req_hdr *req, uint32_t *check_mesg_len, comm_parameter **block) {
  comm_parameter *b = nullptr;
  int ret = parse_comm_param(req, check_mesg_len, &b);
  if (ret != 0) return ret;
  // The records are checked only after the whole block is known to lie in the body.
  if (norvane_agent_check_parameter(b->parameter_len, reinterpret_cast<parameter *>(b->parameter), 0) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "zk parameter error!");
    return DA_ERR_PARA;
  }
  *block = b;
  return 0;
}

namespace {

// The head and list readers differ by form; the two validated blocks follow in both.
template <typename Head, typename List, typename ReadHead, typename ReadList>
int parse_body(norvane_agent_req_hdr *req, Head **head, List **list, comm_parameter *blocks[ZK_BLOCK_NUM],
               ReadHead read_head, ReadList read_list, bool media) {
  if (req == nullptr || head == nullptr || list == nullptr || blocks == nullptr) return DA_ERR_PARA;
  uint32_t len = 0;
  Head *h = nullptr;
  List *l = nullptr;
  // Slots that are not read stay null, which is how a caller sees that a body has no media block.
  comm_parameter *b[ZK_BLOCK_NUM] = {nullptr, nullptr, nullptr};
  int ret = read_head(req, &len, &h);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parse add zk head param failed(%d).", ret);
    return ret;
  }
  ret = read_list(req, &len, &l);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parse zk param fail(%d).", ret);
    return ret;
  }
  // The loop condition stops at the first refused block, and ret keeps that code for the test
  // below.
  for (int i = ZK_PARAM_BLOCK; i <= ZK_GLOBAL_BLOCK && ret == 0; ++i) ret = parse_and_check_comm_param(req, &len, &b[i]);
  // Bytes left after the last block are not looked at, so a longer body is accepted.
  if (ret == 0 && media) ret = parse_comm_param(req, &len, &b[ZK_MEDIA_BLOCK]);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "parse zk comm param failed(%d).", ret);
    return ret;
  }
  *head = h;
  *list = l;
  // The outputs are set only after every part has passed. A refused request can still have had
  // text ends written into its body.
  for (int i = 0; i < ZK_BLOCK_NUM; ++i) blocks[i] = b[i];
  return 0;
}

}  // namespace

int parse_add_zk_info_param(norvane_agent_req_hdr *req, add_zk_req_v51 **head, zk_infomation_v51 **list,
                            comm_parameter *blocks[ZK_BLOCK_NUM]) {
  return parse_body(req, head, list, blocks, parse_add_zk_head_info, parse_zk_info, true);
}

int parse_restore_zk_info_param(norvane_agent_req_hdr *req, restore_zk_req_v51 **head, zk_infomation_v51 **list,
                                comm_parameter *blocks[ZK_BLOCK_NUM]) {
  return parse_body(req, head, list, blocks, parse_restore_zk_head_info, parse_zk_info, false);
}

// The 16-byte form shortens both head and list: with three servers the head ends at 182 and the
// list at 182 + 2 + 3 * 40 = 304, where the first block starts.
int parse_restore_zk_v1_info_param(norvane_agent_req_hdr *req, restore_zk_req_v1 **head, zk_infomation_v1 **list,
                                   comm_parameter *blocks[ZK_BLOCK_NUM]) {
  return parse_body(req, head, list, blocks, parse_restore_zk_v1_head_info, parse_zk_info_v1, false);
}
