// Multi-record script values: fields "name=value" separated by '@', a fixed number per record.
#include <string.h>

#include "safemem/safemem.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"

namespace {

int ParseRecords(char *value, void *dst, size_t dest_size, int max_struct_num, const shell_rsp_parser_body *parser,
                 int parser_size) {
  if (value == nullptr || dst == nullptr || parser == nullptr || parser_size <= 0 || max_struct_num <= 0 ||
      value[0] == '\0') {
    return 0;
  }
  for (int k = 0; k < parser_size; ++k) {
    if (parser[k].offset >= dest_size) {
      ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed return ");
      return 0;
    }
  }
  int fields = 0;
  char *ctx = nullptr;
  for (char *field = strtok_r(value, "@", &ctx); field != nullptr; field = strtok_r(nullptr, "@", &ctx)) {
    int record = fields / parser_size;
    const shell_rsp_parser_body &p = parser[fields % parser_size];
    ++fields;
    if (record >= max_struct_num) {
      ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp out of memory max_struct_num=%d array=%d", max_struct_num,
              fields);
      return 0;
    }
    char *target = static_cast<char *>(dst) + static_cast<size_t>(record) * dest_size + p.offset;
    char format[sizeof(p.format) + 1] = {0};
    memcpy(format, p.format, sizeof(p.format));
    int n = p.buff_len != 0 ? sscanf_s(field, format, target, static_cast<size_t>(p.buff_len))
                            : sscanf_s(field, format, target);
    if (n != 1) {
      ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed return ");
      return 0;
    }
  }
  if (fields % parser_size != 0) {
    ORU_LOG(ORU_LOG_ERROR, "analyze shell command rsp failed return string=%s", value);
    return 0;
  }
  return fields / parser_size;
}

}  // namespace

int parser_shell_rsp(shell_rsp *rsp, void *shell_parser_dst, size_t parser_dest_size, int max_struct_num,
                     const shell_rsp_parser_body *shell_rsp_parser, int parser_size) {
  if (rsp == nullptr) return 0;
  ORU_LOG(ORU_LOG_DEBUG, "analyze shell command rsp string=%s", rsp->value);
  return ParseRecords(rsp->value, shell_parser_dst, parser_dest_size, max_struct_num, shell_rsp_parser, parser_size);
}

int parser_shell_rsp_with_size(char *rsp_value, void *shell_parser_dst, size_t parser_dest_size, int max_struct_num,
                               const shell_rsp_parser_body *shell_rsp_parser, int parser_size) {
  if (rsp_value == nullptr) return 0;
  ORU_LOG(ORU_LOG_INFO, "analyze shell command rsp in parser_shell_rsp_with_size. string=%s", rsp_value);
  return ParseRecords(rsp_value, shell_parser_dst, parser_dest_size, max_struct_num, shell_rsp_parser, parser_size);
}
