// Test support: an address of this machine that is not a loop-back one, for the addresses connections
// are made from.
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <string>

// The first IPv4 address of this machine outside 127.0.0.0/8 ("" when it holds none: a container
// without a network of its own).
inline std::string TvucTestOwnAddress() {
  std::string own;
  ifaddrs *all = nullptr;
  if (getifaddrs(&all) != 0) return own;
  for (const ifaddrs *i = all; i != nullptr && own.empty(); i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) != 0) own = text;
  }
  freeifaddrs(all);
  return own;
}
