// The agents of the process, the debug and CLI command tables, and the line entry.
#include "dbg.h"

#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Keeps the announced agents and two command tables under one lock, and runs text lines against a
// chosen table. Registering needs at least one announced agent; dropping the last one blocks new
// words but leaves those already held. DBG_RunLine splits the line, looks up its word, copies the
// entry under mu and calls the routine with only line_mu held. Where both locks are needed,
// line_mu is taken first, then mu.
struct Tables {
  std::mutex mu;
  std::multimap<uint32_t, std::string> agents;  // LS id -> agent name
  std::map<std::string, DBG_CMD_S> debug;
  std::map<std::string, DBG_CMD_S> cli;
  std::mutex line_mu;  // one line runs at a time, as on the shell's command thread
};

Tables &tables() {
  static Tables *t = new Tables;  // never destroyed: commands may run until the process ends
  return *t;
}

constexpr size_t kAgentNameMax = 31;

// The member pointer picks the table, so both registrations share these checks. A word filling its
// whole field has no terminator and is refused; a word already held keeps its first entry.
int32_t reg(std::map<std::string, DBG_CMD_S> Tables::*table, const DBG_CMD_S *cmd) {
  if (cmd == nullptr || cmd->fnCmdDo == nullptr) return -1;
  const size_t len = strnlen(cmd->szCommand, sizeof(cmd->szCommand));
  if (len == 0 || len == sizeof(cmd->szCommand)) return -1;
  Tables &t = tables();
  std::lock_guard<std::mutex> g(t.mu);
  if (t.agents.empty()) return -1;
  auto [it, added] = (t.*table).emplace(std::string(cmd->szCommand, len), *cmd);
  return added ? 0 : -1;
}

std::vector<std::string> split(const char *line) {
  std::vector<std::string> words;
  const char *p = line;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    const char *start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
    // Trailing blanks leave p equal to start, so they add no empty word.
    if (p > start) words.emplace_back(start, p);
  }
  return words;
}

}  // namespace

int32_t DBG_DiagnoseAgentInit(uint32_t id, const char *name) {
  if (name == nullptr) return -1;
  const size_t len = strnlen(name, kAgentNameMax + 1);
  if (len == 0 || len > kAgentNameMax) return -1;
  Tables &t = tables();
  {
    std::lock_guard<std::mutex> g(t.mu);
    // Names are unique across ids, while one id may hold several, so the scan compares values, not
    // keys.
    for (const auto &[agent_id, agent] : t.agents) {
      if (agent == name) return -1;
    }
    t.agents.emplace(id, name);
  }
  // mu is free again here, so starting the shell does not hold up table users; a failed start
  // leaves the agent announced.
  dbg_shell_agent_announced();
  return 0;
}

int32_t DBG_DiagnoseAgentDestroy(uint32_t id) {
  Tables &t = tables();
  std::lock_guard<std::mutex> g(t.mu);
  return t.agents.erase(id) > 0 ? 0 : -1;
}

int32_t DBG_RegCmd(const DBG_CMD_S *cmd) { return reg(&Tables::debug, cmd); }

int32_t DBG_RegCmdToCLI(const DBG_CMD_S *cmd) { return reg(&Tables::cli, cmd); }

int32_t DBG_UnRegCmd(const char *word) {
  if (word == nullptr) return -1;
  Tables &t = tables();
  std::lock_guard<std::mutex> g(t.mu);
  return t.debug.erase(word) > 0 ? 0 : -1;
}

int32_t DBG_UnRegCliCmd(const char *word) {
  if (word == nullptr) return -1;
  Tables &t = tables();
  std::lock_guard<std::mutex> g(t.mu);
  return t.cli.erase(word) > 0 ? 0 : -1;
}

void DBG_ShowUsageAndErrMsg(int32_t, char **argv) {
  const char *word = argv != nullptr && argv[0] != nullptr ? argv[0] : "";
  DBG_Print("usage: %s <sub-command> [parameters]; \"help %s\" lists the sub-commands\n", word, word);
}

int32_t DBG_RunLine(int32_t cli, const char *line) {
  if (line == nullptr) return -1;
  if (strnlen(line, DBG_LINE_MAX + 1) > DBG_LINE_MAX) {
    DBG_Print("line too long (at most %d characters)\n", DBG_LINE_MAX);
    return -1;
  }
  std::vector<std::string> words = split(line);
  if (words.empty()) return -1;
  if (words.size() > DBG_ARGS_MAX) {
    DBG_Print("too many words (at most %d)\n", DBG_ARGS_MAX);
    return -1;
  }
  const bool help = words[0] == "help";
  if (help && words.size() != 2) {
    DBG_Print("usage: help <command>\n");
    return -1;
  }
  const std::string &word = help ? words[1] : words[0];
  Tables &t = tables();
  // Held until the routine returns, so a routine must not call DBG_RunLine on its own thread.
  std::lock_guard<std::mutex> line_guard(t.line_mu);
  DBG_CMD_S cmd;
  {
    std::lock_guard<std::mutex> g(t.mu);
    const auto &table = cli != 0 ? t.cli : t.debug;
    auto it = table.find(word);
    if (it == table.end()) {
      DBG_Print("unknown command: %s\n", word.c_str());
      return -1;
    }
    // The copy outlives the entry, which may be erased while the routine runs.
    cmd = it->second;
  }
  // The routine runs without the table lock: it may register or remove words itself.
  if (help) {
    if (cmd.fnPrintCmdHelp == nullptr) {
      DBG_Print("%s: %.*s\n", cmd.szCommand, static_cast<int>(sizeof(cmd.szDescription)), cmd.szDescription);
    } else {
      cmd.fnPrintCmdHelp(words[1].data(), 1);
    }
    return 0;
  }
  // The pointers lead into words, so the text is writable but ends with this call; the closing
  // null is not counted in argc.
  std::vector<char *> argv;
  argv.reserve(words.size() + 1);
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  cmd.fnCmdDo(static_cast<int32_t>(words.size()), argv.data());
  // Routines return nothing, so 0 means the routine ran, not that it succeeded.
  return 0;
}

namespace dbg {

std::string run_line(bool cli, const std::string &line) {
  OutputCapture out;
  DBG_RunLine(cli ? 1 : 0, line.c_str());
  return out.text();
}

}  // namespace dbg
