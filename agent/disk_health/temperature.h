// Node temperatures: the CPU and air-inlet readings (from the BMC, or a product script on two server
// types) against two alarm levels and a recovery level per server type, smoothed over the last three
// readings, with the level-one and level-two alarms and the shut-down at level two; the storage disks'
// temperature with the shut-down after three high results in a row; the BMC alarms.
//
// Threads: the CPU window and alarm state belong to the CPU and inlet thread, the disk window to the
// disk thread; shut_down_node may run on any thread.
#pragma once

#include <stdint.h>

#define TEMP_LEVEL_ONE_ALARM_ID 0x2001EA670001LL
#define TEMP_LEVEL_TWO_ALARM_ID 0x1001EA670001LL
#define LUMAC_AUTH_FAIL_ALARM 0x1001EA63100CLL
#define HT_CHECK_EXCEP_ALARM 0x1001EA63100DLL
#define TEMP_NOT_JUDGED 9999
#define TEMP_WINDOW_LEN 3
#define TEMP_ERR_NO_VETH 0x200D651   // no virtual Ethernet driver: the BMC cannot be reached
#define TEMP_ERR_BMC_REFUSED 0x200D652

enum EServerEnvType { CABINET_ENV = 1, ALL_FLASH_ENV = 2, MACHINE_VISION_ENV = 16, UNDEFINED_ENV = 255 };
enum { SATA_HDD_TYPE = 1, SAS_HDD_TYPE = 2, SAS_SSD_TYPE = 3, NVME_SSD_TYPE = 4 };

typedef struct {
  int cpu_recovery_temp;
  int tuyeye_recovery_temp;
  int cpu_level_one_temp;
  int tuyeye_level_one_temp;
  int cpu_level_two_temp;
  int tuyeye_level_two_temp;
} temperature_alarm_threshold_t;
extern temperature_alarm_threshold_t g_tempAlarmThreshold;

// Loads g_tempAlarmThreshold for the server type: its default set with "<prefix>_<key>" overrides of
// conf/norvane_agent_conf. 0, or DA_ERR_INNER_ERROR when the server has no threshold set.
int GetTempAlarmThreshold(int serverType);
// One CPU and inlet check: the reading's result code (0, 1 no BMC account, 2..5, or one of the two
// BMC codes above).
int agent_check_cpu_tuyeye_tem();
// Media name (64 bytes) and threshold of a storage media type: 0, or 1.
int GetDiskTempThreshold(int serverType, int diskType, char *name, int *threshold);
// One disk-temperature check; the third high result in a row shuts the node down.
void agent_check_disk_temp(int mediaType, const char *mediaName, int threshold);
// Hot main-storage NVMe disks: 0 under three, 2 at three or more, 1 when the scan fails.
int check_tavirn_5842_disk_temp_status();
// Clears the agent's run flag, then runs the shut-down script.
void shut_down_node();
// Raises (0) or clears (1) one of the two BMC alarms: 0 sent, 1 not.
int agent_handle_bmc_alarm(long long alarm_id, int alarm_type, int errorNum);

// Internal steps, callable for tests.
int agent_analysis_info_from_command(const char *value, int *cpuTemp, int *tuyeyeTemp);
int agent_get_cpu_tuyeye_temp(int *cpuTemp, int *tuyeyeTemp);
// The level of one reading: 2, 1, 0, or -1 transitional (the window is not written).
int agent_env_temp_check(int cpuTemp, int tuyeyeTemp);
void agent_set_temp_window(int level);
// The window's level: 0, 1, 2, or -1 no decision.
int agent_temp_notify();
void process_agent_env_temp(int level);
// Tests: windows, indexes and alarm state back to their start values.
void TEST_temperature_reset();
int TEST_temp_alarm_flag();
