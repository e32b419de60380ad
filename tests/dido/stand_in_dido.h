// A stand-in user-mode DIDO service: listens on ROOT/opt/kelvane/persistence_layer/dido_socket and
// answers from the same ROOT/dev/dido-dm.media as the sandboxed device, so both channels see one table.
// Commands 10 and 17 answer the asked ESN's record (media_num 0 when unknown), 11 and 18 every record
// (18 with hw_status as the bit 1 << status), 15 and 16 a header whose hw_status is the result the test
// set. A mode bends the answer for the failure cases. One connection at a time, on its own thread.
#pragma once

#include <stdint.h>

#include <atomic>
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
  // The commands received, in order.
  std::vector<uint32_t> commands() const;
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
  mutable std::mutex mutex_;
  std::vector<uint32_t> commands_;
};

}  // namespace nrv_test
