// What the node-information report reads of the network: the inventory record (net_inventory.h), its
// query and the storage planes' transports.
#pragma once

#include "net_module/net_config_query.h"
#include "net_module/net_inventory.h"
#include "net_module/net_type.h"
