// Monotonic time and sleeps through the process's clock hook.
#include "tvax_time.h"

#include <elf.h>
#include <errno.h>
#include <link.h>
#include <sched.h>
#include <string.h>
#include <sys/auxv.h>
#include <time.h>

#include <atomic>

namespace {

uint64_t real_now_ns(void *) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void real_sleep_ns(void *, uint64_t ns) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(ns / 1000000000ull);
  left.tv_nsec = static_cast<long>(ns % 1000000000ull);
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

tvax_clock_hook_t g_real = {real_now_ns, real_sleep_ns, nullptr};
tvax_clock_hook_t g_installed;
// Readers take the pointer once per call. Calls into an installed hook are counted, so that its
// removal returns only once none is under way: a thread that lives on (a module's thread that runs for
// the process's life) may read the clock while its owner removes it and goes.
std::atomic<const tvax_clock_hook_t *> g_hook{&g_real};
std::atomic<int> g_hook_calls{0};

// The hook under the count: the count is raised before the pointer is read (both sequentially
// consistent), so that a removal either is seen here or sees this call.
class HookCall {
 public:
  HookCall() { g_hook_calls.fetch_add(1); }
  ~HookCall() { g_hook_calls.fetch_sub(1, std::memory_order_release); }
  HookCall(const HookCall &) = delete;
  HookCall &operator=(const HookCall &) = delete;
  const tvax_clock_hook_t *hook() const { return g_hook.load(); }
};

uint64_t hooked_now_ns() {
  HookCall call;
  const tvax_clock_hook_t *h = call.hook();
  return h->now_ns(h->ctx);
}

#if defined(__x86_64__)
constexpr const char *kVdsoGettime = "__vdso_clock_gettime";
#elif defined(__aarch64__)
constexpr const char *kVdsoGettime = "__kernel_clock_gettime";
#else
constexpr const char *kVdsoGettime = nullptr;
#endif

// The vDSO's clock_gettime, looked up in its dynamic symbol table (the vDSO is a small ELF image the
// kernel maps into every process; its DT_HASH gives the number of symbols). Null when not found.
void *vdso_gettime() {
  const auto base = static_cast<uintptr_t>(getauxval(AT_SYSINFO_EHDR));
  if (base == 0 || kVdsoGettime == nullptr) return nullptr;
  const auto *eh = reinterpret_cast<const ElfW(Ehdr) *>(base);
  if (memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0) return nullptr;
  const auto *ph = reinterpret_cast<const ElfW(Phdr) *>(base + eh->e_phoff);
  uintptr_t load = 0;
  const ElfW(Dyn) *dyn = nullptr;
  bool loaded = false;
  for (int i = 0; i < eh->e_phnum; ++i) {
    if (ph[i].p_type == PT_LOAD && !loaded) {
      load = base + ph[i].p_offset - ph[i].p_vaddr;
      loaded = true;
    } else if (ph[i].p_type == PT_DYNAMIC) {
      dyn = reinterpret_cast<const ElfW(Dyn) *>(base + ph[i].p_offset);
    }
  }
  if (!loaded || dyn == nullptr) return nullptr;
  const ElfW(Sym) *syms = nullptr;
  const char *names = nullptr;
  const ElfW(Word) *hash = nullptr;
  for (; dyn->d_tag != DT_NULL; ++dyn) {
    if (dyn->d_tag == DT_SYMTAB) syms = reinterpret_cast<const ElfW(Sym) *>(load + dyn->d_un.d_ptr);
    if (dyn->d_tag == DT_STRTAB) names = reinterpret_cast<const char *>(load + dyn->d_un.d_ptr);
    if (dyn->d_tag == DT_HASH) hash = reinterpret_cast<const ElfW(Word) *>(load + dyn->d_un.d_ptr);
  }
  if (syms == nullptr || names == nullptr || hash == nullptr) return nullptr;
  for (ElfW(Word) i = 0; i < hash[1]; ++i) {  // hash[1]: the number of symbols
    const ElfW(Sym) &sym = syms[i];
    if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF) continue;
    if (strcmp(names + sym.st_name, kVdsoGettime) == 0) return reinterpret_cast<void *>(load + sym.st_value);
  }
  return nullptr;
}

}  // namespace

int tvax_clock_hooked = 0;
int (*tvax_clock_gettime_fast)(clockid_t, struct timespec *) = clock_gettime;

// Before main, so that no thread reads the pointer while it changes.
__attribute__((constructor)) static void tvax_clock_find_vdso() {
  if (void *f = vdso_gettime()) {
    auto *fn = reinterpret_cast<int (*)(clockid_t, struct timespec *)>(f);
    struct timespec ts;
    if (fn(CLOCK_MONOTONIC_COARSE, &ts) == 0) tvax_clock_gettime_fast = fn;
  }
}

void tvax_clock_set_hook(const tvax_clock_hook_t *hook) {
  if (hook == nullptr || hook->now_ns == nullptr || hook->sleep_ns == nullptr) {
    g_hook.store(&g_real);
    __atomic_store_n(&tvax_clock_hooked, 0, __ATOMIC_RELEASE);
    // The removed hook's owner may go once this returns: wait out the calls still in it (a sleep in
    // it must have been let go first).
    while (g_hook_calls.load(std::memory_order_acquire) != 0) sched_yield();
    return;
  }
  g_installed = *hook;
  g_hook.store(&g_installed, std::memory_order_release);
  __atomic_store_n(&tvax_clock_hooked, 1, __ATOMIC_RELEASE);
}

uint64_t tvax_time_getnanosec(void) {
  if (__builtin_expect(__atomic_load_n(&tvax_clock_hooked, __ATOMIC_RELAXED) == 0, 1)) return real_now_ns(nullptr);
  return hooked_now_ns();
}

uint64_t tvax_time_hook_now_ns(void) { return hooked_now_ns(); }

uint64_t tvax_time_getmillisec(void) { return tvax_time_getnanosec() / 1000000ull; }

void tvax_usleep(uint64_t us) {
  if (__builtin_expect(__atomic_load_n(&tvax_clock_hooked, __ATOMIC_RELAXED) == 0, 1)) {
    real_sleep_ns(nullptr, us * 1000ull);
    return;
  }
  HookCall call;
  const tvax_clock_hook_t *h = call.hook();
  h->sleep_ns(h->ctx, us * 1000ull);
}

void tvax_msleep(uint64_t ms) { tvax_usleep(ms * 1000ull); }
