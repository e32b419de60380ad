// The agent's link parameters that a component process needs to address the agent.
#pragma once

struct agent_tvuc_param {
  char key[128];
  int value;
};
extern agent_tvuc_param g_agent_net_param[3];

// Writes "uvo_service_port" and the rows of g_agent_net_param into section of file. 0 or 1.
int set_agent_tvuc_param(const char *file, const char *section);
