#include "network_configure/net_cfg_hooks.h"

#include "config/oru_runtime_cfg.h"
#include "devmon/devmon_dev.h"
#include "net_module/net_subhealth.h"
#include "network_subhealth/network_subhealth.h"
#include "report/devinfo_publish.h"
#include "utility/oru_log.h"

NetCfgHooks g_net_cfg_hooks = {
    resetSubhealthByModifyNetwork,
    net_sub_health_resubscribe_trelm_event,
    ForceCheckDevInfoChanged,
    nrv_reload_roce_dev_type,
};

SubhealthBracket::SubhealthBracket() : saved_(getNetSubhealthSwitchValue()) { setNetSubhealthSwitchDisable(); }

SubhealthBracket::~SubhealthBracket() {
  if (setNetSubhealthSwitchValue(saved_) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "restore net subhealth switch %d failed", saved_);
  }
}

void SubhealthBracket::AfterRun() {
  if (g_net_cfg_hooks.reset_subhealth() != 0) ORU_LOG(ORU_LOG_WARN, "reset subhealth by modify network failed");
}
