#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nrv_journal.h"
#include "nrv_root.h"
#include "perf.h"

static_assert(sizeof(PERF_SAMPLING_DATA_U) == 4, "a sample element is 4 bytes");

namespace {

struct Type {
  PERF_GET_SAMPLING_DATA_PF sample = nullptr;
  std::vector<PERF_PARAM_DATA_TYPE_E> data_types;
  std::vector<std::string> objects;  // in the order they were added
  std::set<std::string> known;
};

// What one pass asks, copied out of the registry so that no callback runs under its lock.
struct Ask {
  uint64_t type_id;
  PERF_GET_SAMPLING_DATA_PF sample;
  std::vector<PERF_PARAM_DATA_TYPE_E> data_types;
  std::vector<std::string> objects;
};

std::mutex g_lock;  // the registry
// Never destroyed: the sampling thread reads it until the process ends.
std::map<uint64_t, Type> &g_types = *new std::map<uint64_t, Type>;

std::mutex g_thread_lock;  // the thread's life
// Never destroyed: a thread may still wait on it while the process exits.
std::condition_variable &g_wake = *new std::condition_variable;
std::thread &g_thread = *new std::thread;  // exit() destroying it while joinable would abort
bool g_stop = false;
unsigned long g_period_ms = PERF_PERIOD_MS;

std::mutex g_journal_lock;  // one whole line per sample

unsigned long PeriodFromEnv() {
  const char *text = getenv(PERF_PERIOD_ENV);
  if (text == nullptr || *text == '\0') return PERF_PERIOD_MS;
  char *end = nullptr;
  errno = 0;
  unsigned long ms = strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || ms < 1 || ms > 86400000ul) return PERF_PERIOD_MS;
  return ms;
}

std::string Now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  char text[48] = "?";
  time_t s = tv.tv_sec;
  if (localtime_r(&s, &local) != nullptr) {
    size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(text + n, sizeof text - n, ".%03ld", static_cast<long>(tv.tv_usec / 1000));
  }
  return text;
}

void Journal(const std::string &line) {
  std::lock_guard<std::mutex> g(g_journal_lock);
  (void)nrv_journal_append(PERF_JOURNAL, line);  // a sample not journalled is lost, as one never fetched
}

void SampleOne(const Ask &ask, const std::string &object) {
  std::vector<PERF_SAMPLING_DATA_U> data(ask.data_types.size());
  int rc = ask.sample(ask.type_id, object.c_str(), PERF_SAMPLE_REAL_TIME, data.data());
  std::string line = Now() + " type=" + std::to_string(ask.type_id) + " object=";
  nrv_journal_quote(line, object);
  if (rc != 0) {
    line += " result=" + std::to_string(rc);
  } else {
    line += " values=";
    for (size_t i = 0; i < data.size(); ++i) {
      if (i > 0) line += ',';
      bool is_signed = ask.data_types[i] == PERF_INT32 || ask.data_types[i] == PERF_INT64;
      line += is_signed ? std::to_string(data[i].iData) : std::to_string(data[i].uiData);
    }
  }
  line += '\n';
  Journal(line);
}

void Pass() {
  std::vector<Ask> asks;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (const auto &[id, type] : g_types) {
      if (!type.objects.empty()) asks.push_back({id, type.sample, type.data_types, type.objects});
    }
  }
  for (const Ask &ask : asks) {
    for (const std::string &object : ask.objects) SampleOne(ask, object);
  }
}

void Run() {
  std::unique_lock<std::mutex> lk(g_thread_lock);
  while (!g_stop) {
    if (g_wake.wait_for(lk, std::chrono::milliseconds(g_period_ms), [] { return g_stop; })) break;
    lk.unlock();
    Pass();
    lk.lock();
  }
}

}  // namespace

int PERF_ModuleInit(void) {
  std::lock_guard<std::mutex> g(g_thread_lock);
  if (g_thread.joinable()) return PERF_OK;
  g_period_ms = PeriodFromEnv();
  g_stop = false;
  try {
    g_thread = std::thread(Run);
  } catch (...) {
    return PERF_ERR_THREAD;
  }
  pthread_setname_np(g_thread.native_handle(), "perf_sample");
  return PERF_OK;
}

int PERF_RegParam(const PERF_REG_PARAM_INFO_S *info) {
  if (info == nullptr || info->pfnGetSamplingData == nullptr || info->uiParamNum == 0 ||
      info->uiParamNum > PERF_MAX_PARAMS) {
    return PERF_ERR_PARA;
  }
  std::vector<PERF_PARAM_DATA_TYPE_E> data_types;
  for (uint32_t i = 0; i < info->uiParamNum; ++i) data_types.push_back(info->astParamAttr[i].eDataType);
  std::lock_guard<std::mutex> g(g_lock);
  Type &type = g_types[info->ulTypeID];
  type.sample = info->pfnGetSamplingData;
  type.data_types = std::move(data_types);
  return PERF_OK;
}

int PERF_AddObject(uint64_t type_id, const char *object_id) {
  if (object_id == nullptr) return PERF_ERR_PARA;
  size_t len = strnlen(object_id, PERF_OBJ_ID_LEN);
  if (len == 0 || len == PERF_OBJ_ID_LEN) return PERF_ERR_PARA;
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_types.find(type_id);
  if (it == g_types.end()) return PERF_ERR_NO_TYPE;
  Type &type = it->second;
  std::string id(object_id, len);
  if (type.known.count(id) != 0) return PERF_ERR_EXIST;
  if (type.objects.size() >= PERF_MAX_OBJECTS) return PERF_ERR_FULL;
  type.known.insert(id);
  type.objects.push_back(std::move(id));
  return PERF_OK;
}

int perf_journal_path(char *buf, size_t len) { return nrv_root_path(PERF_JOURNAL, buf, len); }

void PERF_TEST_SamplePass(void) { Pass(); }

void PERF_TEST_Reset(void) {
  std::thread old;
  {
    std::lock_guard<std::mutex> g(g_thread_lock);
    g_stop = true;
    old = std::move(g_thread);
  }
  g_wake.notify_all();
  if (old.joinable()) old.join();
  std::lock_guard<std::mutex> g(g_lock);
  g_types.clear();
}
