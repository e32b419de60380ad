// Every thread of the agent (about fifty) gets its own copy of the program's static thread-local block,
// zeroed at the thread's start and resident from then on: a buffer declared thread_local costs its size
// once per thread, also in the threads that never use it. Such buffers belong to the threads that use
// them (made at their first use). This test program links the agent's modules as the agent does.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstddef>

namespace {

// The static thread-local block of the program itself (its PT_TLS segment's size in memory).
size_t ProgramTlsBytes() {
  size_t bytes = 0;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *out) {
        // The program is the first object listed, with an empty name.
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') return 0;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_TLS) *static_cast<size_t *>(out) = info->dlpi_phdr[i].p_memsz;
        }
        return 1;
      },
      &bytes);
  return bytes;
}

TEST(ThreadStorage, EachThreadCarriesOnlyASmallStaticBlock) {
  // 16 KiB a thread is 0.8 MiB of the idle agent's memory over its threads; the block was 36 KiB when
  // the socket diagnosis kept its 32-KiB answer buffer there.
  EXPECT_LE(ProgramTlsBytes(), 16u * 1024u);
}

}  // namespace
