#include "shm_mem_class.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "nrv_message_block.h"
#include "shm_wrap_log.h"

namespace {

std::vector<std::string> g_class_lines;
void capture_class_line(const char *text, int) { g_class_lines.emplace_back(text); }

int count_class_lines(const std::string &text) {
  int n = 0;
  for (const auto &l : g_class_lines) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

class ShmMemClass : public ::testing::Test {
 protected:
  void SetUp() override {
    p_shm_mem_class_test_reset();
    p_shm_set_client_log_writer(capture_class_line);
    g_class_lines.clear();
  }
  void TearDown() override { p_shm_mem_class_test_reset(); }
  static shm_mem_class_t cls(int i) { return p_shm_get_fixed_mem_class()[i]; }
};

TEST_F(ShmMemClass, WriterLogsTheFixedClasses) {
  p_shm_set_client_log_writer(nullptr);  // keeps the capturing writer
  EXPECT_EQ(count_class_lines("now fixed shm mem class: shm mem[36], num[10240], index:0"), 1);
  EXPECT_EQ(count_class_lines("now fixed shm mem class: shm mem[0], num[0], index:7"), 1);
  EXPECT_EQ(count_class_lines("[I]: shm_wrap_log.cpp:"), 8);
  EXPECT_EQ(p_shm_get_fixed_mem_class_count(), 5);
  EXPECT_EQ(p_shm_get_variable_mem_class()[7].size, 67108864);
  EXPECT_EQ(p_shm_get_variable_mem_class()[7].num, -1);
}

TEST_F(ShmMemClass, TheDocumentedExample) {
  ASSERT_EQ(p_shm_analysis_conf("1@36864:200,1048576:64/2@36864:400,1048576:128"), 0);
  EXPECT_EQ(cls(3).size, 36864);
  EXPECT_EQ(cls(3).num, 400);
  EXPECT_EQ(cls(4).size, 1048576);
  EXPECT_EQ(cls(4).num, 128);
  EXPECT_EQ(count_class_lines("shm analysis step num:(2)"), 1);
  EXPECT_EQ(count_class_lines("mem_idx[1] add shm mem[36864] num[200]!, index:3"), 1);
  // Adding a 100 MiB instance takes step 1's counts, with the sizes the text set.
  uint32_t step = 9;
  ASSERT_EQ(p_shm_set_mem_class(100u << 20, &step), 0);
  EXPECT_EQ(step, 1u);
  EXPECT_EQ(cls(3).num, 200);
  EXPECT_EQ(cls(4).num, 64);
  EXPECT_EQ(cls(0).num, 2048);
  EXPECT_EQ(cls(7).num, 2);
}

TEST_F(ShmMemClass, ConfigurationTexts) {
  struct Case {
    const char *name;
    std::string text;
    int rc;
    const char *line;  // a line the parse must log
  };
  const Case cases[] = {
      {"empty", "", -1, "check conf string failed, ignore it, value()."},
      {"bad character", "1@64:1;", -1, "check conf string failed, ignore it, value(1@64:1;)."},
      {"longer than the buffer", "1@64:1," + std::string(1100, '1'), -1, "memcpy error!"},
      {"only @", "@", -1, "check shm config content format error!"},
      {"leading @ is the step", "@3", 0, "mem_idx[3] default shm mem[36]"},
      {"step with no items", "2@", 0, "shm analysis step num:(1)"},
      {"sixth item", "1@8:1,16:1,24:1,32:1,40:1,48:1", -1, "array index error!, index:8, array size:8, mem_idx:1."},
      {"step 5", "5@64:1", -1, "array index error!, index:3, array size:8, mem_idx:5."},
      {"huge step", "99999999999@64:1", -1, "array index error!"},
      {"sixth part ignored", "1@64:1/1@64:1/1@64:1/1@64:1/1@64:1/9@64:1", 0, "shm analysis step num:(5)"},
      {"oversized size", "1@99999999999:1", -1, "check shm mem size failed, conf(99999999999:1)."},
      {"oversized count", "1@64:99999999999", -1, "check shm mem num failed, conf(64:99999999999)."},
      {"missing count", "1@64", -1, "check shm mem num failed, conf(64)."},
      {"missing size", "1@:5", -1, "check shm mem size failed, conf(:5)."},
      {"empty item", "1@64:1,,8:1", -1, "check shm mem size failed, conf()."},
      {"text after a second colon", "1@64:1:77", 0, "mem_idx[1] add shm mem[64] num[1]!, index:3"},
      {"too big", "1@1048576:4000", -1, "mem array too big!"},
      {"no step", "64:8", 0, "mem_idx[0] add shm mem[64] num[8]!, index:3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    p_shm_mem_class_test_reset();
    g_class_lines.clear();
    EXPECT_EQ(p_shm_analysis_conf(c.text.c_str()), c.rc);
    EXPECT_EQ(count_class_lines(c.line), 1);
    if (c.rc != 0 && std::string(c.name) != "empty" && std::string(c.name) != "bad character" &&
        std::string(c.name) != "longer than the buffer") {
      EXPECT_EQ(count_class_lines("analysis step(0) conf failed!"), 1);
    }
  }
}

TEST_F(ShmMemClass, FailureKeepsEarlierEffects) {
  EXPECT_EQ(p_shm_analysis_conf("1@8:1,16:1,24:1,32:1,40:1,48:1"), -1);
  EXPECT_EQ(cls(7).size, 40);
  EXPECT_EQ(cls(3).size, 8);
  EXPECT_EQ(p_shm_analysis_conf("1@64:1/2@72:2/7@80:1"), -1);
  EXPECT_EQ(count_class_lines("analysis step(2) conf failed!"), 1);
  EXPECT_EQ(cls(3).size, 72);
}

TEST_F(ShmMemClass, SizeChoices) {
  struct Case {
    uint32_t mem_size;
    int rc;
    uint32_t step;
    const char *line;
  };
  const Case cases[] = {
      {0x19000000, 0, 0, nullptr},
      {100u << 20, 0, 1, nullptr},
      {0, 0, 1, nullptr},
      {170u << 20, 0, 1, nullptr},
      {(170u << 20) + 1, -1, 0, "shm get real size illegal! real size("},
      {350u << 20, -1, 0, "mem_size(367001600)."},
      {3u << 30, -1, 0, "canot find fix mem class!shm mem[3221225472]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mem_size);
    p_shm_mem_class_test_reset();
    g_class_lines.clear();
    uint32_t step = 99;
    EXPECT_EQ(p_shm_set_mem_class(c.mem_size, &step), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(step, c.step);
    }
    if (c.line != nullptr) {
      EXPECT_EQ(count_class_lines(c.line), 1);
    }
  }
  uint64_t real = 0;
  ASSERT_EQ(p_shm_get_real_size(2, &real), 0);
  EXPECT_EQ(real, 7406821376ull);
  EXPECT_EQ(p_shm_get_real_size(5, &real), -1);
  EXPECT_EQ(p_shm_get_real_size(0, nullptr), -1);
  // Smaller sizes for classes 3 to 7 open steps 2 to 4.
  ASSERT_EQ(p_shm_analysis_conf("2@4096:8,8192:8,16384:8,32768:8,65536:8"), 0);
  uint32_t step = 0;
  EXPECT_EQ(p_shm_set_mem_class(350u << 20, &step), 0);
  EXPECT_EQ(step, 2u);
}

TEST(ShmWrapLog, LongLineIsDropped) {
  g_class_lines.clear();
  p_shm_set_client_log_writer(capture_class_line);
  g_class_lines.clear();
  std::string big(1100, 'y');
  P_SHM_LOG("%s", big.c_str());
  EXPECT_TRUE(g_class_lines.empty());
  P_SHM_LOG("short");
  EXPECT_EQ(count_class_lines("short"), 1);
}

}  // namespace
