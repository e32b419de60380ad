// Pool switch passes: the cache, write-through, flow-control, data CRC and DIF
// switches only judge (pass 1); the CRC configuration and the single switches
// of pass 2 judge a word and, once it passed, hand it to its run-time setter.
// Nothing here resets or clamps a value: a bad one fails the function.
#include "attrib/nrv_attrib_check.h"
#include "attrib/nrv_attrib_check_util.h"
#include "attrib/nrv_attrib_getters.h"

namespace nrv_frm {

namespace {
// Judges string-valued pool switches and a few sizes read through pcfg(), returning 0 on success
// and -1 after logging the first rule that fails. Rules run in source order, so an early bad word
// decides which line is logged and hides later ones. Rules that span several items, such as
// prefetch against the brief cache or software DIF against the cache media, sit beside the plain
// word checks. Where a function also calls setters, each setter runs straight after its own check,
// so a later failure leaves the earlier values applied.
bool on_ssd(const char *media) {
  return nrv_attrib_text_is(media, "ssd_card") || nrv_attrib_text_is(media, "ssd_disk");
}
}  // namespace

// A single "close"/"open" switch of pass 2: its setter runs only once the word
// passed. A macro, so that each switch keeps its own log call site.
#define NRV_SINGLE_SWITCH(member, fmt, set)               \
  do {                                                    \
    NRV_CHECK_WORDS(pcfg().member, "close", "open", fmt); \
    set();                                                \
    return 0;                                             \
  } while (0)

// Accepts the lower-case words alone: OPEN and on are both refused. The check returns from the
// enclosing function on a bad word, so the next switch is looked at only after this one passed.
#define NRV_OPEN_CLOSE(member, fmt) NRV_CHECK_WORDS(pcfg().member, "open", "close", fmt)
// Adjacent string literals are joined at compile time, so each use still hands the log one
// constant format. Some messages carry this prefix and others do not, and the tests compare the
// lines verbatim.
#define NRV_POOL_ITEMS_ "g_global_pool_attrib_config_items."
#define NRV_MUST_ ", this value must be [open] or [close]"

// With write_hot_cache_switch=on and nvdimm_switch=on, only the write_hot_cache_switch line is
// logged, because the function has returned before it reaches nvdimm_switch.
nrv_int nrv_global_pool_cache_switch_config_post(void) {
  NRV_OPEN_CLOSE(brief_cache_switch, "brief_cache_switch = %s" NRV_MUST_);
  NRV_OPEN_CLOSE(read_hot_cache_switch, "read_hot_cache_switch = %s" NRV_MUST_);
  NRV_OPEN_CLOSE(write_hot_cache_switch, "write_hot_cache_switch = %s" NRV_MUST_);
  NRV_OPEN_CLOSE(writeback_cache_switch, "writeback_cache_switch = %s" NRV_MUST_);
  NRV_OPEN_CLOSE(cache_prefetch_switch, "cache_prefetch_switch = %s" NRV_MUST_);
  NRV_OPEN_CLOSE(snapcache_switch, "snapcache_switch = %s" NRV_MUST_);
  NRV_OPEN_CLOSE(nvdimm_switch, "nvdimm_switch = %s" NRV_MUST_);
  return 0;
}

nrv_int nrv_global_pool_cache_write_through_switch_config_post(void) {
  NRV_OPEN_CLOSE(write_through_switch, NRV_POOL_ITEMS_ "write_through_switch = %s" NRV_MUST_);
  NRV_OPEN_CLOSE(crb_write_through_switch, NRV_POOL_ITEMS_ "crb_write_through_switch = %s" NRV_MUST_);
  return 0;
}

// Judges combinations of cache settings. The words of the prefetch, brief and write-back switches
// are judged in nrv_global_pool_cache_switch_config_post; a misspelt one matches neither open nor
// close here and trips none of the rules below.
nrv_int nrv_global_pool_cache_other_config_post(void) {
  const nrv_global_pool_attrib_config_t &p = pcfg();
  // Comes before the info line and the combinations, so a bad idle-flush word hides a prefetch
  // conflict in the same configuration.
  NRV_OPEN_CLOSE(osd_idle_flush_switch, NRV_POOL_ITEMS_ "osd_idle_flush_switch = %s" NRV_MUST_);
  NRV_FRM_LOG(NRV_FRM_INFO, "global pool attrib real value:cache_prefetch_switch=%s.", p.cache_prefetch_switch);
  if (nrv_attrib_text_is(p.cache_prefetch_switch, "open") && nrv_attrib_text_is(p.brief_cache_switch, "close")) {
    NRV_FRM_LOG(NRV_FRM_ERROR,
                "only when brief_cache_switch is open, "
                "cache_prefetch_switch can be open");
    return -1;
  }
  // Two rules share this answer. Media none with writeback_cache_switch=close and
  // hot_cache_media_type=ssd_disk passes the first and fails the second.
  const bool no_wb_media = nrv_attrib_text_is(p.writeback_cache_media_type, "none");
  if (nrv_attrib_text_is(p.writeback_cache_switch, "open") && no_wb_media) {
    NRV_FRM_LOG(NRV_FRM_ERROR,
                "writebache cache media is none, so "
                "writeback_cache_switch can't be open");
    return -1;
  }
  if (no_wb_media && !nrv_attrib_text_is(p.hot_cache_media_type, "mem")) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "writebache cache media is none, so hot_cache_media_type must be mem");
    return -1;
  }
  return 0;
}

nrv_int nrv_global_pool_fc_switch_config_post(void) {
  NRV_OPEN_CLOSE(rsm_write_fc_switch, "rsm_write_fc_switch = %s" NRV_MUST_);
  NRV_OPEN_CLOSE(rsm_read_fc_switch, "rsm_read_fc_switch = %s" NRV_MUST_);
  return 0;
}

nrv_int nrv_global_pool_crc_switch_config_post(void) {
  // This message has no space after its comma, so it cannot be built from NRV_MUST_; the test
  // expects exactly this spacing.
  NRV_OPEN_CLOSE(data_crc_switch, "data_crc_switch = %s,this value must be [open] or [close]");
  NRV_OPEN_CLOSE(metadata_crc_switch, "metadata_crc_switch = %s" NRV_MUST_);
  NRV_OPEN_CLOSE(vbs_metadata_crc_switch, NRV_POOL_ITEMS_ "vbs_metadata_crc_switch = %s" NRV_MUST_);
  return 0;
}

// The media rule runs before the spelling of cache_dif_type is judged. The word software with an
// nvdimm write-back cache and a mem hot cache reports the media conflict, while SOFTWARE does not
// count as software there and is refused by the type check.
nrv_int nrv_global_pool_dif_switch_config_post(void) {
  const nrv_global_pool_attrib_config_t &p = pcfg();
  // Software DIF needs at least one of the two caches on an SSD.
  if (nrv_attrib_text_is(p.cache_dif_type, "software") && !on_ssd(p.writeback_cache_media_type) &&
      !on_ssd(p.hot_cache_media_type)) {
    NRV_FRM_LOG(NRV_FRM_ERROR,
                "software dif only support ssdcache, cache_dif_type = %s "
                "hot_cache_media_type = %s "
                "writeback_cache_media_type = %s",
                p.cache_dif_type, p.hot_cache_media_type, p.writeback_cache_media_type);
    return -1;
  }
  // Placed ahead of the type check: cache_atomic_crc_switch=on together with
  // cache_dif_type=hardware logs the atomic CRC line alone.
  if (!nrv_attrib_text_is(p.cache_atomic_crc_switch, "open") &&
      !nrv_attrib_text_is(p.cache_atomic_crc_switch, "close")) {
    NRV_FRM_LOG(NRV_FRM_ERROR,
                "DIF config, cache_atomic_crc_switch = %s, this value must be "
                "[%s] or [%s]",
                p.cache_atomic_crc_switch, "open", "close");
    return -1;
  }
  if (!nrv_attrib_text_is(p.cache_dif_type, "software") && !nrv_attrib_text_is(p.cache_dif_type, "none")) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "DIF config, cache_dif_type = %s, this value must be [%s] or [%s]", p.cache_dif_type,
                "software", "none");
    return -1;
  }
  // Both bounds are accepted and no power-of-two rule applies, so 1000 passes while 511 and 4097
  // fail.
  NRV_CHECK_RANGE(p.cache_crc_data_size, 512, 4096,
                  "DIF config, cache_crc_data_size = %d, this value must "
                  "between %d and %d");
  NRV_CHECK_RANGE(p.cache_crc_meta_size, 1, 64,
                  "DIF config, cache_crc_meta_size = %d, this value must "
                  "between %d and %d");
  // A configured -1 is held as 4294967295, so it is refused and shown as that number through %u.
  NRV_CHECK_RANGE(p.dif_crc_error_threshold, 0, 4096,
                  "DIF config, dif_crc_error_threshold = %u, this value must "
                  "between %d and %d");
  NRV_CHECK_RANGE(p.dif_crc_error_alarm_threshold, 0, 4096,
                  "DIF config, dif_crc_error_alarm_threshold = %u, this value "
                  "must between %d and %d");
  NRV_FRM_LOG(NRV_FRM_INFO,
              "DIF config, cache_dif_type = %s cache_crc_data_size = %d "
              "cache_crc_meta_size = %d "
              "cache_atomic_crc_switch:%s "
              "dif_crc_error_threshold:%d,dif_crc_error_alarm_threshold:%d",
              p.cache_dif_type, static_cast<int>(p.cache_crc_data_size), static_cast<int>(p.cache_crc_meta_size),
              p.cache_atomic_crc_switch, static_cast<int>(p.dif_crc_error_threshold),
              static_cast<int>(p.dif_crc_error_alarm_threshold));
  return 0;
}

// Checks and setters alternate, so a bad periodic-flush word is found after the setters for the
// cache switch and, with CRC active, the unit size have already run.
nrv_int nrv_global_pool_crc_config_post(void) {
  const nrv_global_pool_attrib_config_t &p = pcfg();
  // An unsupported mode ends the function before the cache switch is judged: crc_switch=half with
  // crc_cache_switch=on logs only the mode line.
  if (crc_attr_post_config() != 0) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "crc switch not support cur_switch is %s", p.crc_switch);
    return -1;
  }
  NRV_CHECK_WORDS(p.crc_cache_switch, "close", "open", "crc cache switch only support close/open, cur_switch is %s");
  nrv_set_crc_cache_switch();
  // With CRC closed the unit size plays no part and is left as it stands.
  if (!nrv_attrib_text_is(p.crc_switch, "close")) {
    // The size must be a non-zero multiple of 4096. 8192 passes and 6144 leaves a remainder of
    // 2048; 0 has no remainder, so it is the lower bound that catches it.
    if (p.unit_crc_size < 4096 || p.unit_crc_size % 4096 != 0) {
      NRV_FRM_LOG(NRV_FRM_ERROR, "crc switch is %s, unit_crc_size %d is not 4096 align or small", p.crc_switch,
                  static_cast<int>(p.unit_crc_size));
      return -1;
    }
    nrv_set_crc_unit_size();
  }
  NRV_CHECK_WORDS(p.periodic_flush_meta_switch, "close", "open",
                  "periodic flush switch only support close/open, cur_switch is %s");
  nrv_set_periodic_flush_meta_switch();
  // Prints the configured values next to those read back from the getters, which shows what the
  // setters really left in force. With write_open_sample and 4096 the line ends in write_switch 1,
  // read_switch 0 and a sample flag of 1.
  NRV_FRM_LOG(NRV_FRM_INFO,
              "crc_switch_type = %s unit_crc_size = %d cur_type = %d "
              "cue_size=%d write_switch %d read_switch %u "
              "sample_falg %u",
              p.crc_switch, static_cast<int>(p.unit_crc_size), nrv_get_crc_switch(),
              static_cast<int>(nrv_get_crc_unit_size()), nrv_get_crc_write_switch(),
              static_cast<unsigned>(nrv_get_crc_read_switch()), static_cast<unsigned>(nrv_get_crc_sample_flag()));
  return 0;
}

// The macro returns on both of its paths, which is why no return statement follows it here or in
// the other single-switch functions.
nrv_int nrv_global_pool_trim_config_post(void) {
  NRV_SINGLE_SWITCH(p_support_trim, "support trim switch only support close/open, cur_switch is %s",
                    nrv_set_support_trim_switch);
}

nrv_int nrv_global_pool_bbu_mem_config_post(void) {
  NRV_SINGLE_SWITCH(bbu_mem_switch, "support bbu mem switch only support close/open, cur_switch is %s",
                    nrv_set_support_bbu_mem_switch);
}

nrv_int nrv_global_pool_front_instance_config_post(void) {
  NRV_SINGLE_SWITCH(front_instance_switch,
                    "support front instance (8k+4k) switch only support "
                    "close/open, cur_switch is %s",
                    nrv_set_frontend_instance_switch);
}

nrv_int nrv_global_4k_dif_config_post(void) {
  NRV_SINGLE_SWITCH(global_4k_dif_switch, "global_4k_dif_switch only support close/open, cur_switch is %s",
                    nrv_set_global_4k_dif_switch);
}

nrv_int nrv_plog_meta_8k_write_config_post(void) {
  NRV_SINGLE_SWITCH(plog_meta_8k_write_switch, "plog_meta_8k_write_switch only support close/open, cur_switch is %s",
                    nrv_set_plog_meta_8k_write_switch);
}

nrv_int nrv_ssd_cache_4k_dif_config_post(void) {
  NRV_SINGLE_SWITCH(ssd_cache_4k_dif_switch, "ssd_cache_4k_dif_switch only support close/open, cur_switch is %s",
                    nrv_set_ssd_cache_4k_dif_switch);
}

#undef NRV_SINGLE_SWITCH
#undef NRV_OPEN_CLOSE
#undef NRV_POOL_ITEMS_
#undef NRV_MUST_

}  // namespace nrv_frm
