// Replacement of the TLS context at run time, the peer-verification switch and its hourly check.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <list>
#include <string>

#include "config/oru_conf_file.h"
#include "config/oru_sys_val.h"
#include "config/agent_ip.h"
#include "core/agent_tls.h"
#include "core/core_mutex.h"
#include "core/tls_internal.h"
#include "fml/fml.h"
#include "utility/request_layouts.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_dir.h"
#include "utility/oru_log.h"

namespace {

struct openssl_ctx_node_s {
  int add_time;
  SSL_CTX *p_g_openssl_ctx_tmp;
};

std::list<openssl_ctx_node_s> g_openssl_ctx_list;  // guarded by g_openssl_ctx_list_lock
int g_ctx_retire_seconds = 300;  // guarded by g_openssl_ctx_list_lock

constexpr int kAlarmId = 1620;
constexpr uint32_t kVerifyBodyLen = BodyLayoutSize(kCtxVerifyBody, 0);

std::string network_cfg() { return std::string(g_uvi_agent_dir) + "/conf/network.cfg"; }

int record_sys_para(const char *key, int value) {
  shell_rsp rsp;
  memset(&rsp, 0, sizeof(rsp));
  if (nrv_core::handle_script(std::string("set_sys_para ") + key + " " + std::to_string(value), &rsp) != 0) {
    return DA_ERR_RUN_SHELL;
  }
  std::string cfg = network_cfg();
  if (refresh_file_to_usb(cfg.c_str()) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "refresh file %s to usb fail~~", cfg.c_str());
    return DA_ERR_RUN_SHELL;
  }
  return 0;
}

}  // namespace

namespace nrv_core {

void ctx_list_init() {
  MutexGuard lock(g_openssl_ctx_list_lock);
  g_openssl_ctx_list.clear();
}

void TEST_set_ctx_retire_seconds(int seconds) {
  MutexGuard lock(g_openssl_ctx_list_lock);
  g_ctx_retire_seconds = seconds;
}

size_t ctx_list_size() {
  MutexGuard lock(g_openssl_ctx_list_lock);
  return g_openssl_ctx_list.size();
}

}  // namespace nrv_core

void print_openssl_ctx_list() {
  ORU_LOG(ORU_LOG_INFO, "print_openssl_ctx_list begin");
  for (const auto &node : g_openssl_ctx_list) {
    ORU_LOG(ORU_LOG_INFO, "ctx_list:ctx:%p,time:%d.", static_cast<void *>(node.p_g_openssl_ctx_tmp), node.add_time);
  }
  ORU_LOG(ORU_LOG_INFO, "print_openssl_ctx_list end");
}

int AddAndPrintCtxNode(SSL_CTX *ctx_tmp, int check_flag) {
  g_agent_sys_val.sys_openssl_ctx_verify = check_flag;
  ORU_LOG(ORU_LOG_INFO, "load_certificate_file succeed.%p", static_cast<void *>(p_g_openssl_ctx));
  if (ctx_tmp == nullptr) return 0;
  nrv_core::MutexGuard lock(g_openssl_ctx_list_lock);
  g_openssl_ctx_list.push_back({static_cast<int>(time(nullptr)), ctx_tmp});
  print_openssl_ctx_list();
  ORU_LOG(ORU_LOG_INFO, "add_ctx_node succeed.load_certificate_file end.");
  return 0;
}

void clear_openssl_ctx_list() {
  nrv_core::MutexGuard lock(g_openssl_ctx_list_lock);
  int now = static_cast<int>(time(nullptr));
  for (auto it = g_openssl_ctx_list.begin(); it != g_openssl_ctx_list.end();) {
    ORU_LOG(ORU_LOG_DEBUG, "g_openssl_ctx_list:ctx:%p,time:%d.", static_cast<void *>(it->p_g_openssl_ctx_tmp),
            it->add_time);
    if (abs(it->add_time - now) > g_ctx_retire_seconds) {
      ORU_LOG(ORU_LOG_INFO, "ctx_free:%p.", static_cast<void *>(it->p_g_openssl_ctx_tmp));
      SSL_CTX_free(it->p_g_openssl_ctx_tmp);
      it = g_openssl_ctx_list.erase(it);
    } else {
      ++it;
    }
  }
}

int reload_certificate_file(int check_flag) {
  char passwd[128] = {0};
  SSL_CTX *old = nullptr;
  int result = 0;
  {
    nrv_core::MutexGuard lock(g_openssl_ctx_update_lock);
    old = p_g_openssl_ctx;
    ORU_LOG(ORU_LOG_INFO, "reload_certificate_file begin.old:%p", static_cast<void *>(old));
    p_g_openssl_ctx = nullptr;
    if (get_uvo_ssl_passwd(passwd, sizeof(passwd)) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "get uvo ssl passwd failed");
      result = DA_ERR_INNER_ERROR;
    } else if (create_openssl_ctx() != 0) {
      ORU_LOG(ORU_LOG_ERROR, "ssl ctx create failed");
      ssl_error_log_print();
      result = DA_ERR_INNER_ERROR;
    } else {
      long mode = SSL_CTX_set_session_cache_mode(p_g_openssl_ctx, SSL_SESS_CACHE_OFF);
      ORU_LOG(ORU_LOG_INFO, "SSL_CTX_set_session_cache_mode, ret=%ld", mode);
      std::string cert = nrv_core::ssl_path("uvo_server.cer");
      std::string key = nrv_core::ssl_path("uvo_server.key");
      std::string uvi = nrv_core::ssl_path("uvi_server.cer");
      std::string uvk = nrv_core::ssl_path("uvk_server.cer");
      std::string root = nrv_core::ssl_path("rootCA.cer");
      if (load_certificate_file(cert.c_str(), key.c_str(), uvi.c_str(), uvk.c_str(), root.c_str(), passwd,
                                check_flag) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "load_certificate_file failed.");
        ctx_close();
        result = 1;
      }
    }
    if (result != 0) p_g_openssl_ctx = old;
  }
  nrv_core::wipe3(passwd, sizeof(passwd));
  if (result != 0) return result;
  if (check_flag == 1) {
    if (update_ctx_verify_check_time(0) != 0) ORU_LOG(ORU_LOG_ERROR, "update ctx verify check time fail~~");
    ctx_verify_alarm_send(g_agent_sys_val.sys_openssl_ctx_verify_check_time, 1);
  }
  if (record_sys_para("sys_openssl_ctx_verify_switch", check_flag) != 0) {
    // The new context is in force but not recorded; the old one is kept until the process ends rather
    // than freed under a connection that may still use it.
    return DA_ERR_RUN_SHELL;
  }
  return AddAndPrintCtxNode(old, check_flag);
}

int update_ctx_verify_check_time(int check_time_value) {
  g_agent_sys_val.sys_openssl_ctx_verify_check_time = check_time_value;
  return record_sys_para("sys_openssl_ctx_verify_check_time", check_time_value);
}

void ctx_verify_alarm_send(int check_time, int alarm_type) {
  const char *ip = g_agent_sys_val.node_manager_ip;
  const nrv_ip_family_t &fam = g_inet_family[g_agent_sys_val.manager_ip_family == IP_FAMILY_IPV6 ? 1 : 0];
  size_t n = strnlen(ip, fam.ip_lenth);
  if (strncmp(ip, fam.loop_ip, n) == 0) {
    ORU_LOG(ORU_LOG_DEBUG, "node manager ip is %s,can't send alarm", ip);
    return;
  }
  FML_ALARM_STRU alarm;
  memset(&alarm, 0, sizeof(alarm));
  alarm.i_internal_id = kAlarmId;
  alarm.i_alarm_type = alarm_type;
  alarm.i_alarm_level = 2;
  alarm.i_alarm_cause = 0;
  alarm.i_dt_time = static_cast<int32_t>(time(nullptr));
  snprintf(alarm.sv_moc, sizeof(alarm.sv_moc), "%s", "Server");
  snprintf(alarm.sv_resourceID, sizeof(alarm.sv_resourceID), "%s", "KL_AGENT");
  snprintf(alarm.sv_location_info, sizeof(alarm.sv_location_info), "%.63s", ip);
  snprintf(alarm.sv_additional_info, sizeof(alarm.sv_additional_info), "%u", static_cast<unsigned>(check_time));
  int ret = OM_SendAlarm(&alarm);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "fault send alarm fail,OM_SendAlarm ret(%d)", ret);
  } else {
    ORU_LOG(ORU_LOG_INFO, "send alarm ,alarm id=%d", kAlarmId);
  }
}

void check_ctx_verify_Callback(const void *arg) {
  (void)arg;
  if (g_agent_sys_val.sys_openssl_ctx_verify == 0) {
    int next = g_agent_sys_val.sys_openssl_ctx_verify_check_time + 1;
    ORU_LOG(ORU_LOG_INFO, "ctx verify check time: %d", next);
    if (update_ctx_verify_check_time(next) != 0) ORU_LOG(ORU_LOG_ERROR, "update ctx verify check time  fail~~");
  }
  if (g_agent_sys_val.sys_openssl_ctx_verify_check_time > 23) {
    ctx_verify_alarm_send(g_agent_sys_val.sys_openssl_ctx_verify_check_time, 0);
  }
}

int norvane_agent_ctx_set_verify(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_ctx_set_verify begin");
  if (p_req == nullptr || p_rsp == nullptr || p_req->value == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    if (p_rsp != nullptr) p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  p_rsp->status = 0;
  p_rsp->length = 0;
  p_rsp->value = nullptr;
  if (p_req->length != kVerifyBodyLen) {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_ctx_set_verify get message length from manager error:%d", p_req->length);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  char type[kVerifyBodyLen + 1];
  memcpy(type, p_req->value, kVerifyBodyLen);
  type[kVerifyBodyLen] = '\0';
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_ctx_set_verify type:%s", type);
  int flag;
  if (memcmp(type, "close", sizeof("close")) == 0) {
    flag = 0;
  } else if (memcmp(type, "open", sizeof("open")) == 0) {
    flag = 1;
  } else {
    ORU_LOG(ORU_LOG_ERROR, "norvane_agent_ctx_set_verify get type from manager error:%s", type);
    p_rsp->status = DA_ERR_PARA;
    return 1;
  }
  int result = 0;
  if (flag != g_agent_sys_val.sys_openssl_ctx_verify) result = reload_certificate_file(flag);
  ORU_LOG(ORU_LOG_INFO, "get type from manager is %s,current sys_openssl_ctx_verify_switch is:%d, no need to set again",
          type, g_agent_sys_val.sys_openssl_ctx_verify);
  p_rsp->status = result;
  p_rsp->length = 0;
  return result;
}

int norvane_agent_query_ctx_verify(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp) {
  ORU_LOG(ORU_LOG_INFO, "norvane_agent_query_ctx_verify begin");
  if (p_req == nullptr || p_rsp == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "input para failed");
    return 1;
  }
  auto *body = static_cast<uint8_t *>(malloc(sizeof(int32_t)));
  if (body == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "%s, malloc p_rsp->value failed", strerror(errno));
    p_rsp->status = DA_ERR_MALLOC_FAIL;
    return 1;
  }
  int32_t value = g_agent_sys_val.sys_openssl_ctx_verify;
  memcpy(body, &value, sizeof(value));
  p_rsp->status = 0;
  p_rsp->length = sizeof(value);
  p_rsp->value = body;
  ORU_LOG(ORU_LOG_INFO, "query sys_openssl_ctx_verify:%d", value);
  return 0;
}
