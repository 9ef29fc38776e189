// Starts the dialog host with the test driver loaded into it:
//
//   dialogdriver REQUEST RESPONSE
//
// execs the host (DIALOGDRIVER_HOST, else the branded build) with the same two arguments and
// LD_PRELOAD naming the driver library. In a sanitizer build the ASan runtime comes first in
// LD_PRELOAD, as it must, and the leak check skips what Qt's libraries keep until exit. It can
// stand where the service looks for the host (ui/dialoghost); the driver's script and output
// come from the environment (driver.cpp).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

void Prepend(const char* name, const std::string& value, char separator) {
  const std::string old = Env(name, "");
  const std::string joined = old.empty() ? value : value + separator + old;
  setenv(name, joined.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string host = Env("DIALOGDRIVER_HOST", DIALOGDRIVER_DEFAULT_HOST);
  std::string preload = DIALOGDRIVER_LIBRARY;
  const std::string asan = DIALOGDRIVER_ASAN_RUNTIME;
  if (!asan.empty()) {
    preload = asan + ":" + preload;
    Prepend("LSAN_OPTIONS", "suppressions=" DIALOGDRIVER_LSAN_SUPPRESSIONS, ':');
  }
  Prepend("LD_PRELOAD", preload, ':');
  setenv("QT_QPA_PLATFORM", Env("QT_QPA_PLATFORM", "offscreen").c_str(), 1);

  std::vector<char*> args;
  args.push_back(const_cast<char*>(host.c_str()));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(host.c_str(), args.data());
  std::perror(("dialogdriver: " + host).c_str());
  return 127;
}
