// The module display names the platform shows for module ids.
#include "mem/nrv_mem_module.h"
#include "tvax_sys.h"

namespace nrv_frm {

namespace {

typedef struct nrv_pid_name {
  nrv_u32 mid;
  const char *name;
} nrv_pid_name_t;

const nrv_pid_name_t kNames[] = {
    {0, "NRV_CORE"},
    {1, "NRV_MEM"},
    {2, "NRV_TIMER"},
    {3, "NRV_OSDVOZORIZ"},
    {4, "NRV_VBSVOZORIZ"},
    {5, "NRV_MDCVOZORIZ"},
    {6, "NRV_OSDHBNET"},
    {7, "NRV_MSG"},
    {8, "NRV_MDC"},
    {9, "NRV_MDCHB"},
    {10, "NRV_RSM"},
    {11, "NRV_SNAP"},
    {12, "NRV_CACHE"},
    {13, "NRV_CLIENT"},
    {14, "NRV_VBS"},
    {15, "NRV_VBP"},
    {16, "NRV_AIO_DM"},
    {17, "NRV_SCSI"},
    {18, "NRV_SMARTCACHE"},
    {19, "NRV_OM"},
    {20, "NRV_VBSHB"},
    {21, "NRV_FLOWCTRL"},
    {22, "NRV_ISCSI"},
    {23, "NRV_FAULT"},
    {24, "NRV_VFS"},
    {25, "NRV_VFSVOZORIZ"},
    {26, "NRV_VFSHB"},
    {27, "NRV_MDCCALC"},
    {28, "NRV_VBSVOZORIZ1"},
    {29, "NRV_VBSVOZORIZ2"},
    {30, "NRV_VBSVOZORIZ3"},
    {31, "NRV_VBSVOZORIZ4"},
    {32, "NRV_VBSVOZORIZ5"},
    {33, "NRV_REP_SPLITTER"},
    {34, "NRV_REP_ADAPTER"},
    {35, "NRV_KVS"},
    {36, "NRV_KVSVOZORIZ"},
    {37, "NRV_KVSHB"},
    {38, "NRV_KVSVOZORIZ1"},
    {39, "NRV_KVSVOZORIZ2"},
    {40, "NRV_KVSVOZORIZ3"},
    {41, "NRV_KVSVOZORIZ4"},
    {42, "NRV_KVSVOZORIZ5"},
    {43, "NRV_VBS_ASSIST"},
    {44, "NRV_MDCCFM"},
};

const nrv_pid_name_t kNamesExtra[] = {
    {45, "NRV_DGW"},
    {46, "NRV_DGWVOZORIZ"},
    {47, "NRV_LOCK"},
    {48, "NRV_EC_RSM"},
    {49, "NRV_ECCACHE_RSM"},
    {50, "NRV_ECC_SNAP"},
    {51, "NRV_OSDVOZORIZ1"},
    {52, "NRV_HC"},
    {60, "NRV_PLOGCLIENT_CLIENT"},
    {61, "NRV_PLOGCLIENT"},
    {62, "NRV_PLOGCLIENTHB"},
    {63, "NRV_PLOGCLIENT_VOZORIZ"},
    {64, "NRV_PLOGCLIENT_VOZORIZ1"},
    {65, "NRV_PLOGCLIENT_VOZORIZ2"},
    {66, "NRV_PLOGCLIENT_VOZORIZ3"},
    {67, "NRV_PLOGCLIENT_VOZORIZ4"},
    {68, "NRV_PLOGCLIENT_VOZORIZ5"},
    {69, "NRV_PLOGCLIENT_VOZORIZ6"},
    {70, "NRV_PLOGCLIENT_VOZORIZ7"},
    {71, "NRV_PLOGCLIENT_VOZORIZ8"},
    {72, "NRV_PLOGCLIENT_VOZORIZ9"},
    {73, "NRV_PLOGCLIENT_VOZORIZ10"},
    {74, "NRV_PLOGCLIENT_VOZORIZ11"},
    {75, "NRV_PLOGCLIENT_VOZORIZ12"},
    {81, "NRV_REP_RSF"},
    {82, "NRV_INTERFACE"},
    {83, "NRV_DEBUG"},
    {91, "NRV_TARNET"},
    {93, "NRV_REP_UTILITY"},
    {101, "NRV_MDC_STUB"},
    {102, "NRV_TARNETVOZORIZ1"},
    {103, "NRV_TARNETVOZORIZ2"},
    {104, "NRV_TARNETVOZORIZ3"},
    {105, "NRV_TARNETVOZORIZ4"},
    {106, "NRV_QOS"},
    {110, "NRV_REP_NGW"},
    {111, "NRV_LIBCLIENT_VOZORIZ"},
    {112, "NRV_LIBCLIENT_VOZORIZ1"},
    {113, "NRV_LIBCLIENT_VOZORIZ2"},
    {114, "NRV_LIBCLIENT_VOZORIZ3"},
    {115, "NRV_LIBCLIENT_VOZORIZ4"},
    {116, "NRV_LIBCLIENT_VOZORIZ5"},
    {200, "NRV_AGENT"},
};

template <size_t N>
void register_names(const nrv_pid_name_t (&names)[N]) {
  for (const nrv_pid_name_t &n : names) tvax_pid_set_name(n.mid, n.name);
}

}  // namespace

void nrv_pid_name_set(void) {
  register_names(kNames);
  nrv_pid_name_set_extra();
}

void nrv_pid_name_set_extra(void) { register_names(kNamesExtra); }

}  // namespace nrv_frm
