// The bond check of start-up (module step "CheckBondInfo"): the bond port list saved by the network
// configuration (tmp/bond_info under the agent directory) is compared with the node's present network
// interfaces; ports whose hardware address is gone or moved to a foreign interface are reported with
// the bond-change alarm.
//
// Saved file, repeated per bond to the end of the file: a line with the bond name (first word), a line
// with the number of ports (decimal, below 9), one line per port "<name> <hardware address>".
//
// The lists are built and freed inside one call on the start-up thread; nothing here keeps state.
#pragma once

#include <stdio.h>

#include <string>
#include <string_view>

#include "alarm/oru_bond_list.h"
#include "utility/nrv_types.h"

#define BOND_MAX_PORT_NUM 9  // a saved count must be below this
#define BOND_INFO_FILE "tmp/bond_info"  // under the agent directory
#define NET_DEV_FILE "/proc/net/dev"
#define NET_CLASS_DIR "/sys/class/net/"

// A system interface path (/proc, /sys) as the agent opens it: under the sandbox root when
// NORVANE_ROOT is set (a test's fixture tree), else the real one. Every system path of the check goes
// through here.
std::string agent_sys_path(std::string_view abs_path);

// Module step: 0 when there is no saved bond file or the check ran (changes are alarmed, not failed);
// 1 when the saved list or the present interfaces cannot be read (start-up ends).
int CheckBondInfo();
// Builds both lists, compares them and alarms the changes. 0 done (or nothing to check), 1 failure.
// *num gets the number of changed ports.
int check_bond_hdware_info(list_head_t *bond_head, int *num);
// Appends one port_HdWare per interface of /proc/net/dev except "lo". 0, or 1 (the list then holds
// what was read; the caller frees it).
int get_net_port_hdware_info(list_head_t *head);
// Appends one bond_HdWare per saved bond. 0, or 1 on a malformed file or no memory (the caller frees).
int get_saved_bond_info(list_head_t *head);
// A new port record named `name` whose address is the first word of the file's first line; null when
// the line cannot be read (logged).
port_HdWare *GetPortHdInfo(FILE *address_file, const char *name);
// The present interface with this hardware address that is not the bond device itself; null if none.
port_HdWare *get_port_by_HdAddr(list_head_t *ports, const char *address, const char *bond_name);
// 0 when the port's name is one of the bond's saved ports, 1 when not.
int port_belong_bond(bond_HdWare *bond, port_HdWare *port);
void release_port_list(list_head_t *head);
void release_bond_list(list_head_t *head);
