// The memory checker: a process-wide register of live CM allocations by address, with the allocating
// function, its line and the time of allocation. A debug command lists it; a periodic check (armed by
// whoever arms a CM timer with check_entry and the checker) logs each allocation held over a second.
#pragma once

#include "cm_allocator.h"
#include "cm_lock.h"
#include "common/cm_timer.h"
#include "common/cm_types.h"

namespace torvo {
namespace cm {
namespace common {

struct cm_mem_check_info {
  uint64 alloc_time = 0;     // cm_get_cur_time at registration (us)
  uint64 continue_time = 0;  // how long it was held at the last periodic check (us)
  torvo::string func_name;
  uint32 line = 0;
};

class cm_mem_checker {
 public:
  static cm_mem_checker *get_inst();  // made on first use, destroyed at exit
  ~cm_mem_checker();

  // A registered address keeps its first record (and logs a warning).
  void insert_alloc_record(const uint64 &addr, const char *func_name, uint32 line);
  void erase_alloc_record(const uint64 &addr);
  void show_all_record(void (*print)(const char *fmt, ...));
  void check_all_record();
  static void check_entry(void *arg);  // the timer callback; arg is the checker
  int32 init();                        // 0; arms nothing

 private:
  cm_mem_checker() = default;
  cm_spin_lock lock_;
  int32 is_working_ = 0;
  uint64 check_intv_ = 1000000;
  CM_TIMER_S timer_{};
  torvo::map<uint64, cm_mem_check_info> record_tbl_;
};

}  // namespace common
}  // namespace cm
}  // namespace torvo

void cm_insert_mem_record(uint64 addr, const char *name, uint32 line);
void cm_erase_mem_record(uint64 addr);
void cm_show_mem_record(void (*print)(const char *, ...));
int32 cm_mem_checker_init(void);
