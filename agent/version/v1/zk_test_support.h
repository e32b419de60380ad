// Builders of ZooKeeper request bodies at their byte offsets (never through the records under test),
// shared by the body, zoo-file and handler tests.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "handlers/deploy_test_support.h"

namespace zk_test {

using deploy_test::Req;
using deploy_test::Wire;

struct Head {
  uint16_t zk_id = 2;
  uint16_t slot = 129;
  std::string sn = "ZKDISK01";
  std::string ip = "10.0.0.2";
  std::string manage_ip = "192.168.0.2";
  uint16_t trelm_port = 2281;
  std::string role = "participant";
  std::string partition = "";
};

// 278 bytes (wide) or 182 bytes.
inline Wire HeadBytes(const Head &h, bool wide) {
  const size_t ip = wide ? 64 : 16;
  return Wire().Le16(h.zk_id).Le16(h.slot).Text(h.sn, 64).Text(h.ip, ip).Text(h.manage_ip, ip).Le16(h.trelm_port)
      .Text(h.role, 16).Text(h.partition, 64);
}

struct Server {
  uint16_t id;
  std::string ip;
  uint16_t client_port = 2181;
  uint16_t port1 = 2888;
  uint16_t port2 = 3888;
  std::string role = "participant";
};

// 88-byte (wide) or 40-byte entry.
inline Wire ServerBytes(const Server &s, bool wide) {
  return Wire().Le16(s.id).Text(s.ip, wide ? 64 : 16).Le16(s.client_port).Le16(s.port1).Le16(s.port2).Text(s.role, 16);
}

inline Wire ListBytes(const std::vector<Server> &servers, bool wide) {
  Wire entries;
  for (const Server &s : servers) entries.Add(ServerBytes(s, wide));
  return Wire().Le16(static_cast<uint16_t>(entries.size())).Add(entries);
}

using Params = std::vector<std::pair<std::string, std::string>>;

inline Wire BlockBytes(const Params &params) {
  Wire records;
  for (const auto &[k, v] : params) records.Param(k, v, true);
  return Wire().Le16(static_cast<uint16_t>(records.size())).Add(records);
}

inline const std::vector<Server> kThree = {{1, "10.0.0.1"}, {2, "10.0.0.2"}, {3, "10.0.0.3"}};

// head, list, ZooKeeper block, global block, and the media block when media is set.
inline Wire Body(const Head &h, const std::vector<Server> &servers, const Params &zk, const Params &global, bool wide,
                 const Params *media = nullptr) {
  Wire w = HeadBytes(h, wide).Add(ListBytes(servers, wide)).Add(BlockBytes(zk)).Add(BlockBytes(global));
  if (media != nullptr) w.Add(BlockBytes(*media));
  return w;
}

}  // namespace zk_test
