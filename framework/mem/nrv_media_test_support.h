// Test support for the cache media tests (header-only): a sandbox root (the shared-memory library's test
// root, with its System V segments under keys picked per test) whose /dev/agigaram is a sparse file
// standing in for the NVDIMM, the pool attributes the media getters read, an OSD node type, the
// captured framework log, and the process-wide media state put back after each case.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/shm.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "attrib/nrv_attrib_tables.h"
#include "core/nrv_module.h"
#include "core/nrv_node.h"
#include "mem/nrv_cache_split.h"
#include "mem/nrv_nvram.h"
#include "om/nrv_frm_test_log.h"
#include "shm/shm_test_root.h"

namespace nrv_media_test {

class MediaRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    static uint64_t s_offset = 0;  // every site's limiter passes a line again in each case
    s_offset += 1000ull * 1000000000ull;
    log.clock().advance_ns(s_offset);
    root = shm_.path();
    std::filesystem::create_directories(root + "/dev");
    std::filesystem::create_directories(root + "/var/log");
    nrv_frm::nrv_module_init();
    nrv_frm::nrv_node_set_node_type(1);
    media("nvdimm", 4);
    P().hot_cache_media_type = const_cast<char *>("mem");
  }
  void TearDown() override {
    nrv_frm::nvram_close();
    for (void *p : attached_) shmdt(p);
    nrv_frm::g_ram_size_single = 6ull << 30;
    nrv_frm::g_ram_block_num_single = 0;
    nrv_frm::g_osd_num_per_ram_block_single = 0;
    nrv_frm::g_ram_size_per_osd_single = 512u << 20;
    nrv_frm::g_ram_virtual_base_addr_single = 0;
    nrv_frm::g_osd_num_per_ssd_card = 0;
    nrv_frm::g_ssd_cache_size_per_osd_single = 0;
    nrv_frm::g_virt_nvram_info_single = {};
    nrv_frm::nrv_module_init();
    nrv_frm::nrv_node_set_node_type(NRV_NODE_TYPE_NOT_SET);
  }

  static nrv_frm::nrv_global_pool_attrib_config_t &P() { return nrv_frm::g_global_pool_attrib_config_items_single; }
  // The write-back cache medium and its configured and media size (GiB for the memory media).
  static void media(const char *word, nrv_s32 size) {
    P().writeback_cache_media_type = const_cast<char *>(word);
    P().writeback_cache_size = size;
    P().writeback_cache_media_size = size;
  }
  std::string dev() const { return root + "/dev/agigaram"; }
  // The stand-in device: a sparse file of that many bytes.
  void lay_device(uint64_t bytes) {
    std::ofstream(dev(), std::ios::binary | std::ios::trunc);
    std::filesystem::resize_file(dev(), bytes);
  }
  void fail_next_barrier() { std::ofstream(dev() + ".fail_barrier"); }
  bool barrier_switch_left() const { return std::filesystem::exists(dev() + ".fail_barrier"); }
  std::string read_dev(uint64_t offset, size_t n) const {
    std::ifstream in(dev(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    return s;
  }
  // A real System V segment, removed after the case; its id written to the id file when asked.
  int segment(size_t bytes, bool write_id = true) {
    const int key = shm_.new_sysv_key(bytes);
    EXPECT_NE(0, key);
    const int id = shmget(key, 0, 0);
    EXPECT_GE(id, 0);
    if (write_id) id_file(std::to_string(id) + "\n");
    return id;
  }
  char *attach(int id) {
    void *p = shmat(id, nullptr, 0);
    EXPECT_NE(reinterpret_cast<void *>(-1), p);
    attached_.push_back(p);
    return static_cast<char *>(p);
  }
  void id_file(const std::string &text) { std::ofstream(root + "/var/log/shmem.id", std::ios::trunc) << text; }
  // Segments the code under test attached: detached after the case.
  void adopt_attach(void *p) { attached_.push_back(p); }

  nrv_frm_test::FrmLog log;
  std::string root;

 private:
  shm_test::TempRoot shm_;  // sets NORVANE_ROOT; removes the root and the segments at the end
  std::vector<void *> attached_;
};

}  // namespace nrv_media_test
