#include "disk_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace {

using namespace sorrelin_test;

using DiskIoTest = SorrelinTest;

// The last guard before a disk name becomes a path: a name that climbs out of /dev opens nothing, in a
// sandbox root (where it would lead to a file of the root beside ROOT/dev, with the fixtures a read
// takes) and on the node's own paths (where it would lead to that file by its absolute path).
TEST_F(DiskIoTest, OpensOnlyADeviceDirectlyUnderDev) {
  MakeDisk(root_, "sda", "ME619DXFMDE6TF", {{167, 2, 100, 1}});
  MakeDisk(root_, "../outside", "ME619DXFMDE6TF", {{167, 2, 100, 1}});
  unsigned char sector[ROOT_ATA_SECTOR];
  int fd = RootOpenDevice("/dev/sda", O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_EQ(ROOT_DISK_OK, RootReadAtaIdentity("/dev/sda", sector));
  for (const char *name : {"/dev/../outside", "/dev/./../outside", "/dev/sda/../../outside"}) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_EQ(-1, RootOpenDevice(name, O_RDONLY));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(ROOT_DISK_OPEN_FAILED, RootReadAtaIdentity(name, sector));
    EXPECT_EQ(ROOT_DISK_OPEN_FAILED, RootReadSmartData(name, sector));
  }
  const std::string onNode = "/dev/.." + root_.Path("/outside");
  unsetenv("NORVANE_ROOT");
  errno = 0;
  const int opened = RootOpenDevice(onNode.c_str(), O_RDONLY);
  const int e = errno;
  const int identity = RootReadAtaIdentity(onNode.c_str(), sector);
  setenv("NORVANE_ROOT", root_.dir().c_str(), 1);
  if (opened >= 0) close(opened);
  EXPECT_EQ(-1, opened) << onNode;
  EXPECT_EQ(EINVAL, e);
  EXPECT_EQ(ROOT_DISK_OPEN_FAILED, identity);
}

}  // namespace
