// The heartbeat service's gRPC calls and the conversion of their messages to and from plain records.
#include <chrono>
#include <string>

#include <grpcpp/client_context.h>

#include "heartbeat_message.grpc.pb.h"
#include "report/grpc_channel_internal.h"
#include "report/heartbeat.h"
#include "report/heartbeat_convert.h"
#include "report/uvo_grpc.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"

namespace cmd = com::zentho::base::cmd;

namespace {

void SetDeadline(grpc::ClientContext &ctx, int timeout) {
  if (timeout <= 0) timeout = DEFAULT_HEARTBEAT_RPC_TIMEOUT;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(timeout));
}

bool send_heartbeat_by_rpc(const cmd::HeartBeatRequest &request, cmd::HeartBeatResponse *response, int timeout) {
  std::shared_ptr<grpc::Channel> channel = get_manager_grpc_channel();
  if (channel == nullptr) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "get grpc channel failed.");
    return false;
  }
  grpc::ClientContext ctx;
  SetDeadline(ctx, timeout);
  std::unique_ptr<cmd::HeartBeatService::Stub> stub = cmd::HeartBeatService::NewStub(channel);
  grpc::Status status = stub->UpdateHeartBeat(&ctx, request, response);
  if (!status.ok()) {
    ORU_LOG(ORU_LOG_ERROR, "UpdateHeartBeat failed.error code:%d messge:%s", static_cast<int>(status.error_code()),
            status.error_message().c_str());
    destroy_client_channels();
    return false;
  }
  return true;
}

bool send_netmask_by_rpc(const cmd::StorageIpNetmaskRequest &request, int timeout) {
  std::shared_ptr<grpc::Channel> channel = get_manager_grpc_channel();
  if (channel == nullptr) {
    ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "get grpc channel failed.");
    return false;
  }
  grpc::ClientContext ctx;
  SetDeadline(ctx, timeout);
  cmd::StorageIpNetmaskResponse response;
  std::unique_ptr<cmd::HeartBeatService::Stub> stub = cmd::HeartBeatService::NewStub(channel);
  grpc::Status status = stub->UpdateStorageIpNetmask(&ctx, request, &response);
  if (!status.ok()) {
    ORU_LOG(ORU_LOG_ERROR, "UpdateStorageIpNetmask failed.error code:%d messge:%s",
            static_cast<int>(status.error_code()), status.error_message().c_str());
    return false;
  }
  return true;
}

}  // namespace

heartbeat_response *notify_heartbeat(const heartbeat_request *req, const char *ip, int timeout) {
  if (req == nullptr || ip == nullptr || ip[0] == '\0') return nullptr;
  cmd::HeartBeatRequest request;
  request.set_manage_ip(ip);
  request.set_ping_corpus_version(std::string(req->ping_corpus_version,
                                              strnlen(req->ping_corpus_version, sizeof(req->ping_corpus_version))));
  request.set_agent_reboot_flag(req->agent_reboot_flag);
  cmd::HeartBeatResponse response;
  if (!send_heartbeat_by_rpc(request, &response, timeout)) return nullptr;
  return convert_heartbeat_response(response);
}

int notify_storage_ip_netmask(const storage_ip_netmask_request *req, const char *ip, int timeout) {
  if (req == nullptr || ip == nullptr || ip[0] == '\0') return UVO_GRPC_INVALID_ARGS;
  cmd::StorageIpNetmaskRequest request;
  request.set_manage_ip(ip);
  uint32_t n = req->ip_netmask_num < 16 ? req->ip_netmask_num : 16;
  for (uint32_t i = 0; i < n; ++i) {
    auto *item = request.add_src_netmask_info();
    item->set_src_ip(std::string(req->ip_netmask[i].src_ip, strnlen(req->ip_netmask[i].src_ip, 64)));
    item->set_net_mask(std::string(req->ip_netmask[i].netmask, strnlen(req->ip_netmask[i].netmask, 64)));
  }
  return send_netmask_by_rpc(request, timeout) ? UVO_GRPC_OK : UVO_GRPC_FAIL;
}
