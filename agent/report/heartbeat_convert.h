// Conversion of the heartbeat's answer message into its plain record; for the client and the fuzz
// target only (it names a generated message type).
#pragma once

#include "heartbeat_message.pb.h"
#include "report/heartbeat.h"

// A new record (release_heartbeat_response), or null when the float IP or the serial does not fit.
// A corpus whose version does not fit is left out (size 0).
heartbeat_response *convert_heartbeat_response(const com::zentho::base::cmd::HeartBeatResponse &response);
