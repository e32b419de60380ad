// The CCDB disk writers against a node whose disks the sandboxed DIDO device and the stand-in DIDO
// service hold; each case reads the process configuration file it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "rep/ccdb_cfg.h"
#include "rep/component_cfg.h"
#include "rep/vol_test_support.h"
#include "utility/norvane_agent_err.h"

namespace {

// Shared by all the tests: each writes through the real writers into one configuration file and
// compares the whole text, so a key too many or in another order fails as surely as a missing one.
class Ccdb : public vol_test::Fixture {
 protected:
  std::string File() const { return CompConf("ccdb_process.cfg"); }
  std::string Written() const { return conf_test::ReadFile(File()); }
  // The writers' output outlives a case, so a case expecting "" would otherwise read the previous
  // case's keys. The results of unlink are ignored because the first case, and any case after one
  // that wrote nothing, has no file to remove.
  void Reset() {
    unlink(File().c_str());
    unlink(daz_ccdb_slot_file().c_str());
    ClearCalls();
  }
  void V6() {
    g_agent_sys_val.manager_ip_family = IP_FAMILY_IPV6;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "fd00::2");
  }
};

TEST_F(Ccdb, ReplicationEntries) {
  struct Case {
    const char *name;
    bool v6;
    const char *list;
    int ret;
    const char *file;
  } cases[] = {
      {"slot of a SATA disk", false, "127.0.0.2:sas_disk:7", 0, "[S]\nmediaDiskInfo=single_disk\nccdb_volume=/dev/sdb\n"},
      {"directory", false, "127.0.0.2:dir:/data/ccdb", 0, "[S]\nccdb_volume=/data/ccdb\n"},
      {"partition", false, "127.0.0.2:partition:/dev/sdc2", 0, "[S]\nccdb_volume=/dev/sdc2\n"},
      {"system disk", false, "127.0.0.2:sys_disk:0", 0, "[S]\nmediaDiskInfo=sys_disk\n"},
      {"SSD card by ESN", false, "127.0.0.2:ssd_card:ESN_N", 0,
       "[S]\nmediaDiskInfo=single_disk\nccdb_volume=/dev/nvme0n1\n"},
      {"M.2 by ESN", false, "127.0.0.2:m2_disk:ESN_M2", 0, "[S]\nmediaDiskInfo=m2_disk\nccdb_volume=/dev/sde\n"},
      {"empty slot: the medium only", false, "127.0.0.2:sata_disk:9", 0, "[S]\nmediaDiskInfo=single_disk\n"},
      {"this node second", false, "127.0.0.9:sas_disk:7,127.0.0.2:dir:/d", 0, "[S]\nccdb_volume=/d\n"},
      {"malformed entry before this node's", false, "127.0.0.9,127.0.0.2:dir:/d", 1, ""},
      {"address longer than IPv4", false, "127.0.0.2.0.0.0.0:dir:/d", 1, ""},
      {"no entry of this node", false, "127.0.0.9:dir:/d", 1, ""},
      {"unknown type", false, "127.0.0.2:floppy:1", 1, ""},
      {"bracketed IPv6", true, "[fd00::2]:ssd_disk:4", 0, "[S]\nmediaDiskInfo=single_disk\nccdb_volume=/dev/sdd\n"},
      {"IPv4 form beside it", true, "127.0.0.1:dir:/x,[fd00::2]:dir:/y", 0, "[S]\nccdb_volume=/y\n"},
      {"bracket not first", true, "x[fd00::2]:dir:/y", 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    if (c.v6) V6();
    // EXPECT rather than ASSERT lets the round run on after a mismatch, so the IPv4 settings below
    // are restored for the next case.
    EXPECT_EQ(write_cfg_for_ccdb("S", c.list, File().c_str()), c.ret);
    EXPECT_EQ(Written(), c.file);
    g_agent_sys_val.manager_ip_family = IP_FAMILY_IPV4;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
  }
}

// An entry of this node whose keys cannot be written is a failure, whichever key it holds.
TEST_F(Ccdb, ReplicationEntryNotWritten) {
  const std::string file = CompConf("no_such_dir/ccdb_process.cfg");
  // The three lists reach different writes: "dir" has only ccdb_volume, "sys_disk" only
  // mediaDiskInfo, and "sas_disk" both. Each must report 1, so no single write's result may be
  // dropped.
  const char *lists[] = {"127.0.0.2:dir:/data/ccdb", "127.0.0.2:sys_disk:0", "127.0.0.2:sas_disk:7"};
  for (const char *list : lists) {
    SCOPED_TRACE(list);
    EXPECT_EQ(write_cfg_for_ccdb("S", list, file.c_str()), 1);
    EXPECT_EQ(conf_test::ReadFile(file), "");
  }
}

// Besides the configuration file, each case checks the slot file and the script call. Types
// without a numbered slot get fixed numbers: 130 for the system disk, 129 for a directory, 1024
// for a partition. A card whose ESN matches no disk keeps that ESN with slot -1, and has no link
// and no ccdb_volume. When the list has no usable entry, nothing is written in either mode, but
// IPv4 returns DA_ERR_WRITE_NORVANE_FILE and IPv6 returns 0.
TEST_F(Ccdb, DataServiceEntries) {
  // The value in this reply becomes ccdb_volume, which is why slot 7 yields /opt/link/ccdb here
  // and /dev/sdb on the replication path.
  root_.AddReply("oru_create_daz_ccdbdisk_symlink.sh create* result=0;value=/opt/link/ccdb;");
  struct Case {
    const char *name;
    bool v6;
    const char *list;
    int ret;
    const char *file;
    const char *slot_file;  // "" none written
    const char *link_call;  // "" none
  } cases[] = {
      {"system disk: no link", false, "127.0.0.2:sys_disk:0", 0, "[S]\nmediaDiskInfo=sys_disk\n",
       "daz_ccdb_slot=130\ndaz_ccdb_esn=unknown\n", ""},
      {"disk in a slot", false, "127.0.0.2:sas_disk:7", 0, "[S]\nmediaDiskInfo=single_disk\nccdb_volume=/opt/link/ccdb\n",
       "daz_ccdb_slot=7\ndaz_ccdb_esn=ESN_B\n", "oru_create_daz_ccdbdisk_symlink.sh [create] [/dev/sdb]\n"},
      {"directory: its own link", false, "127.0.0.2:dir:/data/c", 0, "[S]\nmediaDiskInfo=dir\nccdb_volume=/data/c\n",
       "daz_ccdb_slot=129\ndaz_ccdb_esn=unknown\n", ""},
      {"partition", false, "127.0.0.2:partition:/dev/sdc2", 0,
       "[S]\nmediaDiskInfo=partition\nccdb_volume=/opt/link/ccdb\n", "daz_ccdb_slot=1024\ndaz_ccdb_esn=unknown\n",
       "oru_create_daz_ccdbdisk_symlink.sh [create] [/dev/sdc2]\n"},
      {"SSD card nobody holds", false, "127.0.0.2:ssd_card:NOPE", 0, "[S]\nmediaDiskInfo=single_disk\n",
       "daz_ccdb_slot=-1\ndaz_ccdb_esn=NOPE\n", ""},
      {"M.2", false, "127.0.0.2:m2_disk:ESN_M2", 0, "[S]\nmediaDiskInfo=m2_disk\nccdb_volume=/opt/link/ccdb\n",
       "daz_ccdb_slot=500\ndaz_ccdb_esn=ESN_M2\n", "oru_create_daz_ccdbdisk_symlink.sh [create] [/dev/sde]\n"},
      {"no entry of this node, IPv4", false, "127.0.0.9:dir:/d", DA_ERR_WRITE_NORVANE_FILE, "", "", ""},
      {"malformed, IPv4", false, "garbage", DA_ERR_WRITE_NORVANE_FILE, "", "", ""},
      {"no entry of this node, IPv6", true, "[fd00::9]:dir:/d", 0, "", "", ""},
      {"malformed, IPv6", true, "[fd00::2", 0, "", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    if (c.v6) V6();
    EXPECT_EQ(write_ccdb_info_profile(File().c_str(), "S", "ccdb_disk_info", c.list), c.ret);
    EXPECT_EQ(Written(), c.file);
    EXPECT_EQ(conf_test::ReadFile(daz_ccdb_slot_file()), c.slot_file);
    // The argument shows the device was resolved before the script ran: slot 7 arrives as
    // /dev/sdb. An empty text proves the script was not called at all.
    EXPECT_EQ(CallsOf("oru_create_daz_ccdbdisk_symlink.sh"), c.link_call);
    g_agent_sys_val.manager_ip_family = IP_FAMILY_IPV4;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
  }
  // A foreign key gives 1, distinct from the failure code, even though its value would be a good
  // entry for this node.
  EXPECT_EQ(write_ccdb_info_profile(File().c_str(), "S", "other_key", "127.0.0.2:dir:/d"), 1);
}

// Slots and ESNs of the node's disks through the DIDO service, hard disks first, then SSD and NVMe.
TEST_F(Ccdb, DiskLookupsBySlotAndEsn) {
  struct Case {
    const char *esn;
    int slot;
  } cases[] = {
      {"ESN_B", 7}, {"ESN_C", 3}, {"ESN_D", 4}, {"ESN_N", 20},
  };
  // Each pair is checked in both directions, so slot and ESN must map back to one another.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.esn);
    EXPECT_EQ(ds_get_slot_by_esn_from_dido(c.esn), c.slot);
    // The filler text tells an ESN really written from a buffer left alone; after the lookup of
    // slot 99 below it must still be there.
    char esn[64] = "unchanged";
    ds_get_esn_by_slot_from_dido(c.slot, esn, sizeof(esn));
    EXPECT_STREQ(esn, c.esn);
  }
  EXPECT_EQ(ds_get_slot_by_esn_from_dido("NOPE"), -1);
  EXPECT_EQ(ds_get_slot_by_esn_from_dido(nullptr), -1);
  char esn[64] = "unchanged";
  ds_get_esn_by_slot_from_dido(99, esn, sizeof(esn));
  EXPECT_STREQ(esn, "unchanged");
}

// The slot file the disk monitor reads is replaced whole: a reader that opened it before the write
// still reads the old two lines, never an empty or half file, and nothing is left beside it.
TEST_F(Ccdb, SlotFileReplacedWhole) {
  ASSERT_EQ(ds_write_daz_ccdb_disk_info("sas_disk", "3"), 0);
  EXPECT_EQ(conf_test::ReadFile(daz_ccdb_slot_file()), "daz_ccdb_slot=3\ndaz_ccdb_esn=ESN_C\n");
  // The descriptor stays bound to the file it opened. A rename over the path leaves that file
  // intact, while truncating and rewriting in place would show this reader the new or a partial
  // text.
  int old = open(daz_ccdb_slot_file().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old, 0);
  ASSERT_EQ(ds_write_daz_ccdb_disk_info("m2_disk", "ESN_M2"), 0);
  char buf[128] = {0};
  ssize_t n = read(old, buf, sizeof(buf) - 1);
  close(old);
  // A failed read gives -1, which would become a huge length if converted without the check.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "daz_ccdb_slot=3\ndaz_ccdb_esn=ESN_C\n");
  EXPECT_EQ(conf_test::ReadFile(daz_ccdb_slot_file()), "daz_ccdb_slot=500\ndaz_ccdb_esn=ESN_M2\n");
  EXPECT_NE(access((daz_ccdb_slot_file() + ".tmp").c_str(), F_OK), 0);
  // The in-memory copy is shared, so slot and ESN are read under its lock and are sure to belong
  // to the same write.
  pthread_mutex_lock(&g_ds_metadisk_info_daz_ccdb.ds_disk_info_lock);
  EXPECT_EQ(g_ds_metadisk_info_daz_ccdb.dev_slot, 500);
  EXPECT_STREQ(g_ds_metadisk_info_daz_ccdb.dev_esn, "ESN_M2");
  pthread_mutex_unlock(&g_ds_metadisk_info_daz_ccdb.ds_disk_info_lock);
  // An unknown type must fail before the replacement starts, leaving the M.2 disk's two lines in
  // the file.
  EXPECT_EQ(ds_write_daz_ccdb_disk_info("tape", "1"), 1);
  EXPECT_EQ(conf_test::ReadFile(daz_ccdb_slot_file()), "daz_ccdb_slot=500\ndaz_ccdb_esn=ESN_M2\n");
}

TEST_F(Ccdb, EsnEntries) {
  struct Case {
    const char *name;
    bool v6;
    const char *list;
    int ret;
    const char *file;
  } cases[] = {
      {"this node second", false, "127.0.0.9:E1,127.0.0.2:E2", 0, "[S]\nccdb_volume_esn=E2\n"},
      {"no entry of this node", false, "127.0.0.9:E1", DA_ERR_WRITE_NORVANE_FILE, ""},
      {"entry without ESN", false, "127.0.0.2", DA_ERR_WRITE_NORVANE_FILE, ""},
      {"IPv6 bracketed", true, "[fd00::9]:E1,[fd00::2]:E6", 0, "[S]\nccdb_volume_esn=E6\n"},
      {"IPv6 without this node", true, "[fd00::9]:E1", DA_ERR_WRITE_NORVANE_FILE, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    if (c.v6) V6();
    EXPECT_EQ(write_ccdb_disk_esn_profile(File().c_str(), "S", "ccdb_volume_esn", c.list), c.ret);
    EXPECT_EQ(Written(), c.file);
    g_agent_sys_val.manager_ip_family = IP_FAMILY_IPV4;
    snprintf(g_agent_sys_val.node_manager_ip, sizeof(g_agent_sys_val.node_manager_ip), "127.0.0.2");
  }
  // "ccdb_volume" is shorter than the expected beginning "ccdb_volume_esn", so the key is left to
  // others although its value would parse.
  EXPECT_EQ(write_ccdb_disk_esn_profile(File().c_str(), "S", "ccdb_volume", "127.0.0.2:E"), 1);
}

// On the data-service path a CCDB list that cannot be applied stays in the file as a plain key.
TEST_F(Ccdb, DataServiceKeepsWhatItCannotApply) {
  std::vector<uint8_t> recs;
  auto add = [&recs](const std::string &k, const std::string &v) {
    rtc_test::Body b;
    b.Text(k, 48).U16(static_cast<uint16_t>(v.size() + 1)).Text(v, v.size() + 1);
    recs.insert(recs.end(), b.bytes().begin(), b.bytes().end());
  };
  add("ccdb_disk_info", "127.0.0.9:dir:/d");
  add("ccdb_volume_esn", "127.0.0.2:E2");
  write_daz_cfg("S", static_cast<nrv_u32>(recs.size()), reinterpret_cast<parameter *>(recs.data()), File().c_str());
  // The order differs from the records: the ESN key that was taken comes first, and the refused
  // disk list is written afterwards with its raw value.
  EXPECT_EQ(Written(), "[S]\nccdb_volume_esn=E2\nccdb_disk_info=127.0.0.9:dir:/d\n");
}

}  // namespace
