// The subscribers of a local service: one for LS-view and partition-view topics, one for md-group
// views. Here the factory and the operations as the local service calls them; subscribing comes with
// the subscription road, and until then every request is refused (non-zero, no callback).
#pragma once

#include <memory>

#include "cm_client_types.h"
#include "cpp/cm_allocator.h"
#include "msg/cmc_topic_codec.h"  // cm_topic_type_e

namespace torvo {
namespace cm {
namespace client {

class local_service;

class cmc_subscriber {
 public:
  explicit cmc_subscriber(cm_topic_type_e type) : type_(type) {}
  virtual ~cmc_subscriber() = default;
  cmc_subscriber(const cmc_subscriber &) = delete;
  cmc_subscriber &operator=(const cmc_subscriber &) = delete;

  // 0: the result callback will be called once with ctx; non-zero: it will not.
  virtual int32 subscribe(const torvo::string &topic, u32 client_id, cm_topic_type_e type, CM_RESULT_CALLBACK cb,
                          void *ctx);
  virtual int32 subscribe_background(const torvo::string &topic, u32 client_id, cm_topic_type_e type);
  virtual int32 unsubscribe(const torvo::string &topic, u32 client_id, cm_topic_type_e type);
  // Appends the child topics of an md-group topic.
  virtual void get_child_topics(const torvo::string &topic, torvo::vector<torvo::string> &out);
  virtual void check_expired_topic(u64 master_version, u64 session_id);
  cm_topic_type_e topic_type() const { return type_; }

 private:
  cm_topic_type_e type_;
};

class cmc_subscriber_base : public cmc_subscriber {
 public:
  using cmc_subscriber::cmc_subscriber;
};

class cmc_subscriber_mdgroup : public cmc_subscriber {
 public:
  cmc_subscriber_mdgroup() : cmc_subscriber(CM_TOPIC_TYPE_MDGROUP_VIEW) {}
};

class cmc_subscriber_factory {
 public:
  // An md-group subscriber for CM_TOPIC_TYPE_MDGROUP_VIEW, otherwise a base one; null when memory is short.
  static std::shared_ptr<cmc_subscriber> create(cm_topic_type_e type, const std::shared_ptr<local_service> &ls);
};

}  // namespace client
}  // namespace cm
}  // namespace torvo
