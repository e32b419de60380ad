#include "disk/dido_usr.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "disk/dido_media.h"
#include "file_config/oru_outbound_peer.h"
#include "nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"
#include "utility/oru_shell.h"

namespace {

constexpr int kCheckDidoTimeoutS = 60;
constexpr int kDidoNotReadyCode = 2;

std::mutex g_limits_mutex;
DidoUsrLimits g_limits;

const char *ErrText(int err, char *buf, size_t len) {
  const char *s = strerror_r(err, buf, len);
  return s != nullptr ? s : "";
}

void UsrLogErrno(int err) {
  char text[128] = {0};
  ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", err, ErrText(err, text, sizeof text));
}

using Clock = std::chrono::steady_clock;

// What is left until deadline, as a socket time-out: never 0, which would wait for ever.
timeval LeftUntil(Clock::time_point deadline) {
  const auto left = std::max(std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()),
                             std::chrono::microseconds(1000));
  return timeval{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
}

// Closes the socket on every path out of an exchange.
struct SocketGuard {
  int fd;
  ~SocketGuard() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int dido_wait_for_path(const std::string &path, unsigned timeout_ms) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return -1;
  SocketGuard guard{fd};
  if (inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) return -1;
  // Looked at after the watch is set, so a file made in between is not missed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (access(path.c_str(), F_OK) == 0) return 1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) return -1;
    if (n > 0) {
      alignas(inotify_event) char events[4096];
      while (read(fd, events, sizeof events) > 0) {
      }
    }
  }
}

void TEST_dido_usr_set_limits(const DidoUsrLimits &limits) {
  std::lock_guard<std::mutex> lock(g_limits_mutex);
  g_limits = limits;
}

DidoUsrLimits dido_usr_limits() {
  std::lock_guard<std::mutex> lock(g_limits_mutex);
  return g_limits;
}

int aio_dm_monitor_send_req_to_jbod(const aio_jbod_msg_node_t *req, char *recvBuf, size_t recvBufSize) {
  if (req == nullptr || recvBuf == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null param");
    return DA_ERR_PARA;
  }
  const DidoUsrLimits limits = dido_usr_limits();
  SocketGuard sock{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) {
    UsrLogErrno(errno);
    ORU_LOG(ORU_LOG_ERROR, "create socket failed");
    return 1;
  }
  std::string path = nrv_rooted(std::string(ORU_UVO_P_DIR) + "/dido_socket");
  // No DIDO service runs on a node without one (a sandbox): its absence is logged once per change of its
  // state, not on every request of the disk monitors.
  const std::string peer = "dido " + path;
  oru_peer_try();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    // Under a long root (a sandbox's): no socket of that name can be reached, on any try.
    ORU_LOG(oru_peer_failed(peer.c_str(), ORU_LOG_ERROR),
            "copy string failed: %d, socket path %s is longer than the %zu bytes a local socket takes",
            static_cast<int>(path.size()), path.c_str(), sizeof addr.sun_path - 1);
    return 1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  socklen_t addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  // The exchange has one limit, the receive time-out, from the connect that reaches the service to the
  // end of its answer. A listener whose queue is full (one that stopped accepting) holds a blocking
  // connect until it takes the connection: within the limit at most, after which the call's time is
  // spent; the owner check, the request and the answer get what is left. The tries before, while no
  // service listens, fail at once and are counted apart.
  const auto limit = std::chrono::seconds(limits.recv_timeout_s);
  timeval connect_limit{};
  connect_limit.tv_sec = limits.recv_timeout_s;
  (void)setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &connect_limit, sizeof connect_limit);
  Clock::time_point tried;  // the last attempt's start
  const auto try_connect = [&] {
    tried = Clock::now();
    return connect(sock.fd, reinterpret_cast<sockaddr *>(&addr), addr_len) == 0;
  };
  int attempt = 0;
  while (!try_connect()) {
    ++attempt;
    int err = errno;
    if (err == EAGAIN) {
      ORU_LOG(oru_peer_failed(peer.c_str(), ORU_LOG_ERROR),
              "connect to [%s] failed: its listener took no connection within %d s", path.c_str(),
              limits.recv_timeout_s);
      return 1;
    }
    if (attempt == 1) {
      int level = oru_peer_failed(peer.c_str(), ORU_LOG_ERROR);
      char text[128] = {0};
      ORU_LOG(level, "error number = %d, error string = %s", err, ErrText(err, text, sizeof text));
      ORU_LOG(level, "connect to [%s] failed, retry...", path.c_str());
    }
    // No socket file, no service: rather than waking every retry_ms to find none, wait for the file
    // within the time the attempts left would take, and try at once when it comes.
    if (err == ENOENT && limits.retry_wait == nullptr) {
      const unsigned budget_ms = static_cast<unsigned>(limits.connect_tries - attempt + 1) * limits.retry_ms;
      const auto began = std::chrono::steady_clock::now();
      int seen = dido_wait_for_path(path, budget_ms);
      if (seen == 1 && attempt < limits.connect_tries) {
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        // The periods waited count as attempts made; one try is left for the file that came.
        attempt = std::min(limits.connect_tries - 1,
                           attempt + static_cast<int>(static_cast<unsigned>(waited.count()) /
                                                      std::max(1u, limits.retry_ms)));
        continue;
      }
      if (seen >= 0) {
        ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "cannot connect to [%s] in %d times", path.c_str(),
                limits.connect_tries);
        return 1;
      }
    }
    if (limits.retry_wait != nullptr) {
      limits.retry_wait(attempt, limits.retry_ms);
    } else {
      usleep(limits.retry_ms * 1000u);
    }
    if (attempt >= limits.connect_tries) {
      ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "cannot connect to [%s] in %d times", path.c_str(),
              limits.connect_tries);
      return 1;
    }
  }
  const Clock::time_point deadline = tried + limit;
  // Its answers steer disk handling: only a service of the node's users may give them.
  if (!OruOutboundPeerOk(sock.fd, OruLinkPeers::kMapUsers, "dido link",
                         std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                                  std::chrono::milliseconds(0)))) {
    return 1;
  }
  if (oru_peer_reached(peer.c_str())) ORU_LOG(ORU_LOG_INFO, "connect to [%s] again", path.c_str());
  if (limits.before_request != nullptr) limits.before_request(sock.fd, deadline);
  const timeval send_limit = LeftUntil(deadline);  // the request's send, no longer the connect's whole limit
  (void)setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  int written = aio_dm_write_buffer(sock.fd, reinterpret_cast<const char *>(req), sizeof *req);
  if (written != static_cast<int>(sizeof *req)) {
    UsrLogErrno(errno);
    ORU_LOG(ORU_LOG_ERROR, "send request failed, written bytes: %d", written);
    return 1;
  }
  if (aio_dm_read_message(sock.fd, recvBuf, recvBufSize, deadline) != 0) {
    UsrLogErrno(errno);
    ORU_LOG(ORU_LOG_ERROR, "read error.");
    return 1;
  }
  return 0;
}

void get_jbod_message_info_all_media(aio_jbod_msg_node_t *message) {
  message->cmd = AIO_JBOD_CMD_GET_ALL_MEDIA_INFO;
  message->media_num = DIDO_MAX_MEDIA_NUM;
}

void get_jbod_message_info_media(aio_jbod_msg_node_t *message, int8_t user_mode) {
  message->cmd = user_mode != 0 ? AIO_JBOD_CMD_GET_USER_MEDIA_INFO : AIO_JBOD_CMD_GET_MEDIA_INFO;
  message->media_num = 1;
}

int dido_usr_get_single_media(dido_media_intf_t *p_req, int8_t user_mode) {
  if (p_req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "dido_usr_get_single_media p_req is null");
    return DIDO_FAIL;
  }
  aio_jbod_msg_node_t req{};
  get_jbod_message_info_media(&req, user_mode);
  memcpy(req.dev_esn, p_req->esn, DIDO_ESN_LEN);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[DIDO_USR_SINGLE_BUF_LEN]());
  if (!buf) {
    ORU_LOG(ORU_LOG_ERROR, "malloc memory for query single media failed, ret_buf_size(%d).",
            static_cast<int>(DIDO_USR_SINGLE_BUF_LEN));
    return DIDO_FAIL;
  }
  if (aio_dm_monitor_send_req_to_jbod(&req, buf.get(), DIDO_USR_SINGLE_BUF_LEN) != 0) return DIDO_FAIL;
  aio_jbod_msg_node_t answer;
  memcpy(&answer, buf.get(), sizeof answer);
  ORU_LOG(ORU_LOG_INFO, "single query: num of media: %d", answer.media_num);
  if (answer.media_num <= 0) {
    ORU_LOG(ORU_LOG_ERROR, "ret_message.media_num(%d) error.", answer.media_num);
    return DIDO_NOT_FOUND;
  }
  memcpy(p_req, buf.get() + sizeof answer, sizeof *p_req);
  ORU_LOG(ORU_LOG_INFO,
          "single query return: name(%.*s), esn(%.*s) capacity(%lu) phy_slot(%u) hw_status(%u) user_mode(%d).",
          DIDO_NAME_LEN, p_req->name, DIDO_ESN_LEN, p_req->esn, static_cast<unsigned long>(p_req->capacity),
          p_req->phy_slot, p_req->hw_status, user_mode);
  if (strncmp(p_req->esn, req.dev_esn, DIDO_ESN_LEN) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "p_req->esn(%.*s) req_message.dev_esn(%.*s) not same.", DIDO_ESN_LEN, p_req->esn,
            DIDO_ESN_LEN, req.dev_esn);
    return DIDO_FAIL;
  }
  return DIDO_OK;
}

int remove_logic_4k_disk_dido_usr(int media_num, void *buf_begin, dido_media_query_all_req_t *p_req) {
  if (buf_begin == nullptr || p_req == nullptr) return DIDO_FAIL;
  if (media_num > DIDO_MAX_MEDIA_NUM) media_num = DIDO_MAX_MEDIA_NUM;
  const auto *media = reinterpret_cast<const dido_media_intf_t *>(static_cast<char *>(buf_begin) +
                                                                    sizeof(aio_jbod_msg_node_t));
  for (int i = 0; i < media_num; ++i) {
    ORU_LOG(ORU_LOG_DEBUG, "all query return: name(%.*s), esn(%.*s) capacity(%lu) phy_slot(%u) hw_status(%u).",
            DIDO_NAME_LEN, media[i].name, DIDO_ESN_LEN, media[i].esn,
            static_cast<unsigned long>(media[i].capacity), media[i].phy_slot, media[i].hw_status);
  }
  if (dido_filter_media(media, media_num, p_req) != 0) return DIDO_FAIL;
  ORU_LOG(ORU_LOG_INFO, "query all media: num of media: %d", p_req->num);
  return DIDO_OK;
}

int dido_usr_get_all_media(dido_media_query_all_req_t *p_req, bool ds_flag) {
  if (p_req == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "dido_usr_get_all_media null ptr");
    return DIDO_FAIL;
  }
  aio_jbod_msg_node_t req{};
  if (ds_flag) {
    req.cmd = AIO_JBOD_CMD_GET_DETAIL_HW_INFO;
    req.media_num = DIDO_MAX_MEDIA_NUM;
  } else {
    get_jbod_message_info_all_media(&req);
  }
  std::unique_ptr<char[]> buf(new (std::nothrow) char[DIDO_USR_ALL_BUF_LEN]());
  if (!buf) {
    ORU_LOG(ORU_LOG_ERROR, "alloc memory for query all media failed.");
    return DIDO_FAIL;
  }
  if (aio_dm_monitor_send_req_to_jbod(&req, buf.get(), DIDO_USR_ALL_BUF_LEN) != 0) {
    buf.reset();
    if (check_dido_ready() == DIDO_BUSY) {
      ORU_LOG(ORU_LOG_INFO, "dido is busy,so do not scan any media.");
      return DIDO_BUSY;
    }
    return DIDO_FAIL;
  }
  aio_jbod_msg_node_t answer;
  memcpy(&answer, buf.get(), sizeof answer);
  int ret = remove_logic_4k_disk_dido_usr(dido_usr_answer_media_num(&answer), buf.get(), p_req);
  if (ret != DIDO_OK) {
    ORU_LOG(ORU_LOG_ERROR, "remove logic 4k disk fail, ret:%d", ret);
    return DIDO_FAIL;
  }
  if (p_req->num == 0 && check_dido_ready() == DIDO_BUSY) {
    ORU_LOG(ORU_LOG_INFO, "dido is busy,so do not scan any media.");
    return DIDO_BUSY;
  }
  return DIDO_OK;
}

int check_dido_ready() {
  char dir[ORU_DIR_LEN] = {0};
  char cmd[512] = {0};
  if (DumpOruScriptDirPath(dir, sizeof dir) != 0) return DIDO_FAIL;
  int n = snprintf(cmd, sizeof cmd, "%snorvane_agent_handle.sh check_dido_state", dir);
  if (n < 0 || n >= static_cast<int>(sizeof cmd)) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s error, ret:%d", n);
    return DIDO_FAIL;
  }
  shell_rsp rsp{};
  shell_operate_by_component(cmd, &rsp, kCheckDidoTimeoutS);
  if (rsp.status != 0) ORU_LOG(ORU_LOG_ERROR, "shell execute error, cmd_rsp.status(%d).", rsp.status);
  if (rsp.status == kDidoNotReadyCode) {
    ORU_LOG(ORU_LOG_INFO, "dido is busy");
    return DIDO_BUSY;
  }
  return rsp.status == 0 ? DIDO_OK : DIDO_FAIL;
}
