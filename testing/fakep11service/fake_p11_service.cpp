// A stand-in for the older web service that the guardian keeps running. What each start does
// comes from the environment:
//   FAKE_P11_SCRIPT  steps separated by ",", one for each start (the last one repeats):
//                    "run:N"   run N ms without the service mutex, then exit 0;
//                    "hold:N"  take the service mutex and hold it for N ms, then exit 0; when
//                              another holds it, give way: exit 1 at once.
//   FAKE_P11_STARTS  a file that gets one line for each start, "<ms> <what>": the monotonic
//                    clock in ms and "run", "hold" or "yield"; the number of lines already
//                    there is the number of the start.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_mutex.h"

namespace {

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

size_t LinesIn(const std::string& path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

void Record(const std::string& path, const char* what) {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  long long ms = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  std::string line = std::to_string(ms) + " " + what + "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::perror(path.c_str());
    std::exit(3);
  }
  ::close(fd);
}

}  // namespace

int main() {
  const char* script = std::getenv("FAKE_P11_SCRIPT");
  const char* starts = std::getenv("FAKE_P11_STARTS");
  if (!script || !starts) {
    std::fprintf(stderr, "fakep11service: FAKE_P11_SCRIPT and FAKE_P11_STARTS are needed\n");
    return 2;
  }
  auto steps = Split(script);
  std::string step = steps[std::min(LinesIn(starts), steps.size() - 1)];
  size_t colon = step.find(':');
  std::string kind = step.substr(0, colon);
  long ms = colon == std::string::npos ? 0 : std::atol(step.c_str() + colon + 1);

  std::optional<platform::NamedMutex> mutex;
  if (kind == "hold") {
    auto m = platform::NamedMutex::Open("ZAVRO_P11_WEBSOCKET_SERVER");
    if (!m) {
      std::fprintf(stderr, "fakep11service: %s\n", m.error().c_str());
      return 2;
    }
    if (!m->TryLock().value_or(false)) {
      Record(starts, "yield");
      return 1;
    }
    mutex = std::move(*m);
  } else if (kind != "run") {
    std::fprintf(stderr, "fakep11service: unknown step %s\n", step.c_str());
    return 2;
  }
  Record(starts, kind.c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}
