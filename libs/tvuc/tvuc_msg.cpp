// Messages and their size classes.
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "bindrule/bind_rule.h"
#include "peerowner/port_holder.h"
#include "tvuc_internal.h"

namespace {

std::atomic<tvuc_log_sink_t> g_log_sink{nullptr};

void LogLine(const char *func, int line, bool debug, const char *fmt, va_list ap) {
  char text[512];
  vsnprintf(text, sizeof(text), fmt, ap);
  if (tvuc_log_sink_t sink = g_log_sink.load(std::memory_order_acquire); sink != nullptr) {
    sink(func != nullptr ? func : "?", line, debug, text);
  } else if (!debug) {
    fprintf(stderr, "tvuc: %s:%d: %s\n", func ? func : "?", line, text);
  }
}

}  // namespace

void tvuc_set_log_sink(tvuc_log_sink_t sink) { g_log_sink.store(sink, std::memory_order_release); }

void tvuc_log(const char *func, int line, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LogLine(func, line, false, fmt, ap);
  va_end(ap);
}

void tvuc_log_debug(const char *func, int line, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LogLine(func, line, true, fmt, ap);
  va_end(ap);
}

namespace {

// One table's classes, smallest first; empty when a class is unusable.
template <typename Row, typename Size, typename Max>
std::vector<TvucPool::Class> TakeClasses(const Row *from, uint32_t n, Size size, Max max) {
  std::vector<TvucPool::Class> out;
  for (uint32_t i = 0; i < n; ++i) {
    if (size(from[i]) == 0 || max(from[i]) == 0 || size(from[i]) > TVUC_MAX_DATA) {
      return {};
    }
    out.push_back({size(from[i]), max(from[i]), 0});
  }
  std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.size < b.size; });
  return out;
}

int RegClasses(TvucEidObj *obj, std::vector<TvucPool::Class> send, std::vector<TvucPool::Class> recv,
               const char *func, int line) {
  if (send.empty() || recv.empty()) {
    tvuc_log(func, line, "bad message size class");
    return TVUC_ERR_PARA;
  }
  {
    std::lock_guard<std::mutex> lock(obj->pool->mu);
    obj->pool->send = std::move(send);
    obj->pool->recv = std::move(recv);
    tvuc_note_recv_classes(obj->mgr, obj->pool->recv.back().size);
  }
  obj->mem_registered = true;
  return TVUC_OK;
}

}  // namespace

int tvuc_msgmem_reg_integrate(TvucEidObj *obj, const tagTvucCtrlMsgReg *ctrl, const tagTvucDatamsgMemOps *,
                              const char *func, int line) {
  if (obj == nullptr || ctrl == nullptr || ctrl->sendNum == 0 || ctrl->recvNum == 0 ||
      ctrl->sendNum > TVUC_MSG_CLASSES || ctrl->recvNum > TVUC_MSG_CLASSES) {
    tvuc_log(func, line, "bad message memory table");
    return TVUC_ERR_PARA;
  }
  auto size = [](const tagTvucCtrlMsgClass &c) { return c.size; };
  auto max = [](const tagTvucCtrlMsgClass &c) { return c.max; };
  return RegClasses(obj, TakeClasses(ctrl->send, ctrl->sendNum, size, max),
                    TakeClasses(ctrl->recv, ctrl->recvNum, size, max), func, line);
}

int tvuc_msgmem_reg_integrate(TvucEidObj *obj, const tvuc_ctrl_msg_reg *ctrl, const tagTvucDatamsgMemOps *,
                              const char *func, int line) {
  if (obj == nullptr || ctrl == nullptr || ctrl->sendMsg == nullptr || ctrl->recvMsg == nullptr ||
      ctrl->sendNum == 0 || ctrl->recvNum == 0 || ctrl->sendNum > TVUC_MSG_CLASSES ||
      ctrl->recvNum > TVUC_MSG_CLASSES) {
    tvuc_log(func, line, "bad message memory table");
    return TVUC_ERR_PARA;
  }
  auto size = [](const tvuc_ctrl_msg_info &c) { return c.uiMsgSize; };
  auto max = [](const tvuc_ctrl_msg_info &c) { return c.uiMaxNum; };
  return RegClasses(obj, TakeClasses(ctrl->sendMsg, ctrl->sendNum, size, max),
                    TakeClasses(ctrl->recvMsg, ctrl->recvNum, size, max), func, line);
}

TvucMsg *tvuc_msg_take(TvucEidObj *obj, bool recv_class, uint32_t size) {
  if (!obj->mem_registered) {
    return nullptr;
  }
  std::shared_ptr<TvucPool> pool = obj->pool;
  size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(pool->mu);
    std::vector<TvucPool::Class> &classes = recv_class ? pool->recv : pool->send;
    // The smallest class that holds the size and still has a message left.
    for (index = 0; index < classes.size(); ++index) {
      if (classes[index].size >= size && classes[index].live < classes[index].max) {
        break;
      }
    }
    if (index == classes.size()) {
      return nullptr;
    }
    ++classes[index].live;
  }
  auto *msg = new TvucMsg;
  msg->pool = std::move(pool);
  msg->recv_class = recv_class;
  msg->class_index = index;
  msg->data.reset(new uint8_t[size == 0 ? 1 : size]());
  msg->len = size;
  msg->owner = obj;
  return msg;
}

TvucMsg *tvuc_msg_alloc(const tagTvucMsgAllocParam *param, const char *func, int line) {
  if (param == nullptr || param->eidObj == nullptr ||
      (param->msgType != TVUC_MSG_REQUEST && param->msgType != TVUC_MSG_RESPONSE &&
       param->msgType != TVUC_MSG_POST)) {
    tvuc_log(func, line, "bad allocation parameters");
    return nullptr;
  }
  TvucMsg *msg = tvuc_msg_take(param->eidObj, false, param->size);
  if (msg == nullptr) {
    tvuc_log(func, line, "no message of %u bytes left", param->size);
    return nullptr;
  }
  msg->data_type = param->dataType;
  msg->msg_type = param->msgType;
  return msg;
}

void tvuc_msg_free(TvucMsg *msg, const char *, int) {
  if (msg == nullptr) {
    return;
  }
  if (msg->pool != nullptr) {
    std::lock_guard<std::mutex> lock(msg->pool->mu);
    std::vector<TvucPool::Class> &classes = msg->recv_class ? msg->pool->recv : msg->pool->send;
    if (msg->class_index < classes.size() && classes[msg->class_index].live > 0) {
      --classes[msg->class_index].live;
    }
  }
  delete msg;
}

void *tvuc_data_addr_get(TvucMsg *msg) { return msg == nullptr ? nullptr : msg->data.get(); }
uint32_t tvuc_msglen_get(const TvucMsg *msg) { return msg == nullptr ? 0 : msg->len; }

int tvuc_msg_set_prio(TvucMsg *msg, uint32_t prio) {
  if (msg == nullptr || prio > 7) {
    return TVUC_ERR_PARA;
  }
  msg->prio = static_cast<uint8_t>(prio);
  return TVUC_OK;
}

uint32_t tvuc_msg_prio_get(const TvucMsg *msg) { return msg == nullptr ? 0 : msg->prio; }

int tvuc_msgparam_set(TvucMsg *msg, uint64_t src, uint64_t dst, uint16_t opcode) {
  if (msg == nullptr) {
    return TVUC_ERR_PARA;
  }
  msg->src = src;
  msg->dst = dst;
  msg->opcode = opcode;
  return TVUC_OK;
}

int tvuc_result_set(TvucMsg *msg, int32_t result) {
  if (msg == nullptr) {
    return TVUC_ERR_PARA;
  }
  msg->result = result;
  return TVUC_OK;
}

uint16_t tvuc_opcode_get(const TvucMsg *msg) { return msg == nullptr ? 0 : msg->opcode; }
uint64_t tvuc_requestid_get(const TvucMsg *msg) { return msg == nullptr ? 0 : msg->request_id; }
uint64_t tvuc_src_eid_get(const TvucMsg *msg) { return msg == nullptr ? 0 : msg->src; }
uint64_t tvuc_dst_eid_get(const TvucMsg *msg) { return msg == nullptr ? 0 : msg->dst; }
uint32_t tvuc_mbuftype_get(const TvucMsg *msg) { return msg == nullptr ? 0 : msg->data_type; }
uint32_t tvuc_msgtype_get(const TvucMsg *msg) { return msg == nullptr ? 0 : msg->msg_type; }

TvucMsg *tvuc_copy_msg(TvucMsg *msg, uint32_t mode, const char *func, int line) {
  if (msg == nullptr || msg->taken || mode != TVUC_COPY_TAKE) {
    tvuc_log(func, line, "cannot copy the message (mode %u)", mode);
    return nullptr;
  }
  auto *copy = new TvucMsg;
  copy->pool = std::move(msg->pool);
  copy->recv_class = msg->recv_class;
  copy->class_index = msg->class_index;
  copy->data = std::move(msg->data);
  copy->len = msg->len;
  copy->data_type = msg->data_type;
  copy->msg_type = msg->msg_type;
  copy->prio = msg->prio;
  copy->opcode = msg->opcode;
  copy->result = msg->result;
  copy->request_id = msg->request_id;
  copy->src = msg->src;
  copy->dst = msg->dst;
  copy->owner = msg->owner;
  msg->len = 0;
  msg->taken = true;
  tvuc_note_taken(msg);
  return copy;
}

namespace {

// "host:port" or "[host]:port" with a numeric address of either family as a socket address.
bool ParseNumericUrl(const char *url, sockaddr_storage *addr, socklen_t *addr_len) {
  if (url == nullptr) {
    return false;
  }
  std::string text(url, strnlen(url, TVUC_URL_LEN));
  std::string host;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string::npos) {
      return false;  // an IPv6 address without its brackets
    }
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  unsigned long number = std::strtoul(port.c_str(), nullptr, 10);
  if (number > 65535) {
    return false;
  }
  memset(addr, 0, sizeof(*addr));
  auto *v4 = reinterpret_cast<sockaddr_in *>(addr);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(number));
    *addr_len = sizeof(sockaddr_in);
    return true;
  }
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(addr);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(number));
    *addr_len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// An address one of this machine's interfaces holds now.
bool IsOwnAddress(const sockaddr_storage &addr) {
  ifaddrs *all = nullptr;
  if (getifaddrs(&all) != 0) {
    return false;
  }
  bool own = false;
  for (const ifaddrs *i = all; i != nullptr && !own; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != addr.ss_family) {
      continue;
    }
    if (addr.ss_family == AF_INET) {
      own = reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr ==
            reinterpret_cast<const sockaddr_in &>(addr).sin_addr.s_addr;
    } else {
      own = IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr,
                               &reinterpret_cast<const sockaddr_in6 &>(addr).sin6_addr);
    }
  }
  freeifaddrs(all);
  return own;
}

}  // namespace

// Only the loop-back address: an endpoint is reached by the node's own processes and nothing else.
bool tvuc_url_parse(const char *url, sockaddr_storage *addr, socklen_t *addr_len) {
  return ParseNumericUrl(url, addr, addr_len) && nrv_bind_is_loopback(reinterpret_cast<const sockaddr *>(addr));
}

// The address a connection is made from may also be one of the node's own (its service address):
// nothing listens there.
bool tvuc_url_parse_local(const char *url, sockaddr_storage *addr, socklen_t *addr_len) {
  return ParseNumericUrl(url, addr, addr_len) &&
         (nrv_bind_is_loopback(reinterpret_cast<const sockaddr *>(addr)) || IsOwnAddress(*addr));
}

std::string tvuc_listen_failure(const char *url, int err) {
  std::string text = strerror(err);
  sockaddr_storage addr;
  socklen_t len = 0;
  PortHolder holder;
  if (err == EADDRINUSE && tvuc_url_parse(url, &addr, &len) &&
      port_holder_find(reinterpret_cast<const sockaddr *>(&addr), &holder)) {
    text += ", held by " + port_holder_text(holder);
    if (const std::string agent = port_holder_root_agent_text(holder); !agent.empty()) text += "; " + agent;
  }
  return text;
}
