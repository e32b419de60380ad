// The table runner of start-up steps.
#include "cm_log.h"
#include "cm_setup.h"

s32 CmRunTblDriven(const CmTblDriven *tbl, u32 tblLen) {
  if (tbl == nullptr) return 0;
  u32 i = 0;
  while (i < tblLen) {
    const CmTblDriven &row = tbl[i];
    if (row.func == nullptr) {
      ++i;
      continue;
    }
    const s32 ret = row.func(row.arg);
    switch (ret) {
      case CM_TBL_STEP_OK:
      case CM_TBL_STEP_CONTINUE:
        ++i;
        break;
      case CM_TBL_STEP_FAIL:
        CM_LOG_NOLIMIT(CM_LOG_ERR, "Step %s execute fail.", row.desc);
        return -1;
      case CM_TBL_STEP_TO_LAST:
        if (i + 1 >= tblLen) {
          // The clean-up step itself asked for a clean-up: nothing is left to run it.
          CM_LOG_NOLIMIT(CM_LOG_ERR, "Step %s execute ret: %d.", row.desc, ret);
          return -1;
        }
        i = tblLen - 1;
        break;
      default:
        CM_LOG_NOLIMIT(CM_LOG_ERR, "Step %s execute ret: %d.", row.desc, ret);
        return ret;
    }
  }
  return 0;
}
