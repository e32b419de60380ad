// The attribute file: "[section]" headers naming a module (or NRV_GLOBAL, NRV_POOL) and name = value
// lines, read in pieces of at most 10,815 characters, each piece counted as a line. Values may be
// quoted when the quote follows the '=' at once; unquoted values end before ';' or '#'.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "attrib/nrv_attrib_store.h"
#include "core/nrv_common.h"
#include "core/nrv_str_util.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

namespace {

// A pattern's name and value, within their limits, into the parse buffers.
bool take(const char *name, size_t name_len, const char *value, size_t value_len) {
  if (name_len < 1 || name_len >= NRV_ATTRIB_NAME_MAX) return false;
  if (value_len < 1 || value_len >= NRV_ATTRIB_LONG_VALUE_LEN) return false;
  memcpy(g_nrv_attrib_name_single, name, name_len);
  g_nrv_attrib_name_single[name_len] = '\0';
  memcpy(g_nrv_attrib_value_single, value, value_len);
  g_nrv_attrib_value_single[value_len] = '\0';
  return true;
}

bool take_quoted(const char *where, const char *eq, char quote) {
  if (eq[1] != quote) return false;
  const char *start = eq + 2;
  const char *end = strchr(start, quote);
  return end != nullptr && take(where, static_cast<size_t>(eq - where), start, static_cast<size_t>(end - start));
}

// The section name of a header line into the section buffer; false when the line is no header.
bool header_name(const char *where) {
  if (where[0] != '[') return false;
  const char *start = where + 1;
  const char *close = strchr(start, ']');
  size_t len = close != nullptr ? static_cast<size_t>(close - start) : strlen(start);
  if (len < 1 || len >= NRV_ATTRIB_SECTION_NAME_LEN) return false;
  memcpy(g_nrv_attrib_section_single, start, len);
  g_nrv_attrib_section_single[len] = '\0';
  return true;
}

// One read of the file, start-up or run time. 0 or -1, with the file's own failure lines.
nrv_int read_file(const char *file_path, bool dynamic) {
  FILE *fp = nullptr;
  SAFE_FOPEN_FUNC(&fp, file_path, "r");
  if (fp == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "fopen failed (%s).", file_path);
    return -1;
  }
  if (dynamic) {
    int one = 1;
    __atomic_compare_exchange_n(&g_cluster_sn_attrib.read_flag, &one, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  }
  nrv_u32 line_no = 0;
  bool item_failed = false;
  nrv_module_t *module = nullptr;
  nrv_attrib_section_t *section = nullptr;
  while (fgets(g_nrv_attrib_line_single, sizeof g_nrv_attrib_line_single, fp) != nullptr) {
    ++line_no;
    if (!dynamic) NRV_FRM_LOG(NRV_FRM_DEBUG, "Osd(%u), Read config(%s).", 0u, g_nrv_attrib_line_single);
    char *where = g_nrv_attrib_line_single;
    while (*where != '\0' && isspace(static_cast<unsigned char>(*where))) ++where;
    if (nrv_is_string_invalid(where)) continue;
    if (header_name(where)) {
      module = nrv_module_reference_by_name(g_nrv_attrib_section_single);
      section = nullptr;
      if (module == nullptr) continue;  // its items are skipped
      if (!dynamic) NRV_FRM_LOG(NRV_FRM_INFO, "module name = %s", g_nrv_attrib_section_single);
      nrv_u8 mid = nrv_attrib_module_mid(module);
      section = dynamic ? nrv_attrib_section_get(mid) : nrv_attrib_section_create_and_get(mid);
      if (section == nullptr) {
        fclose(fp);
        return -1;
      }
      continue;
    }
    if (section == nullptr || !nrv_attrib_get_name_and_value(where)) continue;
    nrv_int rc = dynamic ? nrv_attrib_dyn_add_info(section, module, g_nrv_attrib_name_single, g_nrv_attrib_value_single)
                         : nrv_attrib_add_info(section, module, g_nrv_attrib_name_single, g_nrv_attrib_value_single);
    if (rc != 0) {
      item_failed = true;
      break;
    }
    nrv_global_cluster_sn_attrib_set(g_nrv_attrib_name_single, g_nrv_attrib_value_single);
  }
  bool whole = !item_failed && feof(fp) != 0 && ferror(fp) == 0 && line_no > 0;
  fclose(fp);
  if (whole) return 0;
  NRV_FRM_LOG(NRV_FRM_ERROR, "process file failed (%s + %u).", file_path, line_no);
  return -1;
}

}  // namespace

nrv_bool nrv_is_string_invalid(const char *where) {
  return where[0] == '\0' || where[0] == ';' || where[0] == '#' ? 1 : 0;
}

bool nrv_attrib_get_name_and_value(char *where) {
  const char *eq = strchr(where, '=');
  if (eq == nullptr) return false;
  bool found = take_quoted(where, eq, '"') || take_quoted(where, eq, '\'') ||
               take(where, static_cast<size_t>(eq - where), eq + 1, strcspn(eq + 1, ";#"));
  if (!found) return false;
  nrv_strtrim(g_nrv_attrib_name_single);
  nrv_strtrim(g_nrv_attrib_value_single);
  return true;
}

nrv_int nrv_attrib_read_config(const char *file_path) {
  if (file_path == nullptr || file_path[0] == '\0') {
    NRV_FRM_LOG(NRV_FRM_INFO, "Nrv file_path is NULL.");
    return 0;
  }
  NRV_FRM_LOG_PLAIN(NRV_FRM_INFO, "Nrv file_path is:%s.", file_path);
  return read_file(file_path, false);
}

nrv_int nrv_attrib_dyn_read_config(const char *file_path) {
  if (file_path == nullptr) {
    NRV_FRM_LOG(NRV_FRM_ERROR, "fopen failed (%s).", "(null)");
    return -1;
  }
  return read_file(file_path, true);
}

}  // namespace nrv_frm
