// The fake CM server's answer payloads, packed with protobuf-c from the plain descriptions, and the
// ADAPTER_RESPONSE_MSG written field by field.
#include <protobuf-c/protobuf-c.h>

#include <memory>

#include "cm_client_for_om.pb-c.h"
#include "cm_client_intf.pb-c.h"
#include "cms_cmc_msg.pb-c.h"
#include "fake_cms/fake_cm_pack.h"
#include "fake_cms/fake_cm_server.h"

namespace nrv_test {

namespace {

// Owns the messages of one packing; the pointers stay put until it goes.
class Arena {
 public:
  // The copy is shallow: pointers inside init are kept as they are, so whatever they point to must
  // also live at least until packing is done.
  template <class T>
  T *make(const T &init) {
    auto owned = std::make_shared<T>(init);
    keep_.push_back(owned);
    return owned.get();
  }
  // The slots start out null, and n 0 still allocates one slot, so an empty array has a valid
  // pointer beside its count of 0.
  template <class T>
  T **table(size_t n) {
    auto owned = std::shared_ptr<T *[]>(new T *[n == 0 ? 1 : n]());
    keep_.push_back(owned);
    return owned.get();
  }
  // The string object itself sits on the heap, so data() stays valid when keep_ grows, even for
  // short strings stored inside the object.
  char *text(const std::string &s) {
    auto owned = std::make_shared<std::string>(s);
    keep_.push_back(owned);
    return owned->data();
  }
  CMKV **kvs(const std::vector<FakeKv> &in) {
    CMKV **t = table<CMKV>(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      CMKV kv = CMKV__INIT;
      kv.key = text(in[i].key);
      char *value = text(in[i].value);
      // The length is carried twice, as a plain field and as the length of the bytes. The value
      // may contain NULs, while the key is a C string and ends at its first one.
      kv.valuelen = static_cast<uint32_t>(in[i].value.size());
      kv.value.len = in[i].value.size();
      kv.value.data = reinterpret_cast<uint8_t *>(value);
      t[i] = make(kv);
    }
    return t;
  }

 private:
  // A shared_ptr<void> remembers how to delete the original type, so messages, tables and strings
  // can share one list.
  std::vector<std::shared_ptr<void>> keep_;
};

// The returned message points into the arena and is usable only while the arena lives. Inner parts
// are built first because make copies the finished struct.
CMDS *MakeDs(Arena &a, const FakeDs &ds) {
  CMDS m = CM__DS__INIT;
  m.dsname = a.text(ds.name);
  m.n_cfg = ds.cfg.size();
  m.cfg = a.kvs(ds.cfg);
  m.n_deploy = ds.deploy.size();
  m.deploy = a.table<CMDSDEPLOYINFO>(ds.deploy.size());
  for (size_t i = 0; i < ds.deploy.size(); ++i) {
    CMDSDEPLOYINFO d = CM__DS__DEPLOY__INFO__INIT;
    d.lsid = ds.deploy[i].ls_id;
    d.n_lskv = ds.deploy[i].kv.size();
    d.lskv = a.kvs(ds.deploy[i].kv);
    m.deploy[i] = a.make(d);
  }
  return a.make(m);
}

// Writes seven bits per byte, lowest first, with the top bit set on all but the last: 300 gives
// 0xAC (44 with the top bit) and then 0x02. Zero gives a single 0x00.
void PutVarint(std::string &out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

}  // namespace

// Each LS is assembled from the inside out on the stack and copied into the arena, so a field set
// after its make call would not reach the packed bytes. Packing happens before the arena goes out
// of scope.
std::string FakeCmServer::PackLsView(const FakeLsView &view) {
  Arena a;
  CMLSVIEW m = CMLSVIEW__INIT;
  m.version = view.version;
  m.dsname = a.text(view.ds_name);
  m.dsalias = a.text(view.ds_alias);
  m.mgtstate = view.mgt_state;
  // A test may set ls_num to a count that disagrees with the array; otherwise it is the array's
  // size.
  m.lsnum = view.ls_num.value_or(static_cast<uint32_t>(view.ls.size()));
  m.n_lsarray = view.ls.size();
  m.lsarray = a.table<CMLS>(view.ls.size());
  for (size_t i = 0; i < view.ls.size(); ++i) {
    const FakeLs &in = view.ls[i];
    CMLS__StaticInfoS__DeployInfoS deploy = CMLS__STATIC_INFO_S__DEPLOY_INFO_S__INIT;
    deploy.kvnum = static_cast<uint32_t>(in.deploy.size());
    deploy.n_kvarray = in.deploy.size();
    deploy.kvarray = a.kvs(in.deploy);
    CMLS__StaticInfoS st = CMLS__STATIC_INFO_S__INIT;
    st.lsid = in.ls_id;
    st.deployinfo = a.make(deploy);
    st.mgtstate = in.mgt_state;
    CMLS ls = CMLS__INIT;
    ls.staticinfo = a.make(st);
    // Without the dynamic part the pointer stays null and the sub-message is left out, which
    // differs from sending one full of zeros.
    if (in.dynamic) {
      CMLS__DynamicInfoS__PrivateStatusS status = CMLS__DYNAMIC_INFO_S__PRIVATE_STATUS_S__INIT;
      status.kvnum = static_cast<uint32_t>(in.status.size());
      status.n_kvarray = in.status.size();
      status.kvarray = a.kvs(in.status);
      CMLS__DynamicInfoS dyn = CMLS__DYNAMIC_INFO_S__INIT;
      dyn.sessionid = in.session_id;
      dyn.runstate = in.run_state;
      dyn.businessstate = in.business_state;
      dyn.role = in.role;
      dyn.privatestatus = a.make(status);
      ls.dynamicinfo = a.make(dyn);
    }
    m.lsarray[i] = a.make(ls);
  }
  return PackCmMessage(&m.base);
}

std::string FakeCmServer::MdLsViewAnswer(int32_t ret, const std::string &packed_view) {
  CMGETMDLSVIEWRSP m = CM__GET__MDLS__VIEW__RSP__INIT;
  m.ret = ret;
  m.lsview.len = packed_view.size();
  // The generated struct wants a mutable pointer, but packing only reads it. The view travels as
  // opaque bytes, so a test can pass a malformed one.
  m.lsview.data = reinterpret_cast<uint8_t *>(const_cast<char *>(packed_view.data()));
  return PackCmMessage(&m.base);
}

std::string FakeCmServer::DsAnswer(int32_t ret) {
  CMCREATEDSRSP m = CM__CREATE__DS__RSP__INIT;
  m.ret = ret;
  return PackCmMessage(&m.base);
}

std::string FakeCmServer::ReportAck(int32_t ret, const std::string &ds_name, std::optional<uint64_t> ls_version) {
  Arena a;
  CMCREPORTLSSTATEACK m = CMC__REPORT__LS__STATE__ACK__INIT;
  m.ret = ret;
  if (!ds_name.empty()) m.ds_name = a.text(ds_name);
  // The version is sent only when the flag is set; the 0 filled in for a missing one stays off the
  // wire.
  m.has_ls_version = ls_version.has_value();
  m.ls_version = ls_version.value_or(0);
  return PackCmMessage(&m.base);
}

std::string FakeCmServer::GetDsAnswer(int32_t ret, const FakeDs *ds) {
  Arena a;
  CMGETDSRSP m = CM__GET__DS__RSP__INIT;
  m.ret = ret;
  // A null ds leaves the sub-message out, so an answer can carry ret alone.
  if (ds != nullptr) m.ds = MakeDs(a, *ds);
  return PackCmMessage(&m.base);
}

// Each field is optional on its own, so a test can produce answers that lack the id, the state or
// both.
std::string FakeCmServer::RoleStateAnswer(std::optional<uint32_t> server_id, std::optional<int32_t> state) {
  CMGETCMROLESTATERSP m = CM__GET__CM__ROLE__STATE__RSP__INIT;
  m.has_serverid = server_id.has_value();
  m.serverid = server_id.value_or(0);
  m.has_serverstate = state.has_value();
  m.serverstate = state.value_or(0);
  return PackCmMessage(&m.base);
}

namespace {

// Shared by the query answer, which nests the view, and PackPtView, which packs it alone. The
// result belongs to the arena, so callers pack before their arena ends.
CMPTVIEWINFO *MakePtView(Arena &a, const FakePtView &view) {
  CMPTVIEWINFO info = CM__PTVIEW__INFO__INIT;
  info.version = view.version;
  info.has_authorlsid = view.author_ls_id.has_value();
  info.authorlsid = view.author_ls_id.value_or(0);
  info.n_md_array = view.domains.size();
  info.md_array = a.table<CMMDOMAININFO>(view.domains.size());
  for (size_t i = 0; i < view.domains.size(); ++i) {
    const FakeMdDomain &d = view.domains[i];
    CMADDRESSINFO addr = CM__ADDRESS__INFO__INIT;
    addr.ls_id = d.worker_ls_id;
    addr.port = d.worker_port;
    addr.ip = a.text(d.worker_ip);
    CMMDOMAININFO md = CM__MDOMAIN__INFO__INIT;
    md.state = d.state;
    md.version = d.version;
    md.md_name = a.text(d.md_name);
    md.cm_worker = a.make(addr);
    md.has_worker_id = d.worker_id.has_value();
    md.worker_id = d.worker_id.value_or(0);
    info.md_array[i] = a.make(md);
  }
  return a.make(info);
}

}  // namespace

std::string FakeCmServer::PtViewAnswer(const std::string &cluster, const FakePtView *view,
                                       std::optional<int32_t> result) {
  Arena a;
  CMCQUERYPTVIEWRSP m = CMC__QUERY__PTVIEW__RSP__INIT;
  m.cluster_name = a.text(cluster);
  m.has_result = result.has_value();
  m.result = result.value_or(0);
  // A null view omits the field, while a view without domains is sent with an empty array.
  if (view != nullptr) m.ptview = MakePtView(a, *view);
  return PackCmMessage(&m.base);
}

std::string FakeCmServer::PackPtView(const FakePtView &view) {
  Arena a;
  return PackCmMessage(&MakePtView(a, view)->base);
}

std::string FakeCmServer::SubscribeAnswer(int32_t ret, std::optional<uint64_t> ptview_version,
                                          const std::vector<std::string> &md_names) {
  Arena a;
  CMCSUBSCRIBERSP m = CMC__SUBSCRIBE__RSP__INIT;
  m.ret = ret;
  m.has_ptview_version = ptview_version.has_value();
  m.ptview_version = ptview_version.value_or(0);
  m.n_md_array = md_names.size();
  // With char as the element type the table is a char **, the form of a repeated string field.
  m.md_array = a.table<char>(md_names.size());
  for (size_t i = 0; i < md_names.size(); ++i) m.md_array[i] = a.text(md_names[i]);
  return PackCmMessage(&m.base);
}

// Written by hand so that buf_len can differ from the real size of buf. Each tag is the field
// number shifted left by 3 plus the wire type, so field 4 with type 2 is 0x22. Request 1 with
// buf_len 2 and "ab" gives 08 01 10 02 18 00 22 02 61 62.
std::string FakeCmServer::ResponseBytes(uint64_t req_id, uint32_t buf_len, const std::string &buf) {
  std::string out;
  out.push_back(0x08);  // 1 req_id, varint
  PutVarint(out, req_id);
  out.push_back(0x10);  // 2 buf_len, varint
  PutVarint(out, buf_len);
  out.push_back(0x18);  // 3 reserve, varint
  PutVarint(out, 0);
  out.push_back(0x22);  // 4 buf, length-delimited
  PutVarint(out, buf.size());
  return out + buf;
}

}  // namespace nrv_test
