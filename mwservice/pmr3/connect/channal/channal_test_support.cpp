#include "mwservice/pmr3/connect/channal/channal_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>

#include "mwservice/pmr3/connect/channal/pause.h"

namespace mw::pmr3::connect::channal::testing {

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

LinkRig::LinkRig() {
  dir = mw::testing::support::MakeTestDir("pmr3link");
  bin = dir + "/bin";
  std::filesystem::create_directories(bin + "/pmr3/adb");
  std::filesystem::create_directories(dir + "/term");
  std::filesystem::create_symlink(FAKEADB_BIN, bin + "/pmr3/adb/adb");
  platform::SetExecutablePathForTesting(bin + "/mwservice");
  terminal = std::make_unique<mw::testing::pmr3terminal::Terminal>(dir + "/term");
  termEnv_ =
      std::make_unique<mw::testing::support::ScopedEnv>("FAKEADB_TERMINAL", terminal->AdbSocket());
  logEnv_ = std::make_unique<mw::testing::support::ScopedEnv>("FAKEADB_LOG", dir + "/adb.log");
  ResetLinkPausesForTesting();
}

LinkRig::~LinkRig() {
  terminal.reset();
  platform::SetExecutablePathForTesting("");
  ResetLinkPausesForTesting();
}

std::vector<std::string> LinkRig::AdbLog() const {
  std::vector<std::string> lines;
  std::ifstream in(dir + "/adb.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace mw::pmr3::connect::channal::testing
