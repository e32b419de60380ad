/*
 * Checks what tvax_get_machine_type and tvax_get_virtual_machine_type conclude from different
 * cpuinfo texts. Neither function takes a path, so each test holds a CpuinfoRoot that points
 * NORVANE_ROOT at a temporary directory, and lays one text there before each call. The variable
 * belongs to the whole process: the root has to live until the last call, and two roots cannot be
 * in use at once.
 */
#include "tvax.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A sandbox root whose /proc/cpuinfo a case lays (null: no file).
class CpuinfoRoot {
 public:
  // mkdtemp fills in the XXXXXX inside tmpl, so the path is copied to root_ only afterwards.
  CpuinfoRoot() {
    std::string tmpl = ::testing::TempDir() + "nrv_tvax_XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) root_ = tmpl;
    EXPECT_TRUE(NrvMarkRoot(root_));
    setenv("NORVANE_ROOT", root_.c_str(), 1);
    std::filesystem::create_directories(root_ + "/proc");
  }
  ~CpuinfoRoot() {
    unsetenv("NORVANE_ROOT");
    std::filesystem::remove_all(root_);
  }
  void lay(const char *cpuinfo) {
    // Removing the old file first is what makes a null text mean "no file" rather than the
    // previous case's text.
    std::filesystem::remove(root_ + "/proc/cpuinfo");
    if (cpuinfo != nullptr) std::ofstream(root_ + "/proc/cpuinfo") << cpuinfo;
  }

 private:
  std::string root_;
};

// The flag counts as a whole word, on a flags line, of whichever processor. Cases wanting 1 run
// before those wanting 0 in the same process, so an answer remembered from the first call would
// fail here.
TEST(Tvax, MachineTypeFollowsTheHypervisorFlag) {
  CpuinfoRoot root;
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
    root.lay(c.cpuinfo);
    EXPECT_EQ(c.want, tvax_get_machine_type());
  }
}

TEST(Tvax, VirtualMachineTypeNamesTheVendor) {
  CpuinfoRoot root;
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
    root.lay(c.cpuinfo);
    // Refilled for each case, so the "no file" case can show that a failed call leaves the buffer
    // alone.
    char type[32] = "untouched";
    EXPECT_EQ(c.ret, tvax_get_virtual_machine_type(type, sizeof(type)));
    EXPECT_STREQ(c.want, type);
  }
  root.lay("flags : hypervisor\n");
  // "Unknow machine" needs 15 bytes with its terminator, so 5 are too few.
  char small[5] = "";
  EXPECT_EQ(-1, tvax_get_virtual_machine_type(small, sizeof(small))) << "a text that does not fit";
  EXPECT_EQ(-1, tvax_get_virtual_machine_type(nullptr, 32));
}

}  // namespace
