// Growable arrays of element pointers with ordered insertion and binary search.
#include "ulsec.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr int32_t kDefaultGrowStep = 16;

// Makes room for one more element; false leaves the array unchanged.
bool EnsureSpace(UlsecArray *a) {
  if (a->capacity > a->count) return true;
  if (a->growStep <= 0) a->growStep = kDefaultGrowStep;
  int64_t newCap = static_cast<int64_t>(a->capacity) + a->growStep;
  if (newCap > INT32_MAX / static_cast<int64_t>(sizeof(void *))) return false;
  auto **block = static_cast<void **>(UlsecMemAlloc(static_cast<size_t>(newCap) * sizeof(void *)));
  if (block == nullptr) return false;
  if (a->count > 0) memcpy(block, a->items, static_cast<size_t>(a->count) * sizeof(void *));
  UlsecMemFree(a->items);
  a->items = block;
  a->capacity = static_cast<int32_t>(newCap);
  return true;
}

}  // namespace

UlsecArray *UlsecArrInitialize(int32_t initialCapacity, int32_t elementSize, int32_t growStep,
                               UlsecArrCompare compare, UlsecArrOnRemove onRemove) {
  auto *a = static_cast<UlsecArray *>(UlsecMemAlloc(sizeof(UlsecArray)));
  if (a == nullptr) return nullptr;
  a->growStep = growStep;
  a->elementSize = elementSize;
  a->compare = compare;
  a->onRemove = onRemove;
  if (initialCapacity > 0) {
    a->items = static_cast<void **>(UlsecMemAlloc(static_cast<size_t>(initialCapacity) * sizeof(void *)));
    if (a->items == nullptr) {
      UlsecMemFree(a);
      return nullptr;
    }
    a->capacity = initialCapacity;
  }
  return a;
}

void *UlsecArrGetAt(const UlsecArray *a, int32_t index) {
  if (a == nullptr || a->items == nullptr || index < 0 || index >= a->count) return nullptr;
  return a->items[index];
}

void UlsecArrAdd(UlsecArray *a, void *element) {
  if (a == nullptr || !EnsureSpace(a)) return;
  a->items[a->count++] = element;
}

bool UlsecArrInsertAt(UlsecArray *a, int32_t index, void *element) {
  if (a == nullptr || index < 0 || index > a->count || !EnsureSpace(a)) return false;
  memmove(&a->items[index + 1], &a->items[index], static_cast<size_t>(a->count - index) * sizeof(void *));
  a->items[index] = element;
  ++a->count;
  return true;
}

int32_t UlsecArrAddOrderly(UlsecArray *a, void *element) {
  if (a == nullptr || element == nullptr || a->compare == nullptr || !EnsureSpace(a)) return -1;
  int32_t index = 0;
  while (index < a->count && a->compare(&element, &a->items[index]) >= 0) ++index;
  return UlsecArrInsertAt(a, index, element) ? index : -1;
}

void UlsecArrRemoveAt(UlsecArray *a, int32_t index) {
  if (a == nullptr || a->items == nullptr || index < 0 || index >= a->count) return;
  if (a->onRemove != nullptr) a->onRemove(a->items[index], a->elementSize);
  memmove(&a->items[index], &a->items[index + 1], static_cast<size_t>(a->count - index - 1) * sizeof(void *));
  --a->count;
  a->items[a->count] = nullptr;
}

void UlsecArrRemoveAll(UlsecArray *a) {
  if (a == nullptr || a->items == nullptr) return;
  if (a->onRemove != nullptr) {
    for (int32_t i = 0; i < a->count; ++i) a->onRemove(a->items[i], a->elementSize);
  }
  UlsecMemFree(a->items);
  a->items = nullptr;
  a->count = 0;
  a->capacity = 0;
}

UlsecArray *UlsecArrFinalize(UlsecArray *a) {
  if (a == nullptr) return nullptr;
  UlsecArrRemoveAll(a);
  UlsecMemFree(a);
  return nullptr;
}

int32_t UlsecArrGetCount(const UlsecArray *a) { return a == nullptr ? 0 : a->count; }
bool UlsecArrIsEmpty(const UlsecArray *a) { return a == nullptr || a->count <= 0; }

void UlsecArrQuickSort(UlsecArray *a) {
  if (a == nullptr || a->items == nullptr || a->compare == nullptr || a->count <= 1) return;
  qsort(a->items, static_cast<size_t>(a->count), sizeof(void *), a->compare);
}

int32_t UlsecArrBinarySearchAt(const UlsecArray *a, const void *key) {
  if (a == nullptr || a->items == nullptr || a->compare == nullptr || a->count <= 0) return -1;
  const void *const keyPtr = key;
  void *found = bsearch(&keyPtr, a->items, static_cast<size_t>(a->count), sizeof(void *), a->compare);
  return found == nullptr ? -1 : static_cast<int32_t>(static_cast<void **>(found) - a->items);
}

void *UlsecArrBinarySearch(const UlsecArray *a, const void *key) {
  int32_t i = UlsecArrBinarySearchAt(a, key);
  return i < 0 ? nullptr : a->items[i];
}

void UlsecArrStdRemoveElement(void *element, int32_t size) {
  UlsecMemClearFree(element, size > 0 ? static_cast<size_t>(size) : 0);
}
