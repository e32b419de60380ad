// Address texts of the CM code: an IPv4 address a.b.c.d, an IPv6 address in brackets [x::y], either
// with a port after its last ':' (IPv6: the ':' right after ']'), and multi-address lists
// ip1@ip2@...@ipN:port whose one port applies to all and whose family is that of the first character.
//
// The list functions work on a private copy of 256 bytes (at most 255 characters; a longer text is
// refused at the copy) and never allocate; all are re-entrant. CmCutPortOfIp and CmCutPortOfIpExtend
// change the caller's string in place.
#pragma once

#include "cm_types.h"
#include "tvuc_addr.h"

#define CM_IP_WORK_LEN 256
#define CM_IP_ENTRY_LEN 256
#define CM_IPV6_TEXT_LEN 64
#define CM_ADDR_FIELD_LEN 64  // the field CmReplacePort2Zero rewrites

typedef int32 (*CmIpTraveller)(tvuc_addr_family family, char *ip, char *port, void *context);

tvuc_addr_family CmGetIpFamily(const char *ip);
// Cuts the port off in place: a pointer to the port text, or null when there is none.
char *CmCutPortOfIp(char *ipAndPort);
// Cuts the port and the brackets of an IPv6 address in place.
void CmCutPortOfIpExtend(char *ipAndPort);
int32 CmGetPortOfIp(const char *ipAndPort, uint32 *port);
// addr: a field of CM_ADDR_FIELD_LEN bytes; its port becomes 0. 0, or the bounded copy's error.
int32 CmReplacePort2Zero(char *addr);
int32 CmCheckIpv4Valid(const char *ipv4);
int32 CmCheckIpv6Valid(const char *ipv6);
int32 CmCheckIp(const char *ip);
// Splits a list into at most maxArrayLen validated entries; *ipCnt: the entries filled (also when the
// split stopped early). 0 when every address was taken.
int32 CmMultiIp2Array(const char *multiAddr, char ipArray[][CM_IP_ENTRY_LEN], uint32 maxArrayLen, uint32 *ipCnt);
int32 CmIpTravel(const char *ipsAndPort, CmIpTraveller traveller, void *context);
int32 CmIpTravelChecker(tvuc_addr_family family, char *ip, char *port, void *context);
int32 CmCheckMultiIps(const char *ips);
// 1 when an address of the first list is an address of the second (whole addresses, ports cut off);
// -1 (read as true by callers) when the first list cannot be copied.
s8 CmHasSameIpInList(const char *ipList1, const char *ipList2);
// Splits one address with port in place; *port is "" (the end of addrIp) when there is none.
void cm_parseIpAndPortFromAddr(char *addrIp, char **ip, char **port);
