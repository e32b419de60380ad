// The partition view: its record both ways with protobuf-c, merges, the parent rule and look-ups.
#include "cm_mdptview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm_client_mem.h"
#include "common/cm_mem.h"

namespace mdptview_test {

using torvo::cm::common::cm_address;
using torvo::cm::common::cm_md_info_s;
using torvo::cm::common::cm_ptview;

// The worker id is ten times the ls id, so a test can derive it: ls 12 gives 120. With the default
// port and ip, entries of the same ls share one worker.
cm_md_info_s md(const std::string &name, u64 version, u32 ls, u32 port = 7000, const std::string &ip = "10.0.0.1") {
  cm_md_info_s m(name.c_str(), torvo::cm::common::CM_MD_STATE_WORKING, version, cm_address(ls, port, ip.c_str()));
  m.worker_id = ls * 10;
  return m;
}

// Keeps the order of the input, so comparing with a literal list also checks the order.
std::vector<std::string> names(const torvo::vector<cm_md_info_s> &mds) {
  std::vector<std::string> out;
  for (const cm_md_info_s &m : mds) out.emplace_back(m.md_name.c_str());
  return out;
}

class PtView : public ::testing::Test {
 protected:
  // Views are locals of a test body, so they are destroyed before TearDown closes the client
  // memory.
  void SetUp() override { ASSERT_EQ(0, cm_client_init_mem(1)); }
  void TearDown() override { EXPECT_EQ(0, cm_client_fini_mem()); }

  // Packs with the view's own encoder; the buffer goes back to LV memory.
  static std::string encode(cm_ptview &v) {
    char *bin = nullptr;
    u32 len = 0;
    // EXPECT rather than ASSERT: gtest's fatal checks need a function that returns void.
    EXPECT_EQ(0, v.encode_obj(&bin, &len));
    std::string out(bin, len);
    cm_mem_free_lv(bin);
    return out;
  }
  // Packs a record built by hand with protobuf-c.
  static std::string pack(CMPTVIEWINFO *pb) {
    // Sized before packing, since pack writes straight into the string; packed bytes may include
    // zeros, so the length must travel with them.
    std::string out(cm__ptview__info__get_packed_size(pb), '\0');
    cm__ptview__info__pack(pb, reinterpret_cast<uint8_t *>(out.data()));
    return out;
  }
};

// The bytes are read twice, first by plain protobuf-c and then by decode_obj. An error made alike
// in encoding and decoding would pass a round trip alone but fail the first reading.
TEST_F(PtView, RoundTripsThroughProtobufC) {
  cm_ptview v;
  // Added in reverse name order so that the array check below proves the sorting.
  v.add_md_item(md("root--b", 3, 12, 7002, "10.0.0.2"));
  v.add_md_item(md("root--a", 2, 11));
  // Two steps from 0 give the version 2 expected below.
  v.update_version();
  v.update_version();
  v.set_authorLsId(9);
  const std::string bin = encode(v);

  // A null allocator selects protobuf-c's default one, so the tree must be released with null as
  // well.
  CMPTVIEWINFO *pb = cm__ptview__info__unpack(nullptr, bin.size(), reinterpret_cast<const uint8_t *>(bin.data()));
  ASSERT_NE(nullptr, pb);
  EXPECT_EQ(2u, pb->version);
  EXPECT_TRUE(pb->has_authorlsid);
  EXPECT_EQ(9u, pb->authorlsid);
  ASSERT_EQ(2u, pb->n_md_array);
  EXPECT_STREQ("root--a", pb->md_array[0]->md_name) << "map order";
  EXPECT_EQ(11u, pb->md_array[0]->cm_worker->ls_id);
  EXPECT_TRUE(pb->md_array[1]->has_worker_id);
  // Index 1 is "root--b" on ls 12, hence 12 * 10.
  EXPECT_EQ(120u, pb->md_array[1]->worker_id);
  EXPECT_STREQ("10.0.0.2", pb->md_array[1]->cm_worker->ip);
  cm__ptview__info__free_unpacked(pb, nullptr);

  // Starts empty, so whatever it holds afterwards came from the bytes.
  cm_ptview back;
  ASSERT_EQ(0, back.decode_obj(bin.data(), static_cast<u32>(bin.size())));
  EXPECT_EQ(2u, back.get_version());
  EXPECT_EQ(9u, back.get_authorLsId());
  const cm_md_info_s b = back.get_md_item("root--b");
  EXPECT_EQ(3u, b.version);
  EXPECT_EQ(static_cast<int32>(torvo::cm::common::CM_MD_STATE_WORKING), b.state);
  EXPECT_TRUE(b.cm_worker == cm_address(12, 7002, "10.0.0.2"));
  EXPECT_EQ(120u, b.worker_id);
}

// Each case merges a hand-built record into a view with author 3 and the domains a and b at
// version 1, then compares the full list of names and versions.
TEST_F(PtView, ADecodeMergesNamedEntriesAndKeepsTheOthers) {
  struct Case {
    const char *name;
    bool with_author;
    std::vector<std::pair<std::string, u64>> record;  // (domain, version)
    u32 want_author;
    std::vector<std::pair<std::string, u64>> want;
  };
  const Case cases[] = {
      {"an empty record sets version and author only", true, {}, 44, {{"a", 1}, {"b", 1}}},
      {"a named entry is replaced, the others stay", true, {{"b", 7}, {"c", 7}}, 44, {{"a", 1}, {"b", 7}, {"c", 7}}},
      {"no author in the record keeps the view's", false, {{"a", 5}}, 3, {{"a", 5}, {"b", 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cm_ptview v;
    v.set_authorLsId(3);
    v.add_md_item(md("a", 1, 1));
    v.add_md_item(md("b", 1, 2));

    // Sized up front because ptrs and cm_worker point at the elements; growing either vector later
    // could move them and leave those pointers dangling.
    std::vector<CMMDOMAININFO> recs(c.record.size());
    std::vector<CMADDRESSINFO> addrs(c.record.size());
    std::vector<CMMDOMAININFO *> ptrs;
    for (size_t i = 0; i < c.record.size(); ++i) {
      cm__address__info__init(&addrs[i]);
      addrs[i].ls_id = 50 + static_cast<u32>(i);
      // The generated field is a plain char pointer, but packing only reads through it, so a
      // literal will do.
      addrs[i].ip = const_cast<char *>("10.9.9.9");
      cm__mdomain__info__init(&recs[i]);
      recs[i].md_name = const_cast<char *>(c.record[i].first.c_str());
      recs[i].version = c.record[i].second;
      recs[i].cm_worker = &addrs[i];
      ptrs.push_back(&recs[i]);
    }
    CMPTVIEWINFO pb;
    cm__ptview__info__init(&pb);
    pb.version = 8;
    // With the flag off, the 44 set below is not packed and the view must keep its 3.
    pb.has_authorlsid = c.with_author;
    pb.authorlsid = 44;
    pb.n_md_array = ptrs.size();
    pb.md_array = ptrs.data();
    const std::string bin = pack(&pb);
    ASSERT_EQ(0, v.decode_obj(bin.data(), static_cast<u32>(bin.size())));

    EXPECT_EQ(8u, v.get_version());
    EXPECT_EQ(c.want_author, v.get_authorLsId());
    std::vector<std::pair<std::string, u64>> got;
    for (const cm_md_info_s &m : v.get_all_mds()) got.emplace_back(m.md_name.c_str(), m.version);
    // Comparing the whole ordered list also catches entries lost or added by mistake.
    EXPECT_EQ(c.want, got);
  }
}

// Both inputs fail in the unpack step, ahead of the merge, so version 0 and the single entry must
// survive.
TEST_F(PtView, UndecodableBytesChangeNothing) {
  cm_ptview v;
  v.add_md_item(md("a", 1, 1));
  const char junk[] = {0x08};  // a version tag with no value
  EXPECT_EQ(-1, v.decode_obj(junk, sizeof(junk)));
  EXPECT_EQ(-1, v.decode_obj("", 0)) << "the required version is missing";
  EXPECT_EQ(0u, v.get_version());
  EXPECT_EQ(1u, v.get_all_mds().size());
}

TEST_F(PtView, NamesOver127CharactersAreCutInTheRecord) {
  cm_ptview v;
  v.add_md_item(md(std::string(200, 'n'), 1, 1));
  CMPTVIEWINFO *pb = v.create_pbstruct();
  ASSERT_NE(nullptr, pb);
  // 128 bytes of buffer less the terminator. Only the record is cut; the view keeps the
  // 200-character key.
  EXPECT_EQ(127u, strlen(pb->md_array[0]->md_name));
  cm_ptview::free_pbstruct(pb);
  cm_ptview::free_pbstruct(nullptr);
}

TEST_F(PtView, ParentNamesAndLookUps) {
  const std::pair<const char *, const char *> parents[] = {
      {"root--mdomain", "root"}, {"a--b--c", "a"}, {"plain", "plain"}, {"--x", ""}};
  for (const auto &p : parents) EXPECT_EQ(p.second, torvo::cm::common::cm_md_parent_name(p.first)) << p.first;

  cm_ptview v;
  v.add_md_item(md("root", 1, 1));
  v.add_md_item(md("root--a", 1, 2));
  v.add_md_item(md("root--b", 1, 2));
  // Differs from "root" by one letter to catch prefix matching, and from the other ls 2 entries by
  // port to count as a third worker.
  v.add_md_item(md("rootx--c", 1, 2, 7001));
  // A rejected duplicate: neither its version 9 nor its ls 5 may appear in the checks that follow.
  v.add_md_item(md("root--a", 9, 5));
  EXPECT_EQ(1u, v.get_md_item("root--a").version) << "add keeps an existing entry";
  EXPECT_EQ((std::vector<std::string>{"root", "root--a", "root--b"}), names(v.get_all_mds("root")))
      << "a name without -- is its own parent";

  // Four entries give the addresses 1:7000, 2:7000, 2:7000 and 2:7001, so three remain, in order
  // of first appearance.
  const torvo::vector<cm_address> workers = v.get_all_workers();
  ASSERT_EQ(3u, workers.size()) << "the same worker once; another port is another worker";
  EXPECT_EQ(1u, workers[0].get_lsid());
  EXPECT_EQ(2u, workers[1].get_lsid());
  EXPECT_EQ(7001u, workers[2].get_port());
  EXPECT_EQ((std::vector<std::string>{"root--a", "root--b"}), names(v.get_mds_of_one_worker(cm_address(2, 7000, "10.0.0.1"))));

  EXPECT_EQ(-1, v.set_md_item(md("missing", 1, 1)));
  // The null output is refused before the look-up.
  EXPECT_EQ(-1, v.get_md_item("missing", nullptr));
  cm_md_info_s out;
  EXPECT_EQ(-1, v.get_md_item("missing", &out));
  EXPECT_EQ("", v.get_md_item("missing").md_name);
  EXPECT_EQ(0, v.set_md_item(md("root", 4, 1)));
  EXPECT_EQ(4u, v.get_md_item("root").version);

  // The copy must own its entries: deleting from the source leaves it with all four.
  cm_ptview copy(v);
  v.del_md_item("root");
  EXPECT_EQ(4u, copy.get_all_mds().size());
  EXPECT_EQ(0, copy.empty());
  copy.del_all_mds();
  EXPECT_EQ(1, copy.empty());
}

}  // namespace mdptview_test
