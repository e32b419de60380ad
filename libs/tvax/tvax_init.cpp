/*
 * Both start calls do no work and report success with 0.
 */
#include "tvax_init.h"

int32_t tvax_Init(void) { return 0; }
int32_t tvax_thrd_module_init(void) { return 0; }
