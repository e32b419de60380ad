// The kernel's TCP socket diagnosis over netlink, shared by the owner look-ups of this folder. Each
// thread that asks keeps one netlink socket, opened at its first query and closed when the thread ends:
// a busy port asks once per connection, and opening, setting up and closing a socket each time cost
// more than the query itself.
#pragma once

#include <linux/inet_diag.h>

#include <functional>

enum class DiagStatus {
  kAnswered,   // the kernel answered: every record was visited (none, for an exact query of a socket that is gone)
  kCannotAsk,  // no socket diagnosis here, or the kernel did not answer in time
};

// Sends req (an exact query, or with dump a query for every socket its states and ports name) and calls
// visit for each record of the answer until visit returns false.
DiagStatus sock_diag_ask(const inet_diag_req_v2 &req, bool dump, const std::function<bool(const inet_diag_msg &)> &visit);

// One record of an answer: the socket, and the attributes the kernel put after it.
struct DiagRecord {
  const inet_diag_msg *msg;
  const void *attrs;
  size_t attrs_len;
  // The one-byte attribute of that type (as INET_DIAG_SKV6ONLY, which the kernel adds for an IPv6
  // socket that listens); -1 when the record carries none.
  int U8(unsigned short type) const;
};
// sock_diag_ask, visit given each record whole.
DiagStatus sock_diag_ask_records(const inet_diag_req_v2 &req, bool dump,
                                 const std::function<bool(const DiagRecord &)> &visit);

// Closes the calling thread's socket: a socket answers for the network namespace it was opened in, so a
// thread that moves to another one (unshare) drops it and opens the next in its new namespace.
void sock_diag_thread_drop();
