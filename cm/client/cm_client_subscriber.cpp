// The subscriber factory, and the refusals of the base interface (its implementations, the base and
// md-group subscribers, are in cm_client_subscriber_impl.cpp and cm_client_subscriber_mdgroup.cpp).
#include "cm_client_subscriber.h"

#include "common/cm_log.h"

namespace torvo {
namespace cm {
namespace client {

int32 cmc_subscriber::subscribe(const torvo::string &topic, u32 client_id, cm_topic_type_e type,
                                subscribe_callback /*cb*/, void * /*ctx*/) {
  CM_LOG(CM_LOG_ERR, "CMC: subscribe of topic %s (type %u) by client %u is not available", topic.c_str(),
         static_cast<u32>(type), client_id);
  return -1;
}

int32 cmc_subscriber::subscribe_background(const torvo::string &topic, u32 client_id, cm_topic_type_e type) {
  return subscribe(topic, client_id, type, nullptr, nullptr);
}

int32 cmc_subscriber::unsubscribe(const torvo::string &topic, u32 client_id, cm_topic_type_e type) {
  CM_LOG(CM_LOG_ERR, "CMC: unsubscribe of topic %s (type %u) by client %u is not available", topic.c_str(),
         static_cast<u32>(type), client_id);
  return -1;
}

void cmc_subscriber::get_child_topics(const torvo::string & /*topic*/, torvo::vector<torvo::string> & /*out*/) {}

void cmc_subscriber::check_expired_topic(u64 /*master_version*/, u64 /*session_id*/) {}

void cmc_subscriber::dump_debug_info(torvo::cm::common::cm_dbg_printer & /*printer*/) {}

std::shared_ptr<cmc_subscriber> cmc_subscriber_factory::create(cm_topic_type_e type,
                                                               const std::shared_ptr<local_service> &ls) {
  if (type == CM_TOPIC_TYPE_MDGROUP_VIEW) return torvo::make_shared<cmc_subscriber_mdgroup>(ls);
  return torvo::make_shared<cmc_subscriber_base>(type, ls);
}

}  // namespace client
}  // namespace cm
}  // namespace torvo
