// The name-service answer and event payloads the fake servers send, packed with protobuf-c.
#pragma once

#include <stdint.h>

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

}  // namespace fake_ns_rsp
}  // namespace nrv_test
