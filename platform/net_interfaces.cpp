#include "platform/net_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace platform {

tl::expected<std::vector<NetInterface>, std::string> NetInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return tl::unexpected(std::string(std::strerror(errno)));
  // Every interface has one AF_PACKET entry holding its hardware address.
  std::map<int, NetInterface> byIndex;
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
    NetInterface ni;
    ni.name = a->ifa_name;
    ni.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    size_t len = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
    ni.hardwareAddr.assign(ll->sll_addr, ll->sll_addr + len);
    if (sock >= 0) {
      ifreq req{};
      std::strncpy(req.ifr_name, a->ifa_name, IFNAMSIZ - 1);
      if (::ioctl(sock, SIOCGIFMTU, &req) == 0) ni.mtu = req.ifr_mtu;
    }
    byIndex.emplace(ll->sll_ifindex, std::move(ni));
  }
  if (sock >= 0) ::close(sock);
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    // An alias ("eth0:1") belongs to its interface.
    std::string name = a->ifa_name;
    name = name.substr(0, name.find(':'));
    for (auto& [idx, ni] : byIndex) {
      if (ni.name != name) continue;
      char text[INET_ADDRSTRLEN] = {};
      auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) ni.ipv4.push_back(text);
    }
  }
  freeifaddrs(list);
  std::vector<NetInterface> out;
  for (auto& [idx, ni] : byIndex) out.push_back(std::move(ni));
  return out;
}

}  // namespace platform
