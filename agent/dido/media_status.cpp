/*
 * Answers whether a disk and its cache medium are usable for a given error code, or reads the
 * disk's temperature. The entry point terminates the record's strings, settles unrecoverable and
 * unknown codes by itself, rewrites the cache serial for special cache types, and passes the rest
 * to a dispatcher that picks one check. The media checks fetch a record by serial from the
 * user-mode service or the driver, while the temperature and AIO checks also run shell commands.
 * Throughout, the return value says whether the question could be answered, and the verdict itself
 * goes into the caller's record.
 */
#include "dido/media_status.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/agent_start.h"
#include "disk/dido_types.h"
#include "disk/dido_usr.h"
#include "disk/disk_dev.h"
#include "nrv_root.h"
#include "utility/nrv_error_definition.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

constexpr const char *kInitConf = "/opt/kelvane/agent/script/init_conf.sh";
constexpr int kToolTimeout = 600;
constexpr size_t kResultLen = 1024;
constexpr unsigned long long kAioEventsPerDepth = 40;

enum class Check { kMediaState, kDiskTemp, kHighTemp, kAioMaxNr, kNone };

// Several error codes share one check. A code without a case here gives kNone, which the
// dispatcher turns into -1, so a new checkable code needs an entry here as well as admission by
// agent_qry_media_status.
Check check_of(int code) {
  switch (code) {
    case NRV_ERROR_AIO_DM_HIGH_TMP_L2:
    case NRV_ERROR_AIO_DM_NOT_READY:
    case NRV_ERROR_AIO_DM_NVDIMM_HIGH_TEMP:
    case NRV_ERROR_AIO_DM_SSD_CARD_HIGH_TEMP:
    case NRV_ERROR_AIO_DM_DISK_HIGH_TEMP:
    case NRV_ERROR_AIO_DM_LOST_HB:
      return Check::kMediaState;
    case NRV_ERROR_AIO_DM_AIO_MAX_NR_SMALL:
      return Check::kAioMaxNr;
    case DIDO_QRY_DISK_TEMP_CMD:
      return Check::kDiskTemp;
    case DIDO_QRY_HIGH_TEMP_CMD:
      return Check::kHighTemp;
    default:
      return Check::kNone;
  }
}

// The first line a command prints, read as an unsigned decimal number. 0 or -1.
int read_number(const std::string &cmd, unsigned long *value) {
  // On failure *value is left as it was, so callers must test the return first. "128\n" gives 128,
  // while an empty line, "128k" and "-1" are refused.
  char result[kResultLen] = {0};
  bool ok = dido_execute_shell_cmd(cmd.c_str(), result) == 0;
  if (ok) {
    const char *text = result + strspn(result, " \t");
    char *end = nullptr;
    // strtoul sets errno on overflow but doesn't clear it on success, so a stale value would make
    // a good number look bad.
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    // strtoul accepts a minus sign and wraps the result, turning -1 into the largest unsigned
    // long, so the sign is refused explicitly.
    ok = *text != '-' && end != text && errno == 0;
    end += strspn(end, " \t\r\n");
    ok = ok && *end == '\0';
    if (ok) *value = v;
  }
  if (!ok) ORU_LOG(ORU_LOG_ERROR, "execute cmd failed, cmd: %s.\n", cmd.c_str());
  return ok ? 0 : -1;
}

// One medium's record by serial, from the service or the driver. 0 or -1.
int query_record(const char *esn, dido_media_intf_t *rec, bool log_ioctl_failure) {
  // The record is both request and reply: it goes out with the serial, cut to 63 characters, and
  // the slot number set, and comes back with the name, device id and hardware status that the
  // callers read.
  memset(rec, 0, sizeof(*rec));
  snprintf(rec->esn, sizeof(rec->esn), "%.63s", esn);
  rec->phy_slot = UINT32_MAX;
  if (dido_is_enable_libstorage() != 0) {
    if (dido_usr_get_single_media(rec, 0) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "dido_usr_get_single_media fail");
      return -1;
    }
  } else if (dido_send_ioctl_cmd("/dev/dido-dm", DIDO_IOCTL_QUERY, rec) != 0) {
    if (log_ioctl_failure) ORU_LOG(ORU_LOG_ERROR, "ioctl get device status failed, esn: %s.\n", esn);
    return -1;
  }
  ORU_LOG(ORU_LOG_DEBUG, "query esn: %s, dev_name: %s,device_id: %d.\n", esn, rec->name, rec->dev_id);
  return 0;
}

}  // namespace

// These codes are answered as not ready without querying any medium. False means only that the
// code isn't listed here, not that it is recoverable or even known.
bool __is_unrecovrable_error(int error) {
  switch (error) {
    case NRV_ERROR_AIO_DM_DISK_RW_FAILED:
    case NRV_ERROR_AIO_DM_BAD_DISK_FLAG:
    case NRV_ERROR_AIO_DM_USING_DISK:
    case NRV_ERROR_AIO_DM_MAIN_DISK_RW_FAILED:
    case NRV_ERROR_AIO_DM_CACHE_DISK_RW_FAILED:
    case NRV_ERROR_AIO_DM_UNKNOW_FAULT:
    case NRV_ERROR_AIO_DM_NODE_UNHEALTH:
    case NRV_ERROR_AIO_DM_AIO_MAX_NR_SMALL:
    case NRV_ERROR_AIO_DM_BAD_DISK:
    case NRV_ERROR_AIO_DM_SLOW_DISK:
    case NRV_ERROR_AIO_DM_CANNT_WRITE:
    case NRV_ERROR_AIO_DM_BLOCK_IO:
    case NRV_ERROR_AIO_DM_NOT_HEALTH:
    case NRV_ERROR_AIO_DM_NVDIMM_MAJOR:
    case NRV_ERROR_AIO_DM_NVDIMM_CRITICAL:
    case NRV_ERROR_AIO_DM_PCIE_SLOW:
    case NRV_ERROR_AIO_DM_BLOCK_IO_LEVEL1:
      return true;
    default:
      return false;
  }
}

// The two query commands travel in the err_code field alongside real error codes, so the entry
// point admits them by this test in addition to its range.
bool __is_internel_cmd_code(int cmd) { return cmd == DIDO_QRY_DISK_TEMP_CMD || cmd == DIDO_QRY_HIGH_TEMP_CMD; }

// The device is opened and closed for each request. The request's result is taken before the
// close, whose own result doesn't matter to the caller.
int dido_send_ioctl_cmd(const char *dev_name, unsigned long cmd, void *info) {
  (void)dev_name;  // the one DIDO device; DiskDevice roots its path
  DiskDevice dev(DISK_DEV_DIDO, O_RDWR);
  if (!dev.ok()) {
    ORU_LOG(ORU_LOG_ERROR, "open device %s failed.\n", "/dev/dido-dm");
    return -1;
  }
  int rc = dev.Request(cmd, info);
  (void)dev.Close();
  if (rc != 0) {
    ORU_LOG(ORU_LOG_ERROR, "send ioctl cmd failed, cmd: 0x%lx\n", cmd);
    return -1;
  }
  return 0;
}

int dido_execute_shell_cmd(const char *cmd, char *result) {
  if (cmd == nullptr || result == nullptr) return -1;
  FILE *pipe = popen(cmd, "r");
  if (pipe == nullptr) {
    // errno is copied first because the calls that follow may change it. The log takes
    // strerror_r's return value, as the GNU variant may return a text that isn't in the buffer.
    int err = errno;
    char text[128] = {0};
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", err, strerror_r(err, text, sizeof(text)));
    ORU_LOG(ORU_LOG_ERROR, "popen failed, cmd: %s", cmd);
    return -1;
  }
  // The whole 1,024 bytes are cleared whatever the caller passed, so a smaller buffer would be
  // overrun.
  memset(result, 0, kResultLen);
  // Only the first line is read, its newline included. Success means that a line was printed; the
  // command's exit status plays no part.
  char *line = fgets(result, static_cast<int>(kResultLen), pipe);
  (void)pclose(pipe);
  if (line == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "result is null\n");
    return -1;
  }
  ORU_LOG(ORU_LOG_INFO, "cmd execute result: %s\n", result);
  return 0;
}

int dido_qry_media_status(const char *esn, int *status) {
  if (status == nullptr) return -1;
  if (esn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "esn is null\n");
    *status = 0;
    return -1;
  }
  // This marker is what agent_qry_media_status writes for a node without a cache, so an absent
  // cache counts as ready and doesn't block the disk's verdict.
  if (strstr(esn, "no_cache") != nullptr) {
    *status = 1;
    return 0;
  }
  dido_media_intf_t rec;
  if (query_record(esn, &rec, true) != 0) {
    *status = 0;
    return -1;
  }
  // An unhealthy medium is still a successful query: status becomes 0 but the return is 0 too.
  if (rec.hw_status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "device is not health, name: %s, esn: %s, hw_status: %d\n", rec.name, esn,
            static_cast<int>(rec.hw_status));
    *status = 0;
  } else {
    *status = 1;
  }
  return 0;
}

// Gives the raw hardware status, for callers that tell its values apart, where
// dido_qry_media_status reduces it to ready or not. On failure *hw_status is left untouched.
int dido_get_media_hw_status(const char *esn, uint32_t *hw_status) {
  if (hw_status == nullptr) return -1;
  if (esn == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "esn is null\n");
    return -1;
  }
  if (strstr(esn, "no_cache") != nullptr) {
    *hw_status = 0;
    return 0;
  }
  dido_media_intf_t rec;
  if (query_record(esn, &rec, true) != 0) return -1;
  *hw_status = rec.hw_status;
  return 0;
}

int dido_check_media_temperature(agt_dido_qry_media_health_t *m) {
  uint32_t disk_hw = 0, cache_hw = 0;
  int r = dido_get_media_hw_status(m->disk_esn, &disk_hw);
  // The cache is queried only if the disk's query worked, so r holds the first failure.
  if (r == 0) r = dido_get_media_hw_status(m->cache_esn, &cache_hw);
  if (r != 0) {
    m->status = 1;
    ORU_LOG(ORU_LOG_ERROR, "query disk or cache high temp status fail, result: %d. disk_esn: %s, cache_esn: %s.\n", r,
            m->disk_esn, m->cache_esn);
    return -1;
  }
  // Only 10 and 13 count as hot. Disk 0 with cache 13 gives status 0, whereas disk 5 with cache 0
  // gives 1, although dido_qry_media_status would call that disk not ready.
  auto hot = [](uint32_t hw) { return hw == 10 || hw == 13; };
  m->status = hot(disk_hw) || hot(cache_hw) ? 0 : 1;
  ORU_LOG(ORU_LOG_INFO, "query disk or cache high temp status success, result: %d. disk_esn: %s, cache_esn: %s.\n",
          m->status, m->disk_esn, m->cache_esn);
  return 0;
}

int dido_qry_disk_temp(agt_dido_qry_media_health_t *m) {
  dido_media_intf_t rec;
  if (query_record(m->disk_esn, &rec, true) != 0) return -1;
  // Names of 64 characters or more are refused so that the copy into name[64] below can't cut one
  // short and address another device.
  if (strnlen(rec.name, sizeof(rec.name)) >= 64) {
    ORU_LOG(ORU_LOG_ERROR, "ioctl get device name failed, esn: %s.\n", m->disk_esn);
    return -1;
  }
  if (rec.dev_id < 0) {
    ORU_LOG(ORU_LOG_ERROR, "ioctl get device id failed, esn: %s name %s id %d.\n", m->disk_esn, rec.name, rec.dev_id);
    return -1;
  }
  // The OS-name probe needs bash (source); its script lies under the root.
  const std::string probe = "bash -c " + OruShellQuote("source " + OruShellQuote(nrv_rooted(kInitConf)) +
                                                       ";echo $(get_os_name)");
  char result[kResultLen] = {0};
  if (dido_execute_shell_cmd(probe.c_str(), result) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "execute cmd failed, cmd: %s.\n", probe.c_str());
    return -1;
  }
  char name[64] = {0};
  snprintf(name, sizeof(name), "%s", rec.name);
  char cmd[512] = {0};
  // The name alone is quoted; the shell joins it to /dev/ into a single argument.
  int n = snprintf(cmd, sizeof(cmd), "%s %s /dev/%s %d", (std::string(g_uvo_p_dir) + "/agent/script/norvane_dido_tool.sh").c_str(), "dido_smartctl_for_uvo",
                   OruShellQuote(name).c_str(), rec.dev_id);
  // A cut command must not run, and an empty quoted name would leave a bare /dev/ as the device.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(cmd) || OruShellQuote(name).empty()) {
    ORU_LOG(ORU_LOG_ERROR, "snprintf_s cmd str error");
    return -1;
  }
  shell_rsp rsp{};
  shell_operate(cmd, &rsp, kToolTimeout);
  if (rsp.status != 0) {
    ORU_LOG(ORU_LOG_ERROR, "execute cmd failed, cmd: %s.", cmd);
    return -1;
  }
  // atoi gives 0 for text that doesn't start with a number, and only the low eight bits are kept.
  m->disk_temp = static_cast<uint8_t>(atoi(rsp.value) & 0xFF);
  return 0;
}

int dido_check_aio_max_nr(agt_dido_qry_media_health_t *m) {
  if (m == nullptr) return -1;
  char conf[ORU_DIR_LEN + 64] = {0};
  // Each pool has its own file: pool 3 reads osd/conf/osd_3_conf.cfg under the persistence
  // directory.
  snprintf(conf, sizeof(conf), "%s/osd/conf/osd_%u_conf.cfg", g_uvo_p_dir, m->pool_id);
  const std::string depth_cmd =
      "cat " + OruShellQuote(conf) + " | grep p_osd_io_depth | awk -F '=' '{print $2}'";
  unsigned long depth = 0, max_nr = 0, nr = 0;
  // All three numbers are needed; the first that can't be read ends the check with -1 and leaves
  // status unchanged.
  if (read_number(depth_cmd, &depth) != 0 ||
      read_number("cat " + OruShellQuote(nrv_rooted("/proc/sys/fs/aio-max-nr")), &max_nr) != 0 ||
      read_number("cat " + OruShellQuote(nrv_rooted("/proc/sys/fs/aio-nr")), &nr) != 0) {
    return -1;
  }
  // Each queue slot of the OSD takes 40 AIO events from the kernel's pool.
  const unsigned long long need = static_cast<unsigned long long>(depth) * kAioEventsPerDepth;
  // This case comes first because the values are unsigned: max_nr - nr would wrap to a huge number
  // and pass as ample room.
  if (nr >= max_nr) {
    ORU_LOG(ORU_LOG_ERROR, "aio_nr(%lu) >= aio_max_nr(%lu)\n", nr, max_nr);
    m->status = 0;
  } else {
    // With a depth of 128 the need is 5,120 events. A limit of 65,536 with 61,000 in use leaves
    // 4,536, so status is 0; with 60,000 in use 5,536 are left and it is 1.
    m->status = max_nr - nr >= need ? 1 : 0;
  }
  return 0;
}

// Checks m for null on behalf of the two temperature functions, which use it unchecked.
int dido_check_media_err_code(int err_code, agt_dido_qry_media_health_t *m) {
  if (m == nullptr) return -1;
  switch (check_of(err_code)) {
    case Check::kMediaState: {
      int disk_ok = 0, cache_ok = 0;
      if (dido_qry_media_status(m->disk_esn, &disk_ok) != 0 || dido_qry_media_status(m->cache_esn, &cache_ok) != 0) {
        m->status = 0;
        ORU_LOG(ORU_LOG_ERROR, "query disk or cache status failed, disk_esn: %s, cache_esn: %s.\n", m->disk_esn,
                m->cache_esn);
        return -1;
      }
      m->status = disk_ok == 1 && cache_ok == 1 ? 1 : 0;
      ORU_LOG(ORU_LOG_INFO, "query disk or cache status success, result: %d. disk_esn: %s, cache_esn: %s.\n",
              m->status, m->disk_esn, m->cache_esn);
      return 0;
    }
    case Check::kDiskTemp:
      if (dido_qry_disk_temp(m) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "query disk temp failed, disk_esn: %s, cache_esn: %s.\n", m->disk_esn, m->cache_esn);
        return -1;
      }
      ORU_LOG(ORU_LOG_INFO, "query disk temp success, temp_value: %d. disk_esn: %s.\n", m->disk_temp, m->disk_esn);
      return 0;
    case Check::kHighTemp:
      return dido_check_media_temperature(m);
    case Check::kAioMaxNr:
      return dido_check_aio_max_nr(m);
    case Check::kNone:
      break;
  }
  return -1;
}

int agent_qry_media_status(agt_dido_qry_media_health_t *m) {
  if (m == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "media_health is null.\n");
    return -1;
  }
  // The strings are searched and printed as C strings below, so each is terminated here first; a
  // field filled to its last byte loses that character.
  m->esn[sizeof(m->esn) - 1] = '\0';
  m->disk_esn[sizeof(m->disk_esn) - 1] = '\0';
  m->cache_esn[sizeof(m->cache_esn) - 1] = '\0';
  m->cache_type[sizeof(m->cache_type) - 1] = '\0';
  const int code = m->err_code;
  // This test must precede the range test: both ends of that range are themselves unrecoverable
  // codes and would otherwise go on to the dispatcher.
  if (__is_unrecovrable_error(code)) {
    m->status = 0;
    ORU_LOG(ORU_LOG_INFO, "can't recover err_code, err_code: %d, disk_esn: %s, cache_esn: %s.\n", code, m->disk_esn,
            m->cache_esn);
    return 0;
  }
  const bool checkable = (code >= NRV_ERROR_AIO_DM_NVDIMM_CRITICAL && code <= NRV_ERROR_AIO_DM_UNKNOW_FAULT) ||
                         __is_internel_cmd_code(code) || code == NRV_ERROR_AIO_DM_HIGH_TMP_L2;
  if (!checkable) {
    m->status = 0;
    ORU_LOG(ORU_LOG_ERROR, "unknow err_code, err_code: %d, disk_esn: %s, cache_esn: %s.\n", code, m->disk_esn,
            m->cache_esn);
    return -1;
  }
  // The caller's own record is changed here, before the check reads cache_esn. "none" is tested
  // last, so it wins if the type holds both words.
  if (strstr(m->cache_type, "nvdimm") != nullptr) snprintf(m->cache_esn, sizeof(m->cache_esn), "%s", "nvdimm_esn");
  if (strstr(m->cache_type, "none") != nullptr) snprintf(m->cache_esn, sizeof(m->cache_esn), "%s", "no_cache");
  return dido_check_media_err_code(code, m) == 0 ? 0 : -1;
}
