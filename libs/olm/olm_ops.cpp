// The counted open of the application table.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "nrv_root.h"
#include "olm.h"

namespace {

// Guards the descriptor and the count, which change together: the descriptor is open exactly while
// the count is above zero.
pthread_mutex_t g_ops_lock = PTHREAD_MUTEX_INITIALIZER;
int g_ops_fd = -1;
int g_ops_count = 0;

}  // namespace

extern "C" int olm_shm_ops_init(void) {
  pthread_mutex_lock(&g_ops_lock);
  int ret = OLM_OK;
  struct stat st{};
  // Tested before the count, so the file also refuses an init while the table is already open,
  // leaving that open untouched.
  if (stat(nrv_rooted(OLM_INIT_FAIL_FILE).c_str(), &st) == 0) {
    ret = OLM_ERR_NO_TABLE;
  } else if (g_ops_count == 0) {
    const std::string table = nrv_rooted(OLM_APP_TABLE);
    {
      std::error_code ec;
      // The error code is dropped because a directory that could not be made shows up as a failing
      // open below.
      std::filesystem::create_directories(std::filesystem::path(table).parent_path(), ec);
      g_ops_fd = open(table.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      if (g_ops_fd < 0) ret = OLM_ERR_NO_TABLE;
    }
  }
  if (ret == OLM_OK) ++g_ops_count;
  pthread_mutex_unlock(&g_ops_lock);
  return ret;
}

extern "C" void olm_shm_ops_exit(void) {
  pthread_mutex_lock(&g_ops_lock);
  // Testing for zero first keeps an extra exit from driving the count negative. From 2 the first
  // exit leaves the descriptor open, the second closes it.
  if (g_ops_count > 0 && --g_ops_count == 0) {
    close(g_ops_fd);
    g_ops_fd = -1;
  }
  pthread_mutex_unlock(&g_ops_lock);
}

extern "C" int olm_shm_ops_open_count(void) {
  pthread_mutex_lock(&g_ops_lock);
  int n = g_ops_count;
  pthread_mutex_unlock(&g_ops_lock);
  return n;
}
