#pragma once
// The machine's network interfaces with their hardware and IPv4 addresses.

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

struct NetInterface {
  std::string name;
  bool loopback = false;
  int mtu = 0;
  std::vector<uint8_t> hardwareAddr;  // empty when the interface has none
  std::vector<std::string> ipv4;      // dotted texts, in the order the system lists them
};

// The interfaces in the order of their index, as the system lists them.
tl::expected<std::vector<NetInterface>, std::string> NetInterfaces();

}  // namespace platform
