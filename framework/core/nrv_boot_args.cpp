// The boot's option parser: the generic short and long option parser and the framework's option table.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/nrv_boot.h"
#include "core/nrv_task.h"
#include "om/nrv_frm_log.h"

namespace nrv_frm {

// Turns a command line into a filled nrv_boot_param_t. nrv_boot_param_parse resets the fields,
// builds the option table and hands it to nrv_parse_args, which walks the arguments, looks up a
// row by long name or by letter and lets run_option fetch the value and call the row's callback.
// The callbacks check the text and write through the row's value pointer, except for the mode and
// the CPU mask, which go to process-wide variables. The first refusal ends the walk, and whatever
// was written before it stays written.
int g_nrv_daemon_switch = 1;

namespace {

nrv_boot_param_t *param_of(nrv_argparse_option *o) { return static_cast<nrv_boot_param_t *>(o->value); }

int set_text(char *field, const char *value) {
  // Two limits apply: a value of 10752 characters or more is refused with a log line, one of 3936
  // to 10751 is refused without one by the next check. The longest value that fits has 3935
  // characters, which leaves room for the terminator.
  if (strnlen(value, NRV_BOOT_VALUE_MAX) >= NRV_BOOT_VALUE_MAX) {
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "Input parameter error: param (%s) value overflow.\n", "text");
    return -1;
  }
  const size_t n = strlen(value);
  if (n >= NRV_BOOT_PATH_LEN) return -1;  // does not fit the field
  memcpy(field, value, n + 1);
  return 0;
}

// A decimal value read as unsigned (so negatives wrap); false when nothing converts.
bool decimal(const char *value, unsigned long long *out) {
  char *end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise make a good number look bad.
  errno = 0;
  *out = strtoull(value, &end, 10);
  return end != value && errno == 0;
}

void log_value(char letter, const char *value) { NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "parameter: -%c:%s", letter, value); }

int on_cfg(nrv_argparse_option *o, char *v) { log_value('c', v); return set_text(param_of(o)->cfg_file, v); }
int on_sn(nrv_argparse_option *o, char *v) { log_value('s', v); return set_text(param_of(o)->disk_esn, v); }
int on_disk(nrv_argparse_option *o, char *v) { log_value('d', v); return set_text(param_of(o)->disk_path, v); }
int on_flash(nrv_argparse_option *o, char *v) { log_value('f', v); return set_text(param_of(o)->flashcache_path, v); }
int on_mode(nrv_argparse_option *, char *v) {
  log_value('m', v);
  // Comparing whole strings refuses "01" or "1x" and guarantees that v[0] - '0' below is 0 or 1.
  if (strcmp(v, "0") != 0 && strcmp(v, "1") != 0) return -1;
  return norvane_daemon_switch_set(v[0] - '0');
}
int on_index(nrv_argparse_option *o, char *v) {
  log_value('i', v);
  unsigned long long n;
  // A negative value wraps to a huge number and fails the range check, so the option cannot
  // produce 0xFFFF, the mark for "not given".
  if (!decimal(v, &n) || n > 127) return -1;
  param_of(o)->nvram_index = static_cast<nrv_u16>(n & 0xFFFF);
  return 0;
}
int on_phy(nrv_argparse_option *o, char *v) {
  log_value('p', v);
  unsigned long long n;
  // The mask drops bits 9 and 10 before the range check: 640 (0x280) is checked as 128 and passes,
  // while 129 stays 129 and is refused. The field receives the number with those bits still in it.
  if (!decimal(v, &n) || (static_cast<nrv_u32>(n) & 0xF9FFu) > 128) return -1;
  param_of(o)->phy_no = static_cast<nrv_u32>(n);
  return 0;
}
int on_bind(nrv_argparse_option *, char *v) {
  log_value('b', v);
  unsigned long mask = 0;
  // The mask is hexadecimal, "ff" giving 0xff, and at most 16 characters are read, which fits 64
  // bits. The global changes only after a successful conversion.
  if (sscanf(v, "%16lx", &mask) != 1) return -1;
  g_bind_cpus_single = mask;
  return 0;
}
// Taken unsigned, so a negative value is refused too.
int id16(const char *v, nrv_u32 *field) {
  unsigned long long n;
  // The field is written only after both checks, so a refused id leaves the previous value; 65535
  // is the largest one accepted.
  if (!decimal(v, &n) || n > 0xFFFFu) return -1;
  *field = static_cast<nrv_u32>(n);
  return 0;
}
int on_vbs(nrv_argparse_option *o, char *v) { log_value('u', v); return id16(v, &param_of(o)->vbs_id); }
int on_kvs(nrv_argparse_option *o, char *v) { log_value('k', v); return id16(v, &param_of(o)->kvs_id); }
int on_olm(nrv_argparse_option *o, char *v) { log_value('g', v); return id16(v, &param_of(o)->olm_id); }
int on_media(nrv_argparse_option *o, char *v) {
  log_value('e', v);
  // The match is case-sensitive: "ssd" is refused.
  if (strcmp(v, "SATA") == 0) {
    param_of(o)->media = 0;
  } else if (strcmp(v, "SSD") == 0) {
    param_of(o)->media = 1;
  } else {
    return -1;
  }
  return 0;
}
// Never refuses a value, unlike id16: text without digits stores 0, and a number too large for 64
// bits stores the largest one, as strtoull returns them.
int u64_value(const char *v, nrv_u64 *field) {
  unsigned long long n = 0;
  (void)decimal(v, &n);
  *field = n;
  return 0;
}
int on_offset(nrv_argparse_option *o, char *v) { log_value('o', v); return u64_value(v, &param_of(o)->offset_for_disk); }
int on_length(nrv_argparse_option *o, char *v) {
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "parameter: lo:%s", v);
  return u64_value(v, &param_of(o)->length_for_disk);
}
int on_hot(nrv_argparse_option *o, char *v) { log_value('h', v); return u64_value(v, &param_of(o)->hotcache_offset_for_ssd); }
int on_query(nrv_argparse_option *o, char *v) {
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "parameter: q:%s", v);
  unsigned long long n;
  // The check and the stored value both use the low byte alone, so 3 is refused and 258 (0x102) is
  // taken as 2.
  if (!decimal(v, &n) || (n & 0xFF) > 2) return -1;
  param_of(o)->query_type = static_cast<nrv_u8>(n & 0xFF);
  return 0;
}

nrv_argparse_option *find_long(nrv_argparse_option *opts, const char *text, const char **value) {
  // A row ends the table only when both its letter and its long name are empty.
  for (nrv_argparse_option *o = opts; o->shortArgv != 0 || o->longArgv != nullptr; o++) {
    if (o->longArgv == nullptr) continue;
    const size_t n = strlen(o->longArgv);
    if (strncmp(text, o->longArgv, n) != 0) continue;
    // After an equal prefix the name must end or be followed by '='; otherwise the search goes on,
    // so a longer word does not match a shorter option name. "configure=/a" yields the value "/a";
    // a bare "configure" yields null, which tells run_option to look at the next argument.
    if (text[n] == '\0') {
      *value = nullptr;
      return o;
    }
    if (text[n] == '=') {
      *value = text + n + 1;
      return o;
    }
  }
  return nullptr;
}

nrv_argparse_option *find_short(nrv_argparse_option *opts, char letter) {
  for (nrv_argparse_option *o = opts; o->shortArgv != 0 || o->longArgv != nullptr; o++)
    if (o->shortArgv == letter) return o;
  return nullptr;
}

// Runs one option: its value from the same argument or the next one. An option without a callback is
// accepted and changes nothing (the flags -v and -n; -r, -w, -x, -y and -z, whose values are consumed).
int run_option(nrv_parser *p, nrv_argparse_option *o, char *inline_value) {
  // A flag's callback gets null, and a value attached with '=' to a flag's long name is ignored.
  if ((o->flag & 1) == 0) return o->callback == nullptr || o->callback(o, nullptr) == 0 ? 0 : -1;
  char *value = inline_value;
  if (value == nullptr) {
    // argc still counts the current argument, so 1 means that nothing follows. The log shows the
    // letter as its character code: 99 for -c.
    if (p->argc <= 1) {
      NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "param %d requires a value", static_cast<int>(o->shortArgv));
      return -1;
    }
    // Stepping here consumes the value; the loop in nrv_parse_args then steps past it to the next
    // option. The value is taken as it stands, even when it begins with '-'.
    p->argc--;
    p->argv++;
    value = *p->argv;
  }
  p->optvalue = value;
  return o->callback == nullptr || o->callback(o, value) == 0 ? 0 : -1;
}

}  // namespace

void nrv_argparse_init(nrv_parser *parser, nrv_argparse_option *options) {
  memset(parser, 0, sizeof *parser);
  parser->options = options;
}

int nrv_parse_args(nrv_parser *p, int argc, char **argv) {
  if (argc == 0) return 0;
  // The program name is skipped. From here p->argc counts the arguments left, including the one
  // p->argv points at.
  p->argc = argc - 1;
  p->argv = argv + 1;
  for (; p->argc > 0; p->argc--, p->argv++) {
    char *arg = *p->argv;
    if (arg[0] != '-' || arg[1] == '\0') return -1;
    p->optvalue = nullptr;
    if (arg[1] == '-') {
      // A bare "--" is an error here, not the end of the options.
      if (arg[2] == '\0') {
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "no param behind -.");
        return -1;
      }
      const char *value = nullptr;
      nrv_argparse_option *o = find_long(p->options, arg + 2, &value);
      if (o == nullptr) {
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "parse long param failed.");
        return -1;
      }
      if (run_option(p, o, const_cast<char *>(value)) != 0) return -1;
      continue;
    }
    // Flags can share one word, and the first option that takes a value ends the group: in "-vc/a"
    // the v is a flag and c receives "/a".
    for (char *c = arg + 1; *c != '\0'; c++) {
      nrv_argparse_option *o = find_short(p->options, *c);
      if (o == nullptr) {
        NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "parse short param failed.");
        return -1;
      }
      if ((o->flag & 1) == 0) {
        if (run_option(p, o, nullptr) != 0) return -1;
        continue;
      }
      // With nothing after the letter, null makes run_option take the next argument. The break is
      // needed because the rest of the word was the value, not more letters.
      if (run_option(p, o, c[1] != '\0' ? c + 1 : nullptr) != 0) return -1;
      break;
    }
  }
  return 0;
}

void nrv_init_boot_param(nrv_boot_param_t *b) {
  // Only the first byte of each text is cleared. Fields that the application sets before the boot,
  // such as node_type, create_task and the callbacks, must survive this reset and are left alone,
  // as are the daemon switch and the CPU mask.
  b->disk_esn[0] = b->disk_path[0] = b->flashcache_path[0] = b->cfg_file[0] = '\0';
  b->nvram_index = 0xFFFF;
  b->phy_no = b->kvs_id = b->vbs_id = b->vfs_id = 0;
  b->media = b->query_type = 0;
  b->offset_for_disk = b->length_for_disk = b->hotcache_offset_for_ssd = 0;
  b->olm_id = b->olm_version = 0;
}

int norvane_daemon_switch_set(int on) {
  if (on != 0 && on != 1) return -1;
  g_nrv_daemon_switch = on;
  return 0;
}
int nrv_daemon_switch_get(void) { return g_nrv_daemon_switch; }

nrv_int nrv_boot_param_parse(int argc, char **argv, nrv_boot_param_t *b) {
  nrv_init_boot_param(b);
  // Any single argument, whatever its text, prints the version and stops the boot; no arguments at
  // all go on with the defaults.
  if (argc == 2) {
    print_version();
    NRV_FRM_LOG_NOLIMIT(NRV_FRM_ERROR, "parm num is 2.");
    return NRV_BOOT_STOP;
  }
  // The table lives on the stack because its rows carry this call's b. New rows go before the
  // empty one, which is what stops both searches.
  nrv_argparse_option options[] = {
      {'c', "configure", b, 1, on_cfg},     {'m', "mode", b, 1, on_mode},        {'s', "sn", b, 1, on_sn},
      {'d', "disk", b, 1, on_disk},         {'f', "flashcache", b, 1, on_flash}, {'i', "index", b, 1, on_index},
      {'p', "phy", b, 1, on_phy},           {'v', "version", nullptr, 0, nullptr}, {'n', "netp", nullptr, 0, nullptr},
      {'b', "bind", nullptr, 1, on_bind},   {'u', "vbsid", b, 1, on_vbs},        {'k', "kvsid", b, 1, on_kvs},
      {'e', "equipment", b, 1, on_media},   {'o', "offset", b, 1, on_offset},    {'l', "length", b, 1, on_length},
      {'q', "query", b, 1, on_query},       {'h', "hotcache", b, 1, on_hot},     {'g', "logicid", b, 1, on_olm},
      {'r', "olmversion", b, 1, nullptr}, {'w', "flag", b, 1, nullptr},    {'x', "server-id", b, 1, nullptr},
      {'y', "cluster-ip", b, 1, nullptr}, {'z', "storage-ip", b, 1, nullptr}, {0, nullptr, nullptr, 0, nullptr},
  };
  nrv_parser parser;
  nrv_argparse_init(&parser, options);
  if (nrv_parse_args(&parser, argc, argv) != 0) return NRV_BOOT_STOP;
  NRV_FRM_LOG_NOLIMIT(NRV_FRM_INFO, "boot_param->hotcache_offset_for_ssd  %lu",
                      static_cast<unsigned long>(b->hotcache_offset_for_ssd));
  return NRV_BOOT_GO_ON;
}

}  // namespace nrv_frm
