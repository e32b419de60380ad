// The CM schemas as protoc-c generated them: the fields the tables single out keep their numbers,
// labels and types, and required fields are enforced when unpacking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm_client_for_om.pb-c.h"
#include "cm_client_intf.pb-c.h"
#include "cms_cmc_msg.pb-c.h"
#include "ns_client.pb-c.h"

namespace {

// Checks the generated protobuf-c code from two sides. The first test looks up fields by name in
// the descriptors and compares number, label and type with a table of expected rows. The second
// packs and unpacks small messages to show which inputs unpacking refuses. Number and type decide
// how a field is laid out on the wire, so a mismatch here means peers built from the other schema
// would misread or drop it.
TEST(CmSchemas, FieldsKeepTheirNumbersLabelsAndTypes) {
  struct Case {
    const ProtobufCMessageDescriptor *msg;
    const char *field;
    unsigned number;
    ProtobufCLabel label;
    ProtobufCType type;
  };
  // Several rows pin a field called version because its number, width and signedness differ by
  // message: number 3 and UINT64 in the bootstrap request, number 2 and UINT32 in the send-fault
  // message. Code for one message must not assume the layout of another.
  const Case cases[] = {
      {&cmc__mutil__report__kv__state__descriptor, "cluster_name", 8, PROTOBUF_C_LABEL_OPTIONAL,
       PROTOBUF_C_TYPE_STRING},
      {&cmc__mutil__report__kv__state__descriptor, "rsp_need_pb", 9, PROTOBUF_C_LABEL_OPTIONAL, PROTOBUF_C_TYPE_INT32},
      {&cm__worker__get__children__rsp__descriptor, "ret", 1, PROTOBUF_C_LABEL_REQUIRED, PROTOBUF_C_TYPE_INT32},
      {&cm__worker__get__children__rsp__descriptor, "vector", 3, PROTOBUF_C_LABEL_REPEATED, PROTOBUF_C_TYPE_STRING},
      {&cmc__bootstrap__req__descriptor, "version", 3, PROTOBUF_C_LABEL_REQUIRED, PROTOBUF_C_TYPE_UINT64},
      {&cm__agent__send__fault__descriptor, "version", 2, PROTOBUF_C_LABEL_REQUIRED, PROTOBUF_C_TYPE_UINT32},
      {&cm__worker__kv__op__req__descriptor, "version", 3, PROTOBUF_C_LABEL_REQUIRED, PROTOBUF_C_TYPE_INT32},
      {&cm__worker__kv__op__rsp__descriptor, "version", 4, PROTOBUF_C_LABEL_REQUIRED, PROTOBUF_C_TYPE_INT32},
      {&cmc__set__req__descriptor, "version", 4, PROTOBUF_C_LABEL_REQUIRED, PROTOBUF_C_TYPE_INT64},
      {&cmc__delete__req__descriptor, "version", 2, PROTOBUF_C_LABEL_REQUIRED, PROTOBUF_C_TYPE_INT64},
      {&ns__delete__req__descriptor, "version", 2, PROTOBUF_C_LABEL_REQUIRED, PROTOBUF_C_TYPE_INT32},
      {&ns__state__descriptor, "version", 3, PROTOBUF_C_LABEL_REQUIRED, PROTOBUF_C_TYPE_INT64},
      {&cmls__descriptor, "dynamicInfo", 2, PROTOBUF_C_LABEL_OPTIONAL, PROTOBUF_C_TYPE_MESSAGE},
      {&cmlsview__descriptor, "lsArray", 6, PROTOBUF_C_LABEL_REPEATED, PROTOBUF_C_TYPE_MESSAGE},
      {&cm__shrink__ds__req__descriptor, "lsId", 3, PROTOBUF_C_LABEL_REPEATED, PROTOBUF_C_TYPE_UINT32},
      {&cm__delete__ds__req__descriptor, "isForce", 2, PROTOBUF_C_LABEL_REQUIRED, PROTOBUF_C_TYPE_BOOL},
      {&cm__get__mdls__view__rsp__descriptor, "lsView", 2, PROTOBUF_C_LABEL_REQUIRED, PROTOBUF_C_TYPE_BYTES},
  };
  for (const Case &c : cases) {
    // The rows share the same assertions, so the trace is what names the failing message and
    // field.
    SCOPED_TRACE(std::string(c.msg->name) + "." + c.field);
    const ProtobufCFieldDescriptor *f = protobuf_c_message_descriptor_get_field_by_name(c.msg, c.field);
    // An assertion rather than an expectation, since f is dereferenced next. A missing field
    // therefore ends the test and later rows are not checked.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->id, c.number);
    EXPECT_EQ(f->label, c.label);
    EXPECT_EQ(f->type, c.type);
  }
  EXPECT_STREQ(cmls__static_info_s__deploy_info_s__descriptor.name, "CMLS.staticInfoS.deployInfoS");
  // Two fields, numbered 1 and 3 in the table, so number 2 is a gap that must stay one.
  EXPECT_EQ(cm__worker__get__children__rsp__descriptor.n_fields, 2u);
  // Looks up by number this time; null means that 7, just below cluster_name at 8, is unassigned.
  EXPECT_EQ(protobuf_c_message_descriptor_get_field(&cmc__mutil__report__kv__state__descriptor, 7), nullptr);
}

TEST(CmSchemas, RequiredFieldsAreEnforcedOnUnpack) {
  // CMC_BOOTSTRAP_RES with its required parts but cm_master: refused; with every required field and no
  // optional one: taken.
  CMCINFO client = CMC__INFO__INIT;
  // The generated string fields are plain char pointers, but packing only reads them. These stack
  // messages must not go to free_unpacked, which would try to free the literals.
  client.ip = const_cast<char *>("10.0.0.1");
  CMINFO master = CM__INFO__INIT;
  master.ip = const_cast<char *>("10.0.0.2");
  CMCBOOTSTRAPRES res = CMC__BOOTSTRAP__RES__INIT;
  res.cm_client = &client;
  std::vector<uint8_t> b(cmc__bootstrap__res__get_packed_size(&res));
  cmc__bootstrap__res__pack(&res, b.data());
  // Packing gave no sign of the missing part; only the null from unpack reveals it.
  EXPECT_EQ(cmc__bootstrap__res__unpack(nullptr, b.size(), b.data()), nullptr);
  res.cm_master = &master;
  // Adding cm_master makes the message longer, and pack takes no buffer length, so the buffer has
  // to grow first.
  b.resize(cmc__bootstrap__res__get_packed_size(&res));
  cmc__bootstrap__res__pack(&res, b.data());
  CMCBOOTSTRAPRES *back = cmc__bootstrap__res__unpack(nullptr, b.size(), b.data());
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(back->has_client_hb_interval);
  cmc__bootstrap__res__free_unpacked(back, nullptr);

  // Only optional or repeated fields: an empty payload is a message with nothing set.
  CMCCATCHEXCEPTION *exc = cmc__catch__exception__unpack(nullptr, 0, nullptr);
  ASSERT_NE(exc, nullptr);
  EXPECT_FALSE(exc->has_ls_id);
  cmc__catch__exception__free_unpacked(exc, nullptr);
  NSMULTICHECKINFO *check = ns__multi__check__info__unpack(nullptr, 0, nullptr);
  ASSERT_NE(check, nullptr);
  ns__multi__check__info__free_unpacked(check, nullptr);
  CMGETCMROLESTATEREQ role = CM__GET__CM__ROLE__STATE__REQ__INIT;
  // The same rule from the sending side: with nothing set, the message packs to zero bytes.
  EXPECT_EQ(cm__get__cm__role__state__req__get_packed_size(&role), 0u);
  // A CMKV with an empty value still carries key and valueLen; without the value it is refused.
  CMKV kv = CMKV__INIT;
  kv.key = const_cast<char *>("k");
  b.resize(cmkv__get_packed_size(&kv));
  cmkv__pack(&kv, b.data());
  CMKV *kvBack = cmkv__unpack(nullptr, b.size(), b.data());
  ASSERT_NE(kvBack, nullptr);
  cmkv__free_unpacked(kvBack, nullptr);
  // Written by hand because pack emits required fields even when they are empty, so it cannot
  // produce a message that lacks one.
  const uint8_t noValue[] = {0x0a, 0x01, 'k', 0x10, 0x00};
  EXPECT_EQ(cmkv__unpack(nullptr, sizeof(noValue), noValue), nullptr);
}

}  // namespace
