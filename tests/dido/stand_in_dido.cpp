/*
 * Serves one Unix stream socket under a test root: a worker thread accepts a connection, reads one
 * fixed-size request, answers it from the media table file and closes. Start fills in the
 * descriptors before it creates the thread, and Stop wakes the thread through a pipe and joins it
 * before closing them. The test's thread steers the answers while the worker runs, through atomics
 * for the common settings and one mutex for the maps and request logs. The table is loaded again
 * for each answered request, so rows rewritten between two requests show up in the second.
 */
#include "dido/stand_in_dido.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "disk/dido_types.h"
#include "disk/dido_usr.h"

namespace nrv_test {

namespace {

bool ReadFull(int fd, void *buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = read(fd, static_cast<char *>(buf) + done, len - done);
    // End of stream counts as failure like an error, so a partly filled request is not acted on.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void WriteFull(int fd, const void *buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    // MSG_NOSIGNAL turns a client that has already hung up into an error return; without it
    // SIGPIPE could end the whole test process.
    ssize_t n = send(fd, static_cast<const char *>(buf) + done, len - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::vector<dido_media_intf_t> LoadMedia(const std::string &root) {
  std::ifstream in(root + "/dev/dido-dm.media", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The division drops a trailing partial record, and a file that can't be opened yields no bytes
  // and so an empty table.
  std::vector<dido_media_intf_t> media(bytes.size() / sizeof(dido_media_intf_t));
  if (!media.empty()) memcpy(media.data(), bytes.data(), media.size() * sizeof(dido_media_intf_t));
  return media;
}

}  // namespace

StandInDido::StandInDido(std::string root)
    : root_(std::move(root)), socket_path_(root_ + "/opt/kelvane/persistence_layer/dido_socket") {}

StandInDido::~StandInDido() { Stop(); }

bool StandInDido::Start() {
  std::string dir = root_ + "/opt/kelvane/persistence_layer";
  // Creates each parent in turn, starting past the leading slash: for root /tmp/t that is /tmp,
  // /tmp/t, /tmp/t/opt and so on. Results are ignored because existing directories are expected; a
  // real failure shows up in bind.
  for (size_t pos = 1; (pos = dir.find('/', pos)) != std::string::npos; ++pos) mkdir(dir.substr(0, pos).c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  // A socket file left from an earlier run would make bind fail with the address in use.
  unlink(socket_path_.c_str());
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL, hence >= and the size() + 1 copied below.
  if (listen_fd_ < 0 || socket_path_.size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0 ||
      pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    return false;
  }
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void StandInDido::Stop() {
  // Not joinable after a failed Start or an earlier Stop, so Stop can be repeated and the
  // destructor can call it again.
  if (thread_.joinable()) {
    (void)!write(stop_pipe_[1], "x", 1);
    // The thread polls these descriptors, so it has to be gone before they are closed.
    thread_.join();
  }
  for (int *fd : {&listen_fd_, &stop_pipe_[0], &stop_pipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  unlink(socket_path_.c_str());
}

void StandInDido::set_config_result_for(const std::string &esn, uint32_t r) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_results_[esn] = r;
}

std::vector<std::pair<uint32_t, std::string>> StandInDido::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<uint32_t> StandInDido::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

void StandInDido::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // The stop byte is left unread, so the pipe stays readable: it ends the wait of a silent
    // answer first and is seen here again afterwards.
    if (fds[1].revents != 0) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Answer(fd);
    close(fd);
  }
}

void StandInDido::Answer(int fd) {
  aio_jbod_msg_node_t req{};
  if (!ReadFull(fd, &req, sizeof req)) return;
  // The field may be full without a NUL, so the length is bounded by its size.
  const std::string esn(req.dev_esn, strnlen(req.dev_esn, sizeof req.dev_esn));
  uint32_t config_result = config_result_;
  bool user_ready = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(req.cmd);
    requests_.emplace_back(req.cmd, esn);
    auto it = config_results_.find(esn);
    if (it != config_results_.end()) config_result = it->second;
    if (req.cmd == AIO_JBOD_CMD_GET_USER_MEDIA_INFO) {
      int asked = user_polls_[esn]++;
      // The count is kept per ESN and excludes the current poll: with ready_after_ 2, polls one
      // and two see 0 and 1 and get no medium, the third sees 2 and gets the record.
      int after = ready_after_;
      user_ready = after >= 0 && asked >= after;
    }
  }
  const Mode mode = mode_;
  if (mode == Mode::kSilent) {
    // Holds the connection until the client gives up or the test stops the service.
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    (void)poll(fds, 2, -1);
    return;
  }
  aio_jbod_msg_node_t head{};
  head.cmd = req.cmd;
  std::vector<dido_media_intf_t> out;
  std::vector<dido_media_intf_t> media = LoadMedia(root_);
  switch (req.cmd) {
    case AIO_JBOD_CMD_GET_MEDIA_INFO:
    case AIO_JBOD_CMD_GET_USER_MEDIA_INFO:
      if (!user_ready) break;
      for (const dido_media_intf_t &m : media) {
        if (strncmp(m.esn, req.dev_esn, DIDO_ESN_LEN) == 0) {
          out.push_back(m);
          break;
        }
      }
      break;
    case AIO_JBOD_CMD_GET_ALL_MEDIA_INFO:
    case AIO_JBOD_CMD_GET_DETAIL_HW_INFO:
      out = media;
      if (req.cmd == AIO_JBOD_CMD_GET_DETAIL_HW_INFO) {
        // A status of 3 becomes 1 << 3 = 8. Values from 32 up would overflow the shift and give 0.
        // Only the copy in out changes.
        for (dido_media_intf_t &m : out) m.hw_status = m.hw_status < 32 ? (1u << m.hw_status) : 0;
      }
      break;
    case AIO_JBOD_CMD_SPDK_EXCEPT_DEVICE:
    case AIO_JBOD_CMD_SPDK_CONFIG_DEVICE:
      head.hw_status = config_result;
      break;
    default:
      break;
  }
  // Set before the mode is applied, so kMsgLenZero still announces the real count.
  head.media_num = static_cast<int32_t>(out.size());
  const int32_t payload = static_cast<int32_t>(out.size() * sizeof(dido_media_intf_t));
  switch (mode) {
    case Mode::kMsgLenZero:
      head.msg_len = 0;
      WriteFull(fd, &head, sizeof head);
      return;
    case Mode::kMediaNumZero:
      head.media_num = 0;
      head.msg_len = 0;
      WriteFull(fd, &head, sizeof head);
      return;
    case Mode::kOversized:
      head.msg_len = static_cast<int32_t>(DIDO_USR_ALL_BUF_LEN);  // header + this never fits
      WriteFull(fd, &head, sizeof head);
      WriteFull(fd, out.data(), static_cast<size_t>(payload));
      return;
    case Mode::kShort:
      head.msg_len = payload;
      WriteFull(fd, &head, sizeof head);
      // The header promises the full payload; the close in Serve then ends the stream halfway.
      WriteFull(fd, out.data(), static_cast<size_t>(payload) / 2);
      return;
    default:
      head.msg_len = payload;
      WriteFull(fd, &head, sizeof head);
      WriteFull(fd, out.data(), static_cast<size_t>(payload));
      return;
  }
}

}  // namespace nrv_test
