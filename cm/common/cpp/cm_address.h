// The address of a CM endpoint: LS id, port and IP text, and its protobuf-c form (CM_ADDRESS_INFO).
#pragma once

#include "cm_allocator.h"
#include "cms_cmc_msg.pb-c.h"
#include "common/cm_types.h"

namespace torvo {
namespace cm {
namespace common {

#define CM_ADDRESS_IP_BUF_LEN 256  // the ip buffer of create_pbstruct: at most 255 characters

class cm_address {
 public:
  cm_address() : cm_address(0) {}
  explicit cm_address(uint32 ls_id) : _ls_id(ls_id), _port(0), _ip("127.0.0.1") {}
  cm_address(uint32 ls_id, uint32 port, const torvo::string &ip) : _ls_id(ls_id), _port(port), _ip(ip) {}
  cm_address(const cm_address &) = default;
  cm_address &operator=(const cm_address &) = default;
  ~cm_address() = default;

  uint32 get_lsid() const { return _ls_id; }
  void set_lsid(uint32 ls_id) { _ls_id = ls_id; }
  uint32 get_port() const { return _port; }
  void set_port(uint32 port) { _port = port; }
  torvo::string get_ip() const { return _ip; }
  void set_ip(const torvo::string &ip) { _ip = ip; }
  void set_ip_address(uint32 port, const torvo::string &ip) {
    _port = port;
    _ip = ip;
  }
  // Nonzero when the ls id or the port is; the ip is not looked at.
  int32 is_valid() const { return _ls_id != 0 || _port != 0; }
  bool operator==(const cm_address &o) const { return _ls_id == o._ls_id && _port == o._port && _ip == o._ip; }
  bool operator!=(const cm_address &o) const { return !(*this == o); }

  // A new message of CM LV memory with the ip cut to 255 characters; null when memory is short.
  CMADDRESSINFO *create_pbstruct() const;
  static void free_pbstruct(CMADDRESSINFO *pb);  // null accepted

 private:
  uint32 _ls_id;
  uint32 _port;
  torvo::string _ip;
};

}  // namespace common
}  // namespace cm
}  // namespace torvo
