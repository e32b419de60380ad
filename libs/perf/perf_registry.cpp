#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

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
std::map<uint64_t, Type> g_types;

std::mutex g_thread_lock;  // the thread's life
std::condition_variable g_wake;
std::thread g_thread;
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

void AppendQuoted(std::string &line, std::string_view text) {
  line += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': line += "\\\""; break;
      case '\\': line += "\\\\"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\t': line += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[5];
          snprintf(hex, sizeof hex, "\\x%02X", c);
          line += hex;
        } else {
          line += static_cast<char>(c);
        }
    }
  }
  line += '"';
}

void MakeParents(const std::string &path) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string dir = path.substr(0, pos);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return;
  }
}

void Journal(const std::string &line) {
  std::string path = nrv_rooted(PERF_JOURNAL);
  std::lock_guard<std::mutex> g(g_journal_lock);
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0 && errno == ENOENT) {
    MakeParents(path);
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  }
  if (fd < 0) return;  // a sample that cannot be journalled is lost, as one the service never fetched
  const char *p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
}

void SampleOne(const Ask &ask, const std::string &object) {
  std::vector<PERF_SAMPLING_DATA_U> data(ask.data_types.size());
  int rc = ask.sample(ask.type_id, object.c_str(), PERF_SAMPLE_REAL_TIME, data.data());
  std::string line = Now() + " type=" + std::to_string(ask.type_id) + " object=";
  AppendQuoted(line, object);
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
