#include "handlers/traceroute_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "utility/norvane_agent_err.h"
#include "utility/oru_test_sandbox.h"

namespace {

// A body whose groups are "g<i>" with the given addresses, port 3260 + i each.
std::string RouteBody(const std::vector<std::vector<std::string>> &groups, const std::string &tail =
                                                                          R"(,"protocol":"icmp","addr_type":"ipv4")") {
  std::string addr = "{";
  std::string port = "{";
  for (size_t i = 0; i < groups.size(); ++i) {
    std::string g = "\"g" + std::to_string(i) + "\"";
    addr += (i ? "," : "") + g + ":{";
    for (size_t j = 0; j < groups[i].size(); ++j) addr += (j ? ",\"" : "\"") + groups[i][j] + "\":1";
    addr += "}";
    port += (i ? "," : "") + g + ":[" + std::to_string(3260 + i) + "]";
  }
  return R"({"dst_addr":)" + addr + R"(},"dst_port":)" + port + "}" + tail + "}";
}

std::vector<std::string> Ips(int from, int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back("10.0.0." + std::to_string(from + i));
  return v;
}

}  // namespace

TEST(TracerouteCheck, Batches) {
  struct Case {
    const char *name;
    std::string body;
    int ret;
    std::vector<std::pair<std::string, std::string>> batches;  // ports, ips
  } cases[] = {
      {"empty dst_addr", RouteBody({}), 0, {}},
      {"three addresses: the first two", RouteBody({Ips(1, 3)}), 0, {{"3260,3260,", "10.0.0.1,10.0.0.2,"}}},
      {"a group without its port is skipped",
       R"({"dst_addr":{"a":{"10.0.0.1":1},"b":{"10.0.0.2":1}},"dst_port":{"b":[7]},"protocol":"p","addr_type":"t"})",
       0,
       {{"7,", "10.0.0.2,"}}},
      {"an empty group, an empty port array and a text port are skipped",
       R"({"dst_addr":{"a":{},"b":{"10.0.0.2":1},"c":{"10.0.0.3":1},"d":{"10.0.0.4":1}},)"
       R"("dst_port":{"a":[1],"b":[],"c":["9"],"d":[8.6]},"protocol":"p","addr_type":"t"})",
       0,
       {{"9,", "10.0.0.4,"}}},
      {"an invalid last group still runs the batch before it",
       R"({"dst_addr":{"a":{"10.0.0.1":1},"z":{}},"dst_port":{"a":[5]},"protocol":"p","addr_type":"t"})",
       0,
       {{"5,", "10.0.0.1,"}}},
      {"missing protocol", RouteBody({Ips(1, 1)}, R"(,"addr_type":"ipv4")"), DA_ERR_PARA, {}},
      {"numeric addr_type", RouteBody({Ips(1, 1)}, R"(,"protocol":"icmp","addr_type":4)"), DA_ERR_PARA, {}},
      {"not JSON", "{\"dst_addr\":", DA_ERR_PARA, {}},
      {"no dst_port", R"({"dst_addr":{},"protocol":"p","addr_type":"t"})", DA_ERR_PARA, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<traceroute_batch> batches;
    std::string protocol, type;
    ASSERT_EQ(c.ret, traceroute_plan(c.body.data(), c.body.size(), &batches, &protocol, &type));
    std::vector<std::pair<std::string, std::string>> got;
    for (const traceroute_batch &b : batches) got.push_back({b.ports, b.ips});
    EXPECT_EQ(c.batches, got);
  }
  // Nine groups of two: a run after the eighth group with 16 addresses, then one with 2.
  std::vector<std::vector<std::string>> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(Ips(2 * i + 1, 2));
  std::string body = RouteBody(nine);
  std::vector<traceroute_batch> batches;
  std::string protocol, type;
  ASSERT_EQ(0, traceroute_plan(body.data(), body.size(), &batches, &protocol, &type));
  ASSERT_EQ(2u, batches.size());
  EXPECT_EQ(16, batches[0].count);
  EXPECT_EQ(2, batches[1].count);
  EXPECT_EQ("10.0.0.17,10.0.0.18,", batches[1].ips);
  EXPECT_EQ("3268,3268,", batches[1].ports);
  EXPECT_EQ("icmp", protocol);
  EXPECT_EQ("ipv4", type);
}

TEST(TracerouteCheck, Results) {
  struct Case {
    const char *name;
    std::string value;
    int ret;
    std::string answer;
  } cases[] = {
      {"second failed", "10.0.0.1@192.168.0.1@0@10.0.0.2@192.168.0.2@3", 0, R"({"10.0.0.2":"192.168.0.2"})"},
      {"all passed", "10.0.0.1@192.168.0.1@0", 0, "{}"},
      {"two fields only", "10.0.0.1@192.168.0.1", DA_ERR_RUN_SHELL, "{}"},
      {"result not a number", "10.0.0.1@192.168.0.1@x", DA_ERR_RUN_SHELL, "{}"},
      {"empty", "", DA_ERR_RUN_SHELL, "{}"},
      {"an address over 63 characters", std::string(64, '1') + "@a@1", DA_ERR_RUN_SHELL, "{}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cJSON *answer = cJSON_CreateObject();
    std::string value = c.value;
    t_traceroute_check records[kTracerouteMaxRecords];
    EXPECT_EQ(c.ret, parser_traceroute_result(value.data(), answer, records, kTracerouteMaxRecords));
    char *text = cJSON_PrintUnformatted(answer);
    EXPECT_EQ(c.answer, text);
    cJSON_free(text);
    cJSON_Delete(answer);
  }
  // 18 records overflow the 17 a batch can have.
  std::string v;
  for (int i = 0; i < 18; ++i) v += (i ? "@" : "") + std::string("a@b@0");
  cJSON *answer = cJSON_CreateObject();
  t_traceroute_check records[kTracerouteMaxRecords];
  EXPECT_EQ(DA_ERR_RUN_SHELL, parser_traceroute_result(v.data(), answer, records, kTracerouteMaxRecords));
  cJSON_Delete(answer);
}

// Against the stand-in network_command.sh: a few seconds on a loaded machine (a sandbox root is laid).
TEST(TracerouteCheck, Handler) {
  oru_test::SandboxRoot box;
  ASSERT_TRUE(box.laid());
  auto run = [](std::string body) {
    norvane_agent_req_hdr req{0x560, static_cast<uint32_t>(body.size()), 0,
                              body.empty() ? nullptr : reinterpret_cast<uint8_t *>(body.data())};
    norvane_agent_rsp_hdr rsp{};
    traceroute_check(&req, &rsp);
    std::pair<int, std::string> out{rsp.status, rsp.value == nullptr ? "" : std::string(reinterpret_cast<char *>(rsp.value), rsp.length)};
    free(rsp.value);
    return out;
  };
  EXPECT_EQ(DA_ERR_PARA, run("").first);
  EXPECT_EQ(DA_ERR_PARA, run("[1").first);
  auto empty = run(RouteBody({}));
  EXPECT_EQ(0, empty.first);
  EXPECT_EQ(std::string("{}", 3), empty.second);
  EXPECT_EQ(std::string::npos, box.Calls().find("traceroute_check"));

  box.AddReply("network_command.sh traceroute_check* result=0;value=10.0.0.1@192.168.0.1@0@10.0.0.2@192.168.0.2@3;");
  // The protocol and address type hold quotes and blanks: each still one argument.
  auto a = run(RouteBody({Ips(1, 3)}, R"x(,"protocol":"icmp 'x' $(id)","addr_type":"v4;v6")x"));
  EXPECT_EQ(0, a.first);
  EXPECT_EQ(std::string(R"({"10.0.0.2":"192.168.0.2"})") + '\0', a.second);
  EXPECT_NE(std::string::npos,
            box.Calls().find("network_command.sh [traceroute_check] [3260,3260,] [10.0.0.1,10.0.0.2,] [icmp 'x' $(id)] "
                             "[v4;v6]\n"))
      << box.Calls();

  box.AddReply("network_command.sh traceroute_check* result=0;value=10.0.0.1@192.168.0.1;");
  EXPECT_EQ(DA_ERR_RUN_SHELL, run(RouteBody({Ips(1, 1)})).first);
  box.AddReply("network_command.sh traceroute_check* result=2;value=down;");
  auto failed = run(RouteBody({Ips(1, 1)}));
  EXPECT_EQ(DA_ERR_RUN_SHELL, failed.first);
  EXPECT_EQ("", failed.second);
}
