// The key-management component's base layer: result codes, the host's callback table and the wrappers
// around it, the lock set, growable pointer arrays, UTC date records, memory and file utilities, digest
// and HMAC checks over lists of buffers, and the component's log line.
//
// The component reaches memory, files, locks, random numbers, time and logging only through the table
// the host registers with UlsecRegFuncEx. Every wrapper answers a neutral value when its callback is
// missing, so an incomplete host never crashes the layer. Registration, initialisation and finalisation
// are serialised by the host; nothing here takes a lock of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

// Result codes shared by the whole component.
enum : uint32_t {
  ULSEC_SUCCESS = 0,
  ULSEC_FAILURE = 1,
  ULSEC_ERR_OPEN_FILE = 11,
  ULSEC_ERR_READ_FILE = 12,
  ULSEC_ERR_WRITE_FILE = 13,
  ULSEC_ERR_FILE_FORMAT = 15,
  ULSEC_ERR_COPY_FILE = 16,
  ULSEC_ERR_MEMORY_ALLOC = 51,
  ULSEC_ERR_MEMORY_COPY = 52,
  ULSEC_ERR_CLONE_BUFF = 53,
  ULSEC_ERR_ARRAY = 55,
  ULSEC_ERR_CRYPTO_LIB = 101,
  ULSEC_ERR_HASH_CREATE = 102,
  ULSEC_ERR_HASH_MISMATCH = 103,
  ULSEC_ERR_HMAC_FAIL = 105,
  ULSEC_ERR_HMAC_MISMATCH = 106,
  ULSEC_ERR_RANDOM = 107,
  ULSEC_ERR_KEY_DERIVE = 108,
  ULSEC_ERR_ENCRYPT = 109,
  ULSEC_ERR_DECRYPT = 110,
  ULSEC_ERR_INVALID_ARG = 151,
  ULSEC_ERR_OUTPUT_BUFF_SMALL = 152,
  ULSEC_ERR_CIPHER_BUFF = 153,
  ULSEC_ERR_NOT_READY = 155,
  ULSEC_ERR_GET_UTC = 201,
  ULSEC_ERR_DEFAULT_CFG = 251,
  ULSEC_ERR_KSF_VERSION = 253,
  ULSEC_ERR_ALREADY_RUNNING = 254,
  ULSEC_ERR_KSF_READ = 255,
  ULSEC_ERR_KSF_MK_INCOMPLETE = 257,
  ULSEC_ERR_MK_LEN = 258,
  ULSEC_ERR_MK_EXIST = 259,
  ULSEC_ERR_DOMAIN_EXIST = 260,
  ULSEC_ERR_KEYTYPE_EXIST = 261,
  ULSEC_ERR_MK_DUPLICATE = 262,
  ULSEC_ERR_DOMAIN_NOT_EXIST = 263,
  ULSEC_ERR_KEYTYPE_NOT_EXIST = 264,
  ULSEC_ERR_DOMAIN_NUM_OVERFLOW = 265,
  ULSEC_ERR_KEYTYPE_NUM_OVERFLOW = 266,
  ULSEC_ERR_MK_NUM_OVERFLOW = 267,
  ULSEC_ERR_MK_NOT_FOUND = 268,
  ULSEC_ERR_NOT_RUNNING = 270,
  ULSEC_ERR_REGISTER_INNER_DOMAIN = 271,
  ULSEC_ERR_REMOVE_ACTIVE_MK = 272,
  ULSEC_ERR_CREATE_REGISTERED_DOMAIN = 275,
  ULSEC_ERR_DOMAIN_KEYFROM_CONFLICT = 276,
  ULSEC_ERR_PRIVACY_DOMAIN = 278,
  ULSEC_ERR_ROLE = 279,
  ULSEC_ERR_ROLLBACK = 280,
  ULSEC_ERR_HASH_LEN = 281,
  ULSEC_ERR_NO_ACTIVE_MK = 282,
  ULSEC_ERR_KEYSTORE_MISSING = 283,
  ULSEC_ERR_CFG_MISSING = 284,
  ULSEC_ERR_KEYID_OVERFLOW = 285,
  ULSEC_ERR_MK_READ_INCOMPLETE = 286,
  ULSEC_ERR_SDP_ALG = 353,
  ULSEC_ERR_ALG_TYPE = 355,
  ULSEC_ERR_SDP_HEADER_LEN = 357,
  ULSEC_ERR_RNG_INIT = 359,
};

// Codes passed to the host's notify callback.
enum UlsecNotifyCode : uint32_t {
  ULSEC_TESK_NTF_RK_EXPIRE = 1,
  ULSEC_TESK_NTF_MK_EXPIRE = 2,
  ULSEC_TESK_NTF_MK_CHANGED = 3,
  ULSEC_TESK_NTF_USING_EXPIRED_MK = 4,
  ULSEC_TESK_NTF_KEY_STORE_CORRUPT = 5,
  ULSEC_TESK_NTF_CFG_FILE_CORRUPT = 6,
  ULSEC_TESK_NTF_WRI_KEY_STORE_FAIL = 7,
  ULSEC_TESK_NTF_WRI_CFG_FILE_FAIL = 8,
  ULSEC_TESK_NTF_MK_NUM_OVERFLOW = 9,
  ULSEC_TESK_NTF_KEY_STORE_UPDATE = 10,
  ULSEC_TESK_NTF_CFG_FILE_UPDATE = 11,
  ULSEC_TESK_NTF_ONE_KSF_CORRUPT = 12,
  ULSEC_TESK_NTF_KSF_INITOPENFAIL = 13,
};

enum TeskFileOpenMode : int { TESK_FILE_READ_BINARY = 0, TESK_FILE_WRITE_BINARY = 1, TESK_FILE_READWRITE_BINARY = 2 };
enum TeskFileSeekPos : int { TESK_FILE_SEEK_SET = 0, TESK_FILE_SEEK_CUR = 1, TESK_FILE_SEEK_END = 2 };
enum : int { ULSEC_LOG_INFO = 0, ULSEC_LOG_WARN = 1, ULSEC_LOG_ERROR = 2 };

// Lock identifiers. Where locks 0 and 1 are both needed, 0 is taken first.
enum : uint32_t { ULSEC_LOCK_KEYSTORE = 0, ULSEC_LOCK_CFG = 1, ULSEC_LOCK_RAND = 2, ULSEC_THREAD_LOCK_NUM = 3 };
enum : uint32_t { ULSEC_PROC_LOCK_KEYSTORE = 0 };

// ---- The callback table: seven groups, 29 pointers. ----
struct UlsecMemCallbacks {
  void *(*memAlloc)(size_t size);
  void (*memFree)(void *p);
  int (*memCmp)(const void *a, const void *b, size_t size);
};
struct UlsecFileCallbacks {
  void *(*fileOpen)(const char *path, int mode);
  int (*fileClose)(void *handle);
  bool (*fileRead)(void *buffer, size_t count, void *handle);         // exactly count bytes
  bool (*fileWrite)(const void *buffer, size_t count, void *handle);  // exactly count bytes
  int (*fileFlush)(void *handle);
  int (*fileRemove)(const char *path);
  long (*fileTell)(void *handle);
  long (*fileSeek)(void *handle, long offset, int origin);
  int (*fileEof)(void *handle, int *atEnd);
  int (*fileErrno)(void *handle);
  bool (*fileExist)(const char *path);
};
struct UlsecLockCallbacks {
  bool (*createLock)(void **handle);
  void (*destroyLock)(void *handle);
  void (*lock)(void *handle);
  void (*unlock)(void *handle);
};
struct UlsecProcLockCallbacks {
  bool (*createProcLock)(void **handle);
  void (*destroyProcLock)(void *handle);
  void (*procLock)(void *handle);
  void (*procUnlock)(void *handle);
};
struct UlsecBasicRelyCallbacks {
  void (*writeLog)(int level, const char *module, const char *file, int line, const char *text);
  void (*notify)(uint32_t code, const void *data, size_t size);
  void (*doEvents)(void);
};
struct UlsecRngCallbacks {
  bool (*getRandomNum)(uint8_t *buffer, size_t size);
  bool (*getEntropy)(uint8_t **buffer, size_t size);  // a new buffer of size bytes, or false and none
  void (*cleanupEntropy)(uint8_t *buffer, size_t size);
};
struct UlsecTimeCallbacks {
  bool (*gmTimeSafe)(const time_t *time, struct tm *brokenDown);
};
struct UlsecCallbacks {
  UlsecMemCallbacks mem;
  UlsecFileCallbacks file;
  UlsecLockCallbacks lock;
  UlsecProcLockCallbacks procLock;
  UlsecBasicRelyCallbacks basicRely;
  UlsecRngCallbacks rng;
  UlsecTimeCallbacks time;
};
static_assert(sizeof(UlsecCallbacks) == 29 * sizeof(void *));

// A UTC date and time. In files the year is stored big-endian.
struct UlsecSysTime {
  uint16_t teskYear;
  uint8_t teskMonth;   // 1..12
  uint8_t teskDate;    // day of month
  uint8_t teskHour;
  uint8_t teskMinute;
  uint8_t teskSecond;
  uint8_t teskWeek;    // Monday 1 .. Sunday 7
};
static_assert(sizeof(UlsecSysTime) == 8);

// One data item; as an output, len is the capacity in and the bytes written out.
struct UlsecBuff {
  uint8_t *buff;
  uint32_t len;
};

using UlsecArrCompare = int (*)(const void *a, const void *b);  // each points at an element pointer
using UlsecArrOnRemove = void (*)(void *element, int32_t elementSize);
struct UlsecArray {
  void **items;
  int32_t count;
  int32_t capacity;
  int32_t growStep;
  int32_t elementSize;
  UlsecArrCompare compare;
  UlsecArrOnRemove onRemove;
};

// ---- Registration. ----
extern UlsecCallbacks g_regCallbacks;
extern int g_cbbFuncRegState;  // 1 after a complete registration
extern int g_cbbSysEx;         // 1 while the lock set exists
extern int g_isBigEndian;

uint32_t UlsecRegFuncEx(const UlsecCallbacks *table);
uint32_t UlsecSetMemCallbacks(const UlsecMemCallbacks *cb);
uint32_t UlsecSetFileCallbacks(const UlsecFileCallbacks *cb);
uint32_t UlsecSetThreadLockCallbacks(const UlsecLockCallbacks *cb);
uint32_t UlsecSetProcLockCallbacks(const UlsecProcLockCallbacks *cb);
uint32_t UlsecSetBasicRelyCallbacks(const UlsecBasicRelyCallbacks *cb);
uint32_t UlsecSetRngCallbacks(const UlsecRngCallbacks *cb);
uint32_t UlsecSetTimeCallbacks(const UlsecTimeCallbacks *cb);
uint32_t GetZeroItemCount(const void *const *pointers, uint32_t count);
bool UlsecIsRngSupplied(void);
// Back to the unregistered state (C library memory functions, nothing else). For hosts that tear the
// component down completely, and for tests.
void UlsecResetCallbacks(void);

// ---- Wrappers; the value in brackets is the answer when the callback is missing. ----
void *UlsecMalloc(size_t size);                               // (null)
void UlsecFree(void *p);                                      // null ignored
int UlsecMemCmp(const void *a, const void *b, size_t size);   // (-1)
void *UlsecFopen(const char *path, int mode);                 // (null)
int UlsecFclose(void *handle);                                // (-1)
bool UlsecFread(void *buffer, size_t count, void *handle);    // (false)
bool UlsecFwrite(const void *buffer, size_t count, void *handle);  // (false)
int UlsecFflush(void *handle);                                // (-1)
int UlsecFremove(const char *path);                           // (-1)
long UlsecFtell(void *handle);                                // (-1)
long UlsecFseek(void *handle, long offset, int origin);       // (-1)
int UlsecFeof(void *handle, int *atEnd);                      // (-1, also for a null flag)
int UlsecFerrno(void *handle);                                // (-1)
int UlsecFexist(const char *path, bool *exists);              // (1); 0 and *exists set otherwise
bool UlsecFileExist(const char *path);
uint32_t UlsecCreateThreadLock(void **handle);  // 0 created; 1 refused, missing or null handle
uint32_t UlsecCreateProcLock(void **handle);
void UlsecDestroyThreadLock(void **handle);     // destroys a non-null handle and nulls it
void UlsecDestroyProcLock(void **handle);
void UlsecThreadLock(void *handle);             // null handle: nothing
void UlsecThreadUnlock(void *handle);
void UlsecProcLock(void *handle);
void UlsecProcUnlock(void *handle);
void UlsecWriteLog(int level, const char *module, const char *file, int line, const char *text);
void UlsecNotify(uint32_t code, const void *data, size_t size);
void UlsecDoEvents(void);
bool UlsecGetRandomNumber(uint8_t *buffer, size_t size);      // (false)
bool UlsecGetEntropy(uint8_t **buffer, size_t size);          // (false)
void UlsecCleanupEntropy(uint8_t *buffer, size_t size);
bool UlsecGmTime(const time_t *time, struct tm *brokenDown);  // (false)

// ---- Lock set and byte order. ----
extern void *g_lockEx[ULSEC_THREAD_LOCK_NUM];
extern void *g_teskProcLock;
uint32_t UlsecInitializeLock(void);  // 0, or 1 when a lock cannot be created (none is left)
void UlsecFinalizeLock(void);
int GetLockStatus(void);
void UlsecThreadLockById(uint32_t id);
void UlsecThreadUnlockById(uint32_t id);
void UlsecProcLockById(uint32_t id);
void UlsecProcUnlockById(uint32_t id);
void UlsecCheckCpuEndianMode(void);
int UlsecIsBigEndianMode(void);
void UlsecCvtByteOrderForDateTime(UlsecSysTime *time);
uint16_t UlsecCvtU16(uint16_t v);  // swapped when the host is little-endian
uint32_t UlsecCvtU32(uint32_t v);
const char *UlsecGetVersion(void);

// ---- Arrays. Not thread-safe: users hold the matching thread lock. ----
UlsecArray *UlsecArrInitialize(int32_t initialCapacity, int32_t elementSize, int32_t growStep,
                               UlsecArrCompare compare, UlsecArrOnRemove onRemove);
void *UlsecArrGetAt(const UlsecArray *array, int32_t index);
void UlsecArrAdd(UlsecArray *array, void *element);
bool UlsecArrInsertAt(UlsecArray *array, int32_t index, void *element);
int32_t UlsecArrAddOrderly(UlsecArray *array, void *element);  // after its equals; index or -1
void UlsecArrRemoveAt(UlsecArray *array, int32_t index);
void UlsecArrRemoveAll(UlsecArray *array);
UlsecArray *UlsecArrFinalize(UlsecArray *array);  // always null, for the caller to store
int32_t UlsecArrGetCount(const UlsecArray *array);
bool UlsecArrIsEmpty(const UlsecArray *array);
void UlsecArrQuickSort(UlsecArray *array);
void *UlsecArrBinarySearch(const UlsecArray *array, const void *key);
int32_t UlsecArrBinarySearchAt(const UlsecArray *array, const void *key);
void UlsecArrStdRemoveElement(void *element, int32_t size);  // zeroes size bytes and frees

// ---- Date and time. ----
bool IsDateTime(const UlsecSysTime *time);
bool UlsecDateTimeCopy(const UlsecSysTime *from, UlsecSysTime *to);
bool UlsecDateTimeAddDay(const UlsecSysTime *from, uint32_t days, UlsecSysTime *to);
bool UlsecDateTimeDiffDay(const UlsecSysTime *first, const UlsecSysTime *second, int32_t *days);
bool UlsecGetUtcDateTime(UlsecSysTime *time);

// ---- Memory. ----
void *UlsecMemAlloc(size_t size);  // zero-filled; null for 0
void UlsecMemFree(void *p);
void UlsecMemClearFree(void *p, size_t size);
void *UlsecBuffClone(const void *buffer, size_t length);
char *UlsecStringClone(const char *text);
void UlsecXor(const uint8_t *a, uint32_t aLen, const uint8_t *b, uint32_t bLen, uint8_t *out, uint32_t outLen);
// Zeroes memory in a way the compiler keeps.
void UlsecCleanse(void *p, size_t size);

// ---- Files. ----
bool UlsecGetFileLen(const char *path, long *length);
bool UlsecCopyFile(const char *from, const char *to);
bool UlsecDeleteFileSafe(const char *path);

// ---- Integrity over lists of buffers (algorithm ids of cac.h). ----
bool UlsecCreateHashCode(uint32_t algorithm, const UlsecBuff *items, uint32_t count, UlsecBuff *out);
uint32_t UlsecCheckIntegrity(uint32_t algorithm, const UlsecBuff *items, uint32_t count, const uint8_t *expected,
                             uint32_t expectedLen);
uint32_t UlsecCreateHmacCode(uint32_t algorithm, const UlsecBuff *items, uint32_t count, const UlsecBuff *key,
                             UlsecBuff *out);
// An expected value shorter than the algorithm's HMAC is refused with 151; the comparison takes the
// same time wherever the values differ.
uint32_t UlsecCheckHmacCode(uint32_t algorithm, const UlsecBuff *items, uint32_t count, const UlsecBuff *key,
                            const UlsecBuff *expected);

// ---- Log: "(UTC) date time message\r\n" to writeLog under module "ULSEC_CBB". ----
void UlsecLog(const char *file, int line, int level, const char *format, ...) __attribute__((format(printf, 4, 5)));
#define ULSEC_LOG(level, ...) UlsecLog(__FILE__, __LINE__, (level), __VA_ARGS__)
