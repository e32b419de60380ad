// The shapes every validation rule takes. Each use is its own log call site, so each rule keeps its own
// rate limit. The value is compared in its member's own type (signed, unsigned or byte).
#pragma once

#include "attrib/nrv_attrib_tables.h"
#include "mem/nrv_mem_wrap.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

inline nrv_global_attrib_config_t &gcfg() { return g_global_attrib_config_items_single; }
inline nrv_global_pool_attrib_config_t &pcfg() { return g_global_pool_attrib_config_items_single; }

// A text member equal to one of the words (a member never set holds no text and matches none).
inline bool nrv_attrib_text_is(const char *text, const char *word) {
  return text != nullptr && nrv_strcmp(text, word) == 0;
}

// Compares in the value's own type: an unsigned value held as 4294967295 lies above every bound.
template <typename T>
inline bool nrv_attrib_outside(T value, long long lo, long long hi) {
  return value < static_cast<T>(lo) || value > static_cast<T>(hi);
}

}  // namespace nrv_frm

// The common parts of the rule lines.
#define NRV_ITEMS_ "g_global_attrib_config_items."
#define NRV_BOUNDS_ " = %d,but min value=%d,max value=%d"

// Ends the calling function with -1 after the rule's line (value, lo, hi) when value lies outside lo .. hi.
#define NRV_CHECK_RANGE(value, lo, hi, fmt)                                          \
  do {                                                                               \
    auto nrv_v_ = (value);                                                           \
    if (::nrv_frm::nrv_attrib_outside(nrv_v_, lo, hi)) {                             \
      NRV_FRM_LOG(NRV_FRM_ERROR, fmt, static_cast<int>(nrv_v_), (int)(lo), (int)(hi)); \
      return -1;                                                                     \
    }                                                                                \
  } while (0)

// The same for a rule whose line shows the value alone.
#define NRV_CHECK_VALUE(value, lo, hi, fmt)                                \
  do {                                                                     \
    auto nrv_v_ = (value);                                                 \
    if (::nrv_frm::nrv_attrib_outside(nrv_v_, lo, hi)) {                   \
      NRV_FRM_LOG(NRV_FRM_ERROR, fmt, static_cast<int>(nrv_v_));           \
      return -1;                                                           \
    }                                                                      \
  } while (0)

// The same for a rule whose line names the member: "g_global_attrib_config_items.<member> = <value>, but
// min value=<lo>, max value=<hi>".
#define NRV_CHECK_MEMBER(member, lo, hi)                                                                 \
  do {                                                                                                   \
    auto nrv_v_ = ::nrv_frm::gcfg().member;                                                              \
    if (::nrv_frm::nrv_attrib_outside(nrv_v_, lo, hi)) {                                                 \
      NRV_FRM_LOG(NRV_FRM_ERROR, "%s = %d, but min value=%d, max value=%d", NRV_ITEMS_ #member,           \
                  static_cast<int>(nrv_v_), (int)(lo), (int)(hi));                                       \
      return -1;                                                                                         \
    }                                                                                                    \
  } while (0)

// Ends the calling function with -1 after the rule's line (the text) when the text is neither word.
#define NRV_CHECK_WORDS(text, w1, w2, fmt)                                                          \
  do {                                                                                              \
    const char *nrv_s_ = (text);                                                                    \
    if (!::nrv_frm::nrv_attrib_text_is(nrv_s_, w1) && !::nrv_frm::nrv_attrib_text_is(nrv_s_, w2)) { \
      NRV_FRM_LOG(NRV_FRM_ERROR, fmt, nrv_s_ != nullptr ? nrv_s_ : "(null)");                      \
      return -1;                                                                                    \
    }                                                                                               \
  } while (0)
