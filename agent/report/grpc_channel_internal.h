// The shared channel handle, for the report clients of this folder only: it names a gRPC type, so it
// is kept out of the headers other folders include.
#pragma once

#include <memory>

#include <grpcpp/channel.h>

// A copy of the READY channel of the current target, built on demand; empty when none can be made.
std::shared_ptr<grpc::Channel> get_manager_grpc_channel();
