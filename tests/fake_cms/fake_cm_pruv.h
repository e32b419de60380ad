// The notification side of a fake CM server: it answers the subscribe and unsubscribe records that a
// client process sends as message 216 (the answer record travels back as the request's answer) and
// publishes event records to processes as message 216. The records are written and read here by hand, so
// a test checks the library's wire form against an independent reading of the bytes.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "fake_cms/fake_cm_server.h"

namespace nrv_test {

// A subscription that reached this server.
struct FakePruvSub {
  uint64_t eid = 0;  // the subscribing process's endpoint
  uint32_t client_ls_id = 0;
  std::string host;
  std::string topic;
  std::string filter_key;
  uint64_t event_no = 0;
  bool no_pub = false;
};

class FakeCmPruv {
 public:
  // Installs the server's row for command 216.
  explicit FakeCmPruv(FakeCmServer &server);
  FakeCmPruv(const FakeCmPruv &) = delete;
  FakeCmPruv &operator=(const FakeCmPruv &) = delete;

  std::atomic<int32_t> result{0};     // what the requests are answered
  std::atomic<bool> silent{false};    // recorded, never answered

  // The subscriptions held now (an unsubscribe answered 0 drops its own), in arrival order.
  std::vector<FakePruvSub> Subscriptions() const;
  // Records that reached the server and did not read as a request.
  size_t Unreadable() const;

  // An event on (host, topic) to every process subscribed to it here: how many were sent.
  size_t Publish(const std::string &host, const std::string &topic, const std::string &payload,
                 uint64_t event_no = 0);
  // An event to the endpoint eid of client LS client_ls_id, subscribed or not: the library's result.
  int PublishTo(uint64_t eid, uint32_t client_ls_id, const std::string &host, const std::string &topic,
                const std::string &payload, uint64_t event_no = 0, uint32_t event_type = 0);

  // A record's bytes: kind 1 subscribe, 2 unsubscribe, 3 answer, 4 event.
  static std::string Record(uint16_t kind, const std::string &host, const std::string &topic, int32_t result,
                            uint32_t event_type, uint64_t event_no, const std::string &payload);

 private:
  FakeCmServer &server_;
  mutable std::mutex mu_;
  std::vector<FakePruvSub> subs_;
  size_t unreadable_ = 0;
  uint64_t next_req_ = 1;
};

}  // namespace nrv_test
