// The component commands' entry points for the program: the service step and the handlers.
#pragma once

#include "rep/component_add.h"
#include "rep/component_cfg.h"
#include "rep/component_cluster_cmd.h"
#include "rep/component_del.h"
#include "rep/component_power.h"
#include "rep/component_query.h"
#include "rep/component_version.h"
#include "rep/component_vol.h"
#include "rep/component_vol_cmd.h"
#include "rep/query_ip.h"

// The service step "ComponentService": registers the component commands' calls with the component
// monitor and starts it. 0 or 1.
int InitRepComponentService();
// Registers the component commands' calls with the component monitor (done by the step above).
void register_rep_component_calls();
