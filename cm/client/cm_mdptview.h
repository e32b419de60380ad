// The partition view: which CM worker serves each md domain. cm_md_info_s is one domain; cm_ptview a
// whole view (its version, its author and the domains by name) with its packed form CM_PTVIEW_INFO.
#pragma once

#include "cms_cmc_msg.pb-c.h"
#include "cpp/cm_address.h"
#include "cpp/cm_allocator.h"
#include "cpp/cm_lock.h"

namespace torvo {
namespace cm {
namespace common {

// Carried and printed, never interpreted here.
typedef enum {
  CM_MD_STATE_INIT = 0,
  CM_MD_STATE_RAISING = 1,
  CM_MD_STATE_WORKING = 2,
  CM_MD_STATE_DROPPING = 3,
  CM_MD_STATE_INVALUE = 4,
} cm_md_state_e;

typedef torvo::string md_name_t;

#define CM_MD_NAME_BUF_LEN 128  // the name buffer of a built record: at most 127 characters

struct cm_md_info_s {
  int32 state = CM_MD_STATE_INIT;
  uint64 version = 0;
  md_name_t md_name;
  cm_address cm_worker;  // ls id 0 and port 0: no worker
  uint64 worker_id = 0;

  cm_md_info_s() = default;
  explicit cm_md_info_s(const md_name_t &name) : md_name(name) {}
  cm_md_info_s(const md_name_t &name, int32 st, uint64 ver, const cm_address &worker)
      : state(st), version(ver), md_name(name), cm_worker(worker) {}

  // Takes state, version and the worker's ls id and port; the ip, the name and the worker id only
  // when the record carries them. The record's worker must be present.
  void cm_fill_from_pbstruct(const CMMDOMAININFO *md_info);
  // A new record of CM LV memory, or null when memory is short.
  CMMDOMAININFO *create_pbstruct() const;
  static void free_pbstruct(CMMDOMAININFO *pb);  // null accepted
};

// The text before the first "--" of a domain name; a name without it is its own parent.
md_name_t cm_md_parent_name(const md_name_t &md_name);

class cm_ptview {
 public:
  typedef torvo::map<md_name_t, cm_md_info_s> md_map_t;

  cm_ptview() = default;
  cm_ptview(const cm_ptview &other);
  cm_ptview &operator=(const cm_ptview &other);

  void add_md_item(const cm_md_info_s &md);          // an existing name keeps its entry
  int32 set_md_item(const cm_md_info_s &md);         // 0, or -1 when the name is not in the view
  int32 get_md_item(const md_name_t &name, cm_md_info_s *out);  // 0, or -1
  cm_md_info_s get_md_item(const md_name_t &name);   // a default entry when none
  void del_md_item(const md_name_t &name);
  void del_all_mds();
  torvo::vector<cm_md_info_s> get_all_mds();
  md_name_t get_md_parent_name(cm_md_info_s &md) const { return cm_md_parent_name(md.md_name); }
  torvo::vector<cm_md_info_s> get_all_mds(const torvo::string &parent);
  torvo::vector<cm_address> get_all_workers();
  torvo::vector<cm_md_info_s> get_mds_of_one_worker(const cm_address &worker);

  uint64 get_version() const { return version_; }
  uint32 get_authorLsId() const { return authorLsId_; }
  void set_authorLsId(uint32 id);
  void update_version();
  void reset_version() { version_ = 0; }
  int32 empty();
  md_map_t get_map() const { return view_item_; }
  void update_map(const md_map_t &items) { view_item_ = items; }

  // The view's record, or null; free_pbstruct releases it (null accepted).
  CMPTVIEWINFO *create_pbstruct();
  static void free_pbstruct(CMPTVIEWINFO *pb);
  // Merges a received record: its version and (when carried) author; its domains replace the
  // entries of the same names, the others stay.
  void fill_pbstruct(const CMPTVIEWINFO *pb);
  // The packed view in a new LV buffer (the caller frees it with __cm_mem_free_lv): 0, or -1.
  int32 encode_obj(char **bin, uint32 *bin_len);
  // Unpacks a CM_PTVIEW_INFO and merges it: 0, or -1.
  int32 decode_obj(const char *bin, const uint32 &bin_len);

 private:
  // A mutex rather than a spin lock: copies of entries allocate under it.
  cm_mutex_lock lock_;
  uint64 version_ = 0;
  uint32 authorLsId_ = 0;
  md_map_t view_item_;
};

}  // namespace common
}  // namespace cm
}  // namespace torvo
