#include "root_path.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "nrv_root.h"
#include "safemem.h"

const char *g_agentRootDir = "/opt/kelvane/agent_safe";
const char *g_pScriptDir = "/opt/kelvane/persistence_layer";
const char *g_agentRootConfDir = "/opt/kelvane/agent/sorrelin/conf";

std::string RootSandboxDir() {
  std::string root = nrv_root();
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

bool RootIsSandboxed() { return !RootSandboxDir().empty(); }

std::string RootRooted(std::string_view absPath) { return nrv_rooted(absPath); }

int RootPathJoin(const char *absPath, char *buf, size_t size) { return nrv_root_path(absPath, buf, size) == 0 ? 0 : 1; }

static int DumpUnder(const char *base, const char *fmt, char *buf, size_t size) {
  char rooted[ROOT_PATH_LEN] = {0};
  if (RootPathJoin(base, rooted, sizeof(rooted)) != 0 || buf == nullptr || size == 0) return 1;
  return snprintf_s(buf, size, size - 1, fmt, rooted) < 0 ? 1 : 0;
}

int DumpOruRootScriptDirPath(char *buf, size_t size) {
  return DumpUnder(g_agentRootDir, "%s/script/rootScript/", buf, size);
}

int DumpPersistenceScriptDirPath(char *buf, size_t size) {
  return DumpUnder(g_pScriptDir, "%s/agent/script/", buf, size);
}

int DumpOruRootConfigPath(char *buf, size_t size) {
  return DumpUnder(g_agentRootConfDir, "%s/root_agent_conf", buf, size);
}

unsigned RootSecondMs() {
  if (!RootIsSandboxed()) return 1000;
  const char *v = getenv("SORRELIN_SECOND_MS");
  if (v == nullptr || *v == '\0') return 1000;
  char *end = nullptr;
  unsigned long ms = strtoul(v, &end, 10);
  if (*end != '\0' || ms == 0 || ms > 1000) return 1000;
  return (unsigned)ms;
}

void RootSleepSeconds(unsigned long long seconds) {
  unsigned long long ms = seconds * RootSecondMs();
  struct timespec ts;
  ts.tv_sec = (time_t)(ms / 1000);
  ts.tv_nsec = (long)(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}
