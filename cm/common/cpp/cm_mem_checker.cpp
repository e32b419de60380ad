// The memory checker.
#include "cm_mem_checker.h"

#include <new>
#include <vector>

#include "common/cm_log.h"

namespace torvo {
namespace cm {
namespace common {

// Keeps a map of live allocations by address under one spin lock, with free functions at the end
// as the way in for procedural code. Registering, erasing and the periodic check gather what they
// need under the lock and write their log lines after releasing it, which keeps the spin lock
// short.
cm_mem_checker *cm_mem_checker::get_inst() {
  static cm_mem_checker checker;
  return &checker;
}

cm_mem_checker::~cm_mem_checker() { cm_timer_delete(&timer_); }

void cm_mem_checker::insert_alloc_record(const uint64 &addr, const char *func_name, uint32 line) {
  // A string cannot be built from a null pointer, so a missing name becomes an empty one.
  const char *name = func_name == nullptr ? "" : func_name;
  bool known = false;
  {
    cm_spinlock_guard guard(lock_);
    try {
      known = record_tbl_.count(addr) != 0;
      if (!known) {
        cm_mem_check_info info;
        info.alloc_time = cm_get_cur_time();
        info.func_name = name;
        info.line = line;
        record_tbl_.emplace(addr, std::move(info));
      }
    } catch (const std::bad_alloc &) {
      return;  // the register is a diagnosis: an allocation it cannot track is not an error
    }
  }
  if (known) {
    CM_LOG(CM_LOG_WARN, "%p mem is in using, %s, %u.", reinterpret_cast<void *>(addr), name, line);
  }
}

void cm_mem_checker::erase_alloc_record(const uint64 &addr) {
  size_t erased = 0;
  {
    cm_spinlock_guard guard(lock_);
    erased = record_tbl_.erase(addr);
  }
  // Nothing erased means the address was never registered, was erased before, or was dropped on
  // registration for lack of memory.
  if (erased == 0) CM_LOG(CM_LOG_WARN, "%lu mem not in record.", static_cast<unsigned long>(addr));
}

void cm_mem_checker::show_all_record(void (*print)(const char *fmt, ...)) {
  if (print == nullptr) return;
  print("    addr        alloc_time        continue_time        function        line\n");
  print("----------  ----------------- -------------------- ---------------- -------------\n");
  // The callback runs with the lock held and the map being walked, so it must not register or
  // erase addresses.
  cm_spinlock_guard guard(lock_);
  const uint64 now = cm_get_cur_time();
  for (const auto &[addr, info] : record_tbl_) {
    print("%lu, %lu, %lu, %s, %u\n", static_cast<unsigned long>(addr), static_cast<unsigned long>(info.alloc_time),
          static_cast<unsigned long>(now - info.alloc_time), info.func_name.c_str(), info.line);
  }
}

void cm_mem_checker::check_all_record() {
  const uint64 now = cm_get_cur_time();
  std::vector<cm_mem_check_info> held;
  {
    cm_spinlock_guard guard(lock_);
    for (auto &[addr, info] : record_tbl_) {
      const uint64 age = now - info.alloc_time;
      // Strictly longer than the interval of 1000000 us: a record held for exactly that long is
      // passed over.
      if (age <= check_intv_) continue;
      info.continue_time = age;
      // A copy, because another thread may erase the record once the lock is released. The record
      // itself stays, so each later check reports it again.
      held.push_back(info);
    }
  }
  for (const cm_mem_check_info &info : held) {
    CM_LOG(CM_LOG_INFO, "CM_MEM_LONG_TIME: %lu, %lu, %s, %u", static_cast<unsigned long>(info.alloc_time),
           static_cast<unsigned long>(info.continue_time), info.func_name.c_str(), info.line);
  }
}

// Static, so that it fits a callback taking one untyped argument; that argument must be the
// checker.
void cm_mem_checker::check_entry(void *arg) {
  if (arg == nullptr) {
    CM_LOG(CM_LOG_ERR, "Checker is null");
    return;
  }
  static_cast<cm_mem_checker *>(arg)->check_all_record();
}

int32 cm_mem_checker::init() {
  cm_spinlock_guard guard(lock_);
  if (is_working_ != 0) CM_LOG(CM_LOG_INFO, "Mem checker is workering, no need init agin");
  return 0;
}

}  // namespace common
}  // namespace cm
}  // namespace torvo

using torvo::cm::common::cm_mem_checker;

// The first call to reach get_inst creates the checker; the language makes that initialisation
// safe between threads.
void cm_insert_mem_record(uint64 addr, const char *name, uint32 line) {
  cm_mem_checker *c = cm_mem_checker::get_inst();
  if (c != nullptr) c->insert_alloc_record(addr, name, line);
}

void cm_erase_mem_record(uint64 addr) {
  cm_mem_checker *c = cm_mem_checker::get_inst();
  if (c != nullptr) c->erase_alloc_record(addr);
}

void cm_show_mem_record(void (*print)(const char *, ...)) {
  cm_mem_checker *c = cm_mem_checker::get_inst();
  if (c != nullptr) c->show_all_record(print);
}

int32 cm_mem_checker_init(void) {
  cm_mem_checker *c = cm_mem_checker::get_inst();
  return c == nullptr ? -1 : c->init();
}
