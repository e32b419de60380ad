// The fake CM server's bootstrap and heartbeat answers.
#include "fake_cms/fake_cm_session.h"

#include <protobuf-c/protobuf-c.h>
#include <stdint.h>

#include <utility>

#include "cms_cmc_msg.pb-c.h"
#include "fake_cms/fake_cm_pack.h"

namespace nrv_test {

namespace {

constexpr uint64_t kBootstrap = 40, kBootstrapAck = 41, kHb = 53, kHbAck = 54, kMdBootstrap = 131, kMdHb = 132;
// All ones in the 32 bits of an LS id, put where the master's LS id would stand when this server
// is not the master.
constexpr uint32_t kNoMaster = 0xFFFFFFFFu;

}  // namespace

FakeCmSession::FakeCmSession(FakeCms &endpoint, uint32_t ls_id, std::string cluster, std::string md_name)
    : endpoint_(endpoint), ls_id_(ls_id), cluster_(std::move(cluster)), md_name_(std::move(md_name)) {}

// The two nested messages are locals that the response only points at, so the bytes have to be
// packed before this returns. The retcode does not change the rest: a test that sets a failing one
// still gets every other field filled.
std::string FakeCmSession::BootstrapAnswer(uint32_t client_ls_id) const {
  CMINFO cm = CM__INFO__INIT;
  cm.ip = const_cast<char *>("");
  cm.cm_id = ls_id_;
  // protobuf-c leaves an optional scalar out of the packed bytes while its has_ flag is 0, so each
  // such value here needs its flag set beside it.
  cm.has_masterversion = 1;
  cm.masterversion = master_version;
  CMCINFO client = CMC__INFO__INIT;
  client.ip = const_cast<char *>("");
  client.ls_id = client_ls_id;
  CMCBOOTSTRAPRES res = CMC__BOOTSTRAP__RES__INIT;
  res.retcode = bootstrap_ret;
  res.version = 1;
  res.session_id = session;
  res.cm_master = &cm;
  res.cm_client = &client;
  res.has_client_hb_interval = res.has_client_hb_timeout = res.has_client_hb_false_timeout = 1;
  res.client_hb_interval = hb_interval_us;
  res.client_hb_timeout = hb_timeout_us;
  res.client_hb_false_timeout = hb_false_timeout_us;
  res.cluster_name = const_cast<char *>(cluster_.c_str());
  res.md_name = const_cast<char *>(md_name_.c_str());
  return PackCmMessage(&res.base);
}

std::string FakeCmSession::HbAnswer(uint32_t client_ls_id, uint64_t client_send_time) const {
  // A broadcast answer is bare: no session, master version all ones; it only echoes the send time.
  const bool is_master = master;
  // The one read of master above decides every field below, so a test that flips it meanwhile
  // cannot get a payload that mixes the two forms.
  CMCHBRSP rsp = CMC__HB__RSP__INIT;
  rsp.session_id = is_master ? session : 0;
  rsp.client_send_time = client_send_time;
  rsp.ls_id = client_ls_id;
  rsp.has_masterversion = 1;
  rsp.masterversion = is_master ? master_version : UINT64_MAX;
  rsp.has_ismasterrsp = 1;
  rsp.ismasterrsp = is_master ? 1 : 0;
  rsp.has_client_hb_interval = rsp.has_client_hb_timeout = rsp.has_client_hb_false_timeout = 1;
  rsp.client_hb_interval = hb_interval_us;
  rsp.client_hb_timeout = hb_timeout_us;
  rsp.client_hb_false_timeout = hb_false_timeout_us;
  rsp.has_master_lsid = 1;
  rsp.master_lsid = is_master ? ls_id_ : kNoMaster;
  return PackCmMessage(&rsp.base);
}

bool FakeCmSession::ReadHbRequest(const std::string &bytes, uint64_t *client_send_time, uint32_t *client_ls_id) {
  CMCHBEXREQ *req = cmc__hb__ex__req__unpack(nullptr, bytes.size(), reinterpret_cast<const uint8_t *>(bytes.data()));
  // Bytes that do not unpack leave both outputs as the caller had them.
  if (req == nullptr) return false;
  *client_send_time = req->client_send_time;
  *client_ls_id = req->ls_id;
  cmc__hb__ex__req__free_unpacked(req, nullptr);
  return true;
}

// The answer goes back to the EID the block came from, and names as its destination the LS id the
// sender put in its own header. Header fields not set here keep the defaults of FakeCmHead.
void FakeCmSession::Post(const FakeCmsBlock &to, uint64_t op, uint64_t session_id, const std::string &payload) {
  FakeCmHead h;
  h.opCode = op;
  h.sessionId = session_id;
  // Counts the payload alone: 100 bytes of payload give length 100 in a block of 172 bytes.
  h.length = static_cast<uint32_t>(payload.size());
  h.srcLsid = ls_id_;
  h.dstLsid = to.head().srcLsid;
  h.flags = 1;  // isDstLsidValid
  (void)endpoint_.PostBlock(to.src_eid, h, payload);
}

void FakeCmSession::OnBlock(const FakeCmsBlock &block) {
  // substr throws when its start lies past the end, so blocks shorter than the 72-byte header are
  // dropped first. A block of just 72 bytes passes with an empty body.
  if (!answers || block.data.size() < sizeof(FakeCmHead)) return;
  const FakeCmHead head = block.head();
  const std::string body = block.data.substr(sizeof(FakeCmHead));
  // A bootstrap request gets no answer at all while this server is not the master; a heartbeat
  // below is answered either way.
  if ((head.opCode == kBootstrap || head.opCode == kMdBootstrap) && master) {
    CMCBOOTSTRAPREQ *req =
        cmc__bootstrap__req__unpack(nullptr, body.size(), reinterpret_cast<const uint8_t *>(body.data()));
    // The client's LS id is read from cmc_self, a pointer that is null when the request left it
    // out, so such a request goes unanswered.
    if (req == nullptr || req->cmc_self == nullptr) {
      if (req != nullptr) cmc__bootstrap__req__free_unpacked(req, nullptr);
      return;
    }
    // Copied out before the request is freed, since cmc_self goes with it.
    const uint32_t client = req->cmc_self->ls_id;
    cmc__bootstrap__req__free_unpacked(req, nullptr);
    // The header carries session 0 here; the client learns the session from the payload.
    Post(block, kBootstrapAck, 0, BootstrapAnswer(client));
  } else if (head.opCode == kHb || head.opCode == kMdHb) {
    uint64_t send_time = 0;
    uint32_t client = 0;
    if (ReadHbRequest(body, &send_time, &client))
      Post(block, kHbAck, master ? session : 0, HbAnswer(client, send_time));
  }
}

// Works on a copy of everything recorded so far, whether or not it was answered. A block too short
// for a header reads as opcode 0, so it counts only for op 0.
size_t FakeCmSession::Count(uint64_t op) const {
  size_t n = 0;
  for (const FakeCmsBlock &b : endpoint_.Blocks()) n += b.head().opCode == op;
  return n;
}

std::vector<FakeCmHead> FakeCmSession::Heads(uint64_t op) const {
  std::vector<FakeCmHead> out;
  for (const FakeCmsBlock &b : endpoint_.Blocks()) {
    if (b.head().opCode == op) out.push_back(b.head());
  }
  return out;
}

}  // namespace nrv_test
