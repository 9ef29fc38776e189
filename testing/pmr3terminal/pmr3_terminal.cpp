#include "testing/pmr3terminal/pmr3_terminal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace mw::testing::pmr3terminal {

struct Terminal::Conn {
  Conn(int f, bool isTcp) : fd(f), tcp(isTcp) {}
  // Wakes the connection's thread from a blocked read; the thread itself closes the socket.
  void Shutdown() {
    std::lock_guard lk(mu);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  void Close() {
    std::lock_guard lk(mu);
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::mutex mu;
  int fd;
  const bool tcp;
  std::thread thread;
  std::atomic<bool> done{false};
};

struct Terminal::Forward {
  int local = 0;
  int port = 0;  // under Terminal::mu_: a new forward of the same local port changes it
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread acceptor;
};

struct Terminal::PushJob {
  std::string frame;
  bool started = false, done = false, ok = false;
};

namespace {

constexpr char kNoDevice[] = "adb: error: no devices/emulators found\n";
constexpr char kUsage[] =
    "adb: usage: forward tcp:L tcp:T | forward --list | reverse tcp:T tcp:L | reverse --list |"
    " shell date -s YYYYMMDD.hhmmss | shell am start -n NAME | kill-server\n";
constexpr int kPollMs = 10;

uint32_t Le32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

std::string Le32Bytes(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i) & 0xff);
  return s;
}

bool SendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Appends up to n bytes read from fd; how many came before the end of the stream.
size_t ReadN(int fd, std::string& out, size_t n) {
  const size_t start = out.size();
  out.resize(start + n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, out.data() + start + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(start + got);
  return got;
}

bool SendPacket(int fd, const std::string& block) {
  return ::send(fd, block.data(), block.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(block.size());
}

// Waits for a packet on a HID connection: its length (the whole, even when cut), 0 at the end.
ssize_t ReadPacket(int fd, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd, buf, size, MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : n;
  }
}

int UnixListen(const std::string& path, int type) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());  // left by a run that crashed
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0) {
    std::string e = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on " + path + ": " + e);
  }
  return fd;
}

// Accepts on a listener unless stop is set first; -1 when stopped.
int AcceptUnless(int listenFd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return c;
  }
  return -1;
}

std::optional<int> TcpPort(const std::string& s) {
  if (s.size() < 5 || s.size() > 9 || s.compare(0, 4, "tcp:") != 0) return std::nullopt;
  int v = 0;
  for (size_t i = 4; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  if (v < 1 || v > 65535) return std::nullopt;
  return v;
}

// "date -s" takes YYYYMMDD.hhmmss; what it prints, or none for a date that does not exist.
std::optional<std::string> SetDate(const std::string& d) {
  if (d.size() != 15 || d[8] != '.') return std::nullopt;
  for (size_t i = 0; i < d.size(); ++i)
    if (i != 8 && (d[i] < '0' || d[i] > '9')) return std::nullopt;
  auto num = [&](size_t at, size_t n) { return std::stoi(d.substr(at, n)); };
  const std::chrono::year_month_day ymd{std::chrono::year{num(0, 4)},
                                        std::chrono::month{static_cast<unsigned>(num(4, 2))},
                                        std::chrono::day{static_cast<unsigned>(num(6, 2))}};
  const int h = num(9, 2), m = num(11, 2), s = num(13, 2);
  if (!ymd.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::chrono::weekday wd{std::chrono::sys_days{ymd}};
  char out[64];
  std::snprintf(out, sizeof out, "%s %s %2u %02d:%02d:%02d UTC %s\n", kDays[wd.c_encoding()],
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<unsigned>(ymd.day()),
                h, m, s, d.substr(0, 4).c_str());
  return out;
}

size_t SizeOf(const nlohmann::json& v, const std::string& what) {
  if (!v.is_number_integer()) throw std::invalid_argument(what + " is not an integer");
  if (v.is_number_unsigned()) return static_cast<size_t>(v.get<uint64_t>());
  const int64_t n = v.get<int64_t>();
  if (n < 0) throw std::invalid_argument(what + " is negative");
  return static_cast<size_t>(n);
}

const nlohmann::json& Member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) throw std::invalid_argument(std::string(key) + " is missing");
  return *it;
}

int OpCodeOf(const nlohmann::json& j) {
  if (!j.is_object()) return -1;
  auto it = j.find("OpCode");
  if (it == j.end() || !it->is_number_integer()) return -1;
  return it->get<int>();
}

// The bytes a reply puts on the wire (the split header's pause aside); close: the connection
// is closed after them. A HID device cannot hang up: there only Close and Raw close.
std::string ReplyBytes(const Reply& r, bool hid, bool& close) {
  close = false;
  switch (r.kind) {
    case Reply::Kind::Normal:
    case Reply::Kind::SplitHeader:
      return Frame(r.json, r.files);
    case Reply::Kind::None:
      return {};
    case Reply::Kind::Close:
      close = true;
      return {};
    case Reply::Kind::WrongMarker: {
      std::string f = Frame(r.json, r.files);
      f[3] = '#';
      return f;
    }
    case Reply::Kind::ShortHeaderClose:
      close = !hid;
      return Frame(r.json, r.files).substr(0, 5);
    case Reply::Kind::HugeLength:
      close = !hid;
      return "$$$$" + Le32Bytes(r.length) + r.bytes;
    case Reply::Kind::Raw:
      close = r.close;
      return r.bytes;
  }
  return {};
}

}  // namespace

std::vector<size_t> DefaultFileSizes(const nlohmann::json& j) {
  if (j.is_number()) return {SizeOf(j, "the frame size")};
  switch (OpCodeOf(j)) {
    case 1:
    case 11:
    case 24:
    case 102:
    case 201:
      return {SizeOf(Member(j, "Length"), "Length")};
    case 30: {
      const auto& list = Member(j, "FileList");
      if (!list.is_array()) throw std::invalid_argument("FileList is not an array");
      std::vector<size_t> sizes;
      for (size_t i = 0; i < list.size(); ++i) {
        const std::string what = "FileList[" + std::to_string(i) + "].pdfLength";
        if (!list[i].is_object()) throw std::invalid_argument(what + " is missing");
        sizes.push_back(SizeOf(Member(list[i], "pdfLength"), what));
      }
      return sizes;
    }
    case 32:
      return {SizeOf(Member(j, "size"), "size")};
    default:
      return {};
  }
}

std::string Frame(std::string_view json, const std::vector<std::string>& files) {
  std::string f = "$$$$" + Le32Bytes(static_cast<uint32_t>(json.size()));
  f.append(json);
  for (const auto& file : files) f += file;
  return f;
}

std::string Md5Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

std::string Md5B64(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr);
  unsigned char out[32];
  const int n = EVP_EncodeBlock(out, md, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

Reply Reply::Json(const nlohmann::json& j, std::vector<std::string> files) {
  return Text(j.dump(), std::move(files));
}

Reply Reply::Text(std::string json, std::vector<std::string> files) {
  Reply r;
  r.json = std::move(json);
  r.files = std::move(files);
  return r;
}

Reply Reply::Nothing() {
  Reply r;
  r.kind = Kind::None;
  return r;
}

Reply Reply::CloseNow() {
  Reply r;
  r.kind = Kind::Close;
  return r;
}

Reply Reply::Of(Kind kind, const nlohmann::json& j, std::vector<std::string> files) {
  Reply r = Json(j, std::move(files));
  r.kind = kind;
  return r;
}

Reply Reply::Huge(uint32_t length, std::string bytes) {
  Reply r;
  r.kind = Kind::HugeLength;
  r.length = length;
  r.bytes = std::move(bytes);
  return r;
}

Reply Reply::Bytes(std::string bytes, bool close) {
  Reply r;
  r.kind = Kind::Raw;
  r.bytes = std::move(bytes);
  r.close = close;
  return r;
}

Terminal::Terminal(const std::string& folder)
    : adbPath_(folder + "/adb.sock"), hidPath_(folder + "/hid.sock"), sizes_(DefaultFileSizes) {
  adbListen_ = UnixListen(adbPath_, SOCK_STREAM);
  try {
    hidListen_ = UnixListen(hidPath_, SOCK_SEQPACKET);
  } catch (...) {
    ::close(adbListen_);
    ::unlink(adbPath_.c_str());
    throw;
  }
  adbThread_ = std::thread([this] { ServeAdb(); });
  hidThread_ = std::thread([this] { AcceptHid(); });
}

Terminal::~Terminal() {
  stopping_ = true;
  adbThread_.join();
  hidThread_.join();
  ::close(adbListen_);
  ::close(hidListen_);
  ::unlink(adbPath_.c_str());
  ::unlink(hidPath_.c_str());
  KillServer();
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lk(mu_);
    conns.swap(conns_);
    hidCurrent_.reset();
  }
  for (auto& c : conns) c->Shutdown();
  for (auto& c : conns) c->thread.join();
}

void Terminal::SetScript(std::function<Reply(const Request&)> script) {
  std::lock_guard lk(mu_);
  script_ = std::move(script);
}

void Terminal::SetFileSizes(std::function<std::vector<size_t>(const nlohmann::json&)> sizes) {
  std::lock_guard lk(mu_);
  sizes_ = std::move(sizes);
}

void Terminal::SetAdbOnline(bool online) {
  std::lock_guard lk(mu_);
  online_ = online;
}

void Terminal::RefuseBlock(int k) {
  std::lock_guard lk(mu_);
  refuseBlock_ = k;
}

bool Terminal::Push(const std::string& frame, std::chrono::milliseconds limit) {
  auto job = std::make_shared<PushJob>();
  job->frame = frame;
  std::unique_lock lk(mu_);
  pushes_.push_back(job);
  cv_.wait_for(lk, limit, [&] { return job->done; });
  if (!job->started) pushes_.erase(std::find(pushes_.begin(), pushes_.end(), job));
  return job->done && job->ok;
}

std::vector<Request> Terminal::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

bool Terminal::WaitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return requests_.size() >= n; });
}

std::vector<std::string> Terminal::Errors() const {
  std::lock_guard lk(mu_);
  return errors_;
}

std::vector<std::vector<std::string>> Terminal::AdbCalls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

std::string Terminal::Clock() const {
  std::lock_guard lk(mu_);
  return clock_;
}

std::vector<std::string> Terminal::Activities() const {
  std::lock_guard lk(mu_);
  return activities_;
}

std::vector<std::pair<int, int>> Terminal::Forwards() const {
  std::lock_guard lk(mu_);
  std::vector<std::pair<int, int>> out;
  for (const auto& f : forwards_) out.emplace_back(f->local, f->port);
  return out;
}

std::vector<std::pair<int, int>> Terminal::Reverses() const {
  std::lock_guard lk(mu_);
  return reverses_;
}

int Terminal::Connections(int port) const {
  std::lock_guard lk(mu_);
  auto it = connections_.find(port);
  return it == connections_.end() ? 0 : it->second;
}

int Terminal::Connections() const {
  std::lock_guard lk(mu_);
  int n = 0;
  for (const auto& [port, count] : connections_) n += count;
  return n;
}

int Terminal::HidConnections() const {
  std::lock_guard lk(mu_);
  return hidConnections_;
}

std::vector<int> Terminal::HidAcks() const {
  std::lock_guard lk(mu_);
  return hidAcks_;
}

void Terminal::Record(Request r) {
  std::lock_guard lk(mu_);
  requests_.push_back(std::move(r));
  cv_.notify_all();
}

void Terminal::Error(std::string e) {
  std::lock_guard lk(mu_);
  errors_.push_back(std::move(e));
}

void Terminal::ReapLocked() {
  for (auto it = conns_.begin(); it != conns_.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

Reply Terminal::Answer(const Request& r) {
  std::function<Reply(const Request&)> script;
  {
    std::lock_guard lk(mu_);
    script = script_;
  }
  if (script) return script(r);
  if (r.opCode < 0) return Reply::Nothing();
  return Reply::Json({{"OpCode", r.opCode}, {"ErrorCode", 0}});
}

bool Terminal::Sizes(const std::string& where, const std::string& text, nlohmann::json& j,
                     std::vector<size_t>& sizes) {
  j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    Error(where + ": malformed: the JSON does not parse");
    return false;
  }
  std::function<std::vector<size_t>(const nlohmann::json&)> table;
  {
    std::lock_guard lk(mu_);
    table = sizes_;
  }
  try {
    sizes = table(j);
  } catch (const std::exception& e) {
    Error(where + ": malformed: " + e.what());
    return false;
  }
  size_t total = 0;
  for (size_t s : sizes) {
    if (s > kMaxFrameBytes - total) {
      Error(where + ": malformed: files of more than " + std::to_string(kMaxFrameBytes) + " bytes");
      return false;
    }
    total += s;
  }
  return true;
}

// adb's side: one command a connection, its arguments each ended by a NUL, answered with
// {"exit":n,"stdout":"...","stderr":"..."}.
void Terminal::ServeAdb() {
  for (;;) {
    const int c = AcceptUnless(adbListen_, stopping_);
    if (c < 0) return;
    timeval tv{5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string in;
    char buf[4096];
    ssize_t n;
    while (in.size() < (1 << 20) && (n = ::recv(c, buf, sizeof buf, 0)) > 0)
      in.append(buf, static_cast<size_t>(n));
    if (in.empty() || in.back() == '\0') {  // else cut off
      std::vector<std::string> args;
      for (size_t at = 0; at < in.size();) {
        const size_t end = in.find('\0', at);
        args.push_back(in.substr(at, end - at));
        at = end + 1;
      }
      try {
        const AdbResult r = RunAdb(args);
        const nlohmann::json out = {{"exit", r.code}, {"stdout", r.out}, {"stderr", r.err}};
        SendAll(c, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      } catch (const std::exception& e) {
        Error(std::string("adb: ") + e.what());
      }
    }
    ::close(c);
  }
}

Terminal::AdbResult Terminal::RunAdb(const std::vector<std::string>& args) {
  {
    std::lock_guard lk(mu_);
    calls_.push_back(args);
    if (!online_) return {1, "", kNoDevice};
  }
  const size_t n = args.size();
  const std::string cmd = n ? args[0] : "";
  if ((cmd == "forward" || cmd == "reverse") && n == 2 && args[1] == "--list") {
    std::lock_guard lk(mu_);
    std::string out;
    if (cmd == "forward") {
      for (const auto& f : forwards_)
        out +=
            "FAKE0001 tcp:" + std::to_string(f->local) + " tcp:" + std::to_string(f->port) + "\n";
    } else {
      for (const auto& [t, l] : reverses_)
        out += "UsbFfs tcp:" + std::to_string(t) + " tcp:" + std::to_string(l) + "\n";
    }
    return {0, out, ""};
  }
  if ((cmd == "forward" || cmd == "reverse") && n == 3) {
    const auto a = TcpPort(args[1]), b = TcpPort(args[2]);
    if (!a || !b) return {1, "", "adb: error: cannot parse '" + args[1] + " " + args[2] + "'\n"};
    if (cmd == "forward") return AddForward(*a, *b);
    std::lock_guard lk(mu_);
    auto it = std::find_if(reverses_.begin(), reverses_.end(),
                           [&](const auto& r) { return r.first == *a; });
    if (it != reverses_.end())
      it->second = *b;
    else
      reverses_.emplace_back(*a, *b);
    return {};
  }
  if (cmd == "shell" && n > 1) return Shell(args);
  if (cmd == "kill-server" && n == 1) {
    KillServer();
    return {};
  }
  return {1, "", kUsage};
}

Terminal::AdbResult Terminal::AddForward(int local, int port) {
  {
    std::lock_guard lk(mu_);
    for (auto& f : forwards_) {
      if (f->local == local) {
        f->port = port;
        return {};
      }
    }
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(local));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    const std::string e = std::strerror(errno);
    ::close(fd);
    return {1, "", "adb: error: cannot bind listener: " + e + "\n"};
  }
  auto f = std::make_unique<Forward>();
  f->local = local;
  f->port = port;
  f->fd = fd;
  Forward* raw = f.get();
  std::lock_guard lk(mu_);
  forwards_.push_back(std::move(f));
  raw->acceptor = std::thread([this, raw] { AcceptTcp(raw); });
  return {};
}

namespace {

// The words of a command line as the device's shell makes them: split at blanks, text in
// single quotes kept as it is, a backslash taking the next character, and outside quotes
// "$name" (letters, digits, "_") expanded to nothing, as no variable is set.
std::vector<std::string> ShellWords(const std::string& line) {
  std::vector<std::string> out;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) out.push_back(std::exchange(word, {}));
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) end = line.size();
      word += line.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else if (c == '$') {
      while (i + 1 < line.size() &&
             (std::isalnum(static_cast<unsigned char>(line[i + 1])) || line[i + 1] == '_'))
        ++i;
    } else {
      word += c;
    }
  }
  if (inWord) out.push_back(word);
  return out;
}

}  // namespace

// The device's shell splits the command line again, so one argument or several are the same.
Terminal::AdbResult Terminal::Shell(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 1; i < args.size(); ++i) line += args[i] + " ";
  std::vector<std::string> w = ShellWords(line);
  if (w.size() >= 2 && w[0] == "date" && w[1] == "-s") {
    auto printed = w.size() == 3 ? SetDate(w[2]) : std::nullopt;
    if (!printed) return {1, "", "date: invalid date\n"};
    std::lock_guard lk(mu_);
    clock_ = w[2];
    return {0, *printed, ""};
  }
  if (w.size() == 4 && w[0] == "am" && w[1] == "start" && w[2] == "-n") {
    std::lock_guard lk(mu_);
    activities_.push_back(w[3]);
    return {0, "Starting: Intent { cmp=" + w[3] + " }\n", ""};
  }
  return {1, "", kUsage};
}

void Terminal::KillServer() {
  std::vector<std::unique_ptr<Forward>> forwards;
  {
    std::lock_guard lk(mu_);
    forwards.swap(forwards_);
    reverses_.clear();
  }
  for (auto& f : forwards) {
    f->stop = true;
    f->acceptor.join();
    ::close(f->fd);
  }
  std::vector<std::shared_ptr<Conn>> tcp;
  {
    std::lock_guard lk(mu_);
    for (const auto& c : conns_)
      if (c->tcp) tcp.push_back(c);
  }
  for (auto& c : tcp) c->Shutdown();
}

void Terminal::AcceptTcp(Forward* f) {
  for (;;) {
    const int fd = AcceptUnless(f->fd, f->stop);
    if (fd < 0) return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_shared<Conn>(fd, true);
    std::lock_guard lk(mu_);
    const int port = f->port;
    ++connections_[port];
    ReapLocked();
    conns_.push_back(c);
    c->thread = std::thread([this, c, port] { ServeTcp(c, port); });
  }
}

void Terminal::ServeTcp(const std::shared_ptr<Conn>& c, int port) {
  const int fd = c->fd;
  const std::string where = "adb tcp:" + std::to_string(port);
  try {
    for (bool open = true; open;) {
      std::string raw;
      const size_t got = ReadN(fd, raw, 8);
      if (got == 0) break;  // closed between frames
      if (got < 8) {
        Error(where + ": the connection ended inside a header");
        break;
      }
      if (raw.compare(0, 4, "$$$$") != 0) {
        Error(where + ": no marker at the frame's start");
        break;
      }
      const uint32_t n = Le32(raw.data() + 4);
      if (n > kMaxFrameBytes) {
        Error(where + ": malformed: JSON length " + std::to_string(n));
        break;
      }
      if (ReadN(fd, raw, n) < n) {
        Error(where + ": the connection ended inside the JSON");
        break;
      }
      Request r;
      r.transport = "adb";
      r.port = port;
      r.text = raw.substr(8);
      std::vector<size_t> sizes;
      if (!Sizes(where, r.text, r.json, sizes)) break;
      r.opCode = OpCodeOf(r.json);
      bool cut = false;
      for (size_t s : sizes) {
        std::string file;
        if (ReadN(fd, file, s) < s) {
          cut = true;
          break;
        }
        raw += file;
        r.files.push_back(std::move(file));
      }
      if (cut) {
        Error(where + ": the connection ended inside a file");
        break;
      }
      r.raw = std::move(raw);
      Record(r);
      const Reply reply = Answer(r);
      bool close = false;
      const std::string bytes = ReplyBytes(reply, false, close);
      if (reply.kind == Reply::Kind::SplitHeader) {
        open = SendAll(fd, bytes.substr(0, 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        open = open && SendAll(fd, bytes.substr(5));
      } else {
        open = SendAll(fd, bytes);
      }
      open = open && !close;
    }
  } catch (const std::exception& e) {
    Error(where + ": " + e.what());
  }
  c->Close();
  c->done = true;
}

void Terminal::AcceptHid() {
  for (;;) {
    const int fd = AcceptUnless(hidListen_, stopping_);
    if (fd < 0) return;
    auto c = std::make_shared<Conn>(fd, false);
    std::shared_ptr<Conn> old;
    {
      std::lock_guard lk(mu_);
      old = std::exchange(hidCurrent_, c);
      ++hidConnections_;
      ReapLocked();
      conns_.push_back(c);
      c->thread = std::thread([this, c] { ServeHid(c); });
    }
    if (old) old->Shutdown();  // the device has one user: the newest
  }
}

bool Terminal::SendHidFrame(const std::shared_ptr<Conn>& c, const std::string& frame) {
  const int fd = c->fd;
  char buf[2 * kHidBlock];
  for (size_t at = 0; at < frame.size(); at += kHidBlock) {
    std::string block = frame.substr(at, kHidBlock);
    block.resize(kHidBlock, '\0');
    if (!SendPacket(fd, block)) return false;
    const ssize_t n = ReadPacket(fd, buf, sizeof buf);
    if (n <= 0) return false;
    const int taken = static_cast<unsigned char>(buf[0]);
    {
      std::lock_guard lk(mu_);
      hidAcks_.push_back(taken);
    }
    if (n != static_cast<ssize_t>(kHidBlock))
      Error("hid: an acknowledgement of " + std::to_string(n) + " bytes");
    else if (std::any_of(buf + 1, buf + kHidBlock, [](char b) { return b != 0; }))
      Error("hid: an acknowledgement with bytes after byte 0");
    if (taken != 1) {
      if (taken != 0) Error("hid: an acknowledgement with byte 0 = " + std::to_string(taken));
      return false;
    }
  }
  return true;
}

void Terminal::TakePushes(const std::shared_ptr<Conn>& c) {
  for (;;) {
    std::shared_ptr<PushJob> job;
    {
      std::lock_guard lk(mu_);
      if (hidCurrent_ != c || pushes_.empty()) return;
      job = pushes_.front();
      pushes_.pop_front();
      job->started = true;
    }
    const bool ok = SendHidFrame(c, job->frame);
    std::lock_guard lk(mu_);
    job->done = true;
    job->ok = ok;
    cv_.notify_all();
  }
}

void Terminal::ServeHid(const std::shared_ptr<Conn>& c) {
  const int fd = c->fd;
  auto ack = [fd](bool taken) {
    std::string a(kHidBlock, '\0');
    a[0] = taken ? 1 : 0;
    return SendPacket(fd, a);
  };
  // The request being put together.
  std::string raw;
  int blocks = 0, refuse = 0;
  size_t jsonLength = 0, total = 0;  // total: 0 until the JSON is there
  std::vector<size_t> sizes;
  Request r;
  auto reset = [&] {
    raw.clear();
    blocks = 0;
    total = 0;
    sizes.clear();
    r = Request{};
  };
  char buf[2 * kHidBlock];
  try {
    while (!stopping_) {
      if (raw.empty()) TakePushes(c);
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, kPollMs);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      const ssize_t n = ReadPacket(fd, buf, sizeof buf);
      if (n <= 0) {
        if (!raw.empty()) Error("hid: the connection ended inside a request");
        break;
      }
      if (n != static_cast<ssize_t>(kHidBlock)) {
        Error("hid: a packet of " + std::to_string(n) + " bytes");
        reset();
        if (!ack(false)) break;
        continue;
      }
      if (raw.empty()) {
        if (std::memcmp(buf, "$$$$", 4) != 0) {
          Error("hid: no marker at the request's first block");
          if (!ack(false)) break;
          continue;
        }
        std::lock_guard lk(mu_);
        refuse = std::exchange(refuseBlock_, 0);
      }
      if (++blocks == refuse) {
        Error("hid: block " + std::to_string(blocks) + " refused");
        reset();
        if (!ack(false)) break;
        continue;
      }
      raw.append(buf, kHidBlock);
      if (blocks == 1) {
        jsonLength = Le32(buf + 4);
        if (jsonLength > kMaxFrameBytes) {
          Error("hid: malformed: JSON length " + std::to_string(jsonLength));
          break;
        }
      }
      if (!total && raw.size() >= 8 + jsonLength) {
        r.transport = "hid";
        r.text = raw.substr(8, jsonLength);
        if (!Sizes("hid", r.text, r.json, sizes)) break;
        r.opCode = OpCodeOf(r.json);
        total = 8 + jsonLength;
        for (size_t s : sizes) total += s;
      }
      if (!total || raw.size() < total) {
        if (!ack(true)) break;
        continue;
      }
      size_t at = 8 + jsonLength;
      for (size_t s : sizes) {
        r.files.push_back(raw.substr(at, s));
        at += s;
      }
      r.zeroFill = std::all_of(raw.begin() + static_cast<ptrdiff_t>(total), raw.end(),
                               [](char b) { return b == 0; });
      r.blocks = blocks;
      r.raw = raw;
      const Request done = r;
      reset();
      Record(done);
      if (!ack(true)) break;
      const Reply reply = Answer(done);
      bool close = false;
      const std::string bytes = ReplyBytes(reply, true, close);
      if (!bytes.empty()) SendHidFrame(c, bytes);
      if (close) break;
    }
  } catch (const std::exception& e) {
    Error(std::string("hid: ") + e.what());
  }
  c->Close();
  c->done = true;
}

}  // namespace mw::testing::pmr3terminal
