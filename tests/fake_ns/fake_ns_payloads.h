// The name-service answer and event payloads the fake servers send, packed with protobuf-c.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>

#include "fake_ns/fake_ns_server.h"

namespace nrv_test {
namespace fake_ns_rsp {

std::string CreateRsp(int32_t ret);
std::string DeleteRsp(int32_t ret);
std::string SetRsp(int32_t ret, const FakeNsNode &node);
std::string GetRsp(int32_t ret, const std::string &path, const FakeNsNode &node);
// A published change: the NS_CREATE_REQ of the node.
std::string Event(const std::string &path, const FakeNsNode &node);
// The answer a reply mode gives: none, undecodable bytes, code() (at once or late), or tree() (at once,
// late or twice).
std::optional<FakeCmsAnswer> Shaped(const FakeNsReply &reply, const std::function<std::string()> &code,
                                    const std::function<std::string()> &tree);

}  // namespace fake_ns_rsp
}  // namespace nrv_test
