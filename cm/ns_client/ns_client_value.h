// The checks a value passes before a create or a set sends it, shared by both requests (defined with
// create): the call's arguments, and the room the encoded request has in one message.
#pragma once

#include "common/cm_types.h"

// false (logged) for a null path, value or callback, or a value_len below 1 or above NS_MAX_VALUE_SIZE.
bool ns_check_value_args(const char *path, const void *value, int value_len, const void *cb);
// Whether the encoded request of pbBufLen bytes, behind the CM head and the adapter prefix, fits the
// largest send size class of the name-service endpoint (true when the classes cannot be read: the send
// decides then); false is logged with the most this request's value could hold.
bool ns_request_fits_send_class(int value_len, u32 pbBufLen);
