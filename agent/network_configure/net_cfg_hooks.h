// The calls the network configuration commands make into other subsystems, as one table of slots, so
// that a test can put recording doubles in their place. The slots start at the real functions.
#pragma once

struct NetCfgHooks {
  int (*reset_subhealth)();                     // resetSubhealthByModifyNetwork
  int (*resubscribe_trelm)(const char *ip);     // net_sub_health_resubscribe_trelm_event
  void (*force_check_dev_info)();               // ForceCheckDevInfoChanged
  int (*reload_roce_dev_type)();                // nrv_reload_roce_dev_type
};

extern NetCfgHooks g_net_cfg_hooks;

// Sub-health suspended for the lifetime of the object: the switch value is saved and set to 0, and
// put back when the object goes, on every path. The switch change sends no message.
class SubhealthBracket {
 public:
  SubhealthBracket();
  ~SubhealthBracket();
  SubhealthBracket(const SubhealthBracket &) = delete;
  SubhealthBracket &operator=(const SubhealthBracket &) = delete;
  // After a script run: sub-health rebuilds its device view.
  void AfterRun();

 private:
  int saved_;
};
