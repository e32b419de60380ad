// Tests of the library's users: a key store of their own, made by the key-management component under a
// fixed constant of the tests (handed over as the host would, so no settings file is needed).
#pragma once

#include "norvane_tesk.h"
#include "teska.h"

inline int TeskaUseTestConstant() {
  return NORVANE_TESK_SetKdfConstant("510a9e337cd4286fb105e7429a1dc8702e934bf61588a33fd0670cbe59e1247d");
}
