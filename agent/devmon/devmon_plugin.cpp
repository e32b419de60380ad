#include <stdlib.h>

#include "devmon/devmon_ctrl.h"
#include "utility/oru_list.h"
#include "utility/oru_sub_health_log.h"

namespace {
list_head_t g_plugin_list = {&g_plugin_list, &g_plugin_list};
std::mutex g_plugin_list_lock;
}  // namespace

int devmon_plugin_sys_init() {
  std::lock_guard<std::mutex> lk(g_plugin_list_lock);
  list_init_head(&g_plugin_list);
  return 0;
}

int devmon_plugin_register(devmon_plugin_template_t *plugin) {
  if (plugin == nullptr) return -1;
  std::lock_guard<std::mutex> lk(g_plugin_list_lock);
  list_add_tail(&plugin->node, &g_plugin_list);
  if (plugin->devmon_probe_fn == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "this plugin %s do not have a probe function.\n",
                       plugin->name != nullptr ? plugin->name : "");
    return 0;
  }
  if (plugin->devmon_probe_fn(plugin->priv_data) != 0) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s probe fail.\n", plugin->name != nullptr ? plugin->name : "plugin");
    return -1;
  }
  return 0;
}

int devmon_plugin_unregister(devmon_plugin_template_t *plugin) {
  if (plugin == nullptr) return -1;
  {
    std::lock_guard<std::mutex> lk(g_plugin_list_lock);
    list_del_node(&plugin->node);
  }
  return plugin->devmon_remove_fn != nullptr ? plugin->devmon_remove_fn(plugin->priv_data) : 0;
}

int devmon_plugin_do_monitor_start(devmon_plugin_template_t *plugin) {
  if (plugin == nullptr) return -1;
  return plugin->devmon_monitor_start_fn != nullptr ? plugin->devmon_monitor_start_fn(plugin->priv_data) : 0;
}

void devmon_for_each_plugin_do(int (*func)(devmon_plugin_template_t *plugin)) {
  std::lock_guard<std::mutex> lk(g_plugin_list_lock);
  list_head_t *pos;
  list_for_each(pos, &g_plugin_list) {
    auto *p = list_entry(pos, devmon_plugin_template_t, node);
    const char *name = p->name != nullptr ? p->name : "?";
    if (func(p) != 0) {
      ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s: Call plugin %s func error\n", __func__, name);
    } else {
      ORU_SUB_HEALTH_LOG(ORU_LOG_DEBUG, "%s: Call plugin %s func successfully\n", __func__, name);
    }
  }
}

void nrv_destory_watcher(nrv_watcher_t *watcher) {
  if (watcher == nullptr) return;
  watcher->cn = nullptr;
  free(watcher);
}

// The default detach of a watcher: one that no client node holds has nothing to undo.
void nrv_idle_remove_watcher_from_client_node(nrv_watcher_t *) {}

int nrv_init_watcher(nrv_watcher_t *watcher) {
  if (watcher == nullptr) {
    ORU_SUB_HEALTH_LOG(ORU_LOG_ERROR, "%s: NULL pointer.\n", __func__);
    return -1;
  }
  list_init_head(&watcher->link_watch_set);
  list_init_head(&watcher->watcher_chain);
  watcher->cn = nullptr;
  watcher->event_source = nullptr;
  watcher->type = 0;
  watcher->dst_mid = 0;
  watcher->dst_nid = 0;
  watcher->watcher_self_destory = nrv_destory_watcher;
  watcher->watcher_fnz = nrv_idle_remove_watcher_from_client_node;
  return 0;
}
