#include "tvax.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(Tvax, MachineTypeFollowsTheHypervisorFlag) {
  std::string tmpl = ::testing::TempDir() + "nrv_tvax_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
  const std::string root = tmpl;
  setenv("NORVANE_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root + "/proc");
  struct Case {
    const char *name;
    const char *cpuinfo;  // null: no file
    int want;
  } cases[] = {
      {"flag on the second processor", "processor\t: 0\nflags\t\t: fpu vme\n\nprocessor\t: 1\nflags\t\t: fpu hypervisor\n", 1},
      {"flag last on the line", "flags\t\t: fpu sse2 hypervisor\n", 1},
      {"no flag", "processor\t: 0\nflags\t\t: fpu vme sse2\n", 0},
      {"word only inside another", "flags\t\t: fpu nohypervisor hypervisor_x\n", 0},
      {"word outside the flags", "model name\t: hypervisor test\nflags\t\t: fpu\n", 0},
      {"no file", nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(root + "/proc/cpuinfo");
    if (c.cpuinfo != nullptr) std::ofstream(root + "/proc/cpuinfo") << c.cpuinfo;
    EXPECT_EQ(c.want, tvax_get_machine_type());
  }
  unsetenv("NORVANE_ROOT");
  std::filesystem::remove_all(root);
}

TEST(Tvax, VirtualMachineTypeNamesTheVendor) {
  std::string tmpl = ::testing::TempDir() + "nrv_tvax_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
  const std::string root = tmpl;
  setenv("NORVANE_ROOT", root.c_str(), 1);
  std::filesystem::create_directories(root + "/proc");
  struct Case {
    const char *name;
    const char *cpuinfo;  // null: no file
    int ret;
    const char *want;
  } cases[] = {
      {"no flag", "flags\t\t: fpu vme\nhypervisor vendor\t: KVM\n", 0, "none"},
      {"flag and vendor", "flags\t\t: fpu hypervisor\nhypervisor vendor\t: VMware\n", 0, "vmware"},
      {"vendor of two words", "hypervisor vendor : Some  Vendor\nflags : hypervisor\n", 0, "some vendor"},
      {"flag without vendor", "flags\t\t: fpu hypervisor\n", 0, "Unknow machine"},
      {"no file", nullptr, -1, "untouched"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(root + "/proc/cpuinfo");
    if (c.cpuinfo != nullptr) std::ofstream(root + "/proc/cpuinfo") << c.cpuinfo;
    char type[32] = "untouched";
    EXPECT_EQ(c.ret, tvax_get_virtual_machine_type(type, sizeof(type)));
    EXPECT_STREQ(c.want, type);
  }
  std::ofstream(root + "/proc/cpuinfo") << "flags : hypervisor\n";
  char small[5] = "";
  EXPECT_EQ(-1, tvax_get_virtual_machine_type(small, sizeof(small))) << "a text that does not fit";
  EXPECT_EQ(-1, tvax_get_virtual_machine_type(nullptr, 32));
  unsetenv("NORVANE_ROOT");
  std::filesystem::remove_all(root);
}

}  // namespace
