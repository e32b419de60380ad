// The agent's reading of a script's reply "result=<text>;value=<text>" on any output, through each entry
// of the reply layer (the first byte picks it; the second gives the sized variants' buffer, 2 to 257
// bytes), with the command layer stood in by one that prints the rest of the input. A reply is taken
// exactly when it begins with "result=", 1 to 15 characters other than ";", ";value=" and at least one
// character other than ";" (other than a line feed for the switch variants); the value is then those
// characters cut to its buffer (1,023 characters, or the sized buffer's), ended in it, and the status 0
// when the result begins with '0', else the result's number as atoi reads it held to an int's range
// (never 0 for one beyond it); any other output is DA_ERR_INNER_ERROR. The secret variants' log lines
// (a secret reply, a secret on standard input) never show the value, nor the output of a refused reply. The numeric reply "result=<integer>;value=
// <text>" is taken exactly when its result is a decimal number as strtoll reads it, and answers 0 only
// for a result of 0.
#include <ctype.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "utility/norvane_agent_err.h"
#include "utility/oru_child.h"
#include "utility/oru_log.h"
#include "utility/oru_shell.h"
#include "utility/oru_upcalls.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string g_output;              // what the stood-in command prints
std::vector<std::string> g_lines;  // the log lines of this input
int g_runs = 0;

char *Print(int size) {
  ++g_runs;
  if (size <= 0) return nullptr;
  auto *out = static_cast<char *>(calloc(1, (size_t)size));
  if (out != nullptr) memcpy(out, g_output.data(), std::min(g_output.size(), (size_t)size - 1));
  return out;
}

constexpr char kSecret[] = "S3cr3tV4lue";

// The reply's value as the layer should read it, or false when the output has not the reply's form.
bool Expected(const std::string &output, bool toLineEnd, size_t width, std::string *result, std::string *value) {
  const std::string text = output.substr(0, strnlen(output.c_str(), output.size()));
  if (text.compare(0, 7, "result=") != 0) return false;
  const size_t semi = text.find(';', 7);
  if (semi == std::string::npos || semi == 7 || semi - 7 > 15) return false;
  if (text.compare(semi, 7, ";value=") != 0) return false;
  const size_t start = semi + 7;
  const size_t end = text.find(toLineEnd ? '\n' : ';', start);
  const size_t len = (end == std::string::npos ? text.size() : end) - start;
  if (len == 0) return false;
  *result = text.substr(7, semi - 7);
  *value = text.substr(start, std::min(len, width));
  return true;
}

bool ExpectedNumeric(const std::string &output, size_t width, long long *number, std::string *value) {
  const std::string text = output.substr(0, strnlen(output.c_str(), output.size()));
  if (text.compare(0, 7, "result=") != 0) return false;
  const char *p = text.c_str() + 7;
  const char *q = p;
  while (isspace(static_cast<unsigned char>(*q))) ++q;
  if (*q == '+' || *q == '-') ++q;
  if (!isdigit(static_cast<unsigned char>(*q))) return false;
  char *end = nullptr;
  *number = strtoll(p, &end, 10);
  if (strncmp(end, ";value=", 7) != 0) return false;
  const char *v = end + 7;
  const size_t len = strcspn(v, ";");
  if (len == 0) return false;
  value->assign(v, std::min(len, width));
  return true;
}

nrv_s32 Status(const std::string &result) {
  if (result[0] == '0') return 0;
  const long long v = strtoll(result.c_str(), nullptr, 10);
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (nrv_s32)v;
}

}  // namespace

// The command layer: prints the input, whatever the command.
char *run_command(const char *, int, int size) { return Print(size); }
char *run_command_by_component(const char *, int, int size) { return Print(size); }
char *run_command_with_size(const char *, int, int size) { return Print(size); }
char *run_command_with_private_param(const char *, int, int size, char *, int) { return Print(size); }

int run_command_without_return(const char *, int, int) {
  ++g_runs;
  return 0;
}
int32_t OM_ReadBufByCmd(const char *, uint32_t, char *output, uint32_t output_len, int *) {
  ++g_runs;
  if (output != nullptr && output_len > 0) {
    memcpy(output, g_output.data(), std::min<size_t>(g_output.size(), output_len - 1));
  }
  return OM_RUN_OK;
}
const OruUpcalls &OruGetUpcalls() {
  static const OruUpcalls none;
  return none;
}

// The run log: each line formatted and kept.
void oru_log(int, const char *format, ...) {
  char line[ORU_LOG_LINE_MAX];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
  g_lines.push_back(line);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int entry = data[0] % 12;
  const size_t sized = 2 + data[1];
  g_output.assign(reinterpret_cast<const char *>(data) + 2, size - 2);
  const bool secret = entry == 1 || entry == 11;
  if (secret) g_output += kSecret;  // a reply of any form that holds the secret
  g_lines.clear();
  g_runs = 0;
  char cmd[] = "/opt/kelvane/agent/script/norvane_agent_handle.sh query_state";

  shell_rsp rsp;
  memset(&rsp, 0x5A, sizeof(rsp));
  std::vector<char> buf(sized, '\x5A');
  nrv_s32 status = 0x5A5A;
  nrv_s32 ret = DA_OK;
  bool toLineEnd = false;
  size_t width = SHELL_RSP_VALUE_LEN - 1;
  const char *value = rsp.value;
  size_t valueSize = sizeof(rsp.value);
  switch (entry) {
    case 0: shell_operate(cmd, &rsp, 1); break;
    case 1: shell_operate_secret_reply(cmd, &rsp, 1); break;
    case 2: shell_operate_by_component(cmd, &rsp, 1); break;
    case 3:
      shell_operate_ib_switch(cmd, &rsp, 1);
      toLineEnd = true;
      break;
    case 4: ret = shell_operate_with_return(cmd, &rsp, 1); break;
    case 5: {
      char param[] = "a private parameter";
      shell_operate_with_private_param(cmd, &rsp, 1, param, sizeof(param) - 1);
      break;
    }
    case 9:
    case 10: {
      std::vector<char> numeric(sized, '\x5A');
      const int got = entry == 9 ? OruExecShellWithoutSuInner(cmd, 1, numeric.data(), sized)
                                 : OruExecShellWithSu(1, numeric.data(), sized, "%s", cmd);
      check(g_runs == 1);
      const std::string out(g_output, 0, std::min(g_output.size(), sized + 128 - 1));
      long long number = 0;
      std::string want;
      if (!ExpectedNumeric(out, sized - 1, &number, &want)) {
        check(got == DA_ERR_INNER_ERROR);
        return 0;
      }
      check(got == (number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : (int)number));
      check(memchr(numeric.data(), '\0', sized) != nullptr && want == numeric.data());
      return 0;
    }
    default:
      width = sized - 1;
      value = buf.data();
      valueSize = sized;
      if (entry == 6) shell_operate_with_size(cmd, &status, buf.data(), sized, 1);
      if (entry == 7) shell_operate_ib_switch_with_size(cmd, &status, buf.data(), sized, 1);
      toLineEnd = entry == 7;
      if (entry == 8) shell_operate_with_size_do_read(cmd, &status, buf.data(), sized, 1);
      if (entry == 11) shell_operate_value_on_stdin(cmd, "a private parameter", &status, buf.data(), sized, 1);
      break;
  }
  if (entry < 6) status = rsp.status;
  check(g_runs == 1);
  const std::string output(g_output, 0, std::min(g_output.size(), (entry < 6 ? SHELL_OUTPUT_LEN : sized) - 1));
  std::string result, want;
  const bool reply = Expected(output, toLineEnd, width, &result, &want);
  if (entry == 4) {
    check(ret == (reply ? DA_OK : DA_ERR_INNER_ERROR));
    check(status == (reply ? Status(result) : 0));
  } else {
    check(status == (reply ? Status(result) : DA_ERR_INNER_ERROR));
  }
  if (reply) check(memchr(value, '\0', valueSize) != nullptr && want == value);
  // The secret variant hides the value and, for a refused reply, the raw output (the result, a status,
  // is logged as it stands).
  if (secret && (!reply || result.find(kSecret) == std::string::npos)) {
    for (const std::string &line : g_lines) check(line.find(kSecret) == std::string::npos);
  }
  return 0;
}
