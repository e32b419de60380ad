// The system-disk condition report: a disk fault to the data-path service (vemra) and the system-disk
// health alarm to the management service, raised (category 0) or cleared (1). Used by the system-disk
// checks of the disk health watch.
//
// Threads: no state of its own but the registered fault reporter; any thread may call.
#pragma once

#define SYS_DISK_HEALTH_ALARM_ID 0xF000A0233LL
#define SYS_DISK_RAID_ALARM_ID 0xF000A0133LL  // notify type 7

// The disk-fault report (its queue, thread and message) belongs to the statistics and reports folder:
// the program registers it at start. Unset, every report fails with a log line.
typedef int (*report_disk_fault_fn)(int process_type, int notify_type, int category, int disk_slot,
                                    const char *disk_serial, const char *disk_name);
void OruSetDiskFaultReporter(report_disk_fault_fn fn);

// Raises (alarmType 0) or clears (1) the system-disk health alarm: location "<node address>;<disk name,
// or the ESN for type 7>;<condition>". 0 sent; 1 on a loop-back node address or a failed send. Each
// call is a try of the management service (utility/oru_peer_state.h): a loop-back address is logged
// once while it lasts, and a caller's line that carries that failure up logs through ORU_PEER_ECHO.
int OruSendSysDiskAlarm(int notifyType, int alarmType, const char *diskName, const char *diskEsn);

// The fault report, then the alarm; each failure is logged as a warning. The alarm's result when it
// failed, else the report's (0 when both succeeded).
int ReportSysDiskStatus(int process_type, int notify_type, int category, int disk_slot, const char *disk_serial,
                        char *disk_name);
