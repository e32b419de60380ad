// The LS-view codec against libprotobuf: a 640-LS view with 8 deploy and 8 status KVs per LS, encoded
// and decoded into the callers' 640-entry view, side by side in one run. Pinned to one core; the load
// average is printed before and after, the machine being shared. Prints views per second of each side,
// their ratio, and the allocations one view takes (CM LV blocks on our side, heap allocations on
// libprotobuf's, whose arena starts in a block kept across views and counts the blocks it adds).
//   bench_cm_codec [cpu] [rounds]     cpu: the core to pin to (default: the last); rounds (default 7)
#include <malloc.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>

#include "cm_client_intf_cpp.pb.h"
#include "cm_ls_view_codec.h"
#include "common/cm_ls_view_640.h"
#include "common/cm_mem.h"

namespace {

std::atomic<uint64_t> g_heap_allocs{0};

using bench_cm::kKvs;
using bench_cm::kLs;
constexpr int kViewsPerRound = 20;

struct Views {
  CM_LS_VIEW_S src{};
  std::vector<CM_LS_S> srcLs = std::vector<CM_LS_S>(kLs);
  CM_LS_VIEW_S dst{};
  std::vector<CM_LS_S> dstLs = std::vector<CM_LS_S>(CM_LS_VIEW_MAX_LS);
};

void build(Views &w) {
  bench_cm::BuildView(&w.src, &w.srcLs);
  w.dst.lsArray = w.dstLs.data();
}

// libprotobuf's side of the same work: the message built from the native view and serialized; the
// bytes parsed on an arena and copied into the native view as decodeCmLsView copies them.
void fill_kv(cm_bench::CMKV *pb, const CM_KV_S &kv) {
  pb->set_key(kv.key);
  pb->set_valuelen(kv.valueLen);
  pb->set_value(kv.value, kv.valueLen);
}

// Each side's arena starts in a block kept across views, as a server that parses view after view would
// keep one: libprotobuf is measured at its best, not on page faults.
google::protobuf::ArenaOptions arena_options() {
  static std::vector<char> block(8u << 20);
  google::protobuf::ArenaOptions o;
  o.initial_block = block.data();
  o.initial_block_size = block.size();
  return o;
}

size_t cpp_encode(const CM_LS_VIEW_S &v, std::string *out) {
  google::protobuf::Arena arena(arena_options());
  auto *pb = google::protobuf::Arena::CreateMessage<cm_bench::CMLSVIEW>(&arena);
  pb->set_version(v.version);
  pb->set_dsname(v.dsName);
  pb->set_dsalias(v.dsAlias);
  pb->set_mgtstate(v.mgtState);
  pb->set_lsnum(v.lsNum);
  pb->mutable_lsarray()->Reserve(static_cast<int>(v.lsNum));
  for (u32 i = 0; i < v.lsNum; ++i) {
    const CM_LS_S &e = v.lsArray[i];
    cm_bench::CMLS *ls = pb->add_lsarray();
    auto *st = ls->mutable_staticinfo();
    st->set_lsid(e.staticInfo.lsId);
    st->set_mgtstate(e.staticInfo.mgtState);
    st->mutable_deployinfo()->set_kvnum(e.staticInfo.deployInfo.kvNum);
    for (u32 k = 0; k < e.staticInfo.deployInfo.kvNum; ++k) {
      fill_kv(st->mutable_deployinfo()->add_kvarray(), e.staticInfo.deployInfo.kvArray[k]);
    }
    auto *dyn = ls->mutable_dynamicinfo();
    dyn->set_sessionid(e.dynamicInfo.sessionId);
    dyn->set_runstate(e.dynamicInfo.runState);
    dyn->set_businessstate(e.dynamicInfo.businessState);
    dyn->set_role(e.dynamicInfo.role);
    dyn->mutable_privatestatus()->set_kvnum(e.dynamicInfo.privateStatus.kvNum);
    for (u32 k = 0; k < e.dynamicInfo.privateStatus.kvNum; ++k) {
      fill_kv(dyn->mutable_privatestatus()->add_kvarray(), e.dynamicInfo.privateStatus.kvArray[k]);
    }
  }
  pb->SerializeToString(out);
  return out->size();
}

void copy_kvs(const google::protobuf::RepeatedPtrField<cm_bench::CMKV> &from, u32 n, CM_KV_S *to) {
  for (u32 k = 0; k < n; ++k) {
    const cm_bench::CMKV &kv = from.Get(static_cast<int>(k));
    const size_t keyLen = std::min<size_t>(kv.key().size(), CM_KV_KEY_LEN - 1);
    memcpy(to[k].key, kv.key().data(), keyLen);
    to[k].key[keyLen] = '\0';
    to[k].valueLen = kv.valuelen();
    if (kv.value().size() <= CM_KV_VALUE_LEN) memcpy(to[k].value, kv.value().data(), kv.value().size());
  }
}

bool cpp_decode(const std::string &bytes, CM_LS_VIEW_S *v) {
  google::protobuf::Arena arena(arena_options());
  auto *pb = google::protobuf::Arena::CreateMessage<cm_bench::CMLSVIEW>(&arena);
  if (!pb->ParseFromString(bytes)) return false;
  v->version = pb->version();
  v->mgtState = pb->mgtstate();
  v->lsNum = pb->lsnum();
  snprintf(v->dsName, sizeof(v->dsName), "%s", pb->dsname().c_str());
  snprintf(v->dsAlias, sizeof(v->dsAlias), "%s", pb->dsalias().c_str());
  for (u32 i = 0; i < v->lsNum; ++i) {
    const cm_bench::CMLS &ls = pb->lsarray(static_cast<int>(i));
    CM_LS_S &e = v->lsArray[i];
    e.staticInfo.lsId = ls.staticinfo().lsid();
    e.staticInfo.mgtState = ls.staticinfo().mgtstate();
    e.staticInfo.deployInfo.kvNum = ls.staticinfo().deployinfo().kvnum();
    copy_kvs(ls.staticinfo().deployinfo().kvarray(), e.staticInfo.deployInfo.kvNum, e.staticInfo.deployInfo.kvArray);
    const auto &dyn = ls.dynamicinfo();
    e.dynamicInfo.sessionId = dyn.sessionid();
    e.dynamicInfo.runState = dyn.runstate();
    e.dynamicInfo.businessState = dyn.businessstate();
    e.dynamicInfo.role = dyn.role();
    e.dynamicInfo.privateStatus.kvNum = dyn.privatestatus().kvnum();
    copy_kvs(dyn.privatestatus().kvarray(), e.dynamicInfo.privateStatus.kvNum, e.dynamicInfo.privateStatus.kvArray);
  }
  return true;
}

// An LV table that holds a whole 640-LS view: the unpacked pieces, the LS and KV arrays, the buffer.
CM_UMM_MEM_INFO_S g_lv[] = {
    {0, 0, "lv_64", cm_mem_type_public, 64 + 8, 65536, 1u << 20, 0, 0, false, {}},
    {0, 1, "lv_1k", cm_mem_type_public, 1024 + 8, 64, 4096, 0, 0, false, {}},
    {0, 2, "lv_64k", cm_mem_type_public, 65536 + 8, 8, 256, 0, 0, false, {}},
    {0, 3, "lv_1m", cm_mem_type_public, (1u << 20) + 8, 8, 64, 0, 0, false, {}},
};

uint64_t lv_total() {
  uint64_t n = 0;
  for (const auto &c : g_lv) n += static_cast<uint64_t>(tvax_atomic64_read(&c.stat.total));
  return n;
}

}  // namespace

void *operator new(size_t n) {
  g_heap_allocs.fetch_add(1, std::memory_order_relaxed);
  void *p = malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }

int main(int argc, char **argv) {
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  const int cpu = argc > 1 ? atoi(argv[1]) : static_cast<int>(cpus - 1);  // the last core by default
  const int rounds = argc > 2 ? atoi(argv[2]) : 7;
  // Freed heap memory stays in the process on both sides, so neither pays the kernel for it again.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  if (!bench_cm::PinTo(cpu)) return 1;
  if (cm_init_lv_mem_info(g_lv, 4) != 0) {
    fprintf(stderr, "no LV memory\n");
    return 1;
  }
  Views w;
  build(w);
  printf("view: %u LS, %u deploy and %u status KVs each; pinned to cpu %d of %ld\n", kLs, kKvs, kKvs, cpu, cpus);
  bench_cm::PrintLoad("before");

  // Check both sides once: the same bytes decode to the same view.
  void *msg = nullptr;
  uint32_t len = 0;
  if (encodeCmLsView(&w.src, &msg, &len) != 0) return 1;
  std::string cppBytes;
  cpp_encode(w.src, &cppBytes);
  if (cppBytes.size() != len || memcmp(cppBytes.data(), msg, len) != 0) {
    fprintf(stderr, "the two encoders disagree (%u / %zu bytes)\n", len, cppBytes.size());
    return 1;
  }
  if (decodeCmLsView(static_cast<const char *>(msg), len, &w.dst) != 0 ||
      memcmp(w.dstLs.data(), w.srcLs.data(), kLs * sizeof(CM_LS_S)) != 0) {
    fprintf(stderr, "decodeCmLsView does not give the view back\n");
    return 1;
  }
  freePbMsg(&msg);
  printf("packed view: %u bytes\n", len);

  // Per round and side: encode alone, decode alone (of bytes encoded once), and the two together.
  enum { kEncode, kDecode, kBoth, kKinds };
  std::vector<double> ours[kKinds], theirs[kKinds];
  uint64_t ourAllocs = 0, theirAllocs = 0;
  if (encodeCmLsView(&w.src, &msg, &len) != 0) return 1;
  std::vector<char> packed(static_cast<char *>(msg), static_cast<char *>(msg) + len);
  freePbMsg(&msg);
  for (int r = 0; r < rounds; ++r) {
    double t0 = bench_cm::NowS();
    for (int i = 0; i < kViewsPerRound; ++i) {
      if (encodeCmLsView(&w.src, &msg, &len) != 0) return 1;
      freePbMsg(&msg);
    }
    ours[kEncode].push_back(kViewsPerRound / (bench_cm::NowS() - t0));
    t0 = bench_cm::NowS();
    for (int i = 0; i < kViewsPerRound; ++i) {
      if (decodeCmLsView(packed.data(), static_cast<uint32_t>(packed.size()), &w.dst) != 0) return 1;
    }
    ours[kDecode].push_back(kViewsPerRound / (bench_cm::NowS() - t0));
    const uint64_t lv0 = lv_total();
    t0 = bench_cm::NowS();
    for (int i = 0; i < kViewsPerRound; ++i) {
      if (encodeCmLsView(&w.src, &msg, &len) != 0) return 1;
      if (decodeCmLsView(static_cast<const char *>(msg), len, &w.dst) != 0) return 1;
      freePbMsg(&msg);
    }
    ours[kBoth].push_back(kViewsPerRound / (bench_cm::NowS() - t0));
    ourAllocs = (lv_total() - lv0) / kViewsPerRound;

    t0 = bench_cm::NowS();
    for (int i = 0; i < kViewsPerRound; ++i) cpp_encode(w.src, &cppBytes);
    theirs[kEncode].push_back(kViewsPerRound / (bench_cm::NowS() - t0));
    t0 = bench_cm::NowS();
    for (int i = 0; i < kViewsPerRound; ++i) {
      if (!cpp_decode(cppBytes, &w.dst)) return 1;
    }
    theirs[kDecode].push_back(kViewsPerRound / (bench_cm::NowS() - t0));
    const uint64_t h0 = g_heap_allocs.load();
    t0 = bench_cm::NowS();
    for (int i = 0; i < kViewsPerRound; ++i) {
      cpp_encode(w.src, &cppBytes);
      if (!cpp_decode(cppBytes, &w.dst)) return 1;
    }
    theirs[kBoth].push_back(kViewsPerRound / (bench_cm::NowS() - t0));
    theirAllocs = (g_heap_allocs.load() - h0) / kViewsPerRound;
  }
  auto median = [](std::vector<double> &v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double a = median(ours[kBoth]), b = median(theirs[kBoth]);
  bench_cm::PrintLoad("after");
  printf("views per second, median of %d rounds of %d views:   encode   decode   both  allocations/view\n",
         rounds, kViewsPerRound);
  printf("  encodeCmLsView, decodeCmLsView                 %8.1f %8.1f %6.1f  %6llu (CM LV blocks)\n",
         median(ours[kEncode]), median(ours[kDecode]), a, static_cast<unsigned long long>(ourAllocs));
  printf("  libprotobuf (arena)                            %8.1f %8.1f %6.1f  %6llu (heap)\n",
         median(theirs[kEncode]), median(theirs[kDecode]), b, static_cast<unsigned long long>(theirAllocs));
  printf("ratio (ours / libprotobuf): %.2f  (goal: at least 0.50)\n", a / b);
  return 0;
}
