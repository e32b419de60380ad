// Cases that cannot run under ThreadSanitizer (scripts/test --tsan) skip there alone, saying why:
//   NRV_SKIP_UNDER_TSAN("maps segments at fixed addresses, inside the sanitizer's own ranges");
// Elsewhere the macro does nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define NRV_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NRV_UNDER_TSAN 1
#endif
#endif

#ifdef NRV_UNDER_TSAN
#define NRV_SKIP_UNDER_TSAN(why) GTEST_SKIP() << "not under ThreadSanitizer: " << (why)
#else
#define NRV_SKIP_UNDER_TSAN(why) \
  do {                           \
  } while (0)
#endif
