// The CM master's side of the sequence commands: segments for 257, granted per generator name as
// disjoint ranges [start, start + length) in the order asked, and the answers to 258 and 259. The
// answer bodies are the 16-byte records the client reads (first number, result, padding).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fake_cms/fake_cm_server.h"

namespace nrv_test {

class FakeSeqGrants {
 public:
  explicit FakeSeqGrants(uint64_t first = 1000) : first_(first) {}

  // The answer to one request body of command cmd (257 grants when the result is 0).
  std::string Answer(uint32_t cmd, const std::string &body);
  // The result the next answers carry (0, -701, -702, -703); a short answer of n bytes when n < 16.
  void SetResult(int32_t result);
  void SetShort(size_t bytes);
  // The segments granted to a name, in order: {start, length}.
  std::vector<std::pair<uint64_t, uint64_t>> Grants(const std::string &name) const;
  // Serves 257 to 259 on the server, each request answered as when.
  void Serve(FakeCmServer &server, FakeCmsWhen when = FakeCmsWhen::kNow);

  static std::string Body(uint64_t start, int32_t result);

 private:
  mutable std::mutex mu_;
  uint64_t first_;
  int32_t result_ = 0;
  size_t short_ = 16;
  std::map<std::string, uint64_t> next_;
  std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> grants_;
};

}  // namespace nrv_test
