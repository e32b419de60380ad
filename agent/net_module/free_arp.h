// Gratuitous-ARP registration of the node's bonds and management port, and the bond test it needs.
#pragma once

#include <stddef.h>

#include <string>

// Planes of a free-ARP item: 0 back end, 1 front end, 2 the management port.
inline constexpr int FREE_ARP_MGNT_PLANE = 2;

// Registers ip on ifname (family 2 or 10) for gratuitous ARP on plane. 0, else -1.
int AddOneFreeArpInfo(int family, const char *ip, const char *ifname, int plane);
// Drops the plane's free-ARP items. 0, else -1.
int ClearOneFreeArpInfo(int plane);
// The sender above this layer registers its two entries at start; before that both are logged and
// refused.
void NrvSetFreeArpSender(int (*add)(int family, const char *ip, const char *ifname, int plane),
                         int (*clear)(int plane));
// Calls of the two above so far, and the last registration as "family ip ifname plane" (tests).
int free_arp_calls();
std::string free_arp_last_add();

// True when the bond's ifcfg file (/etc/sysconfig/network-scripts/ifcfg-<bond>) has a line holding
// "arp_broadcast=1"; false without one, for a name that cannot form a path, or an unreadable file.
bool GetBondStackFlag(const char *bond, size_t len);
// Registers the management port for gratuitous ARP when "query_mgnt_bond_port" lists a bond with ARP
// broadcast on: the first interface of the answer, with the node's management address, plane 2.
void GetMgntPortStackInfo();
