#include "smart_map.h"

#include <string.h>

#include <string>

#include "disk_io.h"
#include "root_path.h"
#include "test_support.h"

namespace {

using namespace sorrelin_test;

// Raw values differ per attribute, so a query that picks the wrong id shows up as a wrong number.
// Attribute 231 carries both a current value (71) and a raw value with six distinct bytes, which
// exposes a wrong byte order.
const std::vector<SmartAttr> kSmiAttrs = {
    {167, 0x0002, 100, 7000}, {231, 0x0002, 71, 0x0000010203040506ULL}, {245, 0x0002, 100, 5000},
    {198, 0x0002, 100, 4},    {160, 0x0002, 100, 3}};

class SmartMapTest : public SorrelinTest {
 protected:
  // Reset on both sides: a table left by an earlier test would otherwise answer lookups that
  // should find nothing.
  void SetUp() override { TEST_ResetDiskSmartMaps(); }
  void TearDown() override { TEST_ResetDiskSmartMaps(); }
  std::string MapFile(const std::string &text) {
    std::string p = root_.Path(ROOT_SMART_MAP_FILE);
    WriteFile(p, text);
    return p;
  }
  // An empty map file counts as no map at all and brings in the built-in rows, whereas a file of
  // comments alone gives an empty table; MapFileTable checks both.
  void LoadDefaults() {
    MapFile("");
    ASSERT_EQ(0, InitDiskSmartInfoMaps());
  }
};

// Used as a printf format by Line(): the single %s at the end takes the calculator name, so no
// other percent sign may be added here.
const char *kGoodLine =
    "SMI,ME619DXFMDE6TF= PE : 167 , SpareBlock : 231 , TotalNANDWrite : 245 , TotalNANDWriteUnit : 0.5 , "
    "OffLineUNC : 198 , OnLineUNC : -1 , PeLevel1 : 100 , PeLevel2 : 200 , SpareBlockLevel1 : 80 , "
    "SpareBlockLevel2 : 60 , UncThreshold : 3 , DeviceSize : 64 , %s\n";

std::string Line(const char *calc) {
  char buf[1024];
  snprintf(buf, sizeof(buf), kGoodLine, calc);
  return buf;
}

TEST_F(SmartMapTest, MapFileTable) {
  struct Case {
    const char *name;
    std::string text;
    size_t entries;
  };
  const Case cases[] = {
      {"one line, lower-case calculator", Line("rawvalue"), 1},
      {"unknown calculator left out", Line("Median") + Line("Value"), 1},
      {"comments and blanks only", "# a\n   \t# b\n\r\n   \n", 0},
      {"garbage line left out", "nonsense\n" + Line("Value"), 1},
      {"empty file: defaults", "", ROOT_SMART_DEFAULT_ROWS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs the reset, since all of them load in the same process and the same sandbox.
    TEST_ResetDiskSmartMaps();
    MapFile(c.text);
    ASSERT_EQ(0, InitDiskSmartInfoMaps());
    EXPECT_EQ(c.entries, g_diskSmartMap.mapLen);
  }
  // Looked up after the loop because the log lies in the sandbox that all cases share.
  EXPECT_TRUE(RunLogHas("unknown calculator name: Median"));
  EXPECT_TRUE(RunLogHas("parse raw value calculator failed, name: Median"));
  EXPECT_TRUE(RunLogHas("parse smart info failed"));
}

TEST_F(SmartMapTest, RestOfALongLineIsNoLine) {
  // A line is read in its first 1023 characters: what follows them on the same line is no entry, even
  // where it reads as one.
  std::string row = Line("Value");
  struct Case {
    const char *name;
    std::string text;
    size_t entries;
  };
  // The lengths sit on the limit: '#' plus 1022 'x' is exactly 1023 characters, so the row after
  // it starts just outside the part that is read. The last case pads its row to 1022 characters
  // plus the newline, again 1023, and must still count as one entry.
  const Case cases[] = {
      {"commented-out long line", "#" + std::string(1022, 'x') + row, 0},
      {"long line of blanks before a row", std::string(1030, ' ') + row, 0},
      {"row after a long line", std::string(1030, 'x') + "\n" + row, 1},
      {"row filling the buffer exactly", row.substr(0, row.size() - 1) + std::string(1022 - (row.size() - 1), ' ') + "\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TEST_ResetDiskSmartMaps();
    MapFile(c.text);
    ASSERT_EQ(0, InitDiskSmartInfoMaps());
    EXPECT_EQ(c.entries, g_diskSmartMap.mapLen);
  }
}

TEST_F(SmartMapTest, MapFileFieldsAndModelBlanks) {
  MapFile(Line("Value") + "VEN,MODEL X = PE : 1 , SpareBlock : 2 , TotalNANDWrite : 3 , TotalNANDWriteUnit : 1 , "
                          "OffLineUNC : 4 , OnLineUNC : 5 , PeLevel1 : 6 , PeLevel2 : 7 , SpareBlockLevel1 : 8 , "
                          "SpareBlockLevel2 : 9 , UncThreshold : 10 , DeviceSize : 11 , RawValue\n");
  ASSERT_EQ(0, InitDiskSmartInfoMaps());
  VendorSmartMap m;
  ASSERT_EQ(0, DumpMapByDiskModel("ME619DXFMDE6TF", &m));
  EXPECT_STREQ("SMI", m.vendor);
  EXPECT_EQ(-1, m.onLineUNCSmartId);
  EXPECT_FLOAT_EQ(0.5f, m.totalNANDWriteUnit);
  EXPECT_EQ(64, m.deviceSize);
  EXPECT_EQ(SmartValDefCalculator, m.rawValuecalculator);
  // The blank before "=" belongs to the model: no disk reports that.
  EXPECT_EQ(-1, DumpMapByDiskModel("MODEL X", &m));
  EXPECT_EQ(0, DumpMapByDiskModel("MODEL X ", &m));
}

// No MapFile call here, so the file does not exist. The second white-list check shows that the
// model is compared with regard to case.
TEST_F(SmartMapTest, MissingFileFallsBackToDefaults) {
  ASSERT_EQ(0, InitDiskSmartInfoMaps());
  EXPECT_EQ((size_t)ROOT_SMART_DEFAULT_ROWS, g_diskSmartMap.mapLen);
  EXPECT_TRUE(IsInAlarmWhiteVendorList("SFSA480GM1AA4TO-C-OC-616-STD"));
  EXPECT_FALSE(IsInAlarmWhiteVendorList("me619dxfmde6tf"));
}

TEST_F(SmartMapTest, PaddedModelAndDecoding) {
  LoadDefaults();
  // Two blanks in front, and IdentityRecord fills up behind; QueryDeviceModel must strip both
  // ends, or the model would not match its table entry.
  MakeDisk(root_, "sda", "  ME619DXFMDE6TF", kSmiAttrs);
  char model[64] = {0};
  ASSERT_EQ(0, QueryDeviceModel("/dev/sda", model, sizeof(model)));
  EXPECT_STREQ("ME619DXFMDE6TF", model);
  EXPECT_EQ(7000u, QueryPE("/dev/sda", model));
  // "RawValue" model: the spare-block attribute's 48-bit raw value, least significant byte first.
  EXPECT_EQ(0x010203040506ULL, QuerySpareBlock("/dev/sda", model));
  // Sum of both UNC attributes: raw 4 of id 198 plus raw 3 of id 160.
  EXPECT_EQ(7u, QueryUNC("/dev/sda", model));
  EXPECT_EQ(5000u, QueryTotalWrite("/dev/sda"));
  EXPECT_FLOAT_EQ(32.0f, QueryTotalWriteUnit("/dev/sda"));
  EXPECT_EQ(480, QueryDeviceSize("/dev/sda"));

  // "Value" model: the current value (byte 3); UNC from the offline attribute alone (online id -1).
  MakeDisk(root_, "sdb", "LITEON CV8-8E240",
           {{173, 2, 100, 321}, {232, 2, 87, 999}, {187, 2, 100, 11}, {255, 2, 100, 50}});
  // Only the spare block takes the current value, 87 instead of raw 999. PE 321 and UNC 11 are raw
  // values, as the current value of those attributes is 100.
  EXPECT_EQ(87u, QuerySpareBlock("/dev/sdb", "LITEON CV8-8E240"));
  EXPECT_EQ(11u, QueryUNC("/dev/sdb", "LITEON CV8-8E240"));
  EXPECT_EQ(321u, QueryPE("/dev/sdb", "LITEON CV8-8E240"));
}

TEST_F(SmartMapTest, QueriesAnswerZeroWithoutModelEntryOrDisk) {
  MakeDisk(root_, "sda", "UNKNOWN MODEL", kSmiAttrs);
  // Must stay ahead of LoadDefaults: it covers a query made while the table is still empty.
  EXPECT_EQ(0u, QueryPE("/dev/sda", "ME619DXFMDE6TF"));  // table not loaded yet
  LoadDefaults();
  EXPECT_EQ(0u, QueryTotalWrite("/dev/sda"));
  EXPECT_EQ(0, QueryDeviceSize("/dev/sda"));
  EXPECT_EQ(0u, QueryPE("/dev/missing", "ME619DXFMDE6TF"));
  char model[64];
  EXPECT_EQ(-1, QueryDeviceModel("/dev/missing", model, sizeof(model)));
  VendorSmartMap m = g_vendorSmartDefaultMap[0];
  uint64_t v = 0;
  // A map uses id -1 for an attribute the model lacks, so the query has to refuse it instead of
  // searching for it.
  EXPECT_EQ(-1, QuerySmartRawValueById(-1, "/dev/sda", &m, &v));
}

// Blanks inside the text stay; a text made of blanks alone becomes empty.
TEST_F(SmartMapTest, TrimHelpers) {
  char a[16] = " \t ab c \r\n";
  Ltrim(a, sizeof(a), " \t\r\n");
  Rtrim(a, sizeof(a), " \t\r\n");
  EXPECT_STREQ("ab c", a);
  char b[8] = "   ";
  Ltrim(b, sizeof(b), " ");
  EXPECT_STREQ("", b);
}

// Compares the whole command block, then checks that the header points at the caller's own
// buffers, which must therefore outlive the request. The sg timeout is in milliseconds, so 20000
// is 20 seconds.
TEST(SmartRequestTest, SgIoRequestBytes) {
  const unsigned char expected[12] = {0xA1, 0x0C, 0x0E, 0xD0, 0x01, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00, 0x00};
  sg_io_hdr_t hdr;
  unsigned char cdb[12];
  unsigned char data[512];
  unsigned char sense[32];
  BuildSmartReadRequest(&hdr, cdb, data, sense);
  EXPECT_EQ(0, memcmp(expected, cdb, sizeof(expected)));
  EXPECT_EQ('S', hdr.interface_id);
  EXPECT_EQ(12, hdr.cmd_len);
  EXPECT_EQ(SG_DXFER_FROM_DEV, hdr.dxfer_direction);
  EXPECT_EQ(512u, hdr.dxfer_len);
  EXPECT_EQ(32, hdr.mx_sb_len);
  EXPECT_EQ(20000u, hdr.timeout);
  EXPECT_EQ(cdb, hdr.cmdp);
  EXPECT_EQ(data, hdr.dxferp);
  EXPECT_EQ(sense, hdr.sbp);
}

}  // namespace
