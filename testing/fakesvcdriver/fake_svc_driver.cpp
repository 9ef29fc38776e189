// A stand-in for the key driver library whose service entry svcinstaller calls: each call
// appends its option and a line feed to the file named by FAKE_SVC_DRIVER_LOG. Built twice:
// with the entry, and without it (FAKE_SVC_DRIVER_NO_ENTRY) for the installer's refusal.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Append(const char* option) {
  const char* path = std::getenv("FAKE_SVC_DRIVER_LOG");
  if (!path) return;
  std::string line = std::string(option ? option : "(null)") + "\n";
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

#ifndef FAKE_SVC_DRIVER_NO_ENTRY
extern "C" __attribute__((visibility("default"))) void eb_service(void* window, void* instance,
                                                                  const char* option, int show) {
  // The installer passes no window, no instance and show state 0.
  if (window || instance || show != 0) Append("bad arguments");
  Append(option);
}
#else
extern "C" __attribute__((visibility("default"))) void eb_other(void* /*window*/,
                                                                void* /*instance*/,
                                                                const char* option, int /*show*/) {
  Append(option);
}
#endif
