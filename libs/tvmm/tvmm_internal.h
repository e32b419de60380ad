// What the slabs ask of the pools inside the library.
#pragma once

#include <stddef.h>

#include "tvmm.h"

namespace tvmm_inner {

// bytes from the pool at an align boundary (a power of two up to 4096), growing the pool when its
// ranges are full; null when it may not grow further. The pool counts the slab that asked as a user
// until release_user.
void *pool_carve(tvmm_pool_id_t pool, size_t bytes, size_t align);
bool pool_add_user(tvmm_pool_id_t pool);  // false for an unknown pool
void pool_release_user(tvmm_pool_id_t pool);

}  // namespace tvmm_inner
