// The operator's "tracepoint" word on the local debug shell: the only way besides the in-process call
// to arm a point, and only from a debug line (not registered as a CLI command).
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "dbg.h"
#include "halix.h"

namespace {

constexpr char kWord[] = "tracepoint";

constexpr const char *kTypeNames[HALIX_TP_TYPE_BUTT] = {"callback", "reset", "pause", "abort"};

void help(char *, int32_t) {
  DBG_Print(
      "tracepoint list                                  lists the points\n"
      "tracepoint activate <name> <type> [param] [hits] arms a point; type callback|reset|pause|abort,\n"
      "                                                 hits 0 (default): until deactivated\n"
      "tracepoint deactivate <name>                     disarms a point\n"
      "tracepoint release <name>                        lets the threads paused at a point go on\n");
}

int32_t parse_type(const char *text) {
  for (int32_t i = 0; i < HALIX_TP_TYPE_BUTT; ++i) {
    if (strcmp(text, kTypeNames[i]) == 0) return i;
  }
  return -1;
}

bool parse_hits(const char *text, uint32_t *hits) {
  if (text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long v = strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
  *hits = static_cast<uint32_t>(v);
  return true;
}

void list_one(const HALIX_TRACEP_NEW_S *rec, uint32_t paused, void *) {
  const int32_t type = rec->type >= 0 && rec->type < HALIX_TP_TYPE_BUTT ? rec->type : 0;
  if (rec->iActive == 0) {
    DBG_Print("%-48s off\n", rec->szName);
    return;
  }
  DBG_Print("%-48s on %s param \"%s\" hits left %u called %u paused %u\n", rec->szName, kTypeNames[type],
            rec->stParam.achParamData, rec->timeAlive, rec->timeCalled, paused);
}

void activate(int32_t argc, char **argv) {
  if (argc < 4 || argc > 6) {
    DBG_Print("usage: tracepoint activate <name> <type> [param] [hits]\n");
    return;
  }
  const int32_t type = parse_type(argv[3]);
  if (type < 0) {
    DBG_Print("unknown type: %s\n", argv[3]);
    return;
  }
  const char *param = argc >= 5 ? argv[4] : "";
  if (strlen(param) >= sizeof(HALIX_TRACEP_PARAM_S::achParamData)) {
    DBG_Print("parameter too long (at most %zu characters)\n", sizeof(HALIX_TRACEP_PARAM_S::achParamData) - 1);
    return;
  }
  uint32_t hits = 0;
  if (argc == 6 && !parse_hits(argv[5], &hits)) {
    DBG_Print("bad hit count: %s\n", argv[5]);
    return;
  }
  if (HALIX_ActivateTracePoint(argv[2], type, param, hits) != 0) {
    DBG_Print("no such point: %s\n", argv[2]);
    return;
  }
  DBG_Print("%s activated\n", argv[2]);
}

void run(int32_t argc, char **argv) {
  if (argc < 2) {
    DBG_ShowUsageAndErrMsg(0, argv);
    return;
  }
  const char *sub = argv[1];
  if (strcmp(sub, "list") == 0 && argc == 2) {
    HALIX_ForEachTracePoint(&list_one, nullptr);
  } else if (strcmp(sub, "activate") == 0) {
    activate(argc, argv);
  } else if (strcmp(sub, "deactivate") == 0 && argc == 3) {
    if (HALIX_ZOV_deactiveTracePoint(0, argv[2]) != 0) {
      DBG_Print("no such point: %s\n", argv[2]);
    } else {
      DBG_Print("%s deactivated\n", argv[2]);
    }
  } else if (strcmp(sub, "release") == 0 && argc == 3) {
    DBG_Print("%s: %u released\n", argv[2], HALIX_ReleaseTracePoint(argv[2]));
  } else {
    help(argv[0], 1);
  }
}

}  // namespace

int32_t HALIX_RegShellCommand(void) {
  DBG_CMD_S cmd{};
  memcpy(cmd.szCommand, kWord, sizeof(kWord));
  strncpy(cmd.szDescription, "lists, arms and disarms trace points", sizeof(cmd.szDescription) - 1);
  cmd.fnCmdDo = &run;
  cmd.fnPrintCmdHelp = &help;
  return DBG_RegCmd(&cmd);
}

void HALIX_UnRegShellCommand(void) { DBG_UnRegCmd(kWord); }
