// The process's memory map as the core writer needs it, the vDSO, and the address black list.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct BBOX_VM_MAPS {
  size_t uiStartAddress;  // first address to dump (raised past leading zero pages)
  size_t uiEndAddress;    // exclusive
  size_t uiOffset;        // file offset, as read
  size_t uiWriteSize;     // bytes written into the core
  uint32_t iFlags;        // PF_R/PF_W/PF_X in the low bits, class bits below
  int32_t iIsRemoveFlags; // 1: no program header, no data
};
static_assert(sizeof(BBOX_VM_MAPS) == 40, "40 bytes a mapping");

constexpr uint32_t BBOX_VMF_READ = 0x4;
constexpr uint32_t BBOX_VMF_WRITE = 0x2;
constexpr uint32_t BBOX_VMF_EXEC = 0x1;
constexpr uint32_t BBOX_VMF_ANON = 0x80000000u;
constexpr uint32_t BBOX_VMF_DEVICE = 0x40000000u;
constexpr uint32_t BBOX_VMF_VDSO = 0x20000000u;
constexpr uint32_t BBOX_VMF_NOT_ELF = 0x10000000u;
constexpr int BBOX_VM_SPARE = 128;  // room for the pieces the black list cuts

struct BBOX_READ_FILE_IO {
  int iFd;
  char *pData;
  char *pEnd;
  char szBuff[1024];
};

struct BBOX_VM_VDSO {
  void *pVDSOEhdr;  // NULL: none, or it failed the check
};

struct BBOX_BLACKLIST {
  void *pBlackStartAddr;
  void *pBlackEndAddr;
  uint32_t uiLength;
};
constexpr int BBOX_BLACKLIST_MAX = 128;

// Lines of /proc/self/maps, or -1.
int32_t BBOX_GetVmMapsNum();
// Parses /proc/self/maps (in: *piSegmentNum lines; out: entries incl. black-list pieces), decides write sizes.
int32_t BBOX_FillVmMappingInfo(BBOX_VM_MAPS *segments, int *piSegmentNum, int *piValidSegmentNum);
// The same from any maps text (a test seam); capacity is the array's length.
int32_t BBOX_ParseVmMaps(int fd, BBOX_VM_MAPS *segments, int lines, int capacity, int *piSegmentNum);
// Removes the entries that lie in a mapping the kernel's own core dump leaves out ("dd" or "io" among the
// VmFlags of fd, an open /proc/<pid>/smaps); returns how many, or -1 for a line it cannot read (the
// removals made before it stand).
int32_t BBOX_LeaveOutUndumpable(int fd, BBOX_VM_MAPS *segments, int iSegmentNum);
// Write sizes and removal for parsed entries; returns the number kept.
int32_t BBOX_VmMappingSizeDump(BBOX_VM_MAPS *segments, int iSegmentNum, size_t uiPageSize);
// Bytes of leading all-zero pages in [area, area + size); -1 for bad arguments.
long BBOX_LeadingZeros(const void *pMemArea, size_t uiSize, size_t uiPageSize);

int32_t BBOX_FillVDSOInfo(int *piAuxvNum, int *piExtraPhdrNum, int iSegmentNum, BBOX_VM_VDSO *pstVmVDSO,
                          BBOX_VM_MAPS *segments);
int32_t BBOX_CheakVDSOEhdr(const void *pEhdr, size_t s, size_t e);
int32_t BBOX_GetExtraPhdrNum(const void *pEhdr);

int32_t _BBOX_AddBlackListAddress(void *pAddress, uint32_t uiLen);
int32_t _BBOX_RmvBlackListAddress(void *pAddress);
const BBOX_BLACKLIST *_BBOX_FindAddrInBlackList(size_t start, size_t end);
void _BBOX_ShowBlackList();
int32_t BBOX_BlackListCount();

// The dump's hold on the list: waits in one-second steps, at most maxWaitSeconds; returns 1 when taken, 0
// when the list stayed busy (a thread stopped inside a change: the list is still whole, see the .cpp).
int BBOX_LockBlackListForDump(int maxWaitSeconds);
void BBOX_UnlockBlackList();
