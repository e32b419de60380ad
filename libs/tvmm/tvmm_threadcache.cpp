// The end-of-thread clean-up of the slabs.
//
// A slab keeps its free blocks in shards that every thread reaches (an empty shard takes blocks from
// the others), and a thread holds nothing but the index of the shard it frees into. So a thread that
// ends strands no memory, and there is nothing to give back here; the call stays so that task threads
// keep the platform's contract of cleaning up after their routine.
#include "tvmm.h"

void tvmm_threadcache_clean(void) {}
