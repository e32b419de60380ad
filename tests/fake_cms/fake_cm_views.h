// The view side of a fake CM server: it answers the LS-view gets (201 for LS views, 286 for md-domain LS
// views) from the views the test names, and a name it holds no view of with an answer that carries none
// or not at all; it sends a client LS the debug messages (83 to 97) as CM blocks and the debug LS-view
// requests (232) behind the adapter prefix, and reads the client's answers to them (command 199). The
// requests are read and the answers written here with protobuf-c and by hand, independently of the
// client's codecs.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_cms/fake_cm_server.h"

namespace nrv_test {

// One get that reached the server.
struct FakeViewGet {
  uint32_t cmd = 0;  // 201 or 286
  uint32_t ls_id = 0;
  std::string name;  // ls_view_name; "?" when the body did not unpack
  uint32_t dst_sub_mid = 0;
};

// A client's answer to a debug LS-view request: the adapter response's request id and the answer head
// {ret, buf_len} with the bytes behind it.
struct FakeDbgViewAnswer {
  uint64_t req_id = 0;
  int32_t ret = 0;
  uint32_t buf_len = 0;
  std::string bytes;
};

class FakeCmViews {
 public:
  // Installs the server's rows for 201 and 286.
  explicit FakeCmViews(FakeCmServer &server);
  FakeCmViews(const FakeCmViews &) = delete;
  FakeCmViews &operator=(const FakeCmViews &) = delete;

  // The view answered to gets of name (either command), packed as the server packs views.
  void SetView(const std::string &name, const FakeLsView &view);
  void RemoveView(const std::string &name);
  // A name without a view: answered without one, or, while silent is set, not answered.
  std::atomic<bool> silent{false};

  std::vector<FakeViewGet> Gets() const;

  // A debug message of type to the client LS client_ls_id at the endpoint to, from this server.
  int SendDebug(uint64_t to, uint32_t client_ls_id, uint32_t type, const std::string &payload);
  // A debug LS-view request (232) with the adapter prefix and request id req_id.
  int AskDebugView(uint64_t to, uint32_t client_ls_id, uint64_t req_id, const std::string &payload);
  // The client's answers to the debug LS-view requests, in arrival order; an answer that does not unpack
  // has ret -2 and its raw bytes.
  std::vector<FakeDbgViewAnswer> DebugAnswers() const;

  // The fixed debug records: an LS id (83, 90, 91), {LS id, state} (93, 94), {LS id, view name} (95,
  // 96), {LS id, is_simple, DS name, host} (86, 87) and {LS id, type} (232), texts cut to their fields.
  static std::string LsIdRecord(uint32_t ls_id);
  static std::string StateRecord(uint32_t ls_id, uint32_t state);
  static std::string ViewNameRecord(uint32_t ls_id, const std::string &name);
  static std::string ClientRecord(uint32_t ls_id, uint32_t is_simple, const std::string &ds_name,
                                  const std::string &host);
  static std::string GetViewRecord(uint32_t ls_id, const std::string &type);

 private:
  FakeCmServer &server_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> views_;  // name: packed view
  std::vector<FakeViewGet> gets_;
};

}  // namespace nrv_test
