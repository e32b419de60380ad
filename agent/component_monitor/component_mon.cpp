#include "component_monitor/component_mon.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "component_monitor/component_alarm.h"
#include "component_monitor/component_hb.h"
#include "component_monitor/component_script.h"
#include "component_monitor/mon_cfg.h"
#include "config/oru_conf_var.h"
#include "nrv_root.h"
#include "utility/oru_log.h"

component_mon g_component_mon = {PTHREAD_MUTEX_INITIALIZER, {}};

void hb_handler(process_logo *logo, core_agent_msg_t *hb);  // component_service.cpp

namespace {

#define LOGO_FMT "(component_type=%s process_type=%s clusterId=%u process=%s)"
#define LOGO_ARGS(l) (l).component_type, (l).process_type, (l).clusterId, (l).para

struct Setting {
  const char *key;
  nrv_s32 process_logo::*field;
  int def;
  int min;
  int max;
};
constexpr Setting kSettings[] = {
    {"component_monitor_threshold", &process_logo::process_monitor_start_threshold, 5, 1, 12},
    {"component_start_time", &process_logo::process_monitor_start_time, 1800, 5, 10000},
    {"component_wait_shell_time", &process_logo::wait_shell_time_threshold, 60, 5, 10000},
};

component_process *find_record(const process_logo &logo) {
  component *c = get_exist_component(logo.component_type);
  if (c == nullptr) return nullptr;
  for (component_process &p : c->process) {
    if (process_logo_same(p.logo, logo)) return &p;
  }
  return nullptr;
}

}  // namespace

void component_mon_init() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&g_component_mon.lock, &attr);
  pthread_mutexattr_destroy(&attr);
}

void component_mon_lock() {
  int ret = pthread_mutex_lock(&g_component_mon.lock);
  if (ret != 0 && ret != EDEADLK) abort();
}

void component_mon_unlock() {
  int ret = pthread_mutex_unlock(&g_component_mon.lock);
  if (ret != 0 && ret != EPERM) abort();
}

void num_add(nrv_s32 *counter, nrv_s32 max) {
  if (*counter < 0) {
    *counter = 0;
  } else if (*counter < max) {
    ++*counter;
  }
}

void num_minus(nrv_s32 *counter, nrv_s32 min) {
  if (*counter > min) --*counter;
}

void init_protect_shock(protect_shock *h) {
  for (nrv_s32 &v : h->monitor_status) v = -1;
  h->now_ptr = 0;
}

void set_start_status(protect_shock *h, nrv_s32 value) {
  h->monitor_status[h->now_ptr] = value;
  h->now_ptr = (h->now_ptr + 1) % PROTECT_SHOCK_LEN;
}

void init_logo_shock_protect_param(process_logo *logo) {
  if (logo == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return;
  }
  std::string file = nrv_rooted(std::string(logo->install_path) + "/" + logo->process_type + "/config/" +
                                logo->process_type + ".cfg");
  for (const Setting &s : kSettings) {
    int value = s.def;
    component_conf_entry_t entry{s.key, &value, s.def, s.min, s.max};
    get_rep_timeout_from_cfg(file.c_str(), &entry);
    logo->*s.field = value;
  }
}

component *get_exist_component(const char *type) {
  for (component &c : g_component_mon.component) {
    if (strncmp(c.type, type, COMPONENT_TYPE_LEN) == 0) return &c;
  }
  return nullptr;
}

component *get_component(const char *type) {
  component *c = get_exist_component(type);
  if (c != nullptr) return c;
  component &n = g_component_mon.component.emplace_back();
  memset(n.type, 0, sizeof(n.type));
  snprintf(n.type, sizeof(n.type), "%s", type);
  n.clusterId = 0;
  n.num = 0;
  return &n;
}

int hb_get_process(const process_logo *logo, component_process **record) {
  component_process *p = logo == nullptr ? nullptr : find_record(*logo);
  if (record != nullptr) *record = p;
  return p == nullptr ? 1 : 0;
}

int hb_find_process(const char *component_type, nrv_u32 clusterId, const char *process_type, const char *process_id) {
  component *c = get_exist_component(component_type);
  if (c == nullptr) return 1;
  for (const component_process &p : c->process) {
    if (p.logo.clusterId == clusterId && strncmp(p.logo.process_type, process_type, COMPONENT_PROCESS_TYPE_LEN) == 0 &&
        strncmp(p.logo.para, process_id, COMPONENT_PARA_LEN) == 0) {
      return 0;
    }
  }
  return 1;
}

int hb_find_process_type(const char *component_type, nrv_u32 clusterId, const char *process_type) {
  component *c = get_exist_component(component_type);
  if (c == nullptr) return 1;
  for (const component_process &p : c->process) {
    if (p.logo.clusterId == clusterId && strncmp(p.logo.process_type, process_type, COMPONENT_PROCESS_TYPE_LEN) == 0) {
      return 0;
    }
  }
  return 1;
}

int hb_find_process_type_no_cluster_id(const char *component_type, const char *process_type) {
  component *c = get_exist_component(component_type);
  if (c == nullptr) return 1;
  for (const component_process &p : c->process) {
    if (strncmp(p.logo.process_type, process_type, COMPONENT_PROCESS_TYPE_LEN) == 0) return 0;
  }
  return 1;
}

int component_mon_add_process(const process_logo *logo, int start_flag) {
  if (logo == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param is null");
    return 1;
  }
  if (logo->mon_type == fifo_type) {
    int ret = component_hb_add_mon(logo, hb_handler, nullptr);
    if (ret != 0 && ret != 2) {
      ORU_LOG(ORU_LOG_ERROR, "add mon fail");
      return ret;
    }
  }
  component_mon_lock();
  if (find_record(*logo) != nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "process is exit" LOGO_FMT, LOGO_ARGS(*logo));
    component_mon_unlock();
    return 0;
  }
  component *c = get_component(logo->component_type);
  component_process rec{};
  rec.logo = *logo;
  rec.lost_times = 1;
  rec.start_flag = start_flag;
  init_protect_shock(&rec.monitor_protect_shock);
  init_logo_shock_protect_param(&rec.logo);
  int flag = 0;
  if (get_process_mem_monitor_status(logo, &flag) != 0) flag = 0;
  rec.is_monitor = flag;
  ORU_LOG(ORU_LOG_INFO, "add monitor, component_type=%s, process_type=%s, clusterId=%u, process=%s, is_monitor=%d",
          LOGO_ARGS(*logo), flag);
  if (flag != 0) {
    ORU_LOG(ORU_LOG_INFO, "no need to monitor, process_type=%s, process=%s, is_monitor=%d", logo->process_type,
            logo->para, flag);
    component_mon_unlock();
    component_hb_del_mon(logo);
    return 0;
  }
  c->process.push_back(rec);
  component_mon_unlock();
  return 0;
}

int component_mon_del_process(const process_logo *logo) {
  if (logo == nullptr) return 0;
  component_mon_lock();
  component *c = get_exist_component(logo->component_type);
  bool found = false;
  if (c != nullptr) {
    for (auto it = c->process.begin(); it != c->process.end(); ++it) {
      if (!process_logo_same(it->logo, *logo)) continue;
      found = true;
      if (it->is_monitor == 2) {
        send_mon_alarm(&*it, 0);
        if (it->alarm.send_alarm_status == 2) ORU_LOG(ORU_LOG_ERROR, "alarm send fail: component_type=%s process_type=%s clusterId=%u process=%s", LOGO_ARGS(*logo));
      } else {
        send_mon_alarm_now(&*it, 1);
        if (it->alarm.send_alarm_status == 4) ORU_LOG(ORU_LOG_ERROR, "alarm clear fail: component_type=%s process_type=%s clusterId=%u process=%s", LOGO_ARGS(*logo));
      }
      ORU_LOG(ORU_LOG_INFO, "delete monitor, component_type=%s, process_type=%s, clusterId=%u, process=%s",
              LOGO_ARGS(*logo));
      c->process.erase(it);
      break;
    }
  }
  if (!found) ORU_LOG(ORU_LOG_ERROR, "cant found process" LOGO_FMT, LOGO_ARGS(*logo));
  component_mon_unlock();
  component_hb_del_mon(logo);
  return 0;
}

int set_mem_mon_status(const process_logo *logo, int value) {
  if (logo == nullptr) return 0;
  component_mon_lock();
  component_process *p = find_record(*logo);
  if (p == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "cant found process" LOGO_FMT, LOGO_ARGS(*logo));
  } else {
    p->is_monitor = value;
  }
  component_mon_unlock();
  return 0;
}

int check_service_process_status(const char *component_type, const char *process_type, nrv_u32 serviceId) {
  if (strcmp(process_type, "cloudbackup") == 0) {
    ORU_LOG(ORU_LOG_INFO, "this process_type is cloudbackup,so do not check if it is in the memeory.");
    return 0;
  }
  component *c = get_exist_component(component_type);
  if (c == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "cluster is not exist");
    return 1;
  }
  std::string id = std::to_string(serviceId);
  for (const component_process &p : c->process) {
    if (strncmp(p.logo.process_type, process_type, COMPONENT_PROCESS_TYPE_LEN) == 0 && id == p.logo.para) {
      if (p.status == PROCESS_RUNING && p.is_monitor == 0) return 0;
      break;
    }
  }
  ORU_LOG(ORU_LOG_ERROR, "process is no available, service: %s, process: %s, id: %u", component_type, process_type,
          serviceId);
  return 1;
}

int is_available_service_process(const char *component_type, const char *process_type, nrv_u32 serviceId) {
  if (component_type == nullptr || process_type == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "param error");
    return 1;
  }
  component_mon_lock();
  int ret = check_service_process_status(component_type, process_type, serviceId);
  component_mon_unlock();
  return ret;
}

void TEST_component_mon_clear() {
  component_mon_lock();
  g_component_mon.component.clear();
  component_mon_unlock();
}
