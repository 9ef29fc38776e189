#include "mwservice/common/ui/qt/ui_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "mwservice/common/log.h"
#include "mwservice/common/ui/qt/confirm.h"
#include "platform/peer_uid.h"

namespace mw::common::ui::qt {
namespace {

void LogError(const std::string& text) { common::LogError("UiServer", text); }

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

struct UiRequestData {
  std::string name{};
  std::string data{};
  MW_JSON(UiRequestData, MW_F(name), MW_F(data))
};

struct UiResponseData {
  int32_t ret = 0;
  std::string name{};
  std::string msg{};
  std::string data{};
  MW_JSON(UiResponseData, MW_F(ret), MW_F(name), MW_F(msg), MW_F(data))
};

struct HelloData {
  std::string id{};
  MW_JSON(HelloData, MW_F(id))
};

std::mutex peerUidMu;
std::function<std::optional<uid_t>(int)> peerUid = platform::LoopbackPeerUid;

std::optional<uid_t> PeerUid(int fd) {
  std::function<std::optional<uid_t>(int)> f;
  {
    std::lock_guard lock(peerUidMu);
    f = peerUid;
  }
  return f(fd);
}

// Reads exactly n bytes; the count read when the peer closed first.
Result<size_t> ReadFull(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoText("read"));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

}  // namespace

struct UiServer::Conn {
  explicit Conn(int f) : fd(f) {}
  ~Conn() { ::close(fd); }
  const int fd;
  std::string id;      // set by "hello"; the serving thread alone touches it
  std::mutex writeMu;  // an answer and a push never interleave their bytes

  Status Write(const std::string& text) {
    std::lock_guard lock(writeMu);
    std::string_view rest = text;
    while (!rest.empty()) {
      ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(ErrnoText("write"));
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
};

void UiServer::SetPeerUidForTesting(std::function<std::optional<uid_t>(int)> lookup) {
  std::lock_guard lock(peerUidMu);
  peerUid = lookup ? std::move(lookup) : platform::LoopbackPeerUid;
}

UiServer::UiServer(std::map<std::string, UiRequestHandler> handlers, uint16_t port)
    : handlers_(std::move(handlers)), port_(port) {}

UiServer::~UiServer() { Stop(); }

Status UiServer::Start() {
  if (::pipe2(wake_, O_CLOEXEC) != 0) return Fail(ErrnoText("pipe"));
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return Fail(ErrnoText("socket"));
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string where = "listen tcp 127.0.0.1:" + std::to_string(port_);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    std::string err = ErrnoText(where.c_str());
    ::close(listenFd_);
    listenFd_ = -1;
    return Fail(err);
  }
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return {};
}

void UiServer::Stop() {
  if (stopping_.exchange(true)) return;
  if (wake_[1] >= 0) {
    char c = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    for (auto& c : conns_) ::shutdown(c->fd, SHUT_RDWR);
    threads = std::move(finished_);
    finished_.clear();
    for (auto& [conn, t] : running_) threads.push_back(std::move(t));
    running_.clear();
  }
  for (auto& t : threads) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void UiServer::JoinFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mu_);
    done = std::move(finished_);
    finished_.clear();
  }
  for (auto& t : done) t.join();
}

void UiServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      LogError(ErrnoText("poll"));
      return;
    }
    if (fds[1].revents) return;
    JoinFinished();
    if (!fds[0].revents) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      LogError(ErrnoText("accept"));
      // Out of descriptors, say: do not spin on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    auto conn = std::make_shared<Conn>(fd);
    if (auto uid = PeerUid(fd); !uid || *uid != ::geteuid()) {
      LogError("refused a connection of " +
               (uid ? "user " + std::to_string(*uid) : std::string("an unknown peer")));
      continue;  // the descriptor closes with conn
    }
    std::lock_guard lock(mu_);
    if (conns_.size() >= kMaxUiConnections) {
      LogError("too many connections, refused one");
      continue;
    }
    conns_.push_back(conn);
    running_[conn.get()] = std::thread([this, conn] { Serve(conn); });
  }
}

void UiServer::Serve(const std::shared_ptr<Conn>& c) {
  for (;;) {
    auto st = ServeFrame(c);
    if (!st) {
      if (st.error().message != "EOF") LogError(st.error().message);
      break;
    }
  }
  Forget(c);
}

void UiServer::Forget(const std::shared_ptr<Conn>& c) {
  std::lock_guard lock(mu_);
  if (!c->id.empty()) {
    auto it = ids_.find(c->id);
    if (it != ids_.end() && it->second == c) ids_.erase(it);
  }
  std::erase(conns_, c);
  ::shutdown(c->fd, SHUT_RDWR);
  if (auto it = running_.find(c.get()); it != running_.end()) {
    finished_.push_back(std::move(it->second));
    running_.erase(it);
  }
}

Status UiServer::ServeFrame(const std::shared_ptr<Conn>& c) {
  char header[8];
  auto got = ReadFull(c->fd, header, sizeof header);
  MW_TRY(got);
  if (*got == 0) return Fail("EOF");  // the host closed between frames
  if (*got < sizeof header) return Fail("header too short");
  if (std::memcmp(header, "$$$$", 4) != 0) return Fail("header not begin with $$$$");
  const auto* b = reinterpret_cast<const unsigned char*>(header + 4);
  const uint32_t length = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  if (length == 0) return Fail("body length <=0 ");
  if (length > kMaxUiBody) return Fail("body length too large: " + std::to_string(length));
  std::string body(length, '\0');
  got = ReadFull(c->fd, body.data(), length);
  MW_TRY(got);
  if (*got < length) return Fail("读取数据不足");

  UiRequestData req;
  MW_TRY(json::Unmarshal(body, req));

  if (req.name == "hello") {
    HelloData hello;
    MW_TRY(json::Unmarshal(req.data, hello));
    {
      std::lock_guard lock(mu_);
      if (!c->id.empty() && c->id != hello.id) {
        auto it = ids_.find(c->id);
        if (it != ids_.end() && it->second == c) ids_.erase(it);
      }
      ids_[hello.id] = c;  // a later hello of the same id replaces the earlier connection
    }
    c->id = hello.id;
    LogDebug("UiServer", "hello id=", hello.id);
    UiResponseData answer{0, "hello", "", json::ToJson(HelloData{hello.id})};
    return c->Write(json::ToJson(answer));
  }

  auto handler = handlers_.find(req.name);
  if (handler == handlers_.end()) return {};  // no answer; the next frame is served
  LogDebug("UiServer", "request name=" + req.name + ", data=" + log::Mask(req.data));
  UiResponseData answer{0, req.name, "", ""};
  if (auto r = handler->second(req.name, req.data); r) {
    answer.data = std::move(*r);
  } else {
    answer.ret = -1;
    answer.msg = r.error().message;
  }
  MW_TRY_ASSIGN(auto&& text, json::Marshal(answer));
  LogDebug("UiServer", "response name=" + req.name + ", data=" + log::Mask(answer.data));
  return c->Write(text);
}

Status UiServer::WriteMessage(const std::string& id, const std::string& name,
                              const json::Value& data) {
  std::shared_ptr<Conn> c;
  {
    std::lock_guard lock(mu_);
    if (auto it = ids_.find(id); it != ids_.end()) c = it->second;
  }
  if (!c) return Fail("找不到界面ID链接或者该链接已关闭");
  MW_TRY_ASSIGN(auto&& text, json::Marshal(data));
  return c->Write(json::ToJson(UiResponseData{0, name, "", text}));
}

namespace {

std::mutex serverMu;
std::shared_ptr<UiServer> server;
uint16_t serverPort = kUiServerPort;

}  // namespace

void startUiServer() {
  std::lock_guard lock(serverMu);
  if (server) return;
  server = std::make_shared<UiServer>(ConfirmHandlers(), serverPort);
  if (auto st = server->Start(); !st) {
    LogError(st.error().message);
    common::LogError("UiServer Start", st.error().message);
  }
}

void stopUiServer() {
  std::shared_ptr<UiServer> s;
  {
    std::lock_guard lock(serverMu);
    s = server;
  }
  if (s) s->Stop();
}

std::shared_ptr<UiServer> CurrentUiServer() {
  std::lock_guard lock(serverMu);
  return server;
}

void SetUiServerPortForTesting(uint16_t port) {
  std::lock_guard lock(serverMu);
  serverPort = port;
}

void ResetUiServerForTesting() {
  std::shared_ptr<UiServer> s;
  {
    std::lock_guard lock(serverMu);
    s = std::move(server);
    server.reset();
  }
  if (s) s->Stop();
}

}  // namespace mw::common::ui::qt
