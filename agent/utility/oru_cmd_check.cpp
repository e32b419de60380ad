// Command safety checks: exempt lines, the black list of shell control characters (quote-aware, so a
// single-quoted word stays literal), and the script white list.
#include "utility/oru_cmd_check.h"

#include <string.h>

#include <string>
#include <string_view>

#include "rootpath/nrv_root.h"
#include "utility/norvane_agent_err.h"
#include "utility/oru_cmd_mask.h"
#include "utility/oru_cmd_check_inner.h"
#include "utility/oru_log.h"
#include "utility/oru_util.h"

// The baseboard management controller as the node reaches it over its internal link.
#define ORU_BMC_ADDR "\"[fe80::9e7d:a3ff:fe28:6ffb%veth]\""

// Decides whether a command line, a path or a private parameter may reach the shell.
// OruCheckShellCmdForSafe is the main entry: an empty line or an exact exempt line passes at once,
// any other must pass the black list and then the white list. The tables hold product paths
// without the sandbox root, so exempt and unchecked texts are compared in a second, rooted form,
// while a script path has the root cut off before its lookup. Nothing is stored between calls.
const char *const g_OruSafeShellCmdList[ORU_SAFE_SHELL_CMD_NUM] = {
    "/opt/kelvane/agent/script/RoCE_monitor.sh &",
    "python /opt/kelvane/agent/script/modify_electronic_label.py \"get_label_from_broad\"",
    "python /opt/kelvane/agent/script/modify_electronic_label.py \"product_domain\" &",
    "python /opt/kelvane/agent/script/modify_electronic_label.py \"system_domain\" &",
    "source /opt/kelvane/agent/script/init_conf.sh;echo $(get_os_name)",
    "ip link show | grep 'link/ether' | head -1 | awk '{print substr($2, 13)}'",
};

// Matched as substrings of a command line, and used only to relax OruCheckPrivateParam. A line
// found here still goes through the black list and the script lookup.
const char *const g_uncheckWhiteList[ORU_UNCHECK_WHITE_LIST_NUM] = {
    "sh /opt/kelvane/agent/script/norvane_send_rest_to_rest_server.sh " ORU_BMC_ADDR,
    "/opt/kelvane/agent/script/get_expanders_from_redfish.sh " ORU_BMC_ADDR,
    "/opt/kelvane/agent/script/norvane_agent_alarm.sh get_blade_id_from_redfish",
    "/opt/kelvane/agent/script/norvane_agent_alarm.sh get_bmc_service_status",
};

namespace {

constexpr int kScriptWordLen = 512;

bool IsInjectChar(char c) { return OruIsShellMetachar(c) || c == '\n'; }

// A fixed table text as the agent builds it in a sandbox root: every product path under the root.
std::string Rooted(std::string_view text) {
  // Rebuilt for each comparison, so the tables themselves stay constant. Without a root the text
  // comes back unchanged.
  std::string root = nrv_root();
  if (root.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find("/opt/", pos);
    if (hit == std::string_view::npos) break;
    // Only an "/opt/" that begins a word is a product path; one inside a longer path gets no root.
    // With root "/r", "source /opt/kelvane/x" becomes "source /r/opt/kelvane/x".
    bool word_start = hit == 0 || text[hit - 1] == ' ';
    out.append(text.substr(pos, hit - pos));
    if (word_start) out.append(root);
    out.append("/opt/");
    // Steps over the five characters of "/opt/" just copied; without this the same hit would be
    // found forever.
    pos = hit + 5;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

const char *oru_unrooted_path(const char *path) {
  if (path == nullptr) return path;
  const char *root = nrv_root();
  size_t n = strlen(root);
  // The '/' test makes the root match whole path components: with root "/tmp/r", "/tmp/r/opt/a.sh"
  // gives "/opt/a.sh", but "/tmp/rx/opt/a.sh" stays whole. The result points into the caller's
  // string, so it lives no longer than that string and must not be freed.
  if (n > 0 && strncmp(path, root, n) == 0 && path[n] == '/') return path + n;
  return path;
}

bool OruIsShellCmdRequireSafeCheck(const char *cmd) {
  if (cmd == nullptr || cmd[0] == '\0') return true;
  for (const char *safe : g_OruSafeShellCmdList) {
    // The whole line must match, so one extra blank loses the exemption. The exemption is needed
    // because each of these lines would fail a later check: five hold a control character, and the
    // get_label_from_broad line has no word ending in ".sh".
    if (strcmp(cmd, safe) == 0 || Rooted(safe) == cmd) return false;
  }
  return true;
}

// Walks the line as the shell quotes it: outside quotes and inside double quotes the ten characters
// keep their meaning; inside single quotes nothing does, but a line feed or carriage return is still
// refused so that a command line stays one line.
int OruCheckShellCmdByBlackList(const char *cmd) {
  if (cmd == nullptr) return DA_OK;
  // No escape state is needed: a backslash is itself refused outside quotes and inside double
  // quotes, and means nothing to the shell inside single quotes.
  enum { kOut, kSingle, kDouble } state = kOut;
  // Kept apart from hit so that the walk goes on after a carriage return; a control character or
  // an open quote found later is then the one named in the log.
  char cr_hit = '\0';
  char hit = '\0';
  for (const char *p = cmd; *p != '\0' && hit == '\0'; ++p) {
    char c = *p;
    switch (state) {
      case kOut:
        if (c == '\'') state = kSingle;
        else if (c == '"') state = kDouble;
        else if (IsInjectChar(c)) hit = c;
        else if (c == '\r') cr_hit = c;
        break;
      case kSingle:
        if (c == '\'') state = kOut;
        else if (c == '\n') hit = c;
        else if (c == '\r') cr_hit = c;
        break;
      case kDouble:
        // A single quote in here changes no state, since the shell takes it literally between
        // double quotes. In "a'$(id)'" the '$' is therefore still found.
        if (c == '"') state = kOut;
        else if (IsInjectChar(c)) hit = c;
        else if (c == '\r') cr_hit = c;
        break;
    }
  }
  if (hit == '\0' && state != kOut) hit = state == kSingle ? '\'' : '"';  // unterminated quote
  if (hit == '\0') hit = cr_hit;
  if (hit != '\0') {
    ORU_LOG(ORU_LOG_ERROR, "command [%s] contains injection char 0x%02x", OruCmdLogText(cmd).c_str(),
            static_cast<unsigned char>(hit));
    return DA_ERR_PARA;
  }
  return DA_OK;
}

bool check_is_file_name(const char *name) {
  if (name == nullptr || name[0] != '/') return false;
  size_t n = strlen(name);
  // The length test keeps name + n - 3 inside the string for short names such as "/"; the shortest
  // match is "/.sh", four characters.
  return n >= 4 && strcmp(name + n - 3, ".sh") == 0;
}

// Words are split at blanks outside quotes; a word holding a quote character is an argument, never the
// script word, since the shell would run something other than its text.
int get_file_name(char *cmd, char *buff, int buff_len) {
  if (cmd == nullptr || buff == nullptr || buff_len <= 1) return 1;
  ORU_LOG(ORU_LOG_DEBUG, "begin command is %s", OruCmdLogText(cmd).c_str());
  char quote = '\0';
  char *p = cmd;
  while (*p != '\0') {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    char *word = p;
    bool quoted = false;
    // Only a blank outside quotes ends a word. A tab does not, so "/a.sh\tx" is one word that
    // fails the ".sh" test.
    while (*p != '\0' && (quote != '\0' || *p != ' ')) {
      if (quote == '\0' && (*p == '\'' || *p == '"')) {
        quote = *p;
        quoted = true;
      } else if (quote != '\0' && *p == quote) {
        quote = '\0';
      }
      ++p;
    }
    // Writes the terminator into the caller's line, then moves past it to the next word.
    if (*p != '\0') *p++ = '\0';
    size_t len = strlen(word);
    // An oversized word ends the whole search, even if a script word follows. The log line prints
    // buff as the previous word left it, so buff must hold terminated text on entry.
    if (len > static_cast<size_t>(buff_len)) {
      ORU_LOG(ORU_LOG_ERROR, "mid2 buff is %s,cmd:%d, origin:%s", OruCmdLogText(buff).c_str(), buff_len,
              OruCmdLogText(word).c_str());
      buff[0] = '\0';
      return 1;
    }
    size_t keep = len < static_cast<size_t>(buff_len) ? len : static_cast<size_t>(buff_len) - 1;
    memcpy(buff, word, keep);
    buff[keep] = '\0';
    // trim blanks, line feeds and tabs at both ends
    char *b = buff;
    while (*b == ' ' || *b == '\n' || *b == '\t') ++b;
    size_t blen = strlen(b);
    while (blen > 0 && (b[blen - 1] == ' ' || b[blen - 1] == '\n' || b[blen - 1] == '\t')) b[--blen] = '\0';
    // Source and target overlap, hence memmove; blen + 1 takes the terminator along.
    if (b != buff) memmove(buff, b, blen + 1);
    // The quoted flag matters for a word like "/a'b'.sh": its text passes the name test, yet the
    // shell would run /ab.sh.
    if (!quoted && check_is_file_name(buff)) {
      ORU_LOG(ORU_LOG_DEBUG, "file name is %s", buff);
      return 0;
    }
    ORU_LOG(ORU_LOG_DEBUG, "middle command is %s", OruCmdLogText(buff).c_str());
  }
  ORU_LOG(ORU_LOG_ERROR, "not find file name command");
  // Cleared so that the last word looked at is not mistaken for a result.
  buff[0] = '\0';
  return 1;
}

bool is_script_in_white_list(const char *script) {
  if (script == nullptr) return false;
  const char *path = oru_unrooted_path(script);
  for (const char *entry : oru_script_white_list) {
    if (strcmp(path, entry) == 0) return true;
  }
  return false;
}

int OruCheckShellCmdByWhiteList(const char *cmd) {
  if (cmd == nullptr) return 1;
  // get_file_name cuts its input into pieces, while cmd is still needed whole for the log lines
  // below.
  std::string copy(cmd);
  char word[kScriptWordLen] = {0};
  int ret = get_file_name(copy.data(), word, sizeof(word));
  if (ret != 0) {
    ORU_LOG(ORU_LOG_ERROR, "get file name failed: %d, shell command: [%s]", ret, OruCmdLogText(cmd).c_str());
    return 1;
  }
  if (!is_script_in_white_list(word)) {
    ORU_LOG(ORU_LOG_ERROR, "invalid file[%s] to be executed, shell command: [%s]", word, OruCmdLogText(cmd).c_str());
    return DA_ERR_PARA;
  }
  return DA_OK;
}

int OruCheckShellCmdForSafe(const char *cmd) {
  if (cmd == nullptr || cmd[0] == '\0') return DA_OK;
  if (!OruIsShellCmdRequireSafeCheck(cmd)) return DA_OK;
  int ret = OruCheckShellCmdByBlackList(cmd);
  // The order matters: the black list has already refused unterminated quotes, so get_file_name
  // splits a line whose quotes are balanced. A black list refusal also keeps its own return code.
  if (ret == DA_OK) ret = OruCheckShellCmdByWhiteList(cmd);
  if (ret != DA_OK) ORU_LOG(ORU_LOG_ERROR, "invalid shell command[%s] to be executed", OruCmdLogText(cmd).c_str());
  return ret;
}

bool IsInUncheckWhiteList(const char *cmd) {
  if (cmd == nullptr) return false;
  for (const char *text : g_uncheckWhiteList) {
    if (strstr(cmd, text) != nullptr || strstr(cmd, Rooted(text).c_str()) != nullptr) return true;
  }
  return false;
}

int check_file_path(const char *filePath) {
  if (filePath == nullptr || filePath[0] == '\0') return 0;
  // Any ".." is refused, even within a name such as "a..b", not just as a path component.
  bool bad = strstr(filePath, "..") != nullptr || strchr(filePath, ' ') != nullptr;
  for (const char *p = filePath; !bad && *p != '\0'; ++p) bad = IsInjectChar(*p);
  if (bad) {
    ORU_LOG(ORU_LOG_ERROR, "filePath %s error, parameter may leads to cmd intrusion", filePath);
    return 1;
  }
  return 0;
}

int check_shell_cmd(const char *cmd) {
  if (cmd == nullptr || cmd[0] == '\0') return 0;
  if (command_parameter_check(cmd) != 0 || strchr(cmd, '\r') != nullptr) {
    ORU_LOG(ORU_LOG_ERROR, "cmd %s error, parameter may leads to cmd intrusion", OruCmdLogText(cmd).c_str());
    return 1;
  }
  return 0;
}

int OruCheckPrivateParam(const char *cmd, const char *param) {
  if (param == nullptr) return 0;
  // The command is looked at only when the parameter holds one of the three characters; a null
  // command then counts as not listed, and the parameter is refused. Characters such as ';' and
  // '$' pass, because the text travels on standard input and is not parsed as part of the line.
  if (strpbrk(param, "\"\r\n") == nullptr || IsInUncheckWhiteList(cmd)) return 0;
  // Leaves the parameter out of the log, since its text is private.
  ORU_LOG(ORU_LOG_ERROR, "param error, parameter may leads to cmd intrusion");
  return 1;
}
