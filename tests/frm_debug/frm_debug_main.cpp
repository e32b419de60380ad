// nrv_frm_debug: sends one debug command to a framework process and prints its answer.
//
//   NORVANE_ROOT=ROOT nrv_frm_debug NODE_ID SUB_CMD [P1 [P2 [P3 [P4]]]]
//
// It listens as node 0x30005 (module 83) for the answer: "type=16 length=4 body=0a000000"; exit status
// 2 when no answer came within 10 s, 1 for a bad command line or a refused send.
#include <stdio.h>
#include <stdlib.h>

#include "frm_debug/frm_debug.h"

int main(int argc, char **argv) {
  if (argc < 3 || argc > 7) {
    fprintf(stderr, "usage: %s NODE_ID SUB_CMD [P1 [P2 [P3 [P4]]]]\n", argv[0]);
    return 1;
  }
  const uint32_t nid = static_cast<uint32_t>(strtoul(argv[1], nullptr, 0));
  int32_t p[4] = {0, 0, 0, 0};
  for (int i = 3; i < argc; ++i) p[i - 3] = static_cast<int32_t>(strtol(argv[i], nullptr, 0));
  frm_debug::Tool tool(0x30005);
  if (!tool.listening()) {
    fprintf(stderr, "cannot listen as node 0x30005\n");
    return 1;
  }
  const std::string rec =
      frm_debug::debug_record(static_cast<uint32_t>(strtoul(argv[2], nullptr, 0)), p[0], p[1], p[2], p[3]);
  if (tool.send(nid, frm_debug::kMidOm, frm_debug::kCmdDebug, rec) != 0) {
    fprintf(stderr, "node 0x%x does not take the request\n", nid);
    return 1;
  }
  const auto m = tool.next(std::chrono::seconds(10));
  if (!m) {
    fprintf(stderr, "no answer\n");
    return 2;
  }
  printf("type=%u length=%zu body=", m->head.cmd_type, m->body.size());
  for (unsigned char c : m->body) printf("%02x", c);
  printf("\n");
  return 0;
}
