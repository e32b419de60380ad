// The library's inner parts: the start and stop of its parts, under pruv_init and pruv_fini, and the
// local subscriptions and event thread the remote road stands on.
#pragma once

#include <string.h>

#include <functional>

#include "pruv.h"

void pruv_local_start(void);
void pruv_local_stop(void);
void pruv_remote_stop(void);

// Runs fn on the event thread behind the events queued so far; false when the library is stopped.
bool pruv_local_queue_completion(std::function<void()> fn);
// Drops (host, topic): PRUV_OK, PRUV_ERROR_SUBSCRIBER_TOPIC_NOT_SUBSCRIBED or PRUV_ERROR_NOT_INIT.
int32_t pruv_local_remove(const char *host, const char *topic);
// The handler the library registers with each CM interface: a record that reached this process as
// message 216. Events go to their (host, topic)'s subscriber; anything else is dropped.
void pruv_cm_receive(char *buf, uint32_t len, void *ctx);

// A topic or filter key the library cannot hold: null, or 128 characters or more.
inline bool pruv_bad_topic(const char *topic) {
  return topic == nullptr || strnlen(topic, PRUV_TOPIC_LEN) >= PRUV_TOPIC_LEN;
}
