// The alarm of one supervised process (raise or clear through the fault-management library, with the
// outcome kept in send_alarm_status and a failed send repeated at the record's next check), and the
// single node-wide OSD process alarm judged once per monitor cycle. Monitor thread only.
#pragma once

#include "fml/fml.h"
#include "process_monitor.h"

// send_alarm_status of a record and of the node-wide OSD alarm.
enum { ALARM_SEND_NONE = 0, ALARM_RAISE_SENT = 1, ALARM_RAISE_FAILED = 2, ALARM_CLEAR_SENT = 3, ALARM_CLEAR_FAILED = 4 };

#define PROCESS_ALARM_ID_MDC 0xFEA63000ALL
#define PROCESS_ALARM_ID_ZK 0xFEA63000BLL
#define PROCESS_ALARM_ID_VFS 0xFEA63000CLL
#define PROCESS_ALARM_ID_KVS 0x65ELL
#define PROCESS_ALARM_ID_OPENSM 0x1EA650003LL
#define PROCESS_ALARM_ID_JBODMNG 0x1EA650005LL
#define PROCESS_ALARM_ID_OSD_NODE 0xFEA63000FLL

// The node address is the loop-back address, a leading part of it, or empty: no alarm leaves a node
// that has no management address yet.
bool is_loopback_node(const char *ip);

// category: 0 raise, 1 clear.
void process_send_alarm(process_node_s *p_process, int category);
// Stamps alarm_happen_time with now, then sends.
void alarm_send(process_node_s *p_tmp_process, int alarm_status);
// Repeats a failed raise (status 2) or clear (status 4).
void check_alarm_send(process_node_s *p_process);
// Fills alarm for the record's type. 0, or 1 for a null argument or a name without alarm.
int assemble_process_alarm(process_node_s *p_process, int category, FML_ALARM_STRU *alarm);
// "0" for ZooKeeper result 101, "1" for 102, else "2". 0, or 1 for a bad argument.
int zk_alarm_additional_info(const process_node_s *p_process, char *buf, size_t buf_size);

// The node-wide OSD process alarm: need 1 when the node has an OSD under supervision.
void osd_check_alarm_send(int osd_process_need_alarm);
void osd_process_send_alarm(int category);
int assemble_osd_process_alarm(int category, FML_ALARM_STRU *alarm);

// Node-wide state (monitor thread only), and a reset for tests.
extern int g_osd_process_alarm_send_status;
extern int g_osd_proc_alarm_count;
extern int g_osd_proc_resume_count;
void TEST_reset_osd_process_alarm();
