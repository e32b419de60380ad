// nrv_fake_cma_process: the fake monitored process as a program. NRV_OLM_LSID names its LS id; it reads
// commands on standard input, one a line: "register V", "fault V", "stop V", "restart V",
// "unregister V", "answer packed|past|garbage|silent", "session S0 S1 IP:PORT LSID" (one server in each
// slot), "quit".
#include <stdio.h>
#include <stdlib.h>

#include <iostream>
#include <sstream>
#include <string>

#include "cma_process_fake/fake_cma_process.h"
#include "olm.h"

int main() {
  const char *env = getenv("NRV_OLM_LSID");
  if (env == nullptr) {
    fprintf(stderr, "NRV_OLM_LSID is not set\n");
    return 2;
  }
  nrv_test::FakeCmaProcess proc(static_cast<uint32_t>(strtoul(env, nullptr, 10)));
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    uint32_t v = 0;
    if (cmd == "quit") break;
    if (cmd == "register" && (in >> v)) {
      printf("%d\n", proc.Register(v));
    } else if ((cmd == "fault" || cmd == "stop" || cmd == "restart" || cmd == "unregister") && (in >> v)) {
      const int32_t chain = cmd == "fault" ? OLM_CHAIN_FAULT
                            : cmd == "stop" ? OLM_CHAIN_STOP
                            : cmd == "restart" ? OLM_CHAIN_RESTART
                                               : OLM_CHAIN_UNREGISTER;
      printf("%d\n", proc.Report(chain, v));
    } else if (cmd == "answer") {
      std::string mode;
      in >> mode;
      proc.SetAnswer(mode == "packed" ? nrv_test::FakeAnswer::kPacked
                     : mode == "past" ? nrv_test::FakeAnswer::kPast
                     : mode == "garbage" ? nrv_test::FakeAnswer::kGarbage
                                         : nrv_test::FakeAnswer::kSilent);
      printf("0\n");
    } else if (cmd == "session") {
      nrv_test::FakeSlot s[2];
      std::string ip;
      uint32_t ls = 0;
      in >> s[0].session >> s[1].session >> ip >> ls;
      for (auto &slot : s) slot.servers.push_back({ip, ls, 0});
      proc.SetSlots(s[0], s[1]);
      printf("0\n");
    } else {
      printf("? %s\n", line.c_str());
    }
    fflush(stdout);
  }
  olm_msg_stop();
  return 0;
}
