// The fake adb of the tests. It logs how it was called to FAKEADB_LOG, hands its arguments to
// the stand-in terminal listening on FAKEADB_TERMINAL (each ended by a NUL), and prints the
// terminal's answer {"exit":n,"stdout":"...","stderr":"..."} and ends with its code. Without
// a terminal it fails as adb does with no device plugged in.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

bool WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int NoDevice() {
  WriteAll(2, "adb: error: no devices/emulators found\n");
  return 1;
}

// One line, in one write: runs of several adb at once append whole lines.
void Log(int argc, char** argv) {
  const char* log = std::getenv("FAKEADB_LOG");
  if (!log || !*log) return;
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  const char* path = std::getenv("LD_LIBRARY_PATH");
  line += path ? "\tLD_LIBRARY_PATH=" + std::string(path) : std::string("\tLD_LIBRARY_PATH unset");
  line += '\n';
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, line.data(), line.size()) < 0) WriteAll(2, "fake adb: cannot write the log\n");
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  Log(argc, argv);
  const char* terminal = std::getenv("FAKEADB_TERMINAL");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (!terminal || !*terminal || std::strlen(terminal) >= sizeof addr.sun_path) return NoDevice();
  std::strcpy(addr.sun_path, terminal);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return NoDevice();
  std::string request;
  for (int i = 1; i < argc; ++i) {
    request += argv[i];
    request += '\0';
  }
  if (!WriteAll(fd, request)) return NoDevice();
  ::shutdown(fd, SHUT_WR);
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string in;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) in.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // A terminal that goes away before it answers is a device unplugged in the middle.
  const auto answer = nlohmann::json::parse(in, nullptr, false);
  if (!answer.is_object() || !answer.contains("exit") || !answer["exit"].is_number_integer())
    return NoDevice();
  WriteAll(1, answer.value("stdout", ""));
  WriteAll(2, answer.value("stderr", ""));
  return answer["exit"].get<int>();
}
