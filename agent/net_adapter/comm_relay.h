// Sending a session's request over its link: the component message built once and handed to the
// library.
#pragma once

#include "net_adapter/comm_session.h"

// Builds NRV_DR_MSG_H + data and sends it over session->lnk with the session's time-out. 0 or 1;
// the caller holds the lock of rep_comm.
int RepSendMsg(rep_comm_session *session, const void *data, nrv_u32 len);
// The same over a KMS link with KMMS_MSG_S; the caller holds the KMS endpoint lock.
int KmsSendMsg(kms_comm_session *session, const void *data, nrv_u32 len);
