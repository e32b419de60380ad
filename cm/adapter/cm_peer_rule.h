// The CM transport's peer rule: which users besides root and the process's own may run its peers. Apart
// from cm_adapter.h so that a program that sets it (the agent) meets none of the CM types.
#pragma once

#include <stdint.h>

// The users whose connections the transport's listeners keep and whose accepted connections its outbound
// links may use (null, the default: none but root and the process's own). Any time, before the start
// too: the manager made at the start takes it.
void cm_norvaneTvucPeerRuleSet(bool (*admit)(uint32_t uid));
// The rule's users changed and one left: the transport's listeners close that user's connections. Returns
// at once; nothing while the transport is not started.
void cm_norvaneTvucPeerRuleRecheck(void);
