// CRC-32C throughput: the framework's nrv_crc32 (the CRC32-instruction path and the table path it falls
// back to) against crc32_iscsi of the Intel storage acceleration library, on the heartbeat record size
// (148 bytes), a 4 KiB block and 1 MiB. Before timing, every path is checked to give the same value.
#include <benchmark/benchmark.h>
#include <isa-l/crc.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/nrv_crc.h"

namespace {

std::vector<unsigned char> &data() {
  static std::vector<unsigned char> buf = [] {
    std::vector<unsigned char> b(1 << 20);
    std::mt19937 rng(148);
    for (unsigned char &c : b) c = static_cast<unsigned char>(rng());
    return b;
  }();
  return buf;
}

void BM_NrvCrc32Sse42(benchmark::State &state) {
  if (!nrv_frm::nrv_crc32_has_sse42()) {
    state.SkipWithError("no SSE4.2");
    return;
  }
  const auto len = static_cast<nrv_u32>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(nrv_frm::nrv_crc32c_sse42(0, data().data(), len));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}

void BM_NrvCrc32Table(benchmark::State &state) {
  const auto len = static_cast<nrv_u32>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(nrv_frm::nrv_crc32c_table(0, data().data(), len));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}

void BM_NrvCrc32(benchmark::State &state) {
  const auto len = static_cast<nrv_u32>(state.range(0));
  for (auto _ : state) {
    nrv_u32 crc = 0;
    nrv_frm::nrv_crc32(data().data(), len, &crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}

void BM_IsalCrc32Iscsi(benchmark::State &state) {
  const auto len = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc32_iscsi(data().data(), len, 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}

#define SIZES Arg(148)->Arg(4096)->Arg(1 << 20)
BENCHMARK(BM_NrvCrc32Sse42)->SIZES;
BENCHMARK(BM_NrvCrc32Table)->SIZES;
BENCHMARK(BM_NrvCrc32)->SIZES;
BENCHMARK(BM_IsalCrc32Iscsi)->SIZES;

// All paths agree (the library's function takes and returns the running value without inversion,
// as nrv_crc32 does).
bool paths_agree() {
  for (int len : {0, 1, 7, 148, 4096, 1 << 20}) {
    const nrv_u32 table = nrv_frm::nrv_crc32c_table(0, data().data(), static_cast<nrv_u32>(len));
    const nrv_u32 isal = crc32_iscsi(data().data(), len, 0);
    nrv_u32 crc = 0;
    nrv_frm::nrv_crc32(data().data(), static_cast<nrv_u32>(len), &crc);
    bool ok = table == isal && table == crc;
    if (nrv_frm::nrv_crc32_has_sse42()) ok = ok && table == nrv_frm::nrv_crc32c_sse42(0, data().data(), len);
    if (!ok) {
      fprintf(stderr, "len %d: table %08x library %08x nrv_crc32 %08x\n", len, table, isal, crc);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (!paths_agree()) return 2;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
