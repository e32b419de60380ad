// Three small node commands: the free-ARP sender's period (0xb22), the clean-up of the OSC
// configuration files (0x800), and the reverse-path filter the agent re-applies after every successful
// set-system-parameter command.
#pragma once

#include "utility/request_layouts.h"
#include "utility/nrv_types.h"

struct norvane_agent_req_hdr;
struct norvane_agent_rsp_hdr;

// The free-ARP sender belongs to network sub-health, which links this folder: the program registers
// its period setter at start. Unset, the command fails with a log line.
typedef int (*free_arp_period_fn)(nrv_u32 period);
void NrvSetFreeArpPeriodSetter(free_arp_period_fn fn);
// The registered setter's answer, or DA_FAIL with a log line when there is none.
int ModifyFreeArpPeriod(nrv_u32 period);

// Body: the period, u32 big-endian; a longer body is taken.
int NorvaneAgentModifyArpPeriod(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);   // 0xb22
static_assert(BodyLayoutSize(kArpPeriodBody, 0) == sizeof(nrv_u32));
int clean_osc_related_conf_files(norvane_agent_req_hdr *p_req, norvane_agent_rsp_hdr *p_rsp);  // 0x800

// Runs the root script's rp_filter change (60 s); the outcome is not looked at.
void SetSystemRpFliterPara(void);
