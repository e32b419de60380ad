// The TLV codec against protobuf-c on a typical component message: three records, each with three
// strings, three integers, a bool and a 32-byte blob. Encoding starts from a filled object (message);
// decoding includes reading every field back and freeing what the decoder allocated.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "component_msg.pb-c.h"
#include "tlv/msg_obj.h"

namespace {

#define AT __func__, __LINE__

constexpr int kRecords = 3;
constexpr const char *kVolume[kRecords] = {"vol-0001-data-pool-a", "vol-0002-data-pool-a", "vol-0003-meta-pool-b"};
constexpr const char *kIp = "192.168.10.21";
constexpr const char *kDescription = "component volume for replication";
constexpr uint64_t kCapacity = 10995116277760ULL;
uint8_t g_key[32];

void *build_tlv() {
  for (size_t i = 0; i < sizeof(g_key); ++i) g_key[i] = static_cast<uint8_t>(i * 7 + 1);
  void *obj = MSGOBJ_CreateSub(kRecords, 7, AT);
  for (nrv_u32 r = 0; r < kRecords; ++r) {
    MSGOBJ_SetRecordOpcodeSub(obj, r, 0x2001 + r, AT);
    MSGOBJ_SetItemStringSub(obj, r, 0, kVolume[r], MSGOBJ_ITEM_TYPE_STRING, AT);
    MSGOBJ_SetItemUnsignedSub(obj, r, 1, 3 + r, 4, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);
    MSGOBJ_SetItemUnsignedSub(obj, r, 2, kCapacity, 8, MSGOBJ_ITEM_TYPE_UNSIGNED, AT);
    MSGOBJ_SetItemUnsignedSub(obj, r, 3, 1, 1, MSGOBJ_ITEM_TYPE_BOOL, AT);
    MSGOBJ_SetItemStringSub(obj, r, 4, kIp, MSGOBJ_ITEM_TYPE_STRING, AT);
    MSGOBJ_SetItemBlobSub(obj, r, 5, g_key, sizeof(g_key), AT);
    MSGOBJ_SetItemSignedSub(obj, r, 6, -4096LL * (r + 1), 8, AT);
    MSGOBJ_SetItemStringSub(obj, r, 7, kDescription, MSGOBJ_ITEM_TYPE_STRING, AT);
  }
  if (MSGOBJ_GetLastErrorSub(obj, AT) != 0) std::abort();
  return obj;
}

// Owns the records of a filled ComponentMsg.
struct Proto {
  ComponentRecord recs[kRecords];
  ComponentRecord *ptrs[kRecords];
  ComponentMsg msg = COMPONENT_MSG__INIT;
  Proto() {
    for (int r = 0; r < kRecords; ++r) {
      component_record__init(&recs[r]);
      recs[r].opcode = 0x2001 + r;
      recs[r].volume_name = const_cast<char *>(kVolume[r]);
      recs[r].pool_id = 3 + r;
      recs[r].capacity = kCapacity;
      recs[r].thin = 1;
      recs[r].node_ip = const_cast<char *>(kIp);
      recs[r].key_id.data = g_key;
      recs[r].key_id.len = sizeof(g_key);
      recs[r].offset = -4096LL * (r + 1);
      recs[r].description = const_cast<char *>(kDescription);
      ptrs[r] = &recs[r];
    }
    msg.n_records = kRecords;
    msg.records = ptrs;
  }
};

size_t tlv_encode(void *obj, std::vector<uint8_t> &buf) {
  nrv_u32 len = 0;
  MSGOBJ_GetObjInfoSub(obj, &len, nullptr, nullptr, AT);
  if (buf.size() < len) buf.resize(len);
  if (MSGOBJ_EncodeSub(obj, buf.data(), static_cast<nrv_u32>(buf.size()), AT) != 0) std::abort();
  return len;
}

// Decodes and reads every field; the sum keeps the reads.
uint64_t tlv_decode(const uint8_t *data, size_t len) {
  void *obj = MSGOBJ_DecodeSub(data, static_cast<nrv_u32>(len), AT);
  if (obj == nullptr) std::abort();
  uint64_t sum = 0;
  nrv_u32 records = static_cast<MSGOBJ_S *>(obj)->uiRecordNum;
  for (nrv_u32 r = 0; r < records; ++r) {
    nrv_u64 opcode = 0, capacity = 0;
    nrv_u32 pool = 0, blob_len = 0;
    nrv_u8 thin = 0;
    nrv_s64 offset = 0;
    char *volume = nullptr, *ip = nullptr, *desc = nullptr;
    void *blob = nullptr;
    MSGOBJ_GetRecordOpcodeSub(obj, r, &opcode, AT);
    MSGOBJ_GetItemStringSub(obj, r, 0, &volume, AT);
    MSGOBJ_GetItemUnsignedSub(obj, r, 1, &pool, 4, AT);
    MSGOBJ_GetItemUnsignedSub(obj, r, 2, &capacity, 8, AT);
    MSGOBJ_GetItemUnsignedSub(obj, r, 3, &thin, 1, AT);
    MSGOBJ_GetItemStringSub(obj, r, 4, &ip, AT);
    MSGOBJ_GetItemBlobSub(obj, r, 5, &blob, &blob_len, AT);
    MSGOBJ_GetItemSignedSub(obj, r, 6, &offset, 8, AT);
    MSGOBJ_GetItemStringSub(obj, r, 7, &desc, AT);
    sum += opcode + capacity + pool + thin + static_cast<uint64_t>(offset) + blob_len +
           static_cast<uint8_t>(volume[0]) + static_cast<uint8_t>(ip[0]) + static_cast<uint8_t>(desc[0]);
  }
  if (MSGOBJ_GetLastErrorSub(obj, AT) != 0) std::abort();
  MSGOBJ_DestroySub(obj, AT);
  return sum;
}

size_t pb_encode(const ComponentMsg *msg, std::vector<uint8_t> &buf) {
  size_t len = component_msg__get_packed_size(msg);
  if (buf.size() < len) buf.resize(len);
  return component_msg__pack(msg, buf.data());
}

uint64_t pb_decode(const uint8_t *data, size_t len) {
  ComponentMsg *msg = component_msg__unpack(nullptr, len, data);
  if (msg == nullptr) std::abort();
  uint64_t sum = 0;
  for (size_t r = 0; r < msg->n_records; ++r) {
    const ComponentRecord *rec = msg->records[r];
    sum += rec->opcode + rec->capacity + rec->pool_id + rec->thin + static_cast<uint64_t>(rec->offset) +
           rec->key_id.len + static_cast<uint8_t>(rec->volume_name[0]) + static_cast<uint8_t>(rec->node_ip[0]) +
           static_cast<uint8_t>(rec->description[0]);
  }
  component_msg__free_unpacked(msg, nullptr);
  return sum;
}

void BM_TlvEncode(benchmark::State &state) {
  void *obj = build_tlv();
  std::vector<uint8_t> buf;
  size_t len = 0;
  for (auto _ : state) {
    len = tlv_encode(obj, buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["bytes"] = static_cast<double>(len);
  MSGOBJ_DestroySub(obj, AT);
}

void BM_ProtobufCPack(benchmark::State &state) {
  build_tlv();  // fills the key
  Proto p;
  std::vector<uint8_t> buf;
  size_t len = 0;
  for (auto _ : state) {
    len = pb_encode(&p.msg, buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["bytes"] = static_cast<double>(len);
}

void BM_TlvDecode(benchmark::State &state) {
  void *obj = build_tlv();
  std::vector<uint8_t> buf;
  size_t len = tlv_encode(obj, buf);
  MSGOBJ_DestroySub(obj, AT);
  for (auto _ : state) benchmark::DoNotOptimize(tlv_decode(buf.data(), len));
}

void BM_ProtobufCUnpack(benchmark::State &state) {
  build_tlv();
  Proto p;
  std::vector<uint8_t> buf;
  size_t len = pb_encode(&p.msg, buf);
  for (auto _ : state) benchmark::DoNotOptimize(pb_decode(buf.data(), len));
}

void BM_TlvRoundTrip(benchmark::State &state) {
  void *obj = build_tlv();
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    size_t len = tlv_encode(obj, buf);
    benchmark::DoNotOptimize(tlv_decode(buf.data(), len));
  }
  MSGOBJ_DestroySub(obj, AT);
}

void BM_ProtobufCRoundTrip(benchmark::State &state) {
  build_tlv();
  Proto p;
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    size_t len = pb_encode(&p.msg, buf);
    benchmark::DoNotOptimize(pb_decode(buf.data(), len));
  }
}

BENCHMARK(BM_TlvEncode);
BENCHMARK(BM_ProtobufCPack);
BENCHMARK(BM_TlvDecode);
BENCHMARK(BM_ProtobufCUnpack);
BENCHMARK(BM_TlvRoundTrip);
BENCHMARK(BM_ProtobufCRoundTrip);

}  // namespace

BENCHMARK_MAIN();
