// Service links: address discovery, creation, lookup, references and release.
#include "net_adapter/comm_link.h"

#include <stdio.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "component_monitor/component_mon.h"
#include "config/agent_ip.h"
#include "config/oru_conf_var.h"
#include "config/oru_ini.h"
#include "config/oru_sys_val.h"
#include "rep/component_names.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_peer_state.h"

namespace {

const char *LinkLoopBack() { return g_agent_sys_val.cluster_ip_family == 1 ? "[::1]" : "127.0.0.1"; }

void CopyName(char (&to)[16], const char *from) {
  snprintf(to, sizeof(to), "%s", from == nullptr ? "" : from);
}

link_info *AllocLink() {
  auto *lnk = new (std::nothrow) link_info{};
  if (lnk == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "malloc memory(%d) fail", 120);
  }
  return lnk;
}

// "%s:%u" over the loop-back text and the port, within the library's URL field.
bool DstUrl(nrv_u16 port, char (&url)[TVUC_URL_LEN]) {
  int n = snprintf(url, sizeof(url), "%s:%u", LinkLoopBack(), static_cast<unsigned>(port));
  if (n < 0 || n >= static_cast<int>(sizeof(url))) {
    ORU_LOG(ORU_LOG_ERROR, "sprintf error");
    return false;
  }
  return true;
}

template <typename Endpoint>
int ConnLink(Endpoint &ep, link_info *lnk, nrv_u32 eid_type, const char *url) {
  int ret = tvuc_eid_make(eid_type, lnk->dst_pid, lnk->dst_sub_pid, lnk->serviceId, &lnk->dstEid);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "TVUC_EID_MAKE fail(%d)", ret);
    return 1;
  }
  ORU_LOG(ORU_LOG_INFO, "remote Eid=%llu)", static_cast<unsigned long long>(lnk->dstEid));
  tagTvucEidAddr src{};
  src.PlaneType = 1;
  src.AddrFamily = static_cast<nrv_u32>(g_agent_sys_val.cluster_ip_family);
  int n = snprintf(src.Url, sizeof(src.Url), "%s:%d", LinkLoopBack(), 0);
  if (n < 0 || n >= static_cast<int>(sizeof(src.Url))) {
    ORU_LOG(ORU_LOG_ERROR, "sprintf_s failed %d", n);
    return 1;
  }
  ret = tvuc_set_src_eid_addr(ep.local_eidObj, &src, 1, TVUC_ROLE_CLIENT);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "TVUC_SET_SRC_EID_ADDR fail: SrcEidAddr.Url=%s ret=%d", src.Url, ret);
    return 1;
  }
  tagTvucEidAddr dst{};
  dst.PlaneType = 1;
  dst.AddrFamily = src.AddrFamily;
  snprintf(dst.Url, sizeof(dst.Url), "%s", url);
  ret = tvuc_set_dst_eid_addr(ep.CommMgr, lnk->dstEid, &dst, 1);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "TVUC_SET_DST_EID_ADDR fail(%d)", ret);
    return 1;
  }
  return 0;
}

template <typename Endpoint>
void DisconnLink(Endpoint &ep, link_info *lnk) {
  // The client source address is a record only; clearing it would also close the endpoint's
  // listener, so only the destination is cleared.
  int ret = tvuc_set_dst_eid_addr(ep.CommMgr, lnk->dstEid, nullptr, 1);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "disconn link fail(%d)", ret);
  }
}

// The three per-service parameters of a flat key=value file.
int ReadTvucParams(const std::string &file, link_info *lnk) {
  const char *keys[] = {"service_comm_opcode", "service_comm_pid", "service_comm_sub_pid"};
  nrv_u16 values[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    char *value = nullptr;
    if (get_conf_var(file.c_str(), keys[i], &value) != 0) {
      ORU_LOG(ORU_LOG_ERROR, "format cfg path fail(%d)", 1);
      return 1;
    }
    ORU_LOG(ORU_LOG_INFO, "get progress tvuc param from  %s file, %s is %s", file.c_str(), keys[i], value);
    values[i] = static_cast<nrv_u16>(atoi(value));
    free(value);
  }
  lnk->comm_opcode = values[0];
  lnk->dst_pid = values[1];
  lnk->dst_sub_pid = values[2];
  return 0;
}

int get_service_tvuc_param(const char *component_type, const char *process_type, link_info *lnk) {
  char install[256] = {0};
  if (get_component_install_path(component_type, install, sizeof(install)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "not find %s install path", component_type);
    return 1;
  }
  return ReadTvucParams(process_cfg_file(install, process_type), lnk);
}

link_info *NewLinkFor(const char *component_type, const char *process_type, nrv_u32 service_id, nrv_u16 port,
                      const std::function<int(link_info *)> &params) {
  char url[TVUC_URL_LEN];
  if (!DstUrl(port, url)) {
    return nullptr;
  }
  link_info *lnk = AllocLink();
  if (lnk == nullptr) {
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(lnk->lock);
    lnk->ref = 0;
  }
  CopyName(lnk->component_type, component_type);
  CopyName(lnk->process_type, process_type);
  lnk->port = port;
  lnk->serviceId = service_id;
  if (params(lnk) != 0 || ConnLink(rep_comm, lnk, TVUC_LOCALE_TYPE, url) != 0) {
    delete lnk;
    return nullptr;
  }
  rep_comm.lnks.push_front(lnk);
  return lnk;
}

}  // namespace

int rep_comm_query_addr(const char *component_type, const char *process_type, char *out, int size) {
  char install[256] = {0};
  if (get_component_install_path(component_type, install, sizeof(install)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "not find %s install path", component_type);
    return 1;
  }
  shell_rsp rsp{};
  int ret = run_agent_script("comm_adapter/comm_adapter.sh", "query_ip_list", {component_type, process_type, install},
                             5, &rsp);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "shell(%s)exec fail(%d).", "comm_adapter.sh query_ip_list", ret);
    return ret;
  }
  snprintf(out, static_cast<size_t>(size), "%.255s", rsp.value);
  return 0;
}

link_info *comm_walk_addr_list(const char *list, int ipv6, const char *component_type, const char *process_type,
                               const std::function<link_info *(nrv_u32, nrv_u16)> &make) {
  const char *at = list;
  while (at != nullptr && *at != '\0') {
    nrv_u32 service_id = 0;
    nrv_u16 port = 0;
    // One entry, up to its comma: an entry without its port must not borrow the next entry's.
    std::string entry(at, strcspn(at, ",\n"));
    if (ipv6) {
      char id[10] = {0};
      char port_text[6] = {0};
      if (parse_url_ipv6(entry.data(), id, sizeof(id), port_text, sizeof(port_text)) != 0) {
        ORU_LOG(ORU_LOG_ERROR, "parse_url_ipv6 fail, buf=%s", entry.c_str());
        return nullptr;
      }
      ORU_LOG(ORU_LOG_INFO, "serviceId=%s port=%s", id, port_text);
      service_id = static_cast<nrv_u32>(atoi(id));
      port = static_cast<nrv_u16>(atoi(port_text));
    } else {
      int got = sscanf(entry.c_str(), "%u:%*[^:]:%hu", &service_id, &port);
      if (got < 2) {
        ORU_LOG(ORU_LOG_ERROR, "sscanf(%s) pid,port fail(%d)", entry.c_str(), got);
        return nullptr;
      }
    }
    link_info *lnk = make(service_id, port);
    if (lnk != nullptr) {
      ORU_LOG(ORU_LOG_INFO, "conn info,component_type=%s process=%s pid=%d port=%hu", component_type, process_type,
              static_cast<int>(service_id), port);
      return lnk;
    }
    ORU_LOG(ORU_LOG_ERROR, "conn fail,component_type=%s process=%s pid=%d port=%hu", component_type, process_type,
            static_cast<int>(service_id), port);
    at = strchr(at, ',');
    if (at == nullptr || at[1] == '\n' || at[1] == '\0') {
      return nullptr;
    }
    ++at;
  }
  return nullptr;
}

link_info *rep_comm_create_conn(const char *component_type, const char *process_type) {
  char list[256] = {0};
  if (rep_comm_query_addr(component_type, process_type, list, sizeof(list)) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "query addr fail component_type: %s, process_type: %s", component_type, process_type);
    return nullptr;
  }
  return comm_walk_addr_list(list, 0, component_type, process_type, [&](nrv_u32 id, nrv_u16 port) {
    return rep_comm_create_conn_link(component_type, process_type, id, port);
  });
}

link_info *rep_comm_create_conn_link(const char *component_type, const char *process_type, nrv_u32 service_id,
                                     nrv_u16 port) {
  if (component_type == nullptr || process_type == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "rep_comm_create_conn_link param is null");
    return nullptr;
  }
  if (is_available_service_process(component_type, process_type, service_id) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "process is not available");
    return nullptr;
  }
  link_info *lnk = rep_comm_get_link_by_service_id(component_type, process_type, service_id);
  if (lnk != nullptr) {
    ORU_LOG(ORU_LOG_INFO, "conn is exist(%s %s %u)", component_type, process_type, service_id);
    return lnk;
  }
  return NewLinkFor(component_type, process_type, service_id, port, [&](link_info *l) {
    return get_service_tvuc_param(component_type, process_type, l);
  });
}

link_info *daz_comm_create_conn(const char *component_type, const char *process_type, const char *cfg_file,
                                const char *section) {
  // The service's endpoint file comes with the service: none means the service is not on this node,
  // which its senders find at every try; said once while it lasts rather than as a failed read.
  if (cfg_file != nullptr && access(cfg_file, F_OK) != 0 && errno == ENOENT) {
    ORU_LOG(oru_peer_failed(cfg_file, ORU_LOG_ERROR), "no %s: no %s process of component %s on this node", cfg_file,
            process_type, component_type);
    return nullptr;
  }
  char list[256] = {0};
  int ret = read_profile_string(section, "local_ip", list, sizeof(list), "0", cfg_file);
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "read %s from %s failed, return %d.", "local_ip", cfg_file, ret);
    return nullptr;
  }
  link_info *lnk = comm_walk_addr_list(list, g_agent_sys_val.cluster_ip_family == 1, component_type, process_type,
                                       [&](nrv_u32 id, nrv_u16 port) {
                                         return daz_comm_create_conn_link(component_type, process_type, id, port,
                                                                          cfg_file);
                                       });
  if (lnk != nullptr && cfg_file != nullptr && oru_peer_reached(cfg_file)) {
    ORU_LOG(ORU_LOG_INFO, "found %s: linked to the %s process of component %s", cfg_file, process_type,
            component_type);
  }
  return lnk;
}

link_info *daz_comm_create_conn_link(const char *component_type, const char *process_type, nrv_u32 service_id,
                                     nrv_u16 port, const char *cfg_file) {
  if (component_type == nullptr || process_type == nullptr || cfg_file == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "daz_comm_create_conn_link param is null");
    return nullptr;
  }
  link_info *lnk = rep_comm_get_link_by_service_id(component_type, process_type, service_id);
  if (lnk != nullptr) {
    ORU_LOG(ORU_LOG_INFO, "conn is exist(%s %s %u)", component_type, process_type, service_id);
    return lnk;
  }
  std::string file = cfg_file;
  return NewLinkFor(component_type, process_type, service_id, port,
                    [&](link_info *l) { return ReadTvucParams(file, l); });
}

link_info *kms_comm_create_conn_link(nrv_u32 service_id, nrv_u16 port) {
  char url[TVUC_URL_LEN];
  if (!DstUrl(port, url)) {
    return nullptr;
  }
  link_info *lnk = AllocLink();
  if (lnk == nullptr) {
    return nullptr;
  }
  lnk->port = port;
  lnk->serviceId = service_id;
  lnk->dst_pid = KMS_DST_PID;
  lnk->dst_sub_pid = 0;
  lnk->comm_opcode = 0;
  std::lock_guard<std::recursive_mutex> lock(g_kms_comm.lock);
  if (ConnLink(g_kms_comm, lnk, TVUC_NORMAL_TYPE, url) != 0) {
    delete lnk;
    return nullptr;
  }
  g_kms_comm.lnks.push_front(lnk);
  return lnk;
}

link_info *rep_comm_get_link(const char *component_type, const char *process_type) {
  for (link_info *lnk : rep_comm.lnks) {
    if (strncmp(lnk->component_type, component_type, 16) == 0 && strncmp(lnk->process_type, process_type, 16) == 0) {
      return lnk;
    }
    ORU_LOG(ORU_LOG_INFO, "component_type = %s, process_type = %s, lnk->process_type = %s, lnk->component_type = %s",
            component_type, process_type, lnk->process_type, lnk->component_type);
  }
  return nullptr;
}

link_info *rep_comm_get_link_by_service_id(const char *component_type, const char *process_type,
                                           nrv_u32 service_id) {
  for (link_info *lnk : rep_comm.lnks) {
    if ((strncmp(lnk->component_type, component_type, 16) == 0 &&
         strncmp(lnk->process_type, process_type, 16) == 0) ||
        lnk->serviceId == service_id) {
      return lnk;
    }
  }
  return nullptr;
}

void comm_link_ref(link_info *lnk) {
  std::lock_guard<std::mutex> lock(lnk->lock);
  ++lnk->ref;
}

link_info *GenerateLink(const char *component_type, const char *process_type, const char *cfg_file,
                        const char *section) {
  link_info *lnk = rep_comm_get_link(component_type, process_type);
  if (lnk == nullptr) {
    ORU_LOG(ORU_LOG_INFO, "no have process(%s %s)", component_type, process_type);
    lnk = daz_comm_create_conn(component_type, process_type, cfg_file, section);
    if (lnk == nullptr) {
      ORU_LOG(ORU_PEER_ECHO(ORU_LOG_ERROR), "create conn fail(component %s, process type %s, file %s, section %s)",
              component_type, process_type, cfg_file, section);
      return nullptr;
    }
  }
  comm_link_ref(lnk);
  return lnk;
}

void rep_comm_remove_lnk(link_info *lnk) {
  if (lnk == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> ep_lock(rep_comm.lock);
  {
    std::lock_guard<std::mutex> lock(lnk->lock);
    --lnk->ref;
    if (lnk->ref >= 1) {
      ORU_LOG(ORU_LOG_DEBUG, "ref is %d, no need remove", lnk->ref);
      return;
    }
  }
  rep_comm.lnks.remove(lnk);
  DisconnLink(rep_comm, lnk);
  delete lnk;
}

int ReduceLinkRef(link_info *lnk) {
  if (lnk == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null input param");
    return DA_ERR_PARA;
  }
  std::lock_guard<std::mutex> lock(lnk->lock);
  if (lnk->ref > 0) {
    --lnk->ref;
  }
  return 0;
}

int KmsDetachLinkFromSession(link_info **lnk) {
  std::lock_guard<std::recursive_mutex> lock(g_kms_comm.lock);
  if (lnk == nullptr || *lnk == nullptr) {
    return 0;
  }
  int ret = ReduceLinkRef(*lnk);
  *lnk = nullptr;
  return ret;
}

int DestroyUnrefLinks(std::list<link_info *> *links, comm_endpoint_t<std::recursive_mutex> *endpoint) {
  if (links == nullptr || endpoint == nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "null input param");
    return DA_ERR_PARA;
  }
  for (auto it = links->begin(); it != links->end();) {
    link_info *lnk = *it;
    bool unused;
    {
      std::lock_guard<std::mutex> lock(lnk->lock);
      unused = lnk->ref < 1;
    }
    if (!unused) {
      ++it;
      continue;
    }
    it = links->erase(it);
    DisconnLink(*endpoint, lnk);
    delete lnk;
    ORU_LOG(ORU_LOG_INFO, "destroy unreferenced link success");
  }
  return 0;
}

int KmsDestroyUnrefLinks() {
  std::lock_guard<std::recursive_mutex> lock(g_kms_comm.lock);
  return DestroyUnrefLinks(&g_kms_comm.lnks, &g_kms_comm);
}
