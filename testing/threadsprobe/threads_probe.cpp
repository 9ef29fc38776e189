// The service as the shutdown test runs it: once Main has returned, the threads it left in
// the process are written to standard error, one line with their count and the names of all.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "mwservice/client/mwapi/middleware_client.h"
#include "mwservice/main/startup.h"
#include "testing/support/threads.h"

int main(int argc, char** argv) {
  mw::testing::support::StartRuntimeThreads();
  const size_t before = mw::testing::support::ProcessThreads();
  const int code = mw::main::Main(argc, argv, mw::client::mwapi::DigestSelfTest);
  size_t count = 0;
  std::string names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += " " + name;
    ++count;
  }
  std::cerr << "threads left by the service: " << count - before << " (" << names.substr(1) << ")"
            << std::endl;
  return code;
}
