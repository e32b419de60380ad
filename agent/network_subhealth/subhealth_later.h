// What the management cycle calls of sub-health work built later (the notice to the management
// service).
// Each logs that it is not in this build and answers failure where it answers.
#pragma once

#include <stddef.h>

void operation_notify();
// Calls that reached work not built yet, by name (tests).
int subhealth_later_calls(const char *name);
