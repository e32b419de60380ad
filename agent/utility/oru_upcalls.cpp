/*
 * Keeps one process-wide set of service pointers, replaced whole and read by reference.
 */
#include "utility/oru_upcalls.h"

namespace {
OruUpcalls g_upcalls;
}  // namespace

void OruSetUpcalls(const OruUpcalls &upcalls) { g_upcalls = upcalls; }

const OruUpcalls &OruGetUpcalls() { return g_upcalls; }
