// Total-write monitor: once a cycle, each system disk's NAND writes since the last cycle are scored
// against size-dependent thresholds; the 15-cycle score and the day's amount select the policies.
#pragma once

#include <stdint.h>

#define ROOT_WRITE_WINDOW 15

// Starts the detached thread on a storage node; 0, or -1 when it cannot be started.
int StartTotalWriteMoniter();
void *TotalWriteThread(void *arg);
// One cycle over the known disks (the thread's loop body without its sleep).
void TotalWriteCycle();

uint64_t QueryThreshold_A(const char *disk);
uint64_t QueryThreshold_B(const char *disk);
uint64_t QueryThreshold_C(const char *disk);
int AbnormalValue(double today, const char *disk);
double TotalWriteThreshold(const char *disk);
// The 15 day scores added up, held to an int's range.
int SumAbnormalArray(const int arr[ROOT_WRITE_WINDOW]);
// -1 when the disk's size has no thresholds (no policy applied), else 0.
int ExecutePolicy(const char *disk, const char *serial, int score, double amount);
void Policy1(const char *disk, const char *serial);
void Policy2(const char *disk, int score, double amount);
void Policy3(const char *disk);
void Policy4(const char *disk);
