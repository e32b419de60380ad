// The body of command 0x781 "refresh process monitor": a JSON object whose member "action" is a string.
#pragma once

#include <stdint.h>

#include <string>

enum class RefreshBody {
  kOk,         // *action holds the text
  kNotJson,    // the body within its length is not JSON
  kNoAction,   // no "action" member, or not a string
};

// Reads the action from length bytes of body (no terminator needed; nothing past length is read).
RefreshBody monitor_refresh_read_action(const uint8_t *body, uint32_t length, std::string *action);
