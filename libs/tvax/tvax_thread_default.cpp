// Thread start with the library's default attributes.
#include "tvax_thread.h"

int32_t tvax_thrd_create(tvax_thrd_routine_t routine, void *arg, tvax_pthread_t *tid) {
  return tvax_thrd_create_attr(routine, arg, tid, nullptr);
}
