// The partition view and its protobuf-c form.
#include "cm_mdptview.h"

#include <string.h>

#include <new>

#include "common/cm_log.h"
#include "common/cm_mem.h"
#include "common/cm_protobuf.h"

namespace torvo {
namespace cm {
namespace common {

// Fields the record does not carry keep what this entry already held, so a caller that wants
// defaults for them must pass a fresh entry, as cm_ptview::fill_pbstruct does. md_info->cm_worker
// is read without a check; that caller skips records lacking it.
void cm_md_info_s::cm_fill_from_pbstruct(const CMMDOMAININFO *md_info) {
  state = md_info->state;
  version = md_info->version;
  cm_worker.set_lsid(md_info->cm_worker->ls_id);
  cm_worker.set_port(md_info->cm_worker->port);
  if (md_info->cm_worker->ip != nullptr) cm_worker.set_ip(md_info->cm_worker->ip);
  if (md_info->md_name != nullptr) md_name = md_info->md_name;
  if (md_info->has_worker_id) worker_id = md_info->worker_id;
}

CMMDOMAININFO *cm_md_info_s::create_pbstruct() const {
  auto *pb = static_cast<CMMDOMAININFO *>(cm_mem_malloc_lv(sizeof(CMMDOMAININFO)));
  if (pb == nullptr) return nullptr;
  // Init clears the pointers, so free_pbstruct can run on a record that is only partly built.
  cm__mdomain__info__init(pb);
  pb->state = state;
  pb->version = version;
  pb->md_name = static_cast<char *>(cm_mem_malloc_lv(CM_MD_NAME_BUF_LEN));
  pb->cm_worker = cm_worker.create_pbstruct();
  if (pb->md_name == nullptr || pb->cm_worker == nullptr) {
    free_pbstruct(pb);
    return nullptr;
  }
  // One byte stays reserved for the terminator: a 200-character name is cut to 127 bytes with the
  // zero at index 127, a 7-character name is copied whole.
  const size_t n = md_name.size() < CM_MD_NAME_BUF_LEN - 1 ? md_name.size() : CM_MD_NAME_BUF_LEN - 1;
  memcpy(pb->md_name, md_name.data(), n);
  pb->md_name[n] = '\0';
  // Marked as carried even when the id is 0, so the receiver takes over the 0.
  pb->has_worker_id = 1;
  pb->worker_id = worker_id;
  return pb;
}

// Only for records from create_pbstruct. Unpacked records belong to the protobuf-c allocator that
// made them and go back through the generated free_unpacked.
void cm_md_info_s::free_pbstruct(CMMDOMAININFO *pb) {
  if (pb == nullptr) return;
  if (pb->md_name != nullptr) cm_mem_free_lv(pb->md_name);
  cm_address::free_pbstruct(pb->cm_worker);
  cm_mem_free_lv(pb);
}

// "a--b--c" is found at 1 and gives "a"; "--x" is found at 0 and gives an empty parent. A single
// dash does not split.
md_name_t cm_md_parent_name(const md_name_t &md_name) {
  const size_t pos = md_name.find("--");
  return pos == md_name_t::npos ? md_name : md_name.substr(0, pos);
}

// Copies read the source without its lock (as its plain getters do): a caller copying a view that
// others change holds those changes off itself.
cm_ptview::cm_ptview(const cm_ptview &other) {
  // This is the new object's own mutex; the lock is not copied with the view. get_map() returns a
  // map by value, so the two views share no entries.
  cm_mutex_lock_guard guard(lock_);
  version_ = other.get_version();
  authorLsId_ = other.get_authorLsId();
  view_item_ = other.get_map();
}

cm_ptview &cm_ptview::operator=(const cm_ptview &other) {
  if (this == &other) return *this;
  // Held over all three assignments, so a reader that locks, such as create_pbstruct, sees the old
  // view or the new one and not a mix.
  cm_mutex_lock_guard guard(lock_);
  version_ = other.get_version();
  authorLsId_ = other.get_authorLsId();
  view_item_ = other.get_map();
  return *this;
}

// emplace reports false in second when the name is taken and leaves that entry as it was. The
// view's version does not move here; callers bump it with update_version.
void cm_ptview::add_md_item(const cm_md_info_s &md) {
  cm_mutex_lock_guard guard(lock_);
  if (!view_item_.emplace(md.md_name, md).second) {
    CM_LOG(CM_LOG_WARN, "Md %s has been existed in ptview.", md.md_name.c_str());
  }
}

int32 cm_ptview::set_md_item(const cm_md_info_s &md) {
  cm_mutex_lock_guard guard(lock_);
  auto it = view_item_.find(md.md_name);
  if (it == view_item_.end()) return -1;
  // The whole entry is replaced, worker and worker id included; nothing is merged field by field.
  it->second = md;
  return 0;
}

int32 cm_ptview::get_md_item(const md_name_t &name, cm_md_info_s *out) {
  if (out == nullptr) {
    CM_LOG(CM_LOG_ERR, "Out mdinfo is nullptr.");
    return -1;
  }
  cm_mutex_lock_guard guard(lock_);
  auto it = view_item_.find(name);
  // On a miss *out is left untouched, which the by-value overload relies on.
  if (it == view_item_.end()) return -1;
  *out = it->second;
  return 0;
}

// Takes no lock itself because the overload it calls does. A miss shows only as an entry with an
// empty md_name.
cm_md_info_s cm_ptview::get_md_item(const md_name_t &name) {
  cm_md_info_s out;
  (void)get_md_item(name, &out);
  return out;
}

void cm_ptview::del_md_item(const md_name_t &name) {
  cm_mutex_lock_guard guard(lock_);
  view_item_.erase(name);
}

// Only the entries go; version and author stay.
void cm_ptview::del_all_mds() {
  cm_mutex_lock_guard guard(lock_);
  view_item_.clear();
}

// Returns copies in name order, which stay valid after the lock is released and the view changes.
torvo::vector<cm_md_info_s> cm_ptview::get_all_mds() {
  torvo::vector<cm_md_info_s> out;
  cm_mutex_lock_guard guard(lock_);
  for (const auto &kv : view_item_) out.push_back(kv.second);
  return out;
}

torvo::vector<cm_md_info_s> cm_ptview::get_all_mds(const torvo::string &parent) {
  torvo::vector<cm_md_info_s> out;
  cm_mutex_lock_guard guard(lock_);
  for (const auto &kv : view_item_) {
    // Compares the whole parent, not a prefix: "rootx--c" is not under "root", while the entry
    // "root" itself is, being its own parent.
    if (cm_md_parent_name(kv.first) == parent) out.push_back(kv.second);
  }
  return out;
}

torvo::vector<cm_address> cm_ptview::get_all_workers() {
  torvo::vector<cm_address> out;
  cm_mutex_lock_guard guard(lock_);
  for (const auto &kv : view_item_) {
    // A linear search removes duplicates and keeps the order of first appearance. Domains without
    // a worker are not filtered out, so their address is listed too.
    bool seen = false;
    for (const cm_address &a : out) seen = seen || a == kv.second.cm_worker;
    if (!seen) out.push_back(kv.second.cm_worker);
  }
  return out;
}

torvo::vector<cm_md_info_s> cm_ptview::get_mds_of_one_worker(const cm_address &worker) {
  torvo::vector<cm_md_info_s> out;
  cm_mutex_lock_guard guard(lock_);
  for (const auto &kv : view_item_) {
    if (kv.second.cm_worker == worker) out.push_back(kv.second);
  }
  return out;
}

void cm_ptview::set_authorLsId(uint32 id) {
  cm_mutex_lock_guard guard(lock_);
  authorLsId_ = id;
}

void cm_ptview::update_version() {
  cm_mutex_lock_guard guard(lock_);
  ++version_;
}

int32 cm_ptview::empty() {
  cm_mutex_lock_guard guard(lock_);
  return view_item_.empty() ? 1 : 0;
}

// Version, author and entries are read under one lock, so the record is a consistent snapshot. It
// is complete or null: a failure on the way releases what was built.
CMPTVIEWINFO *cm_ptview::create_pbstruct() {
  auto *pb = static_cast<CMPTVIEWINFO *>(cm_mem_malloc_lv(sizeof(CMPTVIEWINFO)));
  if (pb == nullptr) return nullptr;
  cm__ptview__info__init(pb);
  cm_mutex_lock_guard guard(lock_);
  pb->version = version_;
  pb->has_authorlsid = 1;
  pb->authorlsid = authorLsId_;
  // An empty view is a valid record: init left the array null and its count 0.
  if (view_item_.empty()) return pb;
  const size_t n = view_item_.size();
  pb->md_array = static_cast<CMMDOMAININFO **>(cm_mem_malloc_lv(n * sizeof(CMMDOMAININFO *)));
  if (pb->md_array == nullptr) {
    free_pbstruct(pb);
    return nullptr;
  }
  // Must come before the loop: if the second of three entries fails, free_pbstruct still walks all
  // three slots, and the null ones are skipped.
  memset(pb->md_array, 0, n * sizeof(CMMDOMAININFO *));
  pb->n_md_array = n;
  size_t i = 0;
  for (const auto &kv : view_item_) {
    pb->md_array[i] = kv.second.create_pbstruct();
    if (pb->md_array[i] == nullptr) {
      free_pbstruct(pb);
      return nullptr;
    }
    ++i;
  }
  return pb;
}

void cm_ptview::free_pbstruct(CMPTVIEWINFO *pb) {
  if (pb == nullptr) return;
  if (pb->md_array != nullptr) {
    for (size_t i = 0; i < pb->n_md_array; ++i) cm_md_info_s::free_pbstruct(pb->md_array[i]);
    cm_mem_free_lv(pb->md_array);
  }
  cm_mem_free_lv(pb);
}

void cm_ptview::fill_pbstruct(const CMPTVIEWINFO *pb) {
  cm_mutex_lock_guard guard(lock_);
  version_ = pb->version;
  if (pb->has_authorlsid) authorLsId_ = pb->authorlsid;
  for (size_t i = 0; i < pb->n_md_array; ++i) {
    const CMMDOMAININFO *rec = pb->md_array[i];
    // A successful unpack guarantees the required fields; a hand-built record may lack them.
    if (rec == nullptr || rec->md_name == nullptr || rec->cm_worker == nullptr) continue;
    // A fresh entry for each record, not the stored one: if the old entry had worker id 20 and the
    // record carries none, the result is 0.
    cm_md_info_s md;
    md.cm_fill_from_pbstruct(rec);
    // Inserts or replaces; when a record names a domain twice, the later one wins.
    view_item_[md.md_name] = md;
  }
}

// *bin and *bin_len are written only on success, so a failed call leaves nothing to free.
int32 cm_ptview::encode_obj(char **bin, uint32 *bin_len) {
  if (bin == nullptr || bin_len == nullptr) return -1;
  CMPTVIEWINFO *pb = create_pbstruct();
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "Create pb struct of ptview failed.");
    return -1;
  }
  const size_t size = cm__ptview__info__get_packed_size(pb);
  if (size == 0) {
    CM_LOG(CM_LOG_ERR, "Packed size is %d.", static_cast<int>(size));
    free_pbstruct(pb);
    return -1;
  }
  auto *buf = static_cast<char *>(cm_mem_malloc_lv(size));
  if (buf == nullptr) {
    CM_LOG(CM_LOG_ERR, "Malloc buf failed.");
    free_pbstruct(pb);
    return -1;
  }
  // The size fits because pb is a private snapshot: changes to the view since it was measured
  // cannot make the packed form longer.
  if (cm__ptview__info__pack(pb, reinterpret_cast<uint8_t *>(buf)) == 0) {
    CM_LOG(CM_LOG_ERR, "Pack ptview failed.");
    free_pbstruct(pb);
    cm_mem_free_lv(buf);
    return -1;
  }
  free_pbstruct(pb);
  *bin = buf;
  *bin_len = static_cast<uint32>(size);
  return 0;
}

// Unpacking finishes before the view is touched, so bytes that do not parse leave it unchanged.
int32 cm_ptview::decode_obj(const char *bin, const uint32 &bin_len) {
  ProtobufCAllocator allocator{};
  if (cm_init_pb_unpacking_allocator(&allocator) != 0) {
    CM_LOG(CM_LOG_ERR, "Init cm pb unpacking failed.");
    return -1;
  }
  CMPTVIEWINFO *pb = cm__ptview__info__unpack(&allocator, bin_len, reinterpret_cast<const uint8_t *>(bin));
  if (pb == nullptr) {
    CM_LOG(CM_LOG_ERR, "Unpack pb failed.");
    cm_destroy_pb_unpakcing_allocator(&allocator);
    return -1;
  }
  fill_pbstruct(pb);
  // The view now holds its own copies. The tree must go back through its allocator before that
  // allocator is destroyed.
  cm__ptview__info__free_unpacked(pb, &allocator);
  cm_destroy_pb_unpakcing_allocator(&allocator);
  return 0;
}

}  // namespace common
}  // namespace cm
}  // namespace torvo
