#pragma once
// The machine's network interfaces with their hardware addresses.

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
};

// The interfaces in the order of their index, as the system lists them.
tl::expected<std::vector<NetInterface>, std::string> NetInterfaces();

}  // namespace platform
