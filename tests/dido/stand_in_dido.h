// A stand-in user-mode DIDO service: listens on ROOT/opt/kelvane/persistence_layer/dido_socket and
// answers from the same ROOT/dev/dido-dm.media as the sandboxed device, so both channels see one table.
// Commands 10 and 17 answer the asked ESN's record (media_num 0 when unknown), 11 and 18 every record
// (18 with hw_status as the bit 1 << status), 15 and 16 a header whose hw_status is the result the test
// set (per ESN if the test says so), 17 no medium until an ESN has been polled often enough. A mode bends the answer for the failure cases. One connection at a time, on its own thread.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nrv_test {

class StandInDido {
 public:
  enum class Mode {
    kAnswer,        // as the table says
    kMsgLenZero,    // a header with msg_len 0 and the media count, no payload
    kShort,         // a header announcing the payload, then half of it and a close
    kOversized,     // a header announcing more payload than any client buffer holds
    kMediaNumZero,  // media_num 0, no payload
    kSilent,        // reads the request and never answers
  };

  explicit StandInDido(std::string root);
  ~StandInDido();
  StandInDido(const StandInDido &) = delete;
  StandInDido &operator=(const StandInDido &) = delete;

  // Binds and listens, then serves on a thread. False when the socket can't be made.
  bool Start();
  void Stop();
  void set_mode(Mode m) { mode_ = m; }
  void set_config_result(uint32_t r) { config_result_ = r; }
  // Commands 15 and 16 for this ESN answer r instead of the common result.
  void set_config_result_for(const std::string &esn, uint32_t r);
  // Command 17 answers no medium for an ESN until it has been asked `polls` times before (-1: never);
  // 0, the default, answers at once.
  void set_user_ready_after(int polls) { ready_after_ = polls; }
  // The commands received, in order, and the same with the ESN each named.
  std::vector<uint32_t> commands() const;
  std::vector<std::pair<uint32_t, std::string>> requests() const;
  std::string socket_path() const { return socket_path_; }

 private:
  void Serve();
  void Answer(int fd);
  std::string root_;
  std::string socket_path_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<Mode> mode_{Mode::kAnswer};
  std::atomic<uint32_t> config_result_{0};
  std::atomic<int> ready_after_{0};
  mutable std::mutex mutex_;
  std::vector<uint32_t> commands_;
  std::vector<std::pair<uint32_t, std::string>> requests_;
  std::map<std::string, uint32_t> config_results_;
  std::map<std::string, int> user_polls_;
};

}  // namespace nrv_test
