// The board driver's expander board presence record on /dev/board_ioctl_op. Packed, host byte order,
// passed to the ioctl as raw bytes.
#pragma once

#include <stdint.h>

typedef enum {
  MGT_CMA_EXPANDER_BOARD_OUT = 0,
  MGT_CMA_EXPANDER_BOARD_IN = 1,
  MGT_CMA_EXPANDER_BOARD_INVALID = 2,
} EXP_BOARD_STATUS;

#define MGT_IOCTRL_CMD_SAS_GET_EXP_PRESENT 0x4040UL
#define EXP_BOARD_MAX_NUM 16

#pragma pack(push, 1)
struct ExpBoardStatus {
  uint32_t slot;
  uint32_t status;  // EXP_BOARD_STATUS
  uint32_t reserved[4];
};
struct AllExpPresent {
  uint32_t num;
  ExpBoardStatus status[EXP_BOARD_MAX_NUM];
};
struct DmiExpBoardQueryInfo {
  uint32_t len;  // sizeof(AllExpPresent), set by the caller
  AllExpPresent status;
};
#pragma pack(pop)
static_assert(sizeof(ExpBoardStatus) == 24, "board entry");
static_assert(sizeof(AllExpPresent) == 388, "board list");
static_assert(sizeof(DmiExpBoardQueryInfo) == 392, "board driver record");
