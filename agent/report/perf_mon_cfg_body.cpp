// The 0xF86 body turned into the monitor configuration's lines: LUN ids and initiator names in fixed
// slots, each checked before a line of it is written.
#include <string.h>

#include <string>

#include "report/perf_mon_cfg.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

namespace {

// The items of one kind: their slot, their batch buffer and their line prefix.
struct PerfStatItems {
  // Selects the wording of the log lines; the checks and the output depend on the other three
  // fields.
  bool lun;
  uint32_t slot;
  // Upper limit for one batch's text, counting a terminating NUL.
  size_t buf_size;
  const char *prefix;
};
// A full batch fits its limit: 100 LUN lines take at most 100 * (4 + 15 + 1) = 2000 bytes against
// 2101, and 100 initiator lines at most 100 * (4 + 223 + 1) = 22800 against 22901. Changing a
// slot, a prefix or the batch size means redoing this sum.
constexpr PerfStatItems kPerfStatLuns = {true, PERF_STAT_LUN_SLOT, PERF_STAT_LUN_BATCH_BUF, "lun "};
constexpr PerfStatItems kPerfStatInitiators = {false, PERF_STAT_INI_SLOT, PERF_STAT_INI_BATCH_BUF, "ini "};

// Splits the items into batches of 100 and a remainder. On success the cursor stands just behind
// the last slot, where the caller goes on reading; a count of 0 writes nothing and leaves it in
// place.
int PerfStatConfigItems(const PerfStatItems &kind, FILE *file, uint32_t count, uint32_t left, const uint8_t **cursor) {
  if (count == 0) return 0;
  // Dividing the space avoids the overflow that count * slot could have: 0x10000001 LUNs times 16
  // would wrap to 16 in 32 bits and look like one slot. With 32 bytes left, 32 / 16 = 2, so 3
  // announced LUNs are refused.
  if (count > left / kind.slot) {
    if (kind.lun) {
      ORU_LOG(ORU_LOG_ERROR, "invalid lun num %u or value len %u", count, left);
    } else {
      ORU_LOG(ORU_LOG_ERROR, "invalid initiator num %u or value len %u", count, left);
    }
    return DA_ERR_PARA;
  }
  // 250 items give 2 whole batches here and a rest of 50 further down.
  int whole = static_cast<int>(count / PERF_STAT_BATCH);
  if (kind.lun) {
    ORU_LOG(ORU_LOG_INFO, "lun num is %d, need write %d times", static_cast<int>(count), whole);
  } else {
    ORU_LOG(ORU_LOG_INFO, "initiator num is %d, need write %d times", static_cast<int>(count), whole);
  }
  for (int b = 0; b < whole; ++b) {
    int rc = configVbsPerfStat_WriteConfig(file, kind.buf_size, PERF_STAT_BATCH, kind.prefix, "\n", kind.slot, cursor);
    // Batches before the failing one may already be in the stream, which is why the caller has to
    // discard the file.
    if (rc != 0) return rc;
  }
  uint32_t rest = count % PERF_STAT_BATCH;
  // An exact multiple of 100 is finished here, without an extra empty batch.
  if (rest == 0) return 0;
  if (kind.lun) {
    ORU_LOG(ORU_LOG_INFO, "need write one more time, rest lun num is %d", static_cast<int>(rest));
  } else {
    ORU_LOG(ORU_LOG_INFO, "need write one more time, rest initiator num is %d", static_cast<int>(rest));
  }
  return configVbsPerfStat_WriteConfig(file, kind.buf_size, rest, kind.prefix, "\n", kind.slot, cursor);
}

}  // namespace

// The stream may buffer, so 0 does not mean that the text reached the disk;
// WriteVbsPerfStatConfigFile learns that from fflush and fclose.
int write_vbs_perf_stat_cfg(const char *text, FILE *file) { return fputs(text, file) < 0 ? 1 : 0; }

// Collects the batch in memory and writes it in one go after all its items have passed, so a
// refused batch adds no line. The caller must have made sure that count * slot_width bytes can be
// read at the cursor.
int configVbsPerfStat_WriteConfig(FILE *file, size_t buf_size, uint32_t count, const char *prefix,
                                  const char *line_end, uint32_t slot_width, const uint8_t **cursor) {
  std::string batch;
  for (uint32_t i = 0; i < count; ++i) {
    const char *item = reinterpret_cast<const char *>(*cursor);
    size_t len = strnlen(item, slot_width);
    // No NUL within the slot means that the text has no end of its own. For LUNs 15 characters
    // pass and 16 are refused.
    if (len == slot_width) {
      ORU_LOG(ORU_LOG_ERROR, "invalid item len %d", static_cast<int>(slot_width));
      return DA_ERR_PARA;
    }
    // A line feed or any other control character would end the line early and let an item add lines
    // of its own to the file the script installs.
    for (size_t k = 0; k < len; ++k) {
      // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would
      // otherwise be negative and count as control characters.
      if (static_cast<unsigned char>(item[k]) < 0x20) {
        ORU_LOG(ORU_LOG_ERROR, "item contains control char 0x%02x", static_cast<unsigned char>(item[k]));
        return DA_ERR_PARA;
      }
    }
    size_t need = strlen(prefix) + len + strlen(line_end);
    // Equality is refused too, which keeps one byte for the NUL: with a limit of 2101 the text can
    // reach 2100 bytes.
    if (batch.size() + need >= buf_size) {
      ORU_LOG(ORU_LOG_ERROR, "generate line content failed: %d", -1);
      return DA_ERR_PARA;
    }
    batch.append(prefix).append(item, len).append(line_end);
    *cursor += slot_width;
  }
  // Runs over the finished lines, before the write, so a batch this check refuses leaves no trace
  // in the stream.
  if (config_file_parameter_check(batch.c_str()) != 0) return DA_ERR_PARA;
  ORU_LOG(ORU_LOG_DEBUG, "write value is [%s]", batch.c_str());
  if (write_vbs_perf_stat_cfg(batch.c_str(), file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write file failed!");
    return DA_ERR_PARA;
  }
  return 0;
}

int configVbsPerfStat_ConfigLun(FILE *file, uint32_t count, uint32_t left, const uint8_t **cursor) {
  return PerfStatConfigItems(kPerfStatLuns, file, count, left, cursor);
}

int configVbsPerfStat_ConfigInitiator(FILE *file, uint32_t count, uint32_t left, const uint8_t **cursor) {
  return PerfStatConfigItems(kPerfStatInitiators, file, count, left, cursor);
}

// Reads the LUN count and slots, then the initiator count and slots, with the cursor carrying the
// position from one list to the next. The fixed first line is written before the counts are looked
// at, so even a refused body leaves text in the stream.
int vbs_perf_stat_write_body(FILE *file, const uint8_t *value, uint32_t length) {
  if (value == nullptr || length <= 3) {
    ORU_LOG(ORU_LOG_ERROR, "invalid value length: %u", length);
    return DA_ERR_PARA;
  }
  if (write_vbs_perf_stat_cfg("outint 30\n", file) != 0) {
    ORU_LOG(ORU_LOG_ERROR, "write file failed!");
    return DA_ERR_PARA;
  }
  uint32_t luns;
  memcpy(&luns, value, sizeof luns);
  const uint8_t *cursor = value + sizeof luns;
  uint32_t left = length - static_cast<uint32_t>(sizeof luns);
  int rc = configVbsPerfStat_ConfigLun(file, luns, left, &cursor);
  if (rc != 0) return rc;
  // Recomputed from the cursor, which the LUN step has moved. A body with one LUN and no
  // initiators has 4 + 16 + 4 = 24 bytes; the cursor is then at 20 and 4 are left, just enough for
  // the second count.
  left = length - static_cast<uint32_t>(cursor - value);
  uint32_t initiators;
  // The initiator count must be there even when there are no initiators; a body that ends after
  // the LUNs is refused.
  if (left < sizeof initiators) {
    ORU_LOG(ORU_LOG_ERROR, "invalid value length: %u", left);
    return DA_ERR_PARA;
  }
  memcpy(&initiators, cursor, sizeof initiators);
  cursor += sizeof initiators;
  left -= static_cast<uint32_t>(sizeof initiators);
  // Bytes behind the last announced initiator are not looked at.
  return configVbsPerfStat_ConfigInitiator(file, initiators, left, &cursor);
}
