// The DIDO device calls and the choice between the device and the user-mode service.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "disk/dido_media.h"
#include "disk/dido_usr.h"
#include "disk/disk_dev.h"
#include "nrv_root.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"

namespace {

constexpr uint8_t kNvdimmBackUpValue = 0xBF;
constexpr uint8_t kNvdimmBackUpReg = 8;

void LogErrno(int err) {
  char text[128] = {0};
  const char *s = strerror_r(err, text, sizeof text);
  if (s != nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, error string = %s", err, s);
  } else {
    ORU_LOG(ORU_LOG_ERROR, "error number = %d, no errno despcrition(call strerror_r failed)", err);
  }
}

// Opens the DIDO device, issues one request, closes. The ioctl's result with its errno in *err.
int DidoRequest(unsigned long request, void *record, int *err) {
  DiskDevice dev(DISK_DEV_DIDO, O_RDONLY | O_NONBLOCK);
  if (!dev.ok()) {
    *err = errno;
    ORU_LOG(ORU_LOG_ERROR, "open device %s fail", "/dev/dido-dm");
    return -2;
  }
  int rc = dev.Request(request, record);
  *err = errno;
  if (dev.Close() != 0) LogErrno(errno);  // a failed close never changes the result
  return rc;
}

int ScanDevice(dido_media_query_all_req_t *p_req) {
  std::unique_ptr<dido_media_query_all_req_t> all(new (std::nothrow) dido_media_query_all_req_t());
  if (!all) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to malloc for new query_all.");
    return DIDO_FAIL;
  }
  all->num = DIDO_MAX_MEDIA_NUM;
  int err = 0;
  int rc = DidoRequest(DIDO_IOCTL_SCAN_ALL, all.get(), &err);
  if (rc == -2) return DIDO_FAIL;
  if (rc < 0) {
    LogErrno(err);
    ORU_LOG(ORU_LOG_ERROR, "ioctl scan media info fail, ioctl retcode = %d", rc);
    return err == EBUSY ? DIDO_BUSY : DIDO_FAIL;
  }
  return remove_logic_4k_sector_disk(p_req, all.get()) == 0 ? DIDO_OK : DIDO_FAIL;
}

}  // namespace

int ioctl_scan_media(dido_media_query_all_req_t *p_req, bool ds_flag) {
  if (p_req == nullptr) return DIDO_FAIL;
  if (dido_is_enable_libstorage() != 0 || ds_flag) {
    int ret = dido_usr_get_all_media(p_req, ds_flag);
    if (ret != DIDO_OK) {
      ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "dido_usr_get_all_media fail, ret:%d (%s)", ret, dido_result_name(ret));
    }
    return ret;
  }
  return ScanDevice(p_req);
}

int ds_ioctl_scan_media_new(dido_media_intf_req_t *p_req, bool ds_flag) {
  if (p_req == nullptr) return DIDO_FAIL;
  std::unique_ptr<dido_media_query_all_req_t> all(new (std::nothrow) dido_media_query_all_req_t());
  if (!all) {
    ORU_LOG(ORU_LOG_ERROR, "Failed to malloc for new query_all.");
    return DIDO_FAIL;
  }
  all->num = DIDO_MAX_MEDIA_NUM;
  ORU_LOG(ORU_LOG_DEBUG, "ioctl_scan_media start");
  int ret = ioctl_scan_media(all.get(), ds_flag);
  ORU_LOG(ORU_LOG_DEBUG, "ioctl_scan_media end");
  if (ret != DIDO_OK) return ret;
  int num = all->num < 0 ? 0 : (all->num > DIDO_MAX_MEDIA_NUM ? DIDO_MAX_MEDIA_NUM : all->num);
  ORU_LOG(ORU_LOG_DEBUG, "get media num is : %d", num);
  for (int i = 0; i < num; ++i) {
    p_req->p_media_info[i] = all->m[i];
    ORU_LOG(ORU_LOG_DEBUG, "get media slot is : %d", static_cast<int>(all->m[i].phy_slot));
  }
  return DIDO_OK;
}

int ioctl_scan_media_new(dido_media_intf_req_t *p_req) { return ds_ioctl_scan_media_new(p_req, false); }

int ioctl_query_media(dido_media_intf_t *p_req) {
  if (p_req == nullptr) return DIDO_FAIL;
  if (dido_is_enable_libstorage() != 0) {
    int ret = dido_usr_get_single_media(p_req, 0);
    if (ret != DIDO_OK) ORU_LOG(ORU_LOG_ERROR, "ioctl_query_media fail");
    return ret;
  }
  int err = 0;
  int rc = DidoRequest(DIDO_IOCTL_QUERY, p_req, &err);
  if (rc < 0) {
    if (rc != -2) LogErrno(err);
    return DIDO_FAIL;
  }
  return DIDO_OK;
}

int ioctl_query_media_real_time(dido_media_intf_t *p_req) {
  if (p_req == nullptr) return DIDO_FAIL;
  if (dido_is_enable_libstorage() != 0) {
    int ret = dido_usr_get_single_media(p_req, 0);
    if (ret != DIDO_OK) {
      ORU_LOG(ORU_LOG_ERROR, "get device info dido_usr_get_single_media failed. esn(%.*s)", DIDO_ESN_LEN, p_req->esn);
    }
    return ret;
  }
  int err = 0;
  int rc = DidoRequest(DIDO_IOCTL_QUERY_REAL_TIME, p_req, &err);
  if (rc == -2) return DIDO_FAIL;
  if (rc < 0) {
    if (err == ENXIO) return DIDO_NOT_FOUND;
    char text[128] = {0};
    const char *s = strerror_r(err, text, sizeof text);
    ORU_LOG(ORU_LOG_ERROR, "ioctl query ssd status fail, ioctl retcode = %d, errno = %d(%s)", rc, err,
            s != nullptr ? s : "");
    return DIDO_FAIL;
  }
  return DIDO_OK;
}

int ioctl_write_media(dido_write_flag_req_t *req) {
  if (req == nullptr) return DIDO_FAIL;
  int err = 0;
  if (DidoRequest(DIDO_IOCTL_WRITE_FLAG, req, &err) < 0) {
    ORU_LOG(ORU_LOG_ERROR, "ioctl write media info fail");
    return DIDO_FAIL;
  }
  return DIDO_OK;
}

int ioctl_clear_media(dido_clear_flag_req_t *req) {
  if (req == nullptr) return DIDO_FAIL;
  int err = 0;
  if (DidoRequest(DIDO_IOCTL_CLEAR_FLAG, req, &err) < 0) {
    ORU_LOG(ORU_LOG_ERROR, "ioctl clear media info fail");
    return DIDO_FAIL;
  }
  return DIDO_OK;
}

int ioctl_enable_nvdimm_back_up_flag() {
  DiskDevice dev(DISK_DEV_NVDIMM, O_RDWR | O_SYNC);
  if (!dev.ok()) {
    ORU_LOG(ORU_LOG_ERROR, "open nvdimm device failed");
    return DIDO_FAIL;
  }
  smb_command cmd{};
  cmd.dev_index = 0;
  cmd.rw = 1;
  cmd.reg = kNvdimmBackUpReg;
  cmd.data[0] = kNvdimmBackUpValue;
  int rc = dev.Request(NVDIMM_IOCTL_SMB, &cmd);
  if (rc < 0) {
    LogErrno(errno);
    ORU_LOG(ORU_LOG_ERROR, "ioctl enable_nvdimm_back_up_flag fail, ioctl retcode = %d", rc);
    return DIDO_FAIL;
  }
  cmd.rw = 0;
  cmd.data[0] = 0;
  rc = dev.Request(NVDIMM_IOCTL_SMB, &cmd);
  int err = errno;
  (void)dev.Close();
  if (rc < 0) {
    LogErrno(err);
    ORU_LOG(ORU_LOG_ERROR, "ioctl enable_nvdimm_back_up_flag fail, ioctl retcode = %d.", rc);
    return DIDO_FAIL;
  }
  if (cmd.data[0] != kNvdimmBackUpValue) {
    ORU_LOG(ORU_LOG_ERROR, "enable_nvdimm_back_up_flag failed.");
    return DIDO_FAIL;
  }
  ORU_LOG(ORU_LOG_INFO, "enable_nvdimm_back_up_flag success.");
  return DIDO_OK;
}
