// The library's inner start and stop of its parts, under pruv_init and pruv_fini.
#pragma once

void pruv_local_start(void);
void pruv_local_stop(void);
