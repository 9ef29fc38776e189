// The service as the shutdown test runs it: once Main has returned, the threads still in
// the process are written to standard error, one line with their count and names.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "mwservice/client/mw/middleware_client.h"
#include "mwservice/main/startup.h"

int main(int argc, char** argv) {
  const int code = mw::startup::Main(argc, argv, mw::client::DigestSelfTest);
  size_t count = 0;
  std::string names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += " " + name;
    ++count;
  }
  std::cerr << "threads after the stop: " << count << " (" << names.substr(1) << ")" << std::endl;
  return code;
}
